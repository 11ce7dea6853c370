#pragma once
// What the program sees of the emulated machine: opening a game, the frame step, input, the picture,
// the sound, counters and the stop reason. It declares nothing of the CPU, the GE or the kernel, and
// includes only light standard headers, so the frontend builds against it alone and quickly.

#include <optional>
#include <string>
#include <vector>

#include "base/types.h"
#include "core/kernel/stop.h"

namespace tovrane {

struct Psp;
struct MachineOptions;

/// The block cache's counters since the machine was made.
struct BlockCacheStats {
  u64 blocks_built = 0;
  u64 block_instructions = 0;  ///< instructions executed inside blocks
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
  /// The block cache's counters; none when the plain interpreter runs.
  std::optional<BlockCacheStats> block_cache_stats() const;

  /// The shown framebuffer as the 480 x 272 RGBA picture; valid until the next call.
  const std::vector<u8>& framebuffer_rgba() const;
  /// Appends the mixed sound up to the present to `sink`: 44,100 Hz interleaved left and right samples.
  void drain_audio(std::vector<i16>& sink);

 private:
  explicit Machine(Psp* psp) : psp_(psp) {}

  Psp* psp_;  ///< owned; a raw pointer keeps <memory> out of every including file
};

}  // namespace tovrane
