/*
 * Names, reads, lists and deletes save-slot files kept beside a game image. read loads a whole
 * file, and parse_header checks the fixed header, the version text and the thumbnail size. read
 * turns the result into a Slot; a format mismatch or a missing body goes into `problem` instead of
 * an error. list reads slots 1 to 8 and turns each non-empty error into a placeholder Slot with a
 * black thumbnail, so the file still shows. put, clear and newest work on that list by 1-based
 * slot number.
 */
#include "veskel-app/slots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/error.h"
#include "base/utf8.h"
#include "veskel-app/library/paths.h"

namespace tovrane {

namespace fs = std::filesystem;

std::string SlotError::text() const {
  switch (kind) {
    case Empty:
      return "empty slot";
    case Io:
      return detail;
    case Corrupt:
      return "corrupt state: " + detail;
    case Unloadable:
      return "can't load: " + detail;
  }
  return detail;
}

namespace slots {

namespace {

constexpr u8 kMagic[4] = {'T', 'V', 'R', 'N'};
// The fixed header is 38 bytes: magic, header version, header length, frames, saved time, play
// seconds, state format and the two-byte text length at offset 36.
constexpr size_t kFixed = 38;
constexpr size_t kThumbBytes = kThumbPixels * 2;

// Reads `width` bytes little-endian from `at`; the caller must have checked the bounds.
u64 le(std::span<const u8> b, size_t at, size_t width) {
  u64 v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<u64>(b[at + i]) << (8 * i);
  return v;
}

std::string size_message(size_t have, u64 need) {
  return "file is " + std::to_string(have) + " bytes, header needs " + std::to_string(need);
}

i64 modified_secs(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<i64>(st.st_mtim.tv_sec);
}

}  // namespace

std::string game_key(const fs::path& image) {
  const std::string name = library::file_name_string(image);
  if (name.empty()) return "game";
  // ".." needs this case: its last "." is at index 1, not 0, so the rule below would cut it to
  // ".".
  if (name == "..") return name;
  const size_t dot = name.rfind('.');
  // For example, "a.b.iso" gives "a.b", while ".hidden" and "game" stay as they are.
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

fs::path slot_path(const fs::path& image, u8 number) {
  // For example, "/roms/Foo.iso" with slot 3 gives "/roms/Foo.s3.state".
  const std::string name = game_key(image) + ".s" + std::to_string(number) + ".state";
  return fs::path(image).replace_filename(name);
}

std::variant<SlotHeader, SlotError> parse_header(std::span<const u8> b) {
  // Twelve bytes are enough for the magic, the header version and the header length.
  if (b.size() < 12) return SlotError::corrupt(size_message(b.size(), 12));
  if (!std::equal(kMagic, kMagic + 4, b.begin())) return SlotError::corrupt("bad magic");
  if (const u64 v = le(b, 4, 4); v != 1) return SlotError::corrupt("header version " + std::to_string(v));
  const u64 h = le(b, 8, 4);
  if (b.size() < h) return SlotError::corrupt(size_message(b.size(), h));
  // This check must come before the text length at offset 36 is read. A file of under 38 bytes
  // whose stated length fits is still rejected.
  if (b.size() < kFixed) return SlotError::corrupt("header length mismatch");
  const size_t text_len = le(b, 36, 2);
  // The header length must equal 38 + text length + 65280 thumbnail bytes; a text length of 5
  // requires 65323. With b.size() >= h already checked, every read below stays in bounds.
  if (h != kFixed + text_len + kThumbBytes) return SlotError::corrupt("header length mismatch");

  SlotHeader out;
  out.frames = le(b, 12, 8);
  // The stored bits are reinterpreted, so a stored time can come out negative.
  out.saved_at = static_cast<i64>(le(b, 20, 8));
  out.play_secs = static_cast<u32>(le(b, 28, 4));
  out.state_format = static_cast<u32>(le(b, 32, 4));
  out.header_len = h;
  out.version = utf8::from_lossy(b.subspan(kFixed, text_len));
  out.thumbnail.resize(kThumbPixels);
  const size_t thumb = kFixed + text_len;
  for (size_t i = 0; i < kThumbPixels; ++i) out.thumbnail[i] = static_cast<u16>(le(b, thumb + 2 * i, 2));
  return out;
}

std::variant<Slot, SlotError> read(const fs::path& image, u8 number) {
  const fs::path path = slot_path(image, number);
  std::vector<u8> bytes;
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
      const int err = errno;
      // A missing file means an empty slot, not an I/O failure.
      if (err == ENOENT) return SlotError::empty();
      return SlotError::io(std::error_code(err, std::generic_category()));
    }
    u8 chunk[65536];
    for (;;) {
      const size_t n = std::fread(chunk, 1, sizeof chunk, f);
      bytes.insert(bytes.end(), chunk, chunk + n);
      // A short fread means end of file or an error; ferror after the loop tells them apart.
      if (n < sizeof chunk) break;
    }
    const bool failed = std::ferror(f) != 0;
    // errno is saved before fclose, which may change it.
    const int err = errno;
    std::fclose(f);
    if (failed) return SlotError::io(std::error_code(err, std::generic_category()));
  }

