#pragma once
// What the settings screen does with one frame's input (rebinding by capture, typing a folder, moving
// through the rows), and how the app follows changed settings: scale, bindings, library, sound and the
// rewind history of a running game, then the file.

#include <algorithm>
#include <iosfwd>
#include <optional>

#include "base/types.h"
#include "frontend/app.h"
#include "frontend/frame_input.h"
#include "veskel-app/audio.h"
#include "veskel-app/pacing.h"

namespace tovrane::app {

/// One update of the settings screen: sets `settings_changed` when the settings changed and leaves the
/// screen on Esc or Back.
void update_settings_screen(App& app, const FrameInput& input, Instant now);

/// Brings the app in line with its settings and saves them.
void apply_settings(App& app, std::ostream& err);

/// Opening the screen: no capture, no edit, no flashes, and the folder of the running game.
void open_settings_screen(App& app, const std::optional<std::filesystem::path>& game);

/// States kept for a rewind length: one every 15 frames at 59.94 frames a second.
u64 rewind_capacity(u32 seconds);
/// The output gain of a volume step: the square of a tenth of it.
float volume_gain(u8 volume);

/// A running game's sound after a settings change: closed for Off, kept when the device still matches,
/// else reopened (a failure keeps the old output, with a warning). Returns true when the queued sound was
/// dropped, so the caller restarts its pacing clocks.
bool apply_sound(const Settings& settings, std::optional<AudioOutput>& output, AudioHost& host,
                 std::ostream& err);

/// Resizes a running game's rewind history: `capacity` and `records` (oldest first), an optional `base`
/// counting as one more, and `clear()` for a capacity of 0.
template <class Ring>
void resize_rewind(Ring& ring, u64 capacity) {
  ring.capacity = capacity;
  if (capacity == 0) ring.clear();
  const u64 limit = std::max<u64>(capacity, 1);
  while (!ring.records.empty() && ring.records.size() + (ring.base ? 1 : 0) > limit) {
    ring.records.erase(ring.records.begin());
  }
}

}  // namespace tovrane::app
