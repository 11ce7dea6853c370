#pragma once
// The whole emulated machine: CPU, guest memory and the kernel.

#include <optional>
#include <span>
#include <string>

#include "boot.h"
#include "cpu/cpu.h"
#include "kernel/kernel.h"
#include "kernel/files/psf.h"
#include "mem.h"

namespace tovrane {

struct Psp {
  /// The most instructions one CPU run may execute.
  static constexpr u32 SLICE_LIMIT = 0x100000;
  static constexpr u32 VBLANK_INTERRUPT = 30;

  // Fields in save order.
  Cpu cpu;
  Memory mem;
  Kernel kernel;
  std::optional<Psf> psf;  ///< the booted game's PARAM.SFO

  /// The power-on state: reset CPU, zeroed memory, the NID map, the initial kernel, the block cache
  /// (unless TOVRANE_CPU is "plain"), the trampoline words and the reserved "kernel" block of user
  /// memory. Nothing is loaded.
  Psp();

  /// A machine whose first frame runs the game in `path`: a disc image, an EBOOT package or a bare
  /// executable. Throws Error with "{path}: ..." texts (disc image errors as the image reader gives them).
  static Psp open(const std::string& path);
  /// Loads one executable and starts it as the current thread.
  std::optional<BootError> boot_module(std::span<const u8> bytes, const std::string& guest_path);
  /// Boots the executable of an EBOOT package and keeps its PARAM.SFO.
  std::optional<BootError> boot_pbp(std::vector<u8> bytes, const std::string& guest_path);

  /// Runs the HLE call of `syscall` code `code` (below TRAMPOLINE_CODES) through the import table.
  void dispatch_syscall(u32 code);

  /// Advances the machine by one video frame: runs threads in slices cut at the next deadline, ends
  /// waits whose time is up, and returns right after the vertical blank, or at once when stopped.
  void run_frame();

  /// The shown framebuffer as the 480 x 272 RGBA picture.
  std::vector<u8> framebuffer_rgba() const;

 private:
  void act_on_exit(const CpuExit& exit);
  void run_trampoline(u32 code);
  void vertical_blank();
};

}  // namespace tovrane
