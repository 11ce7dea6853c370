/*
 * Serves the guest's file calls on disc and memory-stick descriptors. sceIoOpen takes the lowest
 * free descriptor and parses the path. It then opens either a read-only disc entry or a host file
 * under the stick root, and stores the open state in fm.files under that descriptor. A disc entry
 * is a file, a raw sector range or the whole drive as a block device. Reads, writes and seeks
 * dispatch on that state, and on the block device counts and positions are in sectors.
 * open_state::saved turns a host file into path, offset and write flag, and reopen_host_file turns
 * those back into open files.
 */
#include "core/kernel/files/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "base/error.h"
#include "base/fmt.h"
#include "base/utf8.h"
#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane {

// Closes the descriptor already held before taking o's and leaves o at -1, so o's destructor
// closes nothing; self-move does nothing.
HostFd& HostFd::operator=(HostFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

HostFd::~HostFd() {
  if (fd_ >= 0) ::close(fd_);
}

open_state::HostSaved open_state::saved(const Host& file) {
  // Reads the current host offset so the file can be reopened at the same place; with no handle
  // the error reported is EBADF.
  const off_t pos = file.file ? ::lseek(file.file->get(), 0, SEEK_CUR) : -1;
  if (pos < 0)
    throw Error("ms0:" + file.path,
                Error(std::error_code(file.file ? errno : EBADF, std::generic_category()).message()));
  return {file.path, static_cast<u64>(pos), file.writable};
}

void Kernel::reopen_host_file(const std::optional<std::filesystem::path>& ms_root) {
  // A manager carrying only the stick root, used just to resolve saved paths to host paths.
  FileManager stick;
  stick.ms_root = ms_root;
  for (auto& [fd, file] : fm.files) {
    const auto* saved = std::get_if<open_state::HostSaved>(&file);
    // Only entries in the saved form are reopened; every other entry is left as it is.
    if (!saved) continue;
    const std::string name = "ms0:" + saved->path;
    const HostPath hp = io::stick_host_path(stick, saved->path);
    if (hp.error) throw Error(name, Error(fmt::hex(hp.error)));
    const auto host_error = [] { return Error(std::error_code(errno, std::generic_category()).message()); };
    // The open mode comes from the write flag alone, read-write or read-only, with no create or
    // truncate, so reopening never changes the file's contents.
    const int handle = ::open(hp.path.c_str(), (saved->writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (handle < 0) throw Error(name, host_error());
    auto opened = std::make_shared<HostFd>(handle);
    // Reading a folder would open it; the game only ever had files open.
    struct stat st;
    if (::fstat(handle, &st) != 0) throw Error(name, host_error());
    if (S_ISDIR(st.st_mode))
      throw Error(name, Error(std::error_code(EISDIR, std::generic_category()).message()));
    // Restores the saved offset; any failure aborts the whole reopen with the host's message.
    if (::lseek(handle, static_cast<off_t>(saved->pos), SEEK_SET) < 0) throw host_error();
    file = open_state::Host{saved->path, std::move(opened), saved->writable};
  }
}

namespace io {

namespace {

using open_state::Host;
using open_state::Umd;

// Open flags as the guest passes them; the access mode is the low two bits.
[[maybe_unused]] constexpr u32 O_READ = 0x0001;  // reads are any mode but write-only
constexpr u32 O_WRITE = 0x0002, O_APPEND_ = 0x0100, O_CREATE = 0x0200, O_TRUNCATE = 0x0400,
              O_EXCLUSIVE = 0x0800;

u32 host_errno(int err) {
  return map_host_error(std::error_code(err, std::generic_category()));
}

bool is_block_device(const Umd& f) {
  return f.entry.name == BLOCK_DEVICE_NAME;
}

// A u32 in hexadecimal: any leading "0x", then any leading "0X", then an optional '+' and digits.
std::optional<u32> parse_hex(std::string_view s) {
  while (s.starts_with("0x")) s.remove_prefix(2);
  while (s.starts_with("0X")) s.remove_prefix(2);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  u64 v = 0;
  for (const char c : s) {
    u32 d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * 16 + d;
    // Stops as soon as the value passes 32 bits, so a long run of digits cannot overflow v.
    if (v > 0xFFFFFFFF) return std::nullopt;
  }
  return static_cast<u32>(v);
}

// "/sce_lbn" start "_size" length: a raw range of sectors.
std::optional<IsoEntry> raw_range(std::string_view path) {
  if (!path.starts_with("/sce_lbn")) return std::nullopt;
  const std::string_view rest = path.substr(8);
  const size_t size_at = rest.find("_size");
  if (size_at == std::string_view::npos) return std::nullopt;
  const std::optional<u32> start = parse_hex(rest.substr(0, size_at));
  const std::optional<u32> size = parse_hex(rest.substr(size_at + 5));
  if (!start || !size) return std::nullopt;
  return IsoEntry{"", *start, *size, false};
}

IsoEntry block_device_entry(Disc& disc) {
  const u32 sectors = disc.reader->sector_count();
  // A drive of 0x200000 sectors or more reports size 0xFFFFFFFF instead of the sector product.
  return IsoEntry{BLOCK_DEVICE_NAME, 0, sectors >= 0x200000 ? 0xFFFFFFFF : sectors * SECTOR_SIZE, false};
}

// The state of a disc open, or its error code.
std::variant<OpenState, u32> open_disc(FileManager& fm, std::string_view path, const DevicePath& dp,
                                       u32 flags) {
  // Any flag that would change the disc is refused before the path is examined.
  if (flags & (O_WRITE | O_APPEND_ | O_CREATE | O_TRUNCATE)) return ERR_READ_ONLY;
  std::optional<IsoEntry> entry;
  if (const size_t colon = path.find(':'); colon != std::string_view::npos) {
    std::string_view after = path.substr(colon + 1);
    while (after.starts_with('/')) after.remove_prefix(1);
    while (after.ends_with('/')) after.remove_suffix(1);
    // A path naming only a device, such as "umd0:" or "UMD1:/", opens the whole drive as the block
    // device; other device names fall through to the lookups below.
    if (after.empty()) {
      if (!fm.disc) return ERR_NOT_FOUND;
      std::string device(path.substr(0, colon));
      for (char& c : device)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (device.starts_with("umd")) entry = block_device_entry(*fm.disc);
    }
  }
  if (!entry) {
    if (!fm.disc) return ERR_NOT_FOUND;
    // A raw sector range is tried before the disc's file system.
    entry = raw_range(dp.path);
  }
  if (!entry) {
    entry = fm.disc->lookup(dp.path);
    if (!entry) return ERR_NOT_FOUND;
    if (entry->is_dir) return ERR_IS_DIR;
  }
  return OpenState{Umd{std::move(*entry), 0, std::string(path)}};
}

// The state of a memory-stick open, or its error code. Flag combinations the host refuses as invalid
// (creation without write access or append, truncation with append) end as an input/output failure.
std::variant<OpenState, u32> open_stick(FileManager& fm, const DevicePath& dp, u32 flags) {
  const HostPath hp = stick_host_path(fm, dp.path);
  if (hp.error) return hp.error;
  std::error_code ec;
  if (std::filesystem::is_directory(hp.path, ec)) return ERR_IS_DIR;

  // Every access mode except write-only reads, so mode 0 counts as reading.
  const bool read = (flags & 3) != O_WRITE;
  const bool write = flags & O_WRITE;
  const bool append = flags & O_APPEND_;
  // Truncation counts only with write access.
  const bool truncate = (flags & O_TRUNCATE) && write;
  const bool create = flags & O_CREATE;
  const bool exclusive = create && (flags & O_EXCLUSIVE);
  if (!write && !append && (truncate || create)) return ERR_IO;
  if (append && truncate && !exclusive) return ERR_IO;

  int oflags = O_CLOEXEC;
  if (append)
    oflags |= (read ? O_RDWR : O_WRONLY) | O_APPEND;
  else
    oflags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (exclusive)
    oflags |= O_CREAT | O_EXCL;
  else
    oflags |= (create ? O_CREAT : 0) | (truncate ? O_TRUNC : 0);
  // New files get mode 0666, which the host's umask may narrow.
  const int fd = ::open(hp.path.c_str(), oflags, 0666);
  if (fd < 0) return host_errno(errno);
  // The write flag is kept so a saved host file can be reopened with the same access.
  return OpenState{Host{dp.path, std::make_shared<HostFd>(fd), write}};
}

}  // namespace

u32 read_disc_file(FileManager& fm, Umd& f, std::span<u8> out) {
  // A position at or past the entry's end reads 0 bytes.
  if (!fm.disc || f.pos >= f.entry.size) return 0;
  Disc& disc = *fm.disc;
  const u32 count = static_cast<u32>(std::min<u64>(out.size(), f.entry.size - f.pos));
  if (count == 0) return 0;
  const u32 first = f.entry.lba + static_cast<u32>(f.pos / SECTOR_SIZE);
  // Prefetches every sector the read touches, assuming 2048-byte sectors as the shift by 11 does;
  // pos 2000 and count 100 span sectors 0 and 1, a count of 2.
  disc.reader->prefetch(first, static_cast<u32>(((f.pos + count - 1) >> 11) - (f.pos >> 11) + 1));
  u32 done = 0;
  while (done < count) {
    const u64 at = f.pos + done;
    const u32 sector = f.entry.lba + static_cast<u32>(at / SECTOR_SIZE);
    // A sector that cannot be read ends the read short, and pos advances only by the bytes copied.
    if (!disc.read_cached(sector)) break;
    const u32 offset = static_cast<u32>(at % SECTOR_SIZE);
    const u32 take = std::min(SECTOR_SIZE - offset, count - done);
    std::memcpy(out.data() + done, disc.sector.data() + offset, take);
    done += take;
  }
  f.pos += done;
  return done;
}

namespace {

// Reads from a host file until `out` is full or the file ends; the bytes read, or an error code
// when nothing could be read.
u32 read_host(Host& f, std::span<u8> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t r = ::read(f.file->get(), out.data() + done, out.size() - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes were read returns the partial count; the error code comes back
      // only when nothing was read.
      return done ? static_cast<u32>(done) : host_errno(errno);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<u32>(done);
}

u32 write_host(Host& f, std::span<const u8> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t r = ::write(f.file->get(), bytes.data() + done, bytes.size() - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return host_errno(errno);
    }
    if (r == 0) return ERR_IO;  // a write that accepts nothing would loop for ever
    done += static_cast<size_t>(r);
  }
  return static_cast<u32>(done);
}

// new = base + offset, refused on signed overflow or a negative result.
std::optional<u64> offset_from(i64 base, i64 offset) {
  i64 sum;
  // base 10 and offset -20 give -10, which is refused.
  if (__builtin_add_overflow(base, offset, &sum) || sum < 0) return std::nullopt;
  return static_cast<u64>(sum);
}

}  // namespace

// Any errno not listed, and any code of another category, becomes ERR_IO.
u32 map_host_error(std::error_code ec) {
  // A system error code is an errno value here; the library maps only some of them to generic ones.
  const bool errno_value =
      ec.category() == std::generic_category() || ec.category() == std::system_category();
  if (errno_value) {
    switch (ec.value()) {
      case ENOENT:
        return ERR_NOT_FOUND;
      case EACCES:
      case EPERM:
      case EROFS:
        return ERR_ACCESS;
      case EEXIST:
        return ERR_EXISTS;
      case ENOTDIR:
        return ERR_NOT_DIR;
      case EISDIR:
        return ERR_IS_DIR;
      case ENOTEMPTY:
        return ERR_NOT_EMPTY;
      case ENOSPC:
      case EDQUOT:
      case EFBIG:
        return ERR_NO_SPACE;
      case ENAMETOOLONG:
        return ERR_NAME_TOO_LONG;
      default:
        break;
    }
  }
  return ERR_IO;
}

// Returns the lowest descriptor from FIRST_FD to LAST_FD that is not in fm.files, or nothing when
// all are taken.
std::optional<i32> free_fd(const FileManager& fm) {
  for (i32 fd = FIRST_FD; fd <= LAST_FD; ++fd)
    if (!fm.files.contains(fd)) return fd;
  return std::nullopt;
}

void sceIoOpen(HleCtx& ctx) {
  const std::string path = ctx.mem.read_cstr(ctx.arg(0), PATH_MAX_BYTES);
  const u32 flags = ctx.arg(1);
  if (ctx.kernel.trace) ctx.kernel.trace->push_back("  open " + path + " flags " + fmt::hex(flags));
  FileManager& fm = ctx.kernel.fm;
  const std::optional<i32> fd = free_fd(fm);
  // The free descriptor is picked before the path is checked but recorded only when the open
  // succeeds.
  if (!fd) return ctx.ret(ERR_NO_FD);
  const std::optional<DevicePath> dp = parse_path(fm.cwd, path);
  if (!dp) return ctx.ret(ERR_NO_DEVICE);
  std::variant<OpenState, u32> opened =
      dp->device == DevicePath::Device::Disc ? open_disc(fm, path, *dp, flags) : open_stick(fm, *dp, flags);
  if (const u32* err = std::get_if<u32>(&opened)) return ctx.ret(*err);
  fm.files.emplace(*fd, std::move(std::get<OpenState>(opened)));
  ctx.ret(static_cast<u32>(*fd));
}

void read(HleCtx& ctx) {
  FileManager& fm = ctx.kernel.fm;
  const i32 fd = static_cast<i32>(ctx.arg(0));
  const auto it = fm.files.find(fd);
  // A read on descriptor 0 that is not open returns 0 bytes.
  if (it == fm.files.end()) return ctx.ret(fd == 0 ? 0 : ERR_BAD_FD);
  Umd* umd = std::get_if<Umd>(&it->second);
  const bool block = umd && is_block_device(*umd);
  // On the block device the length counts sectors and the result is sectors read; asking for 3
  // sectors reads 3 * SECTOR_SIZE bytes.
  const u64 wanted = block ? u64{ctx.arg(2)} * SECTOR_SIZE : ctx.arg(2);
  const auto slice = ctx.mem.slice_for_write(ctx.arg(1), static_cast<u32>(std::min<u64>(wanted, UINT32_MAX)));
  // The whole destination must be writable guest memory; otherwise nothing is read.
  if (!slice) return ctx.ret(ERR_INVALID);
  if (Host* host = std::get_if<Host>(&it->second)) return ctx.ret(read_host(*host, *slice));
  if (!umd) return ctx.ret(ERR_BAD_FD);
  const u32 count = read_disc_file(fm, *umd, *slice);
  ctx.ret(block ? count / SECTOR_SIZE : count);
}

void sceIoRead(HleCtx& ctx) {
  const auto it = ctx.kernel.fm.files.find(static_cast<i32>(ctx.arg(0)));
  // The kind of descriptor is taken before the read; only disc files wait below.
  const bool disc_file = it != ctx.kernel.fm.files.end() && std::holds_alternative<Umd>(it->second);
  read(ctx);
  Thread* t = ctx.kernel.current_thread();
  // The drive's seek and transfer time: the reader sleeps, whatever the read returned; an interrupt
  // handler is answered at once, as it may not wait.
  if (!disc_file || !t || ctx.kernel.intr.active) return;
  // The reader waits with kind Io until DISC_READ_DELAY_PS has passed, with callbacks off and no
  // timeout address to write.
  t->status = ThreadStatus::Waiting;
  t->wait = WaitReason::of(WaitKind::Io);
  t->timeout = ctx.kernel.clock_ps + DISC_READ_DELAY_PS;
  t->timeout_addr = 0;
  t->callbacks = false;
  t->seq = ctx.kernel.next_seq();
  ctx.kernel.resched = true;
}

void sceIoWrite(HleCtx& ctx) {
  const std::vector<u8> bytes = ctx.mem.read_bytes(ctx.arg(1), ctx.arg(2));
  const i32 fd = static_cast<i32>(ctx.arg(0));
  // Descriptors 1 and 2 go to the console as text whether or not they are in fm.files; bytes that
  // are not valid UTF-8 are converted lossily.
  if (fd == 1 || fd == 2) {
    ctx.kernel.console_write(utf8::from_lossy(bytes));
    return ctx.ret(static_cast<u32>(bytes.size()));
  }
  const auto it = ctx.kernel.fm.files.find(fd);
  if (it == ctx.kernel.fm.files.end()) return ctx.ret(ERR_BAD_FD);
  // Disc entries refuse writes.
  if (std::holds_alternative<Umd>(it->second)) return ctx.ret(ERR_READ_ONLY);
  Host* host = std::get_if<Host>(&it->second);
  if (!host) return ctx.ret(ERR_BAD_FD);
  ctx.ret(write_host(*host, bytes));
}

SeekResult seek(FileManager& fm, i32 fd, i64 offset, u32 whence) {
  const auto it = fm.files.find(fd);
  if (it == fm.files.end()) return {0, ERR_BAD_FD};
  if (Host* host = std::get_if<Host>(&it->second)) {
    // Host seeks take whence 0, 1 or 2 and refuse a negative absolute offset; the host checks
    // every other case.
    if (whence > 2 || (whence == 0 && offset < 0)) return {0, ERR_INVALID};
    const off_t r = ::lseek(host->file->get(), offset,
                            whence == 0   ? SEEK_SET
                            : whence == 1 ? SEEK_CUR
                                          : SEEK_END);
    if (r < 0) return {0, errno == EINVAL ? ERR_INVALID : host_errno(errno)};
    return {static_cast<u64>(r), 0};
  }
  Umd* umd = std::get_if<Umd>(&it->second);
  if (!umd) return {0, ERR_BAD_FD};
  const bool block = is_block_device(*umd);
  // pos is kept in bytes, but base, offset and the result are in sectors on the block device; with
  // 2048-byte sectors, pos 0x1800, whence 1 and offset 2 give base 3, result 5 and pos 0x2800.
  const u64 unit = block ? SECTOR_SIZE : 1;
  i64 base;
  switch (whence) {
    case 0:
      base = 0;
      break;
    case 1:
      base = static_cast<i64>(umd->pos / unit);
      break;
    case 2:
      base = static_cast<i64>(u64{umd->entry.size} / unit);
      break;
    default:
      return {0, ERR_INVALID};
  }
  const std::optional<u64> to = offset_from(base, offset);
  if (!to) return {0, ERR_INVALID};
  // A block-device position beyond 2^53 bytes is not representable; no disc is that large.
  if (block && *to > std::numeric_limits<u64>::max() / SECTOR_SIZE) return {0, ERR_INVALID};
  umd->pos = *to * unit;
  return {*to, 0};
}

void sceIoLseek(HleCtx& ctx) {
  // The 64-bit offset comes from arguments 2 (low) and 3 (high) and whence from argument 4; the
  // position goes back in v0 (low) and v1 (high), and on error v1 is all ones.
  const i64 offset = static_cast<i64>(u64{ctx.arg(2)} | u64{ctx.arg(3)} << 32);
  const SeekResult r = seek(ctx.kernel.fm, static_cast<i32>(ctx.arg(0)), offset, ctx.arg(4));
  ctx.ret(r.error ? r.error : static_cast<u32>(r.pos));
  ctx.cpu.gpr[reg::V1] = r.error ? 0xFFFFFFFF : static_cast<u32>(r.pos >> 32);
}

void sceIoLseek32(HleCtx& ctx) {
  // The 32-bit offset is sign-extended; only the low 32 bits of the position come back.
  const i64 offset = static_cast<i32>(ctx.arg(1));
  const SeekResult r = seek(ctx.kernel.fm, static_cast<i32>(ctx.arg(0)), offset, ctx.arg(2));
  ctx.ret(r.error ? r.error : static_cast<u32>(r.pos));
}

void close(HleCtx& ctx, i32 fd) {
  FileManager& fm = ctx.kernel.fm;
  // Pending asynchronous results, callbacks and closing marks for fd are dropped even when fd is
  // not open.
  fm.async_results.erase(fd);
  fm.async_callbacks.erase(fd);
  fm.closing.erase(fd);
  if (fm.files.erase(fd)) return ctx.ret(0);
  // Closing 0, 1 or 2 succeeds even when they are not in fm.files.
  ctx.ret(fd >= 0 && fd <= 2 ? 0 : ERR_BAD_FD);
}

void sceIoClose(HleCtx& ctx) {
  close(ctx, static_cast<i32>(ctx.arg(0)));
}

// Standard output and error are the fixed descriptors 1 and 2, which sceIoWrite sends to the
// console.
void sceKernelStdout(HleCtx& ctx) {
  ctx.ret(1);
}
void sceKernelStderr(HleCtx& ctx) {
  ctx.ret(2);
}

}  // namespace io
}  // namespace tovrane
