/*
 * Tells the library which files are PSP games, names them from their PARAM.SFO records, and makes
 * label art. identify reads the first bytes to choose between a bare ELF, a PBP package and a disc
 * image. It reports any failure as an Unusable reason in the Identity rather than throwing; probe
 * is identify with the system cleared. Label art comes either from the newest save slot's 15-bit
 * thumbnail, or from running a Session headless and writing its halved picture as a PNG through a
 * temporary file and a rename.
 */
#include "frontend/psp_system.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "base/error.h"
#include "core/game_file.h"
#include "frontend/glue.h"
#include "frontend/pixels.h"
#include "frontend/session.h"
#include "veskel-app/slots.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;

// At most this many frames run before the title picture is taken; a stop reason ends the run
// sooner.
constexpr u64 kCaptureFrames = 1200;

// Why a file cannot be used, with its causes.
struct Unusable {
  std::string reason;
};

// Up to 8 bytes of the file's start, zeros after its end.
std::array<u8, 8> head(const fs::path& path) {
  std::array<u8, 8> bytes{};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Unusable{path.string() + ": " + std::strerror(errno)};
  ssize_t got = 0;
  // A read cut by a signal is retried. Only one read is made, and bytes it does not fill stay
  // zero.
  do {
    got = ::read(fd, bytes.data(), bytes.size());
  } while (got < 0 && errno == EINTR);
  // errno is saved before close, which may overwrite it.
  const int error = errno;
  ::close(fd);
  if (got < 0) throw Unusable{path.string() + ": " + std::strerror(error)};
  return bytes;
}

std::vector<u8> whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Unusable{std::strerror(errno)};
  std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Unusable{std::strerror(errno)};
  return bytes;
}

bool starts_with(std::span<const u8> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// The PARAM.SFO records of an EBOOT package, after checking that its executable may boot.
std::optional<SfoRecords> eboot_records(const fs::path& path) {
  std::optional<PbpFile> pbp = game_file::parse_pbp(whole_file(path));
  if (!pbp) throw Unusable{"not a PBP"};
  std::optional<SfoRecords> records = game_file::parse_sfo(pbp->section(0));
  const std::span<const u8> executable = pbp->section(6);
  if (executable.empty()) throw Unusable{"no executable in the PBP"};
  if (executable.size() >= 4 && starts_with(executable, "~PSP")) {
    throw Unusable{"the EBOOT is encrypted (~PSP); Tovrane boots only a plain one"};
  }
  return records;
}

std::vector<u8> encode_png(const std::vector<u8>& rgb, u32 width, u32 height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // The first call, with a null buffer, only measures the encoded size. The second writes into a
  // buffer of that size, and the resize trims to the bytes actually written.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
    throw Error(std::string("encoding the picture: ") + image.message);
  }
  std::vector<u8> png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr)) {
    throw Error(std::string("encoding the picture: ") + image.message);
  }
  png.resize(size);
  return png;
}

Error system_error(const std::string& context, const std::error_code& ec) {
  return Error(context, Error(ec.message()));
}

}  // namespace

std::vector<std::string> PspSystem::extensions() {
  return {"iso", "cso", "chd", "pbp", "elf"};
}

Identity PspSystem::probe(const fs::path& game) {
  Identity id = identify(game);
  id.system.clear();
  return id;
}

Identity PspSystem::identify(const fs::path& game) {
  Identity id;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(game, ec);
  // A size that cannot be read counts as 0, and it is kept even when the file turns out unusable.
  id.rom_len = ec ? 0 : static_cast<u64>(size);
  try {
    std::string kind = glue::image_kind(game);
    const std::array<u8, 8> bytes = head(game);
    std::optional<SfoRecords> records;
    if (starts_with(bytes,
                    "\x7F"
                    "ELF")) {
      // A bare executable carries no records.
    } else if (starts_with(bytes, std::string_view("\0PBP", 4))) {
      records = eboot_records(game);
    } else {
      try {
        // Disc images yield both the records and the kind. An Error from reading them becomes the
        // file's unusable reason.
        std::tie(records, kind) = glue::read_param_sfo(game);
      } catch (const Error& e) {
        throw Unusable{e.text()};
      }
    }
    if (records) {
      id.title = game_file::sfo_text(*records, "TITLE").value_or("");
      id.code = glue::disc_key(game_file::sfo_text(*records, "DISC_ID"), kind);
    } else {
      // With no records, the key comes from the kind alone.
      id.code = glue::disc_key(std::nullopt, kind);
    }
    id.save = "stick";
    id.system = "psp";
  } catch (const Unusable& u) {
    // Every field but rom_len is reset, so an unusable file carries only its size and its reason.
    const u64 rom_len = id.rom_len;
    id = Identity{};
    id.rom_len = rom_len;
    id.unreadable = u.reason;
  }
  return id;
}

std::optional<RgbImage> PspSystem::latest_state_picture(const fs::path& game) {
  const SlotList list = slots::list(game);
  const Slot* newest = slots::newest(list);
  // A missing slot, or a thumbnail of the wrong pixel count, gives no picture rather than a
  // misread one.
  if (!newest || newest->thumbnail.size() != pixels::kThumbPixels) return std::nullopt;
  return RgbImage{pixels::full_rgb24(pixels::from_rgb15(newest->thumbnail)), pixels::kThumbWidth,
                  pixels::kThumbHeight, capture::next_picture_id()};
}

RgbImage PspSystem::capture_title_picture(const fs::path& game, const fs::path& png) {
  std::vector<u8> thumb;
  {
    // The session lives only in this block, so it goes out of scope before any file work begins.
    Session session = Session::open(game, std::nullopt);
    for (u64 frame = 0; frame < kCaptureFrames && !session.psp.stop_reason(); ++frame)
      session.psp.run_frame();
    pixels::copy_picture(session.psp, session.picture);
    thumb = pixels::to_rgb24(session.picture);
  }
  std::error_code ec;
  const fs::path folder = png.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) throw system_error("creating " + folder.string(), ec);
  }
  fs::path tmp = png;
  // The temporary name keeps the full file name and adds to it. For example, art/x.png becomes
  // art/x.png.tmp.
  tmp.replace_extension("png.tmp");
  const std::vector<u8> bytes = encode_png(thumb, pixels::kThumbWidth, pixels::kThumbHeight);
  {
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    if (file)
      file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (file) file.close();
    // One check after write and close covers both, and errno is read at that point for the reason.
    if (!file) throw system_error("writing " + tmp.string(), std::error_code(errno, std::generic_category()));
  }
  // `png` is only replaced after the whole temporary file has been written and closed.
  fs::rename(tmp, png, ec);
  if (ec) throw system_error("renaming " + tmp.string(), ec);
  return RgbImage{thumb, pixels::kThumbWidth, pixels::kThumbHeight, capture::next_picture_id()};
}

}  // namespace tovrane
