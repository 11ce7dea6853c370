// Asynchronous file calls and device controls. Nothing runs in the background: an asynchronous call
// does its work at once and records the result for its descriptor; waiting and polling only hand that
// result over, so none of them ever blocks.

#include "core/kernel/errors.h"
#include "core/kernel/files/io.h"
#include "core/kernel/files/savedata.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane::io {

namespace {

using open_state::Umd;

// The ioctl commands answered for disc descriptors. Any other command, and any descriptor that is
// not an open disc file, gets 0 with nothing written.
constexpr u32 IOCTL_SEEK = 0x01010005;
constexpr u32 IOCTL_PRIMARY_DESCRIPTOR = 0x01020001;
constexpr u32 IOCTL_SECTOR_SIZE = 0x01020003;
constexpr u32 IOCTL_POSITION = 0x01020004;
constexpr u32 IOCTL_START_SECTOR = 0x01020006;

// The device controls answered for memory-stick device names. Both PRESENT codes give the same
// answer, and so do both INSERT_CALLBACK codes.
constexpr u32 DEVCTL_STICK_TYPE = 0x02025801;
constexpr u32 DEVCTL_STICK_PRESENT = 0x02025806;
constexpr u32 DEVCTL_STICK_PRESENT_FAT = 0x02425823;
constexpr u32 DEVCTL_INSERT_CALLBACK = 0x02415821;
constexpr u32 DEVCTL_INSERT_CALLBACK_FAT = 0x02415823;
constexpr u32 DEVCTL_FREE_SPACE = 0x02425818;

constexpr u32 PRIMARY_DESCRIPTOR_SECTOR = 16;

// Sends the callback that sceIoSetAsyncCallback registered for fd, with its stored argument. Does
// nothing when none is registered.
void notify_fd_callback(HleCtx& ctx, i32 fd) {
  const auto it = ctx.kernel.fm.async_callbacks.find(fd);
  if (it != ctx.kernel.fm.async_callbacks.end())
    ctx.kernel.notify_callback(ctx.cpu, it->second.first, it->second.second);
}

// Matches by prefix after lowering A-Z, so "MS0:" and "ms0:/x" pass but "ms1:" does not.
bool stick_device(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return name.starts_with("mscmhc0") || name.starts_with("ms0") || name.starts_with("fatms0");
}

// The disc's sector 16 through its sector cache; zeros when there is no disc or it cannot be read.
std::array<u8, SECTOR_SIZE> primary_descriptor(FileManager& fm) {
  std::array<u8, SECTOR_SIZE> out{};
  // Copies the sector only after a successful cached read, so a missing disc or failed read leaves
  // all zeros.
  if (fm.disc && fm.disc->read_cached(PRIMARY_DESCRIPTOR_SECTOR)) out = fm.disc->sector;
  return out;
}

}  // namespace

std::array<u32, 5> free_space_record(u64 free_bytes) {
  // The shift divides by 32768 and drops any partial cluster: 100000 free bytes give 3 clusters
  // (98304 bytes). The same count fills the second and third words.
  const u32 free_clusters = static_cast<u32>(free_bytes >> 15);
  return {0x8000, free_clusters, free_clusters, 512, 64};
}

void run_async(HleCtx& ctx, HleHandler op, bool wide) {
  // The descriptor comes from a0, and the op's result is read from v0 (and v1) afterwards.
  const i32 fd = static_cast<i32>(ctx.arg(0));
  op(ctx);
  const u32 v0 = ctx.cpu.gpr[reg::V0];
  ctx.kernel.fm.async_results[fd] =
      wide ? u64{ctx.cpu.gpr[reg::V1]} << 32 | v0 : static_cast<u64>(static_cast<i64>(static_cast<i32>(v0)));
  notify_fd_callback(ctx, fd);
  // The guest always sees 0 here. The op's own result arrives only through wait, poll or stat.
  ctx.ret(0);
}

void take_async_result(HleCtx& ctx, i32 fd, u32 addr) {
  FileManager& fm = ctx.kernel.fm;
  const auto it = fm.async_results.find(fd);
  // With no recorded result, an open descriptor answers ERR_NO_ASYNC_RESULT and an unknown one
  // ERR_BAD_FD.
  if (it == fm.async_results.end()) return ctx.ret(fm.files.contains(fd) ? ERR_NO_ASYNC_RESULT : ERR_BAD_FD);
  const u64 result = it->second;
  // Erased before anything is written, so a second wait on the same descriptor finds nothing.
  fm.async_results.erase(it);
  if (addr != 0) {
    // The low word goes at addr and the high word at addr + 4.
    ctx.mem.write_u32(addr, static_cast<u32>(result));
    ctx.mem.write_u32(addr + 4, static_cast<u32>(result >> 32));
  }
  // A close deferred by sceIoCloseAsync happens only now, after its result is taken. The answer is
  // then 0 whatever close set.
  if (fm.closing.contains(fd)) close(ctx, fd);
  ctx.ret(0);
}

void sceIoOpenAsync(HleCtx& ctx) {
  sceIoOpen(ctx);
  const i32 fd = static_cast<i32>(ctx.cpu.gpr[reg::V0]);
  // The new descriptor is its own result. A failed open records nothing and keeps sceIoOpen's
  // error in v0.
  if (fd >= 0) ctx.kernel.fm.async_results[fd] = static_cast<u64>(fd);
}

void sceIoCloseAsync(HleCtx& ctx) {
  FileManager& fm = ctx.kernel.fm;
  const i32 fd = static_cast<i32>(ctx.arg(0));
  if (!fm.files.contains(fd)) return ctx.ret(ERR_BAD_FD);
  // The descriptor stays open, with result 0, until take_async_result hands that result over and
  // closes it.
  fm.closing.insert(fd);
  fm.async_results[fd] = 0;
  notify_fd_callback(ctx, fd);
  ctx.ret(0);
}

