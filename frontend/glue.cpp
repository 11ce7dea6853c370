/*
 * Answers what a game file is, and reads and writes save slots. game_title, disc_key and
 * image_kind derive names and a media kind from a path or disc id, and read_param_sfo pairs a
 * disc's records with the kind "UMD". Saving runs save_state, then slot_file, which packs a
 * little-endian header, a thumbnail and a zlib body; the slot is then read back through
 * slots::read. Loading runs load_state, then slot_state, which checks the header and inflates the
 * body before the session's machine is touched, so a bad file leaves the running game as it was.
 */
#include "frontend/glue.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "base/error.h"
#include "frontend/picture.h"
#include "frontend/pixels.h"
#include "frontend/session.h"
#include "veskel-app/files.h"
#include "veskel-app/library/paths.h"
#include "veskel-app/library/title.h"
#include "veskel-app/slots.h"
#include "veskel-ui/unicase.h"

namespace tovrane::glue {

namespace fs = std::filesystem;

std::string game_title(const fs::path& path) {
  const std::string name = library::file_name_string(path);
  // A path ending in ".." names a folder, not a file.
  if (name.empty() || name == "..") return "PlayStation Portable";
  // A cleaned title wins; otherwise the slot game key of the path stands in as the title.
  if (std::optional<CleanedTitle> cleaned = library::clean_title(name)) return std::move(cleaned->title);
  return slots::game_key(path);
}

std::string disc_key(const std::optional<std::string>& disc_id, std::string_view fallback) {
  if (!disc_id) return std::string(fallback);
  const std::string_view trimmed = unicase::trim(*disc_id);
  if (trimmed.empty()) return std::string(fallback);
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Only a nine-character id of four ASCII letters then five digits is reshaped; any other trimmed
  // id is returned as it is.
  bool shaped = trimmed.size() == 9;
  for (size_t i = 0; shaped && i < 9; ++i) shaped = i < 4 ? letter(trimmed[i]) : digit(trimmed[i]);
  if (!shaped) return std::string(trimmed);
  std::string key;
  // Clearing bit 0x20 upper-cases an ASCII letter and leaves an upper-case one alone, so
  // "ulus10041" becomes "ULUS-10041".
  for (size_t i = 0; i < 4; ++i) key += static_cast<char>(trimmed[i] & ~0x20);
  return key + "-" + std::string(trimmed.substr(4));
}

std::string image_kind(const fs::path& path) {
  // A path that does not open counts as a disc image, as does any file whose first four bytes
  // match neither magic.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "UMD";
  // Zero-filled so that a short or failed read compares zeros, not stale bytes.
  std::array<u8, 8> head{};
  [[maybe_unused]] const ssize_t got = ::read(fd, head.data(), head.size());  // a folder reads nothing
  ::close(fd);
  if (std::memcmp(head.data(), "\0PBP", 4) == 0) return "PBP";
  if (std::memcmp(head.data(),
                  "\x7F"
                  "ELF",
                  4) == 0)
    return "ELF";
  return "UMD";
}

std::pair<std::optional<SfoRecords>, std::string> read_param_sfo(const fs::path& path) {
  // The kind is always "UMD" here; the records come from the disc's PARAM.SFO, or there are none.
  return {game_file::disc_sfo(path.string()), "UMD"};
}

}  // namespace tovrane::glue

