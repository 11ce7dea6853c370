// Directory listings, file status, the current directory and the memory stick's path operations.
// The disc is never changed. The memory-stick folder itself is never removed, replaced or moved: its
// guest name "/" (or any link that resolves to it) maps onto the host folder, not into it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/utf8.h"
#include "core/kernel/errors.h"
#include "core/kernel/files/io.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane::io {

namespace {

namespace fs = std::filesystem;
using open_state::HostDir;
using open_state::UmdDir;

u32 host_errno(int err) {
  return map_host_error(std::error_code(err, std::generic_category()));
}

std::string read_path(HleCtx& ctx, int arg) {
  return ctx.mem.read_cstr(ctx.arg(arg), PATH_MAX_BYTES);
}

void write_stat(Memory& mem, u32 addr, bool is_dir, u64 size, u32 private0) {
  std::array<u8, STAT_SIZE> rec{};
  auto put = [&](u32 at, u32 v) {
    for (u32 i = 0; i < 4; ++i) rec[at + i] = static_cast<u8>(v >> (8 * i));
  };
  put(0, is_dir ? 0x11FF : 0x21FF);
  put(4, is_dir ? 0x17 : 0x27);
  put(8, static_cast<u32>(size));
  put(12, static_cast<u32>(size >> 32));
  put(64, private0);
  mem.write_bytes(addr, rec);
}

// Only files have a size: what a folder or a link occupies differs from host to host.
u64 host_size(const struct stat& st) {
  return S_ISREG(st.st_mode) ? static_cast<u64>(st.st_size) : 0;
}

// The entries of a host folder sorted by their bytes, or the mapped error. A link is listed as a plain
// entry of size 0: its target is never looked at, so a link pointing outside the folder reveals nothing.
std::variant<std::vector<HostEntry>, u32> list_host_dir(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return host_errno(errno);
  std::vector<HostEntry> out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || !utf8::is_valid(name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back({name, S_ISDIR(st.st_mode), host_size(st)});
  }
  ::closedir(d);
  std::stable_sort(out.begin(), out.end(),
                   [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
  return out;
}

// The host path of a memory-stick path that an operation may change, or its error code. The folder
// itself is refused: removing or replacing it would reach past what the guest owns.
HostPath changeable_stick_path(const FileManager& fm, std::string_view path) {
  HostPath hp = stick_host_path(fm, path);
  if (hp.error) return hp;
  std::error_code ec;
  if (fs::equivalent(hp.path, *fm.ms_root, ec)) return {{}, ERR_ACCESS};
  return hp;
}

enum class PathOp { Mkdir, Rmdir, Remove };

void path_op(HleCtx& ctx, PathOp op) {
  FileManager& fm = ctx.kernel.fm;
  const std::optional<DevicePath> dp = parse_path(fm.cwd, read_path(ctx, 0));
  if (!dp) return ctx.ret(ERR_NO_DEVICE);
  if (dp->device == DevicePath::Device::Disc) return ctx.ret(ERR_READ_ONLY);
  // Making the root is left to the host, which answers that it exists.
  const HostPath hp =
      op == PathOp::Mkdir ? stick_host_path(fm, dp->path) : changeable_stick_path(fm, dp->path);
  if (hp.error) return ctx.ret(hp.error);
  const char* p = hp.path.c_str();
  const int r = op == PathOp::Mkdir ? ::mkdir(p, 0777) : op == PathOp::Rmdir ? ::rmdir(p) : ::unlink(p);
  ctx.ret(r == 0 ? 0 : host_errno(errno));
}

}  // namespace

void sceIoDopen(HleCtx& ctx) {
  FileManager& fm = ctx.kernel.fm;
  const std::optional<i32> fd = free_fd(fm);
  if (!fd) return ctx.ret(ERR_NO_FD);
  const std::optional<DevicePath> dp = parse_path(fm.cwd, read_path(ctx, 0));
  if (!dp) return ctx.ret(ERR_NO_DEVICE);
  if (dp->device == DevicePath::Device::Disc) {
    if (!fm.disc) return ctx.ret(ERR_NO_DEVICE);
    const std::optional<IsoEntry> dir = fm.disc->lookup(dp->path);
    if (!dir) return ctx.ret(ERR_NOT_FOUND);
    if (!dir->is_dir) return ctx.ret(ERR_NOT_DIR);
    fm.files.emplace(*fd, UmdDir{fm.disc->read_dir(dir->lba, dir->size), 0});
    return ctx.ret(static_cast<u32>(*fd));
  }
  const HostPath hp = stick_host_path(fm, dp->path);
  if (hp.error) return ctx.ret(hp.error);
  auto listed = list_host_dir(hp.path);
  if (const u32* err = std::get_if<u32>(&listed)) return ctx.ret(*err);
  fm.files.emplace(*fd, HostDir{std::move(std::get<std::vector<HostEntry>>(listed)), 0});
  ctx.ret(static_cast<u32>(*fd));
}

void sceIoDread(HleCtx& ctx) {
  const auto it = ctx.kernel.fm.files.find(static_cast<i32>(ctx.arg(0)));
  if (it == ctx.kernel.fm.files.end()) return ctx.ret(ERR_BAD_FD);
  const u32 buf = ctx.arg(1);
  auto emit = [&](const std::string& name, bool is_dir, u64 size, u32 private0) {
    write_stat(ctx.mem, buf, is_dir, size, private0);
    ctx.mem.write_cstr(buf + STAT_SIZE, name, DIRENT_NAME_CAPACITY);
    ctx.ret(1);
  };
  if (UmdDir* d = std::get_if<UmdDir>(&it->second)) {
    if (d->cursor >= d->entries.size()) return ctx.ret(0);
    const IsoEntry& e = d->entries[d->cursor++];
    return emit(e.name, e.is_dir, e.size, e.lba);
  }
  if (HostDir* d = std::get_if<HostDir>(&it->second)) {
    if (d->cursor >= d->entries.size()) return ctx.ret(0);
    const HostEntry& e = d->entries[d->cursor++];
    return emit(e.name, e.is_dir, e.size, 0);
  }
  ctx.ret(ERR_BAD_FD);
}

void sceIoDclose(HleCtx& ctx) {
  FileManager& fm = ctx.kernel.fm;
  const auto it = fm.files.find(static_cast<i32>(ctx.arg(0)));
  if (it == fm.files.end() ||
      !(std::holds_alternative<UmdDir>(it->second) || std::holds_alternative<HostDir>(it->second)))
    return ctx.ret(ERR_BAD_FD);
  fm.files.erase(it);
  ctx.ret(0);
}

void sceIoGetstat(HleCtx& ctx) {
  FileManager& fm = ctx.kernel.fm;
  const std::optional<DevicePath> dp = parse_path(fm.cwd, read_path(ctx, 0));
  if (!dp) return ctx.ret(ERR_NOT_FOUND);
  if (dp->device == DevicePath::Device::Disc) {
    const std::optional<IsoEntry> e = fm.disc ? fm.disc->lookup(dp->path) : std::nullopt;
    if (!e) return ctx.ret(ERR_NOT_FOUND);
    write_stat(ctx.mem, ctx.arg(1), e->is_dir, e->size, e->lba);
    return ctx.ret(0);
  }
  const HostPath hp = stick_host_path(fm, dp->path);
  struct stat st;
  if (hp.error || ::stat(hp.path.c_str(), &st) != 0) return ctx.ret(ERR_NOT_FOUND);
  write_stat(ctx.mem, ctx.arg(1), S_ISDIR(st.st_mode), host_size(st), 0);
  ctx.ret(0);
}

void sceIoChdir(HleCtx& ctx) {
  FileManager& fm = ctx.kernel.fm;
  const std::string path = read_path(ctx, 0);
  const std::optional<DevicePath> dp = parse_path(fm.cwd, path);
  if (!dp) return ctx.ret(ERR_NO_DEVICE);
  // The device keeps the letters the game wrote.
  std::string device;
  if (const size_t colon = path.find(':'); colon != std::string::npos) {
    device = path.substr(0, colon);
  } else if (const size_t cwd_colon = fm.cwd.find(':'); cwd_colon != std::string::npos) {
    device = fm.cwd.substr(0, cwd_colon);
  } else {
    device = "ms0";
  }
  fm.cwd = device + ":" + dp->path;
  ctx.ret(0);
}

void sceIoMkdir(HleCtx& ctx) {
  path_op(ctx, PathOp::Mkdir);
}
void sceIoRmdir(HleCtx& ctx) {
  path_op(ctx, PathOp::Rmdir);
}
void sceIoRemove(HleCtx& ctx) {
  path_op(ctx, PathOp::Remove);
}

void sceIoRename(HleCtx& ctx) {
  FileManager& fm = ctx.kernel.fm;
  const std::optional<DevicePath> to = parse_path(fm.cwd, read_path(ctx, 1));
  if (!to || to->device != DevicePath::Device::Stick) return ctx.ret(ERR_INVALID);
  const HostPath new_path = changeable_stick_path(fm, to->path);
  if (new_path.error) return ctx.ret(new_path.error);
  const std::optional<DevicePath> from = parse_path(fm.cwd, read_path(ctx, 0));
  if (!from) return ctx.ret(ERR_NO_DEVICE);
  if (from->device == DevicePath::Device::Disc) return ctx.ret(ERR_READ_ONLY);
  const HostPath old_path = changeable_stick_path(fm, from->path);
  if (old_path.error) return ctx.ret(old_path.error);
  ctx.ret(::rename(old_path.path.c_str(), new_path.path.c_str()) == 0 ? 0 : host_errno(errno));
}

}  // namespace tovrane::io
