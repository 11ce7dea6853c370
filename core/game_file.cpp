/*
 * Turns game-file bytes into plain records. parse_sfo copies a parsed PARAM.SFO's entries into
 * SfoRecords, and sfo_text looks one up. parse_pbp moves a package's bytes and section offsets
 * into a PbpFile, whose section() slices them. disc_sfo reads a disc image's PARAM.SFO, then
 * requires a bootable executable.
 */
#include "core/game_file.h"

#include "base/error.h"
#include "core/boot.h"
#include "core/image/image.h"
#include "core/image/pbp.h"
#include "core/kernel/files/psf.h"

namespace tovrane {

std::span<const u8> PbpFile::section(u32 i) const {
  // at() throws std::out_of_range for i above 7.
  const auto [start, end] = sections.at(i);
  return std::span<const u8>(bytes).subspan(start, end - start);
}

namespace game_file {

std::optional<SfoRecords> parse_sfo(std::span<const u8> file) {
  std::optional<Psf> psf = psf::parse(file);
  if (!psf) return std::nullopt;
  SfoRecords records;
  records.reserve(psf->entries.size());
  for (PsfEntry& e : psf->entries) records.push_back({std::move(e.key), std::move(e.value)});
  return records;
}

std::optional<std::string> sfo_text(const SfoRecords& records, std::string_view key) {
  for (const SfoRecord& r : records) {
    if (r.key != key) continue;
    if (const std::string* text = std::get_if<std::string>(&r.value)) return *text;
    // Only the first match counts: a non-text first record gives none even when a later duplicate
    // holds text.
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<PbpFile> parse_pbp(std::vector<u8> bytes) {
  std::optional<Pbp> pbp = Pbp::parse(std::move(bytes));
  if (!pbp) return std::nullopt;
  return PbpFile{std::move(pbp->bytes), pbp->sections};
}

std::optional<SfoRecords> disc_sfo(const std::string& path) {
  Disc disc = image::open(path);
  std::optional<SfoRecords> records;
  try {
    // A PARAM.SFO too large to be one, or behind a damaged folder, counts as none, like one that does not
    // parse.
    if (std::optional<std::vector<u8>> sfo = lib::read_param_sfo(disc)) records = parse_sfo(*sfo);
  } catch (const Error&) {
  }
  // Runs even when the SFO was missing or failed, so a disc that cannot boot throws despite
  // readable records.
  auto exe = lib::find_boot_executable(disc);
  if (const BootError* e = std::get_if<BootError>(&exe)) throw Error(e->fmt());
  return records;
}

}  // namespace game_file
}  // namespace tovrane
