#pragma once
// The file manager: guest paths and their two devices (the disc and the memory-stick folder of the
// host), the descriptors, and the IoFileMgrForUser and StdioForUser rows: synchronous calls (io.cpp),
// asynchronous calls and device controls (io_async.cpp), directories and path operations (io_dir.cpp).
//
// A memory-stick path never leaves the memory-stick folder: names are matched against the host's
// listings component by component, ".." is resolved on the text before any host call, and every
// resolved host path is checked to lie under the resolved folder, so links that point outside fail.

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/types.h"
#include "core/image/image.h"
#include "core/kernel/hle.h"
#include "core/state/archive.h"

namespace tovrane {

struct Kernel;

/// A parsed guest path: the device and the normalised path on it ("/" or "/a/b", no "." or "..").
struct DevicePath {
  enum class Device : u8 { Disc, Stick };
  Device device = Device::Disc;
  std::string path = "/";
  bool operator==(const DevicePath&) const = default;
};

/// An open host file descriptor; closed when dropped.
class HostFd {
 public:
  HostFd() = default;
  explicit HostFd(int fd) : fd_(fd) {}
  HostFd(HostFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  HostFd& operator=(HostFd&& o) noexcept;
  ~HostFd();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

/// One entry of a memory-stick listing.
struct HostEntry {
  std::string name;
  bool is_dir = false;  ///< a symbolic link counts as not
  u64 size = 0;
  bool operator==(const HostEntry&) const = default;
};

template <class Ar>
void fields(Ar& ar, HostEntry& e) {
  ar(e.name, e.is_dir, e.size);
}

/// The state of one descriptor.
namespace open_state {
/// A disc file, the whole disc as a block device, or a raw sector range.
struct Umd {
  IsoEntry entry;
  u64 pos = 0;
  std::string path;  ///< the guest path exactly as the game passed it
};
/// A memory-stick file; the host keeps its position. A copied Kernel shares the open file.
struct Host {
  std::string path;  ///< the normalised memory-stick path
  std::shared_ptr<HostFd> file;
  bool writable = false;
};
/// A Host file as a save state keeps it, until the state loader re-opens it.
struct HostSaved {
  std::string path;
  u64 pos = 0;
  bool writable = false;
};
struct UmdDir {
  std::vector<IsoEntry> entries;
  u64 cursor = 0;
};
struct HostDir {
  std::vector<HostEntry> entries;
  u64 cursor = 0;
};
}  // namespace open_state

using OpenState = std::variant<open_state::Umd, open_state::Host, open_state::HostSaved, open_state::UmdDir,
                               open_state::HostDir>;

namespace open_state {

/// The saved form of an open memory-stick file: its position as the host reports it, asked with a move
/// by 0 that leaves the file where it is. Throws Error when the host cannot tell it.
HostSaved saved(const Host& file);

template <class Ar>
void fields(Ar& ar, Umd& f) {
  ar(f.entry, f.pos, f.path);
}
template <class Ar>
void fields(Ar& ar, HostSaved& f) {
  ar(f.path, f.pos, f.writable);
}
template <class Ar>
void fields(Ar& ar, UmdDir& d) {
  ar(d.entries, d.cursor);
}
template <class Ar>
void fields(Ar& ar, HostDir& d) {
  ar(d.entries, d.cursor);
}

/// Four kinds are saved: Umd, a memory-stick file (open or saved; it reads back saved), UmdDir, HostDir.
template <class Ar>
void fields(Ar& ar, OpenState& s) {
  constexpr u32 KIND_OF[] = {0, 1, 1, 2, 3};
  u32 kind = KIND_OF[s.index()];
  ar(state::Index{kind, 4});
  if constexpr (Ar::loading) {
    if (!ar.ok()) return;
    switch (kind) {
      case 0:
        s.emplace<Umd>();
        break;
      case 1:
        s.emplace<HostSaved>();
        break;
      case 2:
        s.emplace<UmdDir>();
        break;
      default:
        s.emplace<HostDir>();
        break;
    }
  }
  if (const Host* open = std::get_if<Host>(&s)) {
    HostSaved now = saved(*open);
    ar(now);
    return;
  }
  std::visit(
      [&ar](auto& v) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, Host>) ar(v);
      },
      s);
}

}  // namespace open_state

/// The file-manager fields of the Kernel.
struct FileManager {
  // Saved fields, in save order.
  std::string cwd;                                     ///< device, ':', path on the device
  std::map<i32, OpenState> files;                      ///< open descriptors, 3..63
  std::map<i32, u64> async_results;                    ///< recorded asynchronous results
  std::map<i32, std::pair<u32, u32>> async_callbacks;  ///< (callback uid, argument)
  std::set<i32> closing;                               ///< closes waiting for their result

