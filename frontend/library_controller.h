#pragma once
// What the user's input does on the library screen: selection, find box, scrolling, card lift, and the
// one action of the frame.

#include <filesystem>
#include <iosfwd>

#include "frontend/frame_input.h"
#include "frontend/screens/library.h"
#include "veskel-app/library/library.h"
#include "veskel-app/pacing.h"

namespace tovrane {

struct App;

/// The outcome of one frame's input on the library.
struct LibraryAction {
  enum Kind : u8 { None, Play, ResumeState, States, OpenFolder, Settings, Quit };
  Kind kind = None;
  std::filesystem::path path;
  bool operator==(const LibraryAction&) const = default;
};

namespace app {

/// One library update: takes in the library's news, then reads the frame's input. `now` times the easing,
/// the lift and the settle delay.
LibraryAction library_update(LibraryScreen& screen, Library& library, const FrameInput& input, Instant now);

/// Carries out the action; a game that cannot start is a line on `err` and the library stays.
void carry_out(App& app, const LibraryAction& action, std::ostream& out, std::ostream& err);

}  // namespace app
}  // namespace tovrane
