/*
 * Turns SDL controller events into queued pad events and reads live button and axis state. It then
 * condenses keyboard, mouse, typed text and the pads into one FrameInput per loop iteration.
 * handle_event fills the queue, read_pads drains it once per iteration and keeps only the pads
 * seated as player one, and build adds auto-repeat timing. The repeat timing is kept in the Window
 * between calls, so build must run once per iteration.
 */
#include "frontend/frame_input.h"

#include <algorithm>
#include <cstdlib>

#include "frontend/sdl/pads_sdl.h"

namespace tovrane {

using input::KeyCode;

namespace {

// Maps SDL buttons to pad-button codes, with 0 for buttons without one. Codes 9 and 10 come from
// the triggers instead.
input::PadButton pad_code(u8 sdl_button) {
  switch (sdl_button) {
    case SDL_CONTROLLER_BUTTON_A:
      return 1;
    case SDL_CONTROLLER_BUTTON_B:
      return 2;
    case SDL_CONTROLLER_BUTTON_Y:
      return 4;
    case SDL_CONTROLLER_BUTTON_X:
      return 5;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
      return 7;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
      return 8;
    case SDL_CONTROLLER_BUTTON_BACK:
      return 11;
    case SDL_CONTROLLER_BUTTON_START:
      return 12;
    case SDL_CONTROLLER_BUTTON_GUIDE:
      return 13;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK:
      return 14;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK:
      return 15;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
      return 16;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
      return 17;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      return 18;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      return 19;
    default:
      return 0;
  }
}

// Half of SDL's positive axis range. A trigger counts as down only strictly above it.
constexpr Sint16 kHalfTravel = 16384;

}  // namespace

SdlGamepads::SdlGamepads() : table_(std::make_unique<SdlPadTable>()) {}
SdlGamepads::~SdlGamepads() = default;

const PadTable& SdlGamepads::table() const {
  return *table_;
}

void SdlGamepads::handle_event(const SDL_Event& event) {
  table_->handle_event(event);
  switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED: {
      // Removal events carry the instance id, additions the device index.
      const SDL_JoystickID instance = event.type == SDL_CONTROLLERDEVICEADDED
                                          ? SDL_JoystickGetDeviceInstanceID(event.cdevice.which)
                                          : event.cdevice.which;
      const char* name = event.type == SDL_CONTROLLERDEVICEADDED
                             ? SDL_GameControllerNameForIndex(event.cdevice.which)
                             : nullptr;
      // Only additions carry a name. An instance with no table position reports pad 0.
      PadEvent e{
          event.type == SDL_CONTROLLERDEVICEADDED ? PadEvent::Kind::Connected : PadEvent::Kind::Disconnected,
          table_->index_of(instance).value_or(0), 0, name ? name : ""};
      events_.push_back(std::move(e));
      return;
    }
    case SDL_CONTROLLERBUTTONDOWN:
      // Presses from pads with no table position are dropped, and unmapped buttons queue code 0,
      // which read_pads ignores.
      if (auto index = table_->index_of(event.cbutton.which)) {
        events_.push_back({PadEvent::Kind::Pressed, *index, pad_code(event.cbutton.button), {}});
      }
      return;
    case SDL_CONTROLLERAXISMOTION: {
      const u8 axis = event.caxis.axis;
      if (axis != SDL_CONTROLLER_AXIS_TRIGGERLEFT && axis != SDL_CONTROLLER_AXIS_TRIGGERRIGHT) return;
      auto index = table_->index_of(event.caxis.which);
      if (!index) return;
      // Grows on demand so any table position can index it. The bool index picks slot 0 for LT and
      // slot 1 for RT.
      if (triggers_.size() <= *index) triggers_.resize(*index + 1);
      bool& past = triggers_[*index][axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT];
      const bool now = event.caxis.value > kHalfTravel;
      // Edge detection queues one press per crossing above half travel. Staying above queues
      // nothing, and falling back re-arms it.
      if (now && !past) {
        events_.push_back({PadEvent::Kind::Pressed,
                           *index,
                           static_cast<u16>(axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? 9 : 10),
                           {}});
      }
      past = now;
      return;
    }
    default:
      return;
  }
}

std::vector<PadEvent> SdlGamepads::drain() {
  return std::exchange(events_, {});
}