  auto parsed = parse_header(bytes);
  if (auto* e = std::get_if<SlotError>(&parsed)) return std::move(*e);
  SlotHeader& h = std::get<SlotHeader>(parsed);

  Slot slot;
  // A format mismatch is reported before a missing body. Either way a Slot is still returned, with
  // its `problem` set.
  if (h.state_format != kStateFormat) {
    slot.problem = "saved with state format " + std::to_string(h.state_format) + ", this build reads " +
                   std::to_string(kStateFormat);
  } else if (bytes.size() <= h.header_len) {
    slot.problem = "no state body";
  }
  slot.path = path;
  slot.version = std::move(h.version);
  slot.thumbnail = std::move(h.thumbnail);
  slot.frames = h.frames;
  slot.saved = h.saved_at < 0 ? 0 : h.saved_at;
  slot.play_secs = h.play_secs;
  slot.size = bytes.size();
  slot.state_format = h.state_format;
  slot.number = number;
  slot.modified = modified_secs(path);
  return slot;
}

SlotList list(const fs::path& image) {
  SlotList out(kUserSlots);
  for (u8 n = 1; n <= kUserSlots; ++n) {
    auto r = read(image, n);
    if (auto* slot = std::get_if<Slot>(&r)) {
      out[n - 1] = std::move(*slot);
      continue;
    }
    const SlotError& e = std::get<SlotError>(r);
    if (e.kind == SlotError::Empty) continue;
    // Every error other than an empty slot is warned about once here and also kept as the
    // placeholder's problem.
    std::fputs(("warning: slot " + std::to_string(n) + ": " + e.text() + "\n").c_str(), stderr);
    Slot slot;
    slot.path = slot_path(image, n);
    slot.problem = e.text();
    slot.thumbnail.assign(kThumbPixels, 0);
    std::error_code ec;
    const auto size = fs::file_size(slot.path, ec);
    // The size is 0 when the file's size cannot be read.
    slot.size = ec ? 0 : size;
    slot.number = n;
    slot.modified = modified_secs(slot.path);
    out[n - 1] = std::move(slot);
  }
  return out;
}

void put(SlotList& list, Slot slot) {
  if (slot.number == 0 || slot.number > list.size()) return;
  list[slot.number - 1] = std::move(slot);
}

void clear(SlotList& list, u8 number) {
  if (number == 0 || number > list.size()) return;
  list[number - 1].reset();
}

const Slot* newest(const SlotList& list) {
  const Slot* best = nullptr;
  for (const auto& s : list) {
    if (!s || s->problem) continue;
    // Using <= lets an equal time replace the earlier pick, so the higher slot number wins a tie.
    // Slots with a problem are never chosen.
    if (best == nullptr || best->saved <= s->saved) best = &*s;
  }
  return best;
}

void delete_slot(const fs::path& image, u8 number) {
  const fs::path state = slot_path(image, number);
  // replace_extension turns "Foo.s3.state" into "Foo.s3.png".
  for (const fs::path& p : {state, fs::path(state).replace_extension("png")}) {
    if (::unlink(p.c_str()) == 0) continue;
    const int err = errno;
    // When removing the state file fails for any reason but absence, the error is thrown before
    // the picture is tried.
    if (err != ENOENT) throw Error("deleting " + library::path_text(p) + ": " + std::strerror(err));
  }
}

}  // namespace slots
}  // namespace tovrane