void sceIoReadAsync(HleCtx& ctx) {
  // Uses read rather than sceIoRead, so asynchronous reads skip the disc delay.
  run_async(ctx, read, false);
}
void sceIoWriteAsync(HleCtx& ctx) {
  run_async(ctx, sceIoWrite, false);
}
void sceIoLseekAsync(HleCtx& ctx) {
  // Wide, because the 64-bit position comes back in v1:v0.
  run_async(ctx, sceIoLseek, true);
}
void sceIoLseek32Async(HleCtx& ctx) {
  run_async(ctx, sceIoLseek32, false);
}
void sceIoIoctlAsync(HleCtx& ctx) {
  run_async(ctx, sceIoIoctl, false);
}

void sceIoWaitAsync(HleCtx& ctx) {
  // The wait takes its result address from a1, the stat call from a2.
  take_async_result(ctx, static_cast<i32>(ctx.arg(0)), ctx.arg(1));
}
void sceIoGetAsyncStat(HleCtx& ctx) {
  take_async_result(ctx, static_cast<i32>(ctx.arg(0)), ctx.arg(2));
}

void sceIoSetAsyncCallback(HleCtx& ctx) {
  FileManager& fm = ctx.kernel.fm;
  const i32 fd = static_cast<i32>(ctx.arg(0));
  if (!fm.files.contains(fd)) return ctx.ret(ERR_BAD_FD);
  fm.async_callbacks[fd] = {ctx.arg(1), ctx.arg(2)};
  // A result already waiting fires the new callback at once, so registering after the call still
  // reports it.
  if (fm.async_results.contains(fd)) notify_fd_callback(ctx, fd);
  ctx.ret(0);
}

void sceIoIoctl(HleCtx& ctx) {
  FileManager& fm = ctx.kernel.fm;
  const auto it = fm.files.find(static_cast<i32>(ctx.arg(0)));
  Umd* umd = it == fm.files.end() ? nullptr : std::get_if<Umd>(&it->second);
  if (!umd) return ctx.ret(0);
  const u32 cmd = ctx.arg(1), in = ctx.arg(2), in_len = ctx.arg(3), out = ctx.arg(4), out_len = ctx.arg(5);
  Memory& mem = ctx.mem;
  switch (cmd) {
    case IOCTL_SEEK: {
      if (in == 0 || in_len < 4) return ctx.ret(ERR_INVALID);
      // The 64-bit offset is read as a low word then a high word, and whence comes from in + 12.
      const i64 offset = static_cast<i64>(u64{mem.read_u32(in)} | u64{mem.read_u32(in + 4)} << 32);
      const SeekResult r = seek(fm, it->first, offset, mem.read_u32(in + 12));
      return ctx.ret(r.error);
    }
    case IOCTL_PRIMARY_DESCRIPTOR: {
      if (out == 0 || out_len < SECTOR_SIZE) return ctx.ret(ERR_INVALID);
      mem.write_bytes(out, primary_descriptor(fm));
      return ctx.ret(0);
    }
    case IOCTL_SECTOR_SIZE:
    case IOCTL_POSITION:
    case IOCTL_START_SECTOR: {
      if (out == 0 || out_len < 4) return ctx.ret(ERR_INVALID);
      // POSITION keeps only the low 32 bits of pos. START_SECTOR is the entry's lba.
      const u32 value = cmd == IOCTL_SECTOR_SIZE ? SECTOR_SIZE
                        : cmd == IOCTL_POSITION  ? static_cast<u32>(umd->pos)
                                                 : umd->entry.lba;
      mem.write_u32(out, value);
      return ctx.ret(0);
    }
    default:
      return ctx.ret(0);
  }
}

void sceIoDevctl(HleCtx& ctx) {
  // v0 is set to 0 first, so other devices and unknown commands answer 0. Only free space without
  // a stick overrides it.
  ctx.ret(0);
  if (!stick_device(ctx.mem.read_cstr(ctx.arg(0), PATH_MAX_BYTES))) return;
  FileManager& fm = ctx.kernel.fm;
  // A configured memory-stick folder is what counts as an inserted stick.
  const bool present = fm.ms_root.has_value();
  const u32 in = ctx.arg(2), out = ctx.arg(4);
  switch (ctx.arg(1)) {
    case DEVCTL_STICK_TYPE:
      if (out != 0) ctx.mem.write_u32(out, present ? 4 : 0);
      break;
    case DEVCTL_STICK_PRESENT:
    case DEVCTL_STICK_PRESENT_FAT:
      if (out != 0) ctx.mem.write_u32(out, present ? 1 : 0);
      break;
    case DEVCTL_INSERT_CALLBACK:
    case DEVCTL_INSERT_CALLBACK_FAT: {
      // The stick never changes, so the callback hears of it once, now, and is not kept.
      const u32 uid = in == 0 ? 0 : ctx.mem.read_u32(in);
      if (present) ctx.kernel.notify_callback(ctx.cpu, uid, 1);
      break;
    }
    case DEVCTL_FREE_SPACE: {
      if (!present) return ctx.ret(ERR_NO_DEVICE);
      const u32 record = in == 0 ? 0 : ctx.mem.read_u32(in);
      // The input word is the address of the record. A zero address writes nothing and answers 0.
      if (record == 0) break;
      const std::array<u32, 5> words = free_space_record(savedata::free_space(fm.ms_root));
      for (u32 i = 0; i < words.size(); ++i) ctx.mem.write_u32(record + 4 * i, words[i]);
      break;
    }
    default:
      break;
  }
}

}  // namespace tovrane::io
