#pragma once
// SDL2's game controllers as the pad table. Controllers keep their table position while connected; a
// freed position is reused by the next pad that connects. Axis values follow SDL's last update, so the
// event loop pumps SDL's events (and hands them to handle_event) before the sticks are read.

#include <SDL.h>

#include <optional>
#include <vector>

#include "veskel-app/pads.h"

namespace tovrane {

class SdlPadTable final : public PadTable {
 public:
  /// Starts SDL's game-controller subsystem with its mapping database and opens every controller
  /// already present. Throws Error when gamepads are not available.
  SdlPadTable();
  ~SdlPadTable() override;
  SdlPadTable(const SdlPadTable&) = delete;
  SdlPadTable& operator=(const SdlPadTable&) = delete;

  /// Opens a controller that was added and closes one that was removed; other events are ignored.
  void handle_event(const SDL_Event& event);

  size_t size() const override { return slots_.size(); }
  bool connected(size_t index) const override;
  PadGuid guid(size_t index) const override;
  /// SDL's value / 32,767, with SDL's downward y turned upward.
  std::optional<float> axis(size_t index, PadAxis axis) const override;

  /// The open controller at a table position, null when no pad is connected there.
  SDL_GameController* controller(size_t index) const {
    return index < slots_.size() ? slots_[index] : nullptr;
  }
  /// The table position of an open controller, by SDL's joystick instance id.
  std::optional<size_t> index_of(SDL_JoystickID instance) const;

 private:
  void open(int device_index);

  std::vector<SDL_GameController*> slots_;
};

}  // namespace tovrane