// Triggers are read live against the same threshold. Other codes are found by scanning SDL buttons
// through pad_code. Code 0 and positions without a controller are never held.
bool SdlGamepads::held(size_t pad, input::PadButton code) const {
  SDL_GameController* c = table_->controller(pad);
  if (!c || code == 0) return false;
  if (code == 9) return SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > kHalfTravel;
  if (code == 10) return SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > kHalfTravel;
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
    if (pad_code(static_cast<u8>(b)) == code) {
      return SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(b)) != 0;
    }
  }
  return false;
}

// Lists only positions that have a controller, so its indices need not match table positions. A
// null name becomes an empty string.
std::vector<std::string> SdlGamepads::names() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < table_->size(); ++i) {
    if (SDL_GameController* c = table_->controller(i)) {
      const char* name = SDL_GameControllerName(c);
      out.emplace_back(name ? name : "");
    }
  }
  return out;
}

namespace frame_input {

// Seats the connected pads by their guids with no preference, and only seat 0 contributes presses,
// button bits and sticks.
PadSnapshot read_pads(GamepadService* service, const input::PadBindings& bindings,
                      std::array<i16, 4>& sticks) {
  PadSnapshot snap;
  sticks = {};
  if (!service) return snap;
  const PadTable& table = service->table();
  std::vector<PadGuid> guids;
  std::vector<size_t> indices;
  for (size_t i = 0; i < table.size(); ++i) {
    if (table.connected(i)) {
      guids.push_back(table.guid(i));
      indices.push_back(i);
    }
  }
  const auto seats = pads::assign_players(std::nullopt, guids);
  // A pad that is no longer connected is never player one.
  auto player_one = [&](size_t pad) {
    for (size_t k = 0; k < indices.size(); ++k) {
      if (indices[k] == pad) return seats[k] == size_t{0};
    }
    return false;
  };
  for (PadEvent& e : service->drain()) {
    switch (e.kind) {
      case PadEvent::Kind::Pressed:
        // Each code is kept once per call and code 0 is skipped. Connection changes are reported
        // for every pad, whatever its seat.
        if (e.code != 0 && player_one(e.pad) &&
            std::find(snap.pressed.begin(), snap.pressed.end(), e.code) == snap.pressed.end()) {
          snap.pressed.push_back(e.code);
        }
        break;
      case PadEvent::Kind::Connected:
        snap.connected.push_back(std::move(e.name));
        break;
      case PadEvent::Kind::Disconnected:
        snap.disconnected.push_back(std::move(e.name));
        break;
    }
  }
  for (size_t k = 0; k < indices.size(); ++k) {
    if (seats[k] != size_t{0}) continue;
    const size_t pad = indices[k];
    u16 bits = 0;
    for (size_t b = 0; b < bindings.layout.bits.size(); ++b) {
      const u16 bit = bindings.layout.bits[b];
      if (service->held(pad, bindings.pad_button_for(bit))) bits |= bit;
    }
    const float x = table.axis(pad, PadAxis::LeftX).value_or(0);
    const float y = table.axis(pad, PadAxis::LeftY).value_or(0);
    // Left-stick deflection adds directions with inclusive thresholds: x = 0.5 gives RIGHT, x =
    // -0.7 gives LEFT, and x = 0.4 gives nothing.
    if (x >= kStickThreshold) {
      bits |= input::button::RIGHT;
    } else if (x <= -kStickThreshold) {
      bits |= input::button::LEFT;
    }
    if (y >= kStickThreshold) {
      bits |= input::button::UP;
    } else if (y <= -kStickThreshold) {
      bits |= input::button::DOWN;
    }
    // Bits from every seat-0 pad are OR-ed together.
    snap.pad_bits |= bits;
  }
  std::vector<StickReading> readings;
  // Stick readings are seated again from their own guid list, so each reading's seat comes from
  // the same list it is indexed by.
  PadSticks iter(table);
  while (auto r = iter.next()) readings.push_back(*r);
  std::vector<PadGuid> reading_guids;
  for (const auto& r : readings) reading_guids.push_back(r.guid);
  const auto reading_seats = pads::assign_players(std::nullopt, reading_guids);
  for (size_t k = 0; k < readings.size(); ++k) {
    if (reading_seats[k] != size_t{0}) continue;
    const std::array<i16, 4> values{readings[k].left_x, readings[k].left_y, readings[k].right_x,
                                    readings[k].right_y};
    for (size_t a = 0; a < 4; ++a) {
      // Per axis the largest magnitude wins with its sign kept, so -20000 beats 15000.
      if (std::abs(int{values[a]}) > std::abs(int{sticks[a]})) sticks[a] = values[a];
    }
  }
  return snap;
}

FrameInput build(Window& window, const PadSnapshot& pads, const input::KeyBindings& keys, Instant now) {
  FrameInput in;
  PlatformWindow& platform = window.platform();
  in.keys_pressed = platform.keys_pressed(false);
  in.keys_repeat = platform.keys_pressed(true);
  // Walking codes upward keeps keys_down in code order.
  for (u8 k = 0; k < static_cast<u8>(KeyCode::Count); ++k) {
    if (platform.key_down(static_cast<KeyCode>(k))) in.keys_down.push_back(static_cast<KeyCode>(k));
  }
  {
    CharQueue& queue = window.chars();
    // The queue is emptied under its mutex, so each typed character is delivered once.
    std::lock_guard lock(queue.mutex);
    in.chars = std::exchange(queue.chars, {});
  }
  // A reported factor of 0 is treated as 1. With factor 2, a mouse at (200, 100) becomes (100,
  // 50).
  const float scale = static_cast<float>(std::max(platform.scale_factor(), 1u));
  in.mouse = {platform.mouse()[0] / scale, platform.mouse()[1] / scale};
  in.wheel = platform.wheel();
  in.mouse_down = platform.mouse_left();
  // Clicked: the left button went down since the last iteration, so a press and its release between two
  // iterations still click, and a held button clicks once.
  const u32 clicks = platform.take_clicks();
  // The flag is consumed, so it drops this iteration's clicks only.
  const bool drop = std::exchange(window.drop_clicks, false);
  in.clicked = clicks > 0 && !drop;

  // Fresh bits are those down now but not down at the previous build.
  const u16 fresh = pads.pad_bits & ~window.held;
  u16 repeats = 0;
  for (size_t b = 0; b < input::PSP_BUTTON_BITS.size(); ++b) {
    const u16 bit = input::PSP_BUTTON_BITS[b];
    auto& pressed_at = window.pressed_at[b];
    auto& repeated_at = window.repeated_at[b];
    // Release clears the timers and a fresh press stamps both. A held bit first repeats after
    // kRepeatDelay, then every kRepeatGap from the last repeat: pressed at 0 ms, it repeats at the
    // first iterations at or after 350, 410 and 470 ms.
    if (!(pads.pad_bits & bit)) {
      pressed_at.reset();
      repeated_at.reset();
    } else if (fresh & bit) {
      pressed_at = now;
      repeated_at = now;
    } else if (pressed_at && repeated_at && now - *pressed_at >= kRepeatDelay &&
               now - *repeated_at >= kRepeatGap) {
      repeated_at = now;
      repeats |= bit;
    }
  }
  const u16 repeat_presses = fresh | repeats;
  // This is stored only after the repeat pass, so the next call measures freshness against this
  // one.
  window.held = pads.pad_bits;

  const auto entries = input::PadPresses::nav_entries(keys.layout);
  // Navigation is drawn from repeating keys with fresh-or-repeating pad bits, and from first key
  // presses with fresh pad bits. next() ends with 255.
  input::PadPresses presses(entries, {in.keys_repeat, &keys, repeat_presses},
                            {in.keys_pressed, &keys, fresh});
  for (u8 action = presses.next(); action != 255; action = presses.next()) {
    // Consecutive duplicates are dropped, so an action reached through both sources counts once.
    if (in.nav.empty() || in.nav.back() != action) in.nav.push_back(action);
  }
  in.pad_pressed = pads.pressed;

  // Keyboard keys bound to layout bits add to the pad bits, and unbound keys are skipped.
  u16 buttons = pads.pad_bits;
  for (u16 bit : keys.layout.bits) {
    const KeyCode key = keys.key_for(bit);
    if (key != KeyCode::Unknown && platform.key_down(key)) buttons |= bit;
  }
  using namespace input::button;
  // Opposite directions cancel each other: a keyboard Left with a stick Right yields neither.
  if ((buttons & LEFT) && (buttons & RIGHT)) buttons &= static_cast<u16>(~(LEFT | RIGHT));
  if ((buttons & UP) && (buttons & DOWN)) buttons &= static_cast<u16>(~(UP | DOWN));
  in.buttons = buttons;
  return in;
}

}  // namespace frame_input
}  // namespace tovrane
