#pragma once
// The whole emulated machine: CPU, guest memory and the kernel.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/boot.h"
#include "core/cpu/cpu.h"
#include "core/kernel/files/psf.h"
#include "core/kernel/kernel.h"
#include "core/machine.h"
#include "core/machine_options.h"
#include "core/mem.h"

namespace tovrane {

struct Psp {
  /// The most instructions one CPU run may execute.
  static constexpr u32 SLICE_LIMIT = 0x100000;

  // Fields in save order.
  Cpu cpu;
  Memory mem;
  Kernel kernel;
  std::optional<Psf> psf;  ///< the booted game's PARAM.SFO

  /// The power-on state set up as `options` say: reset CPU, zeroed memory, the NID map, the initial
  /// kernel, the trampoline words and the reserved "kernel" block of user memory. Nothing is loaded.
  explicit Psp(const MachineOptions& options = {});

  /// A machine whose first frame runs the game in `path`: a disc image, an EBOOT package or a bare
  /// executable. Throws Error with "{path}: ..." texts (disc image errors as the image reader gives them).
  static Psp open(const std::string& path, const MachineOptions& options = {});
  /// Loads one executable and starts it as the current thread.
  std::optional<BootError> boot_module(std::span<const u8> bytes, const std::string& guest_path);
  /// Boots the executable of an EBOOT package and keeps its PARAM.SFO.
  std::optional<BootError> boot_pbp(std::vector<u8> bytes, const std::string& guest_path);

  /// Runs the HLE call of `syscall` code `code` (below TRAMPOLINE_CODES) through the import table.
  void dispatch_syscall(u32 code);

  /// Advances the machine by one video frame: runs threads in slices cut at the next deadline, ends
  /// waits whose time is up, and returns right after the vertical blank, or at once when stopped.
  void run_frame();

  // What the program sees of the machine and hands to it.

  /// The buttons held (PSP button bits), sampled at each vertical blank from now on.
  void set_buttons(u32 buttons);
  /// The analog stick, 0 to 255 per axis with 128 centred, sampled like the buttons.
  void set_stick(u8 x, u8 y);
  /// The host folder behind the memory stick; none takes the stick out.
  void set_memory_stick(std::optional<std::filesystem::path> root);
  /// Why the machine stopped; none while it runs.
  const std::optional<Stop>& stop_reason() const { return kernel.stop; }
  /// Everything the game printed, as bytes.
  const std::string& console_text() const { return kernel.console_log; }
  /// Instructions executed since power-on.
  u64 instructions_executed() const { return cpu.count; }
  /// Primitives the GE has drawn.
  u64 ge_prims() const { return kernel.ge.prims; }
  /// Pixels the GE has written.
  u64 ge_pixels() const { return kernel.ge.pixels; }
  /// The block cache's counters; none when the plain interpreter runs.
  std::optional<BlockCacheStats> block_cache_stats() const;
  /// The shown framebuffer as the 480 x 272 RGBA picture; valid until the next call.
  const std::vector<u8>& framebuffer_rgba() const;

 private:
  /// The last converted picture: its storage is reused from frame to frame.
  mutable std::vector<u8> picture;
};

}  // namespace tovrane
