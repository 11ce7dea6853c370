#pragma once
// One running game: the machine, its picture, the sound handed to the audio output, the save slots, the
// rewind history, the notice line and the pause and fast-forward switches.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"
#include "core/machine.h"
#include "frontend/rewind.h"
#include "veskel-app/audio.h"
#include "veskel-app/pacing.h"
#include "veskel-app/slots.h"

namespace tovrane {

/// The emulated frame rate, 10^12 / 16,683,350,016 frames a second.
inline constexpr double kEmulatedFps = 1e12 / 16'683'350'016.0;
/// How long a notice stays over the game.
inline constexpr Duration kNoticeLifetime{1'500'000'000};

struct Session {
  explicit Session(Machine machine) : psp(std::move(machine)) {}

  Machine psp;
  std::filesystem::path image_path;
  std::vector<u32> picture;  ///< 480 x 272, 0x00RRGGBB
  std::optional<std::filesystem::path> ms_folder;
  u16 pad_buttons = 0;
  u8 pad_x = 128;
  u8 pad_y = 128;
  std::optional<AudioOutput> audio_out;
  std::filesystem::path path;  ///< as the game was started: the key of its slot files
  std::string code;            ///< the game key: the disc id, or the media kind
  std::string title;
  SlotList slots;
  std::vector<u32> audio_frames;  ///< packed stereo frames of one step, left in the low half
  RewindRing rewind_ring;
  std::optional<std::string> notice_text;
  Instant notice_at{};
  std::optional<std::vector<u32>> resume_picture;  ///< 240 x 136 while the resume prompt waits
  FpsMeter fps;
  Instant last_present{};
  Instant last_title{};
  Instant started_at{};
  Pacer pacer;
  std::optional<Instant> last_step;
  u64 frames_run = 0;
  double frame_ms = 0;
  double interval_ms = 0;
  bool paused = false;
  bool ff_on = false;
  bool ff_active = false;
  bool ff_applied = false;
  bool rewinding = false;
  bool stop_reported = false;

  // Host-side helpers, not part of the game's state.
  Clock* clock = &system_clock();
  std::ostream* out = nullptr;   ///< notices; standard output when null
  std::ostream* err = nullptr;   ///< warnings; standard error when null
  std::vector<u8> state_buffer;  ///< reused by rewind captures
  std::vector<i16> sound_scratch;

  /// Boots the game with the memory stick at `ms_folder` and takes its first picture. Throws the
  /// machine's Error.
  static Session open(const std::filesystem::path& image,
                      const std::optional<std::filesystem::path>& ms_folder);

  /// Answers the resume prompt: continue from the boot, or load the resume point.
  void resume(bool load);
  /// Saves the machine to `slot`. Throws Error with the save's context.
  void save_slot(u8 slot);
  /// Loads `slot`; the slot error when it cannot be loaded (the machine then keeps running).
  std::optional<SlotError> load_slot(u8 slot);
  /// Prints the text as a line and shows it over the game.
  void notice(const std::string& text);
  /// The window title: "Tovrane · {title}", with the pause or fast-forward state.
  std::string status_line() const;
  /// Appends the sound made since the last call, as packed frames.
  void catch_up_audio(std::vector<u32>& frames);

  void reset_clocks();
  void drop_queued_sound();
  void apply_fast_forward();
  /// Pauses, ending any fast forward in force.
  void pause();
  /// Writes the held buttons and stick into the machine.
  void write_controller();

  std::ostream& out_stream() const;
  std::ostream& err_stream() const;
};

namespace session {

/// Seconds of play for a frame count at the emulated rate, rounded.
u64 play_seconds(u64 frames);
/// The notice for a slot that failed to load: "Slot {} is empty", an older version's or a damaged one's.
std::string load_failure_notice(u8 slot, const SlotError& error);
/// Whether a problem text means the state comes from another version of the program.
bool from_older_version(std::string_view problem);

}  // namespace session
}  // namespace tovrane