  // Host-side, not saved: a restored state keeps those of the running machine, and a copied Kernel
  // shares the disc.
  std::shared_ptr<Disc> disc;                    ///< the opened disc image, if any
  std::optional<std::filesystem::path> ms_root;  ///< the host folder behind the memory stick
};

template <class Ar>
void fields(Ar& ar, FileManager& fm) {
  ar(fm.cwd, fm.files, fm.async_results, fm.async_callbacks, fm.closing);
}

/// A host path, or the PSP error code that refused it.
struct HostPath {
  std::filesystem::path path;
  u32 error = 0;  ///< 0 when `path` is the result
};

/// A new position, or the PSP error code that refused the move.
struct SeekResult {
  u64 pos = 0;
  u32 error = 0;  ///< 0 when `pos` is the result
};

namespace io {

inline constexpr i32 FIRST_FD = 3;
inline constexpr i32 LAST_FD = 63;
/// Guest paths are read up to this many bytes.
inline constexpr u32 PATH_MAX_BYTES = 1024;
/// The delay after every disc read: 100 microseconds.
inline constexpr u64 DISC_READ_DELAY_PS = 100'000'000;

/// The name of the block device's entry: a zero byte, then "umd-block".
inline const std::string BLOCK_DEVICE_NAME = std::string(1, '\0') + "umd-block";

/// The path split at '/' and '\\', with empty and "." components dropped and ".." resolved
/// (".." at the root is dropped); "/" when nothing remains.
std::string normalize(std::string_view text);
/// The device and normalised path of a guest path, relative ones resolved against `cwd`; none for a
/// device other than umd/disc/ms/fatms (any case, any trailing digits).
std::optional<DevicePath> parse_path(std::string_view cwd, std::string_view path);
/// The host path of a memory-stick path, names matched without regard to ASCII case; a path whose
/// last components do not exist yet gives the resolved existing part followed by those names.
HostPath stick_host_path(const FileManager& fm, std::string_view path);
/// The canonical form of `path`, when it exists and lies under `root` (already canonical).
HostPath check_under_root(const std::filesystem::path& root, const std::filesystem::path& path);

/// The PSP error code of a host failure.
u32 map_host_error(std::error_code ec);

/// The lowest free descriptor, or none when 61 are open.
std::optional<i32> free_fd(const FileManager& fm);
/// Copies bytes of a disc file from its position into `out` through the disc's sector cache and moves
/// the position on; a sector that cannot be read ends the copy. The bytes copied.
u32 read_disc_file(FileManager& fm, open_state::Umd& file, std::span<u8> out);
/// The body of sceIoRead without the disc delay: reads a0, a1, a2 and sets v0.
void read(HleCtx& ctx);
/// Moves descriptor `fd`; changes nothing on failure.
SeekResult seek(FileManager& fm, i32 fd, i64 offset, u32 whence);
/// The body of sceIoClose: sets v0.
void close(HleCtx& ctx, i32 fd);

void sceIoOpen(HleCtx& ctx);
void sceIoClose(HleCtx& ctx);
void sceIoRead(HleCtx& ctx);
void sceIoWrite(HleCtx& ctx);
void sceIoLseek(HleCtx& ctx);
void sceIoLseek32(HleCtx& ctx);
void sceKernelStdout(HleCtx& ctx);
void sceKernelStderr(HleCtx& ctx);

// Asynchronous calls and device controls (io_async.cpp).

/// The five words the memory-stick free-space control writes: 32 KiB clusters of 64 sectors.
std::array<u32, 5> free_space_record(u64 free_bytes);
/// Runs the synchronous `op` at once, records its result for descriptor a0 (v1:v0 when `wide`, else
/// v0 sign-extended), notifies the descriptor's callback and answers 0.
void run_async(HleCtx& ctx, HleHandler op, bool wide);
/// Hands over and forgets the recorded result of `fd`, writing it at `addr` (when non-zero); closes a
/// descriptor whose close waited for it. Sets v0.
void take_async_result(HleCtx& ctx, i32 fd, u32 addr);

void sceIoOpenAsync(HleCtx& ctx);
void sceIoCloseAsync(HleCtx& ctx);
void sceIoReadAsync(HleCtx& ctx);
void sceIoWriteAsync(HleCtx& ctx);
void sceIoLseekAsync(HleCtx& ctx);
void sceIoLseek32Async(HleCtx& ctx);
void sceIoIoctlAsync(HleCtx& ctx);
/// Also sceIoWaitAsyncCB and sceIoPollAsync: none of them blocks.
void sceIoWaitAsync(HleCtx& ctx);
void sceIoGetAsyncStat(HleCtx& ctx);
void sceIoSetAsyncCallback(HleCtx& ctx);
void sceIoIoctl(HleCtx& ctx);
void sceIoDevctl(HleCtx& ctx);

// Directories, status and path operations (io_dir.cpp).

inline constexpr u32 STAT_SIZE = 88;
/// Bytes of a directory entry's name, its NUL included.
inline constexpr u32 DIRENT_NAME_CAPACITY = 256;

void sceIoDopen(HleCtx& ctx);
void sceIoDread(HleCtx& ctx);
void sceIoDclose(HleCtx& ctx);
void sceIoGetstat(HleCtx& ctx);
void sceIoChdir(HleCtx& ctx);
void sceIoMkdir(HleCtx& ctx);
void sceIoRmdir(HleCtx& ctx);
void sceIoRemove(HleCtx& ctx);
void sceIoRename(HleCtx& ctx);

}  // namespace io
}  // namespace tovrane
