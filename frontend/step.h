#pragma once
// Pieces of the per-frame controller that stand on their own: the hit test, opening a folder in the
// file browser, the screenshot folder and the controller state of a step.

#include <array>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>

#include "base/types.h"

namespace tovrane {

/// One command of an in-game step, with its argument.
struct SessionCommand {
  enum Kind : u8 {
    None,
    Pause,
    Resume,
    SaveState,
    OpenStates,
    LoadSlot,
    SelectSlot,
    ToggleFastForward,
    OpenControls,
    SetScreenFit,
    QuitToLibrary,
    ToggleFullScreen,
    AnswerResume,
  };
  Kind kind = None;
  u8 arg = 0;
};

namespace screens {

/// The first rectangle (x, y, width, height) holding the point: x <= px < x + width, likewise for y; a
/// NaN never hits.
std::optional<size_t> hit_test(std::span<const std::array<float, 4>> rects, float x, float y);

namespace library {

/// Shows the folder in the system's file browser without waiting for it; says on `err` why not.
void open_folder(const std::filesystem::path& path, std::ostream& err);

}  // namespace library
}  // namespace screens

namespace step {

/// "Tovrane" in the user's pictures folder, else "screenshots" in the program's local folder, else
/// "screenshots" here.
std::filesystem::path screenshot_dir();
/// A stick reading (-32,768 to 32,767) as the machine's byte, 128 centred.
u8 pad_axis(i32 value);
/// The held buttons without the directions the left stick signals, within the twelve buttons.
u16 controller_buttons(u16 held, i16 stick_x, i16 stick_y);

}  // namespace step
}  // namespace tovrane
