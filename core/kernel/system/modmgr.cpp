/*
 * Implements the module-manager HLE calls on top of the loader. A load reads the whole file from a
 * guest path or from an open file's position. Known system modules, and known encrypted libraries
 * opened by handle, get only a placeholder record; anything else goes through loader::load_module
 * and joins kernel.modules on success. Starting runs the entry on a new thread while the caller
 * sleeps until it ends, and unloading frees the image block and drops the record.
 */
#include "core/kernel/system/modmgr.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/utf8.h"
#include "core/kernel/errors.h"
#include "core/kernel/files/io.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane {
namespace modmgr {

namespace {

// known_system_module compares a path's last component against these names, ignoring ASCII case.
constexpr std::string_view SYSTEM_MODULES[] = {
    "sc_sascore.prx",
    "libatrac3plus.prx",
    "libmp3.prx",
    "libaac.prx",
    "mpeg.prx",
    "mpeg_vsh.prx",
    "mpegbase.prx",
    "videocodec.prx",
    "audiocodec.prx",
    "libpsmfplayer.prx",
    "psmf.prx",
    "libfont.prx",
    "libccc.prx",
    "usbpspcm.prx",
    "libfont_hv.prx",
    "pspnet.prx",
    "pspnet_inet.prx",
    "pspnet_apctl.prx",
    "pspnet_resolver.prx",
    "pspnet_adhoc.prx",
    "pspnet_adhocctl.prx",
    "pspnet_adhoc_matching.prx",
    "pspnet_adhoc_download.prx",
    "pspnet_adhoc_auth.prx",
    "ifhandle.prx",
    "memab.prx",
    "libhttp.prx",
    "libparse_uri.prx",
    "libparse_http.prx",
    "libssl.prx",
    "cert_loader.prx",
    "libwlan.prx",
    "libdnas.prx",
    "libdnas_core.prx",
    "np_core.prx",
    "np_auth.prx",
    "np_service.prx",
    "np_commerce2.prx",
    "np_commerce2_store.prx",
    "np_commerce2_regcam.prx",
    "np_matching2.prx",
    "libmpeg.prx",
    "libvlf.prx",
    "kermit_wlan.prx",
    "usbacc.prx",
    "usbcam.prx",
    "usbgps.prx",
    "usbmic.prx",
    "openpsid.prx",
};

// Encrypted system libraries that games ship on their discs and load from an open file.
constexpr std::string_view ENCRYPTED_MODULES[] = {
    "sceAudiocodec_Driver", "sceMpeg_library", "sceMpegbase_Driver",
    "sceVideocodec_Driver", "sceSAScore",      "sceATRAC3plus_Library",
};

// Splits on either slash style; a path without a slash is returned whole.
std::string_view last_component(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_encrypted(std::span<const u8> file) {
  return file.size() >= 4 && std::memcmp(file.data(), "~PSP", 4) == 0;
}

ModuleRecord* find_module(Kernel& k, u32 uid) {
  for (ModuleRecord& m : k.modules)
    if (m.uid == uid) return &m;
  return nullptr;
}

// Placeholder records have an empty image at 0, so they never match here.
u32 module_at(const Kernel& k, u32 addr) {
  for (const ModuleRecord& m : k.modules)
    if (m.image_start <= addr && addr < m.image_end) return m.uid;
  return ERR_UNKNOWN_MODULE;
}

// The rest of a host file from its position; none on a read failure.
std::optional<std::vector<u8>> read_rest(int fd) {
  std::vector<u8> out;
  std::array<u8, 65536> chunk;
  for (;;) {
    // Reads in 64 KiB chunks until end of file, retrying a read that was interrupted.
    const ssize_t r = ::read(fd, chunk.data(), chunk.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (r == 0) return out;
    out.insert(out.end(), chunk.begin(), chunk.begin() + r);
  }
}

std::optional<std::vector<u8>> read_host_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::vector<u8> out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A read that fails midway counts as no file; merely reaching end of file does not.
  if (f.bad()) return std::nullopt;
  return out;
}

// The bytes of a guest path's file, or none when it cannot be found or read.
std::optional<std::vector<u8>> read_guest_file(Kernel& k, std::string_view path) {
  // Relative paths resolve against the current directory. The memory stick maps to a host file,
  // and any other device is read from the disc if one is mounted.
  const std::optional<DevicePath> dp = io::parse_path(k.fm.cwd, path);
  if (!dp) return std::nullopt;
  if (dp->device == DevicePath::Device::Stick) {
    const HostPath hp = io::stick_host_path(k.fm, dp->path);
    if (hp.error) return std::nullopt;
    return read_host_file(hp.path);
  }
  if (!k.fm.disc) return std::nullopt;
  return k.fm.disc->read_file(dp->path);
}

// The rest of a disc file from its position. The recorded size may be damaged or a raw range may be
// huge: no more is read than the disc holds past the position.
std::vector<u8> read_disc_rest(FileManager& fm, open_state::Umd& f) {
  if (f.pos >= f.entry.size) return {};
  // Reading is bounded by the sectors from the one holding pos to the disc's end, less the bytes
  // of that first sector before pos. The vector is then cut to what read_disc_file returned.
  const u64 first = u64{f.entry.lba} + f.pos / SECTOR_SIZE;
  const u64 sectors = fm.disc->reader->sector_count();
  const u64 on_disc = sectors > first ? (sectors - first) * SECTOR_SIZE - f.pos % SECTOR_SIZE : 0;
  std::vector<u8> out(std::min<u64>(f.entry.size - f.pos, on_disc));
  out.resize(io::read_disc_file(fm, f, out));
  return out;
}

}  // namespace

// Any flash0: path counts as a system module, whatever its name.
bool known_system_module(std::string_view path) {
  if (path.size() >= 7 && utf8::equal_ignoring_ascii_case(path.substr(0, 7), "flash0:")) return true;
  const std::string_view name = last_component(path);
  return std::any_of(std::begin(SYSTEM_MODULES), std::end(SYSTEM_MODULES),
                     [&](std::string_view m) { return utf8::equal_ignoring_ascii_case(m, name); });
}

// Returns the 28 bytes at offset 10 up to the first NUL, or an empty name for files under 38
// bytes.
std::string encrypted_name(std::span<const u8> file) {
  if (file.size() < 38) return {};
  const std::span<const u8> field = file.subspan(10, 28);
  const auto nul = std::find(field.begin(), field.end(), u8{0});
  return utf8::from_lossy(std::span(field.begin(), nul));
}

// A placeholder has no image, entry or block, so starting it returns at once, unloading frees
// nothing and module_at never finds it.
u32 add_module_record(Kernel& kernel, std::string_view path) {
  ModuleRecord m;
  m.uid = kernel.take_uid();
  m.name = last_component(path);
  m.path = path;
  kernel.modules.push_back(std::move(m));
  return kernel.modules.back().uid;
}

// Only a successful load joins kernel.modules. A failure maps to an error code and, for every kind
// except NoMemory, a console line.
u32 load_module_bytes(Memory& mem, Kernel& kernel, std::span<const u8> file, const std::string& path) {
  auto loaded = loader::load_module(kernel, mem, file, path);
  if (ModuleRecord* m = std::get_if<ModuleRecord>(&loaded)) {
    kernel.modules.push_back(std::move(*m));
    return kernel.modules.back().uid;
  }
  const LoadError& e = std::get<LoadError>(loaded);
  switch (e.kind) {
    case LoadError::Kind::NoMemory:
      return ERR_NO_MEMORY;
    case LoadError::Kind::Encrypted:
      kernel.console_write("[tovrane] " + path + ": encrypted module (~PSP) " + encrypted_name(file) +
                           ": not loaded\n");
      return ERR_MODULE_ENCRYPTED;
    default:
      kernel.console_write("[tovrane] " + path + ": " + e.text() + "\n");
      return ERR_MODULE_LOAD_FAILED;
  }
}

void sceKernelLoadModule(HleCtx& ctx) {
  const std::string path = ctx.mem.read_cstr(ctx.arg(0), io::PATH_MAX_BYTES);
  // A known system module is recorded without reading its file at all.
  if (known_system_module(path)) return ctx.ret(add_module_record(ctx.kernel, path));
  const std::optional<std::vector<u8>> file = read_guest_file(ctx.kernel, path);
  if (!file) return ctx.ret(ERR_NOT_FOUND);
  ctx.ret(load_module_bytes(ctx.mem, ctx.kernel, *file, path));
}

void sceKernelLoadModuleByID(HleCtx& ctx) {
  FileManager& fm = ctx.kernel.fm;
  const auto it = fm.files.find(static_cast<i32>(ctx.arg(0)));
  if (it == fm.files.end()) return ctx.ret(ERR_BAD_FD);
  std::vector<u8> file;
  std::string path;
  if (auto* host = std::get_if<open_state::Host>(&it->second)) {
    // Reads from the file's current position to its end; the host path gets the ms0: prefix for
    // the checks and the record.
    std::optional<std::vector<u8>> rest = read_rest(host->file->get());
    if (!rest) return ctx.ret(ERR_BAD_FD);
    file = std::move(*rest);
    path = "ms0:" + host->path;
  } else if (auto* umd = std::get_if<open_state::Umd>(&it->second)) {
    if (!fm.disc) return ctx.ret(ERR_BAD_FD);
    file = read_disc_rest(fm, *umd);
    path = umd->path;
  } else {
    return ctx.ret(ERR_BAD_FD);
  }
  if (known_system_module(path)) return ctx.ret(add_module_record(ctx.kernel, path));
  // An encrypted file that is one of the known libraries becomes a placeholder named after its
  // embedded name. Any other encrypted file fails in the loader.
  if (is_encrypted(file)) {
    const std::string name = encrypted_name(file);
    if (std::find(std::begin(ENCRYPTED_MODULES), std::end(ENCRYPTED_MODULES), name) !=
        std::end(ENCRYPTED_MODULES))
      return ctx.ret(add_module_record(ctx.kernel, name));
  }
  ctx.ret(load_module_bytes(ctx.mem, ctx.kernel, file, path));
}

void sceKernelStartModule(HleCtx& ctx) {
  const u32 uid = ctx.arg(0), status_addr = ctx.arg(3);
  const ModuleRecord* m = find_module(ctx.kernel, uid);
  if (!m) return ctx.ret(ERR_UNKNOWN_MODULE);
  // A module without an entry, placeholders included, reports status 0 and returns its uid without
  // creating a thread.
  if (m->entry == 0) {
    ctx.mem.write_u32_opt(status_addr, 0);
    return ctx.ret(uid);
  }
  // arg(1) is the argument size and arg(2) is the argument address.
  const std::vector<u8> args = ctx.mem.read_bytes(ctx.arg(2), ctx.arg(1));
  const u32 entry_thread = loader::start_module(ctx.mem, ctx.kernel, *m, args);
  if (entry_thread & 0x80000000) return ctx.ret(entry_thread);
  ctx.ret(uid);
  // The caller sleeps until the entry thread ends; its exit status then goes to the status word.
  thread::wait_current(ctx, WaitReason::of(WaitKind::ModuleStart, {entry_thread, uid, status_addr}), 0);
}

void sceKernelUnloadModule(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  const u32 uid = ctx.arg(0);
  const auto it =
      std::find_if(k.modules.begin(), k.modules.end(), [&](const ModuleRecord& m) { return m.uid == uid; });
  if (it == k.modules.end()) return ctx.ret(ERR_UNKNOWN_MODULE);
  // Placeholders have block_uid 0, so nothing is freed for them.
  if (it->block_uid != 0) k.sysmem.free(it->block_uid);
  k.modules.erase(it);
  ctx.ret(uid);
}

void sceKernelSelfStopUnloadModule(HleCtx& ctx) {
  if (ctx.kernel.current) ctx.kernel.exit_thread(ctx.mem, *ctx.kernel.current, 0, true);
}

void sceKernelGetModuleIdByAddress(HleCtx& ctx) {
  ctx.ret(module_at(ctx.kernel, ctx.arg(0)));
}

void sceKernelGetModuleId(HleCtx& ctx) {
  // Finds the caller's module from the return address.
  ctx.ret(module_at(ctx.kernel, ctx.cpu.gpr[reg::RA]));
}

void sceKernelGetModuleIdList(HleCtx& ctx) {
  const Kernel& k = ctx.kernel;
  // arg(1) is a byte count, giving room for that many bytes divided by 4 uids, so 10 bytes hold 2.
  // The count written to arg(2) is the full list size even when fewer uids fit.
  const u32 addr = ctx.arg(0), room = ctx.arg(1) / 4;
  for (u32 i = 0; i < room && i < k.modules.size(); ++i) ctx.mem.write_u32(addr + 4 * i, k.modules[i].uid);
  ctx.mem.write_u32_opt(ctx.arg(2), static_cast<u32>(k.modules.size()));
  ctx.ret(0);
}

void sceKernelQueryModuleInfo(HleCtx& ctx) {
  const ModuleRecord* m = find_module(ctx.kernel, ctx.arg(0));
  if (!m) return ctx.ret(ERR_UNKNOWN_MODULE);
  const u32 addr = ctx.arg(1);
  // The caller's first word gives the record size, capped at INFO_SIZE. The whole record is built,
  // but only that many bytes are copied back, so a size of 0 writes nothing.
  const u32 size = std::min(ctx.mem.read_u32(addr), INFO_SIZE);
  std::array<u8, INFO_SIZE> rec{};
  auto put = [&](u32 at, u32 v) { std::memcpy(rec.data() + at, &v, 4); };
  const u32 image_size = m->image_end - m->image_start;
  put(0, size);
  rec[4] = 1;
  // The image start and size appear twice, at 8 and 24 and again at 48 and 52; bytes 64 and 65
  // hold the low 16 bits of attr.
  put(8, m->image_start);
  put(24, image_size);
  put(40, m->entry);
  put(44, m->gp);
  put(48, m->image_start);
  put(52, image_size);
  rec[64] = static_cast<u8>(m->attr);
  rec[65] = static_cast<u8>(m->attr >> 8);
  // Copies at most 27 name bytes; rec starts zeroed, so a shorter name is followed by zero bytes.
  std::memcpy(rec.data() + 68, m->info_name.data(), std::min<size_t>(m->info_name.size(), 27));
  if (size != 0) ctx.mem.write_bytes(addr, std::span(rec.data(), size));
  ctx.ret(0);
}

}  // namespace modmgr

namespace loader {

// Creates the entry thread with the module's name, entry and gp, copies the arguments to the start
// of its stack block, and starts the thread with their size and address. Missing or zero
// parameters become priority 32 and a 0x40000-byte stack, and the top attribute bit is always set.
// Returns the thread uid or the first error.
u32 start_module(Memory& mem, Kernel& kernel, const ModuleRecord& record, std::span<const u8> args) {
  const std::optional<ThreadParams>& tp = record.thread_params;
  const u32 priority = tp && tp->priority ? tp->priority : 32;
  const u32 stack_size = tp && tp->stack_size ? tp->stack_size : 0x40000;
  const u32 attr = (tp ? tp->attr : 0) | 0x80000000;
  const u32 uid = kernel.create_thread(mem, record.name, record.entry, priority, stack_size, attr, record.gp);
  if (uid & 0x80000000) return uid;
  const Thread* t = kernel.find_thread(uid);
  // Arguments longer than the stack block would be written over its neighbours; the start refuses them.
  if (args.size() <= t->stack_size) mem.write_bytes(t->stack_addr, args);
  const u32 err = kernel.start_thread(mem, uid, static_cast<u32>(args.size()), t->stack_addr);
  return err ? err : uid;
}

}  // namespace loader
}  // namespace tovrane