namespace tovrane::glue {
namespace {

// Writes the low `bytes` bytes of `value`, least significant first, over bytes already in `out`:
// 0x0102 with bytes 2 gives 02 01. The caller must size `out` beforehand.
void put_le(std::vector<u8>& out, size_t at, u64 value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<u8>(value >> (8 * i));
}

// Names a zlib status for the slot error text; any status not listed reads as "no progress".
const char* inflate_failure(int status) {
  switch (status) {
    case Z_DATA_ERROR:
      return "damaged data";
    case Z_STREAM_ERROR:
      return "bad parameter";
    case Z_MEM_ERROR:
      return "out of memory";
    case Z_BUF_ERROR:
      return "stream ends early";
    default:
      return "no progress";
  }
}

}  // namespace

std::vector<u8> slot_file(std::span<const u8> state, std::span<const u32> picture, u64 frames, u64 saved_at,
                          u64 play_seconds) {
  // compressBound gives room for the worst case, so a compress2 failure stops the program. On
  // success body_len shrinks to the bytes actually written, and the file is sized by that. Level 1
  // is zlib's fastest.
  uLongf body_len = compressBound(static_cast<uLong>(state.size()));
  std::vector<u8> body(body_len);
  if (compress2(body.data(), &body_len, state.data(), static_cast<uLong>(state.size()), 1) != Z_OK) {
    fatal("compressing a whole buffer into its bound");
  }
  const size_t text_len = kVersion.size();
  // Header layout: magic at 0, header version 1 at 4, header length at 8, frame count at 12, save
  // time at 20, play seconds at 28, state format at 32, version text length at 36, the text at 38,
  // then two bytes per thumbnail pixel. The state body starts at header_len.
  const size_t header_len = 38 + text_len + slots::kThumbPixels * 2;
  std::vector<u8> file(header_len + body_len);
  std::memcpy(file.data(), "TVRN", 4);
  put_le(file, 4, 1, 4);
  put_le(file, 8, header_len, 4);
  put_le(file, 12, frames, 8);
  put_le(file, 20, saved_at, 8);
  // Play time saturates at the 32-bit field's maximum instead of wrapping.
  put_le(file, 28, std::min<u64>(play_seconds, 0xFFFF'FFFF), 4);
  put_le(file, 32, slots::kStateFormat, 4);
  put_le(file, 36, text_len, 2);
  std::memcpy(&file[38], kVersion.data(), text_len);
  const std::vector<u16> thumb = pixels::to_rgb15(pixels::thumbnail(picture));
  // Each pixel is stored as 15-bit colour with the top bit cleared.
  for (size_t i = 0; i < thumb.size(); ++i) put_le(file, 38 + text_len + 2 * i, thumb[i] & 0x7FFF, 2);
  std::memcpy(&file[header_len], body.data(), body_len);
  return file;
}

Slot save_state(Session& session, const fs::path& path, u8 slot, u64 play_seconds) {
  const fs::path target = slots::slot_path(path, slot);
  std::vector<u8> state;
  session.psp.save_state(state);
  // These are seconds since the epoch, clamped to zero for a clock set before it, since the field
  // is unsigned.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const i64 seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  const std::vector<u8> file = slot_file(state, session.picture, session.psp.vblank_count(),
                                         static_cast<u64>(std::max<i64>(seconds, 0)), play_seconds);
  // Releases the raw state before the writes; only the compressed file is needed from here.
  state = {};
  files::write_atomic(target, file);
  const fs::path png = fs::path(target).replace_extension("png");
  // The PNG beside the slot is optional: a failed write only warns, and the slot file is already
  // in place by then.
  try {
    files::write_atomic(
        png, main::encode_png(pixels::to_rgb24(session.picture), pixels::kThumbWidth, pixels::kThumbHeight));
  } catch (const Error& e) {
    session.err_stream() << "warning: slot picture " << files::display(png) << ": " << e.text() << "\n";
  }
  // Reading back gives the caller the slot as a later listing would see it, and turns an
  // unreadable result into a thrown Error.
  std::variant<Slot, SlotError> back = slots::read(path, slot);
  if (SlotError* e = std::get_if<SlotError>(&back)) throw Error(e->text());
  return std::move(std::get<Slot>(back));
}

std::variant<std::vector<u8>, SlotError> slot_state(std::span<const u8> file) {
  std::variant<SlotHeader, SlotError> header = slots::parse_header(file);
  if (SlotError* e = std::get_if<SlotError>(&header)) return std::move(*e);
  const size_t body_at = std::get<SlotHeader>(header).header_len;
  // A header whose length reaches the end of the file leaves no body to inflate.
  if (body_at >= file.size()) return SlotError::unloadable("no state body");

  z_stream z{};
  if (inflateInit(&z) != Z_OK) return SlotError::unloadable("the state does not inflate (out of memory)");
  std::vector<u8> out;
  z.next_in = const_cast<Bytef*>(file.data() + body_at);
  z.avail_in = static_cast<uInt>(file.size() - body_at);  // a slot file is far below 4 GiB
  int status = Z_OK;
  // The output grows by doubling from at least 1 MiB, capped at kMaxStateBytes: 1, 2, 4 and so on
  // up to 256 MiB. Each pass inflates into the new space, then trims `out` to what was written.
  while (status == Z_OK) {
    // Reaching here with a full buffer at the cap means the stream still wanted more room.
    if (out.size() == kMaxStateBytes) {
      inflateEnd(&z);
      return SlotError::unloadable("the state does not inflate (larger than 256 MiB)");
    }
    const size_t have = out.size();
    out.resize(std::min(kMaxStateBytes, std::max<size_t>(have * 2, size_t{1} << 20)));
    z.next_out = out.data() + have;
    z.avail_out = static_cast<uInt>(out.size() - have);
    status = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
    // A stream that neither ends nor takes more input is cut short.
    if (status == Z_BUF_ERROR || (status == Z_OK && z.avail_in == 0 && z.avail_out != 0)) {
      status = Z_BUF_ERROR;
    }
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) {
    // zlib reports a wrong Adler-32 trailer as damaged data with this message.
    const std::string why = status == Z_DATA_ERROR && z.msg && std::strcmp(z.msg, "incorrect data check") == 0
                                ? "checksum mismatch"
                                : inflate_failure(status);
    return SlotError::unloadable("the state does not inflate (" + why + ")");
  }
  return out;
}

std::variant<Slot, SlotError> load_state(Session& session, const fs::path& path, u8 slot) {
  const fs::path file_path = slots::slot_path(path, slot);
  std::vector<u8> file;
  {
    // An open failure with ENOENT means the slot was never written, which is an empty slot rather
    // than an error; any other errno becomes an I/O error.
    std::ifstream in(file_path, std::ios::binary);
    if (!in) {
      const int e = errno;
      if (e == ENOENT) return SlotError::empty();
      return SlotError::io(std::error_code(e, std::generic_category()));
    }
    file.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return SlotError::io(std::error_code(EIO, std::generic_category()));
  }
  // The body is inflated before the machine is touched, so a damaged file leaves the running game
  // untouched.
  std::variant<std::vector<u8>, SlotError> state = slot_state(file);
  if (SlotError* e = std::get_if<SlotError>(&state)) return std::move(*e);
  // Frees the compressed bytes before the restore.
  file = {};
  try {
    // An Error from the machine's restore comes back as an unloadable slot rather than being
    // thrown.
    session.psp.load_state(std::get<std::vector<u8>>(state));
  } catch (const Error& e) {
    return SlotError::unloadable(e.text());
  }
  // After the restore, the controller input held now is written back into the machine, and the
  // picture is refreshed from the restored machine.
  session.write_controller();
  pixels::copy_picture(session.psp, session.picture);
  return slots::read(path, slot);
}

}  // namespace tovrane::glue
