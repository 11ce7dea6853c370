/*
 * Builds, boots and steps the emulated machine. The constructor lays down the power-on state.
 * open() sorts a file by its first four bytes into ELF, PBP or disc, and each path that gets past
 * its early checks reaches boot_module, which loads the executable, starts it and reschedules.
 * run_frame then drives the kernel clock, alternating CPU slices with deadline handling until a
 * vertical blank or a stop. The setters and readers only touch kernel or CPU fields.
 */
#include "core/psp.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/fmt.h"
#include "core/cpu/cache.h"
#include "core/image/pbp.h"
#include "core/kernel/system/modmgr.h"
#include "core/kernel/trampoline.h"

namespace tovrane {

Psp::Psp(const MachineOptions& options) {
  kernel.nid_map = nid::build_map();
  cpu.set_block_cache(options.block_cache);
  kernel.ge.threads = options.ge_threads;
  set_memory_stick(options.ms_root);
  // Each trampoline takes 8 bytes: a word holding TRAMPOLINE_CODES + i shifted left 6 bits with
  // 0x0C in its low bits, then a zero word; for i = 2 they land at TRAMPOLINE_BASE + 16 and + 20.
  for (u32 i = 0; i < TRAMPOLINE_COUNT; ++i) {
    mem.write_u32(TRAMPOLINE_BASE + 8 * i, ((TRAMPOLINE_CODES + i) << 6) | 0x0C);
    mem.write_u32(TRAMPOLINE_BASE + 8 * i + 4, 0);
  }
  const u32 uid = kernel.take_uid();
  kernel.sysmem.alloc(uid, "kernel", AllocKind::Addr, Sysmem::USER_START, 0x4000, 0);
}

std::optional<BootError> Psp::boot_module(std::span<const u8> bytes, const std::string& guest_path) {
  auto loaded = loader::load_module(kernel, mem, bytes, guest_path);
  if (LoadError* e = std::get_if<LoadError>(&loaded)) return BootError::load_failed(std::move(*e));
  ModuleRecord& record = std::get<ModuleRecord>(loaded);
  const size_t slash = guest_path.find_last_of('/');
  // The executable's guest directory becomes the working directory: "a/b/c.elf" gives "a/b", and a
  // path with no slash is used whole.
  kernel.fm.cwd = slash == std::string::npos ? guest_path : guest_path.substr(0, slash);
  std::vector<u8> args(guest_path.begin(), guest_path.end());
  args.push_back(0);
  const u32 thread = loader::start_module(mem, kernel, record, args);
  // A result with the top bit set is an error code, not a thread; the record is then dropped
  // instead of joining kernel.modules.
  if (thread & 0x80000000) return BootError::module_start(thread);
  kernel.modules.push_back(std::move(record));
  kernel.reschedule(cpu);
  return std::nullopt;
}

std::optional<BootError> Psp::boot_pbp(std::vector<u8> bytes, const std::string& guest_path) {
  std::optional<Pbp> pbp = Pbp::parse(std::move(bytes));
  if (!pbp) return BootError::bad_image("not a PBP");
  psf = psf::parse(pbp::section(*pbp, 0));
  const std::span<const u8> exe = pbp::section(*pbp, 6);
  if (lib::starts_encrypted(exe)) return BootError::encrypted(guest_path, exe);
  if (exe.empty()) return BootError::no_executable();
  return boot_module(exe, guest_path);
}

Psp Psp::open(const std::string& path, const MachineOptions& options) {
  Psp psp(options);

  enum class Kind { Elf, Pbp, Disc } kind;
  std::vector<u8> file;
  {
    // The host file lives only in this block, so it is closed before any boot step; a disc is
    // opened again by path through image::open.
    std::unique_ptr<HostFile> f;
    try {
      f = std::make_unique<HostFile>(path);
    } catch (const Error& e) {
      throw Error(path, e);
    }
    std::array<u8, 4> magic{};
    const i64 got = f->read_some(0, magic);
    if (got < 0) throw Error(path, Error(std::strerror(errno)));
    if (got < 4) throw Error(path, Error("failed to fill whole buffer"));
    if (lib::starts_encrypted(magic)) {
      std::vector<u8> head(BootError::HEADER_KEPT);
      // The header kept for the message is up to HEADER_KEPT bytes; a failed or short second read
      // falls back to the four magic bytes already read.
      head.resize(static_cast<size_t>(std::max<i64>(f->read_some(0, head), 0)));
      if (head.size() < 4) head.assign(magic.begin(), magic.end());
      throw Error(path, Error(BootError::encrypted(lib::boot_path(path), head).fmt()));
    }
    kind = std::memcmp(magic.data(),
                       "\x7F"
                       "ELF",
                       4) == 0
               ? Kind::Elf
           : std::memcmp(magic.data(), "\0PBP", 4) == 0 ? Kind::Pbp
                                                        : Kind::Disc;
    if (kind != Kind::Disc) {
      file.resize(f->size());
      const i64 n = f->read_some(0, file);
      if (n < 0) throw Error(std::strerror(errno));
      file.resize(static_cast<size_t>(n));
    }
  }

  std::optional<BootError> failed;
  if (kind == Kind::Elf) {
    failed = psp.boot_module(file, lib::boot_path(path));
  } else if (kind == Kind::Pbp) {
    failed = psp.boot_pbp(std::move(file), lib::boot_path(path));
  } else {
    auto disc = std::make_shared<Disc>(image::open(path));
    if (std::optional<std::vector<u8>> sfo = lib::read_param_sfo(*disc)) psp.psf = psf::parse(*sfo);
    auto exe = lib::find_boot_executable(*disc);
    if (BootError* e = std::get_if<BootError>(&exe)) throw Error(path, Error(e->fmt()));
    psp.kernel.fm.disc = std::move(disc);
    auto& [bytes, guest_path] = std::get<0>(exe);
    failed = psp.boot_module(bytes, guest_path);
  }
  if (failed) throw Error(path, Error(failed->fmt()));
  return psp;
}

void Psp::dispatch_syscall(u32 code) {
  kernel.dispatch_syscall(cpu, mem, code);
}

void Psp::run_frame() {
  Kernel& k = kernel;
  k.ge.budget = Ge::FRAME_BUDGET;
  if (k.stop) return;
  const u64 first_vblank = k.vblank_count;
  for (;;) {
    const u64 deadline = k.next_deadline();
    const u64 now = k.clock_ps;
    if (now >= deadline) {
      k.at_deadline(cpu, mem);
    } else if (k.cpu_wanted()) {
      // The slice runs up to the deadline, at least 1 and at most SLICE_LIMIT instructions: a
      // 10000 ps gap at 4000 ps per instruction gives 2, a 3000 ps gap gives 1, which can pass the
      // deadline, and the next turn then handles it.
      const u32 budget = static_cast<u32>(std::clamp<u64>((deadline - now) / k.ps_per_insn, 1, SLICE_LIMIT));
      const u64 before = cpu.count;
      const CpuExit exit = cpu.block_cache ? cpu.block_cache->run(cpu, mem, budget) : cpu.run(budget, mem);
      // Time moves by at least one instruction even when the run executed none, so every turn of
      // the loop advances the clock.
      k.clock_ps += std::max<u64>(cpu.count - before, 1) * k.ps_per_insn;
      k.on_cpu_exit(cpu, mem, exit);
    } else {
      k.clock_ps = deadline;  // nothing can run: time jumps to the next deadline
    }
    // Ends once any vertical blank has passed since entry, or the kernel has stopped.
    if (k.vblank_count != first_vblank || k.stop) return;
  }
}

void Psp::set_buttons(u32 buttons) {
  kernel.buttons = buttons;
}

void Psp::set_stick(u8 x, u8 y) {
  kernel.stick_x = x;
  kernel.stick_y = y;
}

void Psp::set_memory_stick(std::optional<std::filesystem::path> root) {
  kernel.fm.ms_root = std::move(root);
}

std::optional<BlockCacheStats> Psp::block_cache_stats() const {
  if (!cpu.block_cache) return std::nullopt;
  return BlockCacheStats{cpu.block_cache->blocks_built, cpu.block_cache->block_instructions};
}

const std::vector<u8>& Psp::framebuffer_rgba() const {
  tovrane::framebuffer_rgba(kernel.display, mem, picture);
  return picture;
}

}  // namespace tovrane
