/*
 * Keeps SDL game controllers in a vector whose positions are the pad table's indices. The
 * constructor starts the subsystem and opens each joystick SDL maps as a controller; handle_event
 * opens added ones and closes removed ones, leaving a null hole that open fills first. Lookups by
 * instance id scan the vector, and the getters read SDL's state for the controller at a position.
 */
#include "frontend/sdl/pads_sdl.h"

#include <algorithm>
#include <cstring>

#include "base/error.h"

namespace tovrane {

namespace {

SDL_JoystickID instance_of(SDL_GameController* controller) {
  return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
}

}  // namespace

SdlPadTable::SdlPadTable() {
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
    throw Error("starting SDL gamepads", Error(SDL_GetError()));
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) open(i);
}

SdlPadTable::~SdlPadTable() {
  for (SDL_GameController* controller : slots_) {
    if (controller) SDL_GameControllerClose(controller);
  }
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void SdlPadTable::open(int device_index) {
  // open takes a device index, which SDL uses in added events; removal events carry the instance
  // id instead.
  if (!SDL_IsGameController(device_index)) return;
  // SDL also announces the controllers present at start-up, which are open already.
  if (index_of(SDL_JoystickGetDeviceInstanceID(device_index))) return;
  SDL_GameController* controller = SDL_GameControllerOpen(device_index);
  if (!controller) return;
  // The first null hole is reused before the vector grows, so other pads keep their positions.
  const auto free = std::find(slots_.begin(), slots_.end(), nullptr);
  if (free != slots_.end()) {
    *free = controller;
  } else {
    slots_.push_back(controller);
  }
}

void SdlPadTable::handle_event(const SDL_Event& event) {
  if (event.type == SDL_CONTROLLERDEVICEADDED) {
    open(event.cdevice.which);
  } else if (event.type == SDL_CONTROLLERDEVICEREMOVED) {
    // A removed controller's position becomes null and the vector never shrinks, so size() counts
    // holes too.
    if (const std::optional<size_t> index = index_of(event.cdevice.which)) {
      SDL_GameControllerClose(slots_[*index]);
      slots_[*index] = nullptr;
    }
  }
}

std::optional<size_t> SdlPadTable::index_of(SDL_JoystickID instance) const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i] && instance_of(slots_[i]) == instance) return i;
  }
  return std::nullopt;
}

bool SdlPadTable::connected(size_t index) const {
  SDL_GameController* c = controller(index);
  // A controller still open but no longer attached counts as disconnected.
  return c && SDL_GameControllerGetAttached(c);
}

PadGuid SdlPadTable::guid(size_t index) const {
  PadGuid out{};
  if (SDL_GameController* c = controller(index)) {
    const SDL_JoystickGUID g = SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(c));
    // Compilation fails unless SDL's GUID bytes and PadGuid have the same size; an empty position
    // gives an all-zero guid.
    static_assert(sizeof g.data == std::tuple_size_v<PadGuid>);
    std::memcpy(out.data(), g.data, out.size());
  }
  return out;
}

std::optional<float> SdlPadTable::axis(size_t index, PadAxis axis) const {
  SDL_GameController* c = controller(index);
  if (!c) return std::nullopt;
  static constexpr SDL_GameControllerAxis sdl_axes[] = {SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY,
                                                        SDL_CONTROLLER_AXIS_RIGHTX,
                                                        SDL_CONTROLLER_AXIS_RIGHTY};
  // Indexed by PadAxis order: LeftX, LeftY, RightX, RightY.
  const SDL_GameControllerAxis a = sdl_axes[static_cast<size_t>(axis)];
  if (!SDL_GameControllerHasAxis(c, a)) return std::nullopt;
  // SDL reports -32,768 to 32,767, so the low end gives slightly below -1.
  const float v = static_cast<float>(SDL_GameControllerGetAxis(c, a)) / 32767.0f;
  const bool y = axis == PadAxis::LeftY || axis == PadAxis::RightY;
  // A stick pushed up reads -32,767 in SDL, -1 after dividing, and 1 once negated.
  return y ? -v : v;
}

}  // namespace tovrane
