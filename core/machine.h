#pragma once
// What the program sees of the emulated machine: opening a game, the frame step, input, the picture,
// the sound, counters and the stop reason. It declares nothing of the CPU, the GE or the kernel, and
// includes only light standard headers, so the frontend builds against it alone and quickly.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/types.h"
#include "core/game_file.h"
#include "core/kernel/stop.h"

namespace tovrane {

struct Psp;
struct MachineOptions;

/// The block cache's counters since the machine was made.
struct BlockCacheStats {
  u64 blocks_built = 0;
  u64 block_instructions = 0;  ///< instructions executed inside blocks
};

/// Where the machine stands, for the report the user asks for while a game runs.
struct MachineReport {
  u32 pc = 0;
  u32 ra = 0;                 ///< register 31
  u32 sp = 0;                 ///< register 29
  std::optional<u32> thread;  ///< the running thread's id
  u32 cpu_mhz = 0;
  std::map<std::string, u64> missing_imports;  ///< unresolved imports by name, with their call counts
};

/// One emulated PSP, owned through a pointer so that its parts stay out of this header.
class Machine {
 public:
  /// A machine whose first frame runs the game in `path`: a disc image, an EBOOT package or a bare
  /// executable, with the memory stick and engines `options` choose. Throws Error with "{path}: ..." texts.
  static Machine open(const std::string& path, const MachineOptions& options);
  Machine(Machine&& other) noexcept : psp_(other.psp_) { other.psp_ = nullptr; }
  Machine& operator=(Machine&& other) noexcept;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  ~Machine();

  /// Runs until the next vertical blank, or returns at once when the machine has stopped.
  void run_frame();

  /// The buttons held (PSP button bits), sampled at each vertical blank from now on.
  void set_buttons(u32 buttons);
  /// The analog stick, 0 to 255 per axis with 128 centred, sampled like the buttons.
  void set_stick(u8 x, u8 y);

  /// Why the machine stopped; none while it runs.
  const std::optional<Stop>& stop_reason() const;
  /// The booted game's PARAM.SFO records; none when it has none.
  std::optional<SfoRecords> param_sfo() const;
  /// Everything the game printed, as bytes.
  const std::string& console_text() const;

  /// Instructions executed since power-on.
  u64 instructions_executed() const;
  /// Primitives the GE has drawn.
  u64 ge_prims() const;
  /// Pixels the GE has written.
  u64 ge_pixels() const;
  /// Vertical blanks since power-on: one per frame.
  u64 vblank_count() const;
  /// Emulated time since power-on, in picoseconds.
  u64 clock_ps() const;
  /// The CPU's place, the running thread and the imports the game called that do not exist.
  MachineReport report() const;
  /// The block cache's counters; none when the plain interpreter runs.
  std::optional<BlockCacheStats> block_cache_stats() const;

  /// Saves the machine, between frames, into `into`: cleared first, its capacity kept (40 MiB reserved
  /// when it has less), so that a buffer reused from save to save takes no new pages. Throws Error with
  /// one line ("ms0:{path}: {reason}") when the host cannot tell where an open memory-stick file stands;
  /// `into` is then empty and the machine unchanged.
  void save_state(std::vector<u8>& into) const;
  /// Replaces the machine by the one saved in `state`, all or nothing: a refused state, or a memory-stick
  /// file that cannot be opened again, throws Error with one line and leaves the machine as it was. Only a
  /// state of another version gives a text holding "save state version".
  void load_state(std::span<const u8> state);

  /// The shown framebuffer as the 480 x 272 RGBA picture; valid until the next call.
  const std::vector<u8>& framebuffer_rgba() const;
  /// Appends the mixed sound up to the present to `sink`: 44,100 Hz interleaved left and right samples.
  void drain_audio(std::vector<i16>& sink);

 private:
  explicit Machine(Psp* psp) : psp_(psp) {}

  Psp* psp_;  ///< owned; a raw pointer keeps <memory> out of every including file
};

}  // namespace tovrane
