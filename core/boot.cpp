#include "boot.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "error.h"
#include "fmt.h"
#include "image/pbp.h"
#include "kernel/system/modmgr.h"
#include "psp.h"
#include "utf8.h"

namespace tovrane {

namespace {

constexpr size_t ENCRYPTED_HEADER_KEPT = 336;
constexpr size_t ENCRYPTED_HEADER_SHOWN = 16;

bool starts_encrypted(std::span<const u8> file) {
  return file.size() > 3 && std::memcmp(file.data(), "~PSP", 4) == 0;
}

std::string lossy(std::string_view s) {
  return utf8::from_lossy(std::span(reinterpret_cast<const u8*>(s.data()), s.size()));
}

}  // namespace

BootError BootError::encrypted(std::string path, std::span<const u8> file) {
  BootError e;
  e.kind = Kind::Encrypted;
  e.path = std::move(path);
  e.header.assign(file.begin(), file.begin() + std::min(file.size(), ENCRYPTED_HEADER_KEPT));
  return e;
}

BootError BootError::load_failed(LoadError le) {
  BootError e;
  e.kind = Kind::Load;
  e.load = std::move(le);
  return e;
}

BootError BootError::bad_image(std::string text) {
  BootError e;
  e.kind = Kind::BadImage;
  e.text = std::move(text);
  return e;
}

BootError BootError::module_start(u32 code) {
  BootError e;
  e.kind = Kind::ModuleStart;
  e.code = code;
  return e;
}

std::string BootError::fmt() const {
  switch (kind) {
    case Kind::Encrypted: {
      std::string hex;
      for (size_t i = 0; i < std::min(header.size(), ENCRYPTED_HEADER_SHOWN); ++i)
        hex += fmt::hex08(header[i]).substr(6);
      return path + " is encrypted (~PSP header " + hex + "); only a plain BOOT.BIN can boot";
    }
    case Kind::NoExecutable: return "no executable (PSP_GAME/SYSDIR/BOOT.BIN or EBOOT.BIN)";
    case Kind::Load: return "load failed: " + load.text();
    case Kind::BadImage: return "bad image: " + text;
    case Kind::ModuleStart: return "module_start failed: " + fmt::hex010(code);
  }
  fatal("a boot error has a kind");
}

namespace lib {

std::optional<std::vector<u8>> read_param_sfo(Disc& disc) {
  return disc.read_file_at_most(
      "/PSP_GAME/PARAM.SFO", MAX_PARAM_SFO_BYTES,
      "a PARAM.SFO is never over " + std::to_string(MAX_PARAM_SFO_BYTES >> 10) + " KiB");
}

std::variant<std::pair<std::vector<u8>, std::string>, BootError> find_boot_executable(Disc& disc) {
  const std::string path(DISC_BOOT_PATH);
  auto read = [&](std::string_view file) {
    return disc.read_file_at_most(file, Memory::RAM_SIZE,
                                  "an executable larger than main memory (32 MiB) cannot load");
  };
  if (std::optional<std::vector<u8>> boot = read("/PSP_GAME/SYSDIR/BOOT.BIN")) {
    // Many discs carry a BOOT.BIN of zeros, or an encrypted one, beside the EBOOT.BIN that boots.
    const bool blank = std::all_of(boot->begin(), boot->end(), [](u8 b) { return b == 0; });
    if (!blank && !starts_encrypted(*boot)) return std::pair{std::move(*boot), path};
  }
  std::optional<std::vector<u8>> eboot = read("/PSP_GAME/SYSDIR/EBOOT.BIN");
  if (!eboot || eboot->empty()) return BootError::no_executable();
  if (starts_encrypted(*eboot)) return BootError::encrypted(path, *eboot);
  return std::pair{std::move(*eboot), path};
}

std::string boot_path(std::string_view host_path) {
  // The last component, as a path library names it: trailing separators and "." components do not
  // count, and ".." or nothing at all is no file name.
  std::string_view s = host_path;
  for (;;) {
    if (s.ends_with('/')) s.remove_suffix(1);
    else if (s == "." || s.ends_with("/.")) s.remove_suffix(1);
    else break;
  }
  const size_t slash = s.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (name == "..") name = {};
  std::string_view stem = name;
  if (const size_t dot = name.find_last_of('.'); dot != std::string_view::npos && dot != 0)
    stem = name.substr(0, dot);
  const std::string stem_text = name.empty() ? "GAME" : lossy(stem);
  return "ms0:/PSP/GAME/" + stem_text + "/" + lossy(name);
}

u64 ge_thread_count(const char* value, u64 processors) {
  const u64 fallback = std::max<u64>(1, std::min<u64>(processors, 8));
  if (!value) return fallback;
  std::string_view s = value;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return fallback;
  u64 n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return fallback;
    if (n > (UINT64_MAX - (c - '0')) / 10) return fallback;
    n = n * 10 + static_cast<u64>(c - '0');
  }
  return std::max<u64>(n, 1);
}

}  // namespace lib

std::optional<BootError> Psp::boot_module(std::span<const u8> bytes, const std::string& guest_path) {
  auto loaded = loader::load_module(kernel, mem, bytes, guest_path);
  if (LoadError* e = std::get_if<LoadError>(&loaded)) return BootError::load_failed(std::move(*e));
  ModuleRecord& record = std::get<ModuleRecord>(loaded);
  const size_t slash = guest_path.find_last_of('/');
  kernel.fm.cwd = slash == std::string::npos ? guest_path : guest_path.substr(0, slash);
  std::vector<u8> args(guest_path.begin(), guest_path.end());
  args.push_back(0);
  const u32 thread = loader::start_module(mem, kernel, record, args);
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
  if (exe.size() >= 4 && std::memcmp(exe.data(), "~PSP", 4) == 0) return BootError::encrypted(guest_path, exe);
  if (exe.empty()) return BootError::no_executable();
  return boot_module(exe, guest_path);
}

Psp Psp::open(const std::string& path) {
  Psp psp;
  psp.kernel.ge.threads = lib::ge_thread_count(std::getenv("TOVRANE_GE_THREADS"), std::thread::hardware_concurrency());

  enum class Kind { Elf, Pbp, Disc } kind;
  std::vector<u8> file;
  {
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
    if (starts_encrypted(magic)) {
      std::vector<u8> head(ENCRYPTED_HEADER_KEPT);
      const i64 n = f->read_some(0, head);
      head.resize(static_cast<size_t>(std::max<i64>(n, 0)));
      if (n < 4) head.assign(magic.begin(), magic.end());
      throw Error(path, Error(BootError::encrypted(lib::boot_path(path), head).fmt()));
    }
    kind = std::memcmp(magic.data(), "\x7F" "ELF", 4) == 0 ? Kind::Elf
           : std::memcmp(magic.data(), "\0PBP", 4) == 0  ? Kind::Pbp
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

}  // namespace tovrane
