#pragma once
// Booting a game: the boot files of discs and EBOOT packages, the guest path a bare file boots under,
// and why a boot fails. Psp::open (psp.h) drives it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/types.h"
#include "core/image/image.h"
#include "core/kernel/system/loader.h"

namespace tovrane {

/// Why booting failed; the program puts the host path in front of the text.
struct BootError {
  /// How many of an encrypted file's first bytes the error keeps.
  static constexpr size_t HEADER_KEPT = 336;

  enum class Kind : u8 { Encrypted, NoExecutable, Load, BadImage, ModuleStart };
  Kind kind = Kind::NoExecutable;
  std::string path;        ///< Encrypted: the executable's guest path
  std::vector<u8> header;  ///< Encrypted: the file's first bytes (at most 336)
  LoadError load{};        ///< Load
  std::string text;        ///< BadImage
  u32 code = 0;            ///< ModuleStart

  static BootError encrypted(std::string path, std::span<const u8> file);
  static BootError no_executable() { return {}; }
  static BootError load_failed(LoadError e);
  static BootError bad_image(std::string text);
  static BootError module_start(u32 code);

  std::string fmt() const;
};

namespace lib {

/// Where a disc's executable boots from, whichever of its two files is used.
inline constexpr std::string_view DISC_BOOT_PATH = "disc0:/PSP_GAME/SYSDIR/EBOOT.BIN";

/// An executable encrypted for the console's firmware, which this machine cannot run.
bool starts_encrypted(std::span<const u8> file);

/// Real PARAM.SFO files hold a few hundred bytes.
inline constexpr u32 MAX_PARAM_SFO_BYTES = 64u << 10;

/// A disc's PARAM.SFO; none when it has none. Throws Error naming the image when the file is larger than
/// MAX_PARAM_SFO_BYTES or a directory on its way is damaged (Disc::read_file_at_most).
std::optional<std::vector<u8>> read_param_sfo(Disc& disc);
/// A disc's executable: a usable BOOT.BIN, else EBOOT.BIN; with the guest path it boots under. Throws
/// Error naming the image when one of them is larger than main memory or a directory on the way is damaged.
std::variant<std::pair<std::vector<u8>, std::string>, BootError> find_boot_executable(Disc& disc);
/// The guest path a bare executable or an EBOOT package boots under: "ms0:/PSP/GAME/{stem}/{name}".
std::string boot_path(std::string_view host_path);

}  // namespace lib
}  // namespace tovrane
