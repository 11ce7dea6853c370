#pragma once
// One iteration's input: keyboard, mouse, typed text and gamepads condensed into what the screens and the
// game read. Every pad plays as player one.

#include <SDL.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/types.h"
#include "frontend/window.h"
#include "veskel-app/pacing.h"
#include "veskel-app/pads.h"
#include "veskel-ui/input.h"

namespace tovrane {

/// The menu actions, each driven by one handheld button; the first four repeat while held.
enum class NavAction : u8 { Up, Down, Left, Right, Confirm, Back, L, R, Start };

struct FrameInput {
  std::vector<input::KeyCode> keys_pressed;
  std::vector<input::KeyCode> keys_repeat;
  std::vector<input::KeyCode> keys_down;  // in code order
  std::vector<char32_t> chars;
  std::vector<u8> nav;  // NavAction numbers, increasing
  std::vector<u16> pad_pressed;
  std::array<float, 2> mouse{};
  float wheel = 0;
  u16 buttons = 0;
  bool mouse_down = false;
  bool clicked = false;
};

/// One gamepad happening since the last drain.
struct PadEvent {
  enum class Kind : u8 { Pressed, Connected, Disconnected };
  Kind kind = Kind::Pressed;
  size_t pad = 0;  // table position
  u16 code = 0;    // Pressed: the pad-button code
  std::string name;
};

/// What the loop asks of the gamepads.
class GamepadService {
 public:
  virtual ~GamepadService() = default;
  virtual std::vector<PadEvent> drain() = 0;
  virtual const PadTable& table() const = 0;
  virtual bool held(size_t pad, input::PadButton code) const = 0;
};

/// The gamepads through SDL's game controllers and their built-in mapping database. A trigger counts as
/// a button past half travel.
class SdlGamepads final : public GamepadService {
 public:
  /// Throws Error when gamepads are not available.
  SdlGamepads();
  ~SdlGamepads() override;

  void handle_event(const SDL_Event& event);
  std::vector<PadEvent> drain() override;
  const PadTable& table() const override;
  bool held(size_t pad, input::PadButton code) const override;
  /// The names of the pads connected now, by database name where the pad has a mapping.
  std::vector<std::string> names() const;

 private:
  std::unique_ptr<class SdlPadTable> table_;
  std::vector<PadEvent> events_;
  std::vector<std::array<bool, 2>> triggers_;  // per table position: LT and RT past half travel
};

struct PadSnapshot {
  std::vector<u16> pressed;
  std::vector<std::string> connected;
  std::vector<std::string> disconnected;
  u16 pad_bits = 0;
};

namespace frame_input {

inline constexpr Duration kRepeatDelay{350'000'000};
inline constexpr Duration kRepeatGap{60'000'000};
inline constexpr float kStickThreshold = 0.5f;

/// Reads the pads; fills `sticks` with the largest reading per axis. Nothing and zero sticks without a
/// service.
PadSnapshot read_pads(GamepadService* pads, const input::PadBindings& bindings, std::array<i16, 4>& sticks);

/// Condenses the window's input and the pad snapshot; `now` times pad auto-repeat.
FrameInput build(Window& window, const PadSnapshot& pads, const input::KeyBindings& keys, Instant now);

}  // namespace frame_input
}  // namespace tovrane
