/*
 * Works out what a game boots from and why a boot fails. find_boot_executable reads BOOT.BIN from
 * the disc and falls back to EBOOT.BIN when BOOT.BIN is absent, all zeros or starts with "~PSP".
 * boot_path turns a host file path into the guest path that a bare executable runs under. Failures
 * travel as a BootError, a tagged record whose kind selects which fields fmt reads. Each factory
 * fills only the fields of its own kind, and no_executable is the default-constructed record.
 */
#include "core/boot.h"

#include <algorithm>
#include <cstring>

#include "base/error.h"
#include "base/fmt.h"
#include "base/utf8.h"
#include "core/mem.h"

namespace tovrane {

namespace {

// fmt shows only the first 16 of the up to 336 header bytes kept, as two hex digits each.
constexpr size_t ENCRYPTED_HEADER_SHOWN = 16;

std::string lossy(std::string_view s) {
  // Host paths may hold bytes that are not UTF-8; each bad run becomes U+FFFD so the guest path is
  // valid text.
  return utf8::from_lossy(std::span(reinterpret_cast<const u8*>(s.data()), s.size()));
}

}  // namespace

BootError BootError::encrypted(std::string path, std::span<const u8> file) {
  BootError e;
  e.kind = Kind::Encrypted;
  e.path = std::move(path);
  // A file shorter than HEADER_KEPT keeps all its bytes; the min stops the copy at the end of the
  // span.
  e.header.assign(file.begin(), file.begin() + std::min(file.size(), HEADER_KEPT));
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
    case Kind::NoExecutable:
      return "no executable (PSP_GAME/SYSDIR/BOOT.BIN or EBOOT.BIN)";
    case Kind::Load:
      return "load failed: " + load.text();
    case Kind::BadImage:
      return "bad image: " + text;
    case Kind::ModuleStart:
      return "module_start failed: " + fmt::hex010(code);
  }
  // Reached only if kind holds a value outside the enumerators; fatal does not return, so no
  // string is needed.
  fatal("a boot error has a kind");
}

namespace lib {

bool starts_encrypted(std::span<const u8> file) {
  // The size check guarantees the four bytes that memcmp compares.
  return file.size() > 3 && std::memcmp(file.data(), "~PSP", 4) == 0;
}

std::optional<std::vector<u8>> read_param_sfo(Disc& disc) {
  // MAX_PARAM_SFO_BYTES >> 10 turns 65536 bytes into "64" for the KiB message.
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
    // BOOT.BIN is used only when it has a nonzero byte and is not encrypted. An empty BOOT.BIN
    // counts as blank, since all_of holds over no bytes.
    if (!blank && !starts_encrypted(*boot)) return std::pair{std::move(*boot), path};
  }
  std::optional<std::vector<u8>> eboot = read("/PSP_GAME/SYSDIR/EBOOT.BIN");
  // An empty EBOOT.BIN is treated like a missing one.
  if (!eboot || eboot->empty()) return BootError::no_executable();
  // Both this error and both successful returns name DISC_BOOT_PATH, whichever file was read.
  if (starts_encrypted(*eboot)) return BootError::encrypted(path, *eboot);
  return std::pair{std::move(*eboot), path};
}

std::string boot_path(std::string_view host_path) {
  // The last component, as a path library names it: trailing separators and "." components do not
  // count, and ".." or nothing at all is no file name.
  std::string_view s = host_path;
  // For "dir/game.pbp/./" the loop drops "/", then ".", then "/", leaving "dir/game.pbp"; a bare
  // "." becomes empty.
  for (;;) {
    if (s.ends_with('/'))
      s.remove_suffix(1);
    else if (s == "." || s.ends_with("/."))
      s.remove_suffix(1);
    else
      break;
  }
  const size_t slash = s.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  // ".." names no file, so it is treated like an empty name.
  if (name == "..") name = {};
  std::string_view stem = name;
  // dot != 0 keeps a leading dot in the stem: ".hidden" is its own stem, while "Foo.PBP" gives
  // "Foo".
  if (const size_t dot = name.find_last_of('.'); dot != std::string_view::npos && dot != 0)
    stem = name.substr(0, dot);
  // With no name, as for "/" or "..", the folder is GAME and the file name empty, giving
  // "ms0:/PSP/GAME/GAME/"; "games/Foo.PBP" gives "ms0:/PSP/GAME/Foo/Foo.PBP".
  const std::string stem_text = name.empty() ? "GAME" : lossy(stem);
  return "ms0:/PSP/GAME/" + stem_text + "/" + lossy(name);
}

}  // namespace lib
}  // namespace tovrane
