/*
 * Parses ISO 9660 directory records and resolves paths on a Disc one component at a time.
 * Directory listings are kept in a short most-recently-used list, and file extents are read sector
 * by sector through the Disc's one-sector cache. Sizes and sector numbers come from the disc and
 * may be damaged. For that reason, reservations are capped by the reader's sector count, sector
 * numbers are checked against the u32 range, and a directory larger than MAX_DIR_BYTES is listed
 * as empty or reported as an error.
 */
#include "core/image/iso9660.h"

#include <algorithm>
#include <cstring>

#include "base/error.h"
#include "base/utf8.h"

namespace tovrane {
namespace iso9660 {

// The name length is at byte 32 and the name starts at RECORD_HEAD. The extent's first sector is
// at bytes 2 to 5 and its length at bytes 10 to 13. Bit 1 of the flags at byte 25 marks a
// directory.
std::optional<IsoEntry> parse_record(std::span<const u8> record) {
  if (record.size() < ROOT_RECORD_SIZE) return std::nullopt;
  const u32 len = record[32];
  if (record.size() < RECORD_HEAD + len) return std::nullopt;
  const auto id = record.subspan(RECORD_HEAD, len);
  const auto semicolon = std::find(id.begin(), id.end(), u8{';'});
  IsoEntry e;
  // The identifier is cut at its first ';', so "EBOOT.BIN;1" becomes "EBOOT.BIN".
  e.name = utf8::from_lossy(std::span(id.begin(), semicolon));
  std::memcpy(&e.lba, &record[2], 4);
  std::memcpy(&e.size, &record[10], 4);
  e.is_dir = (record[25] & 0x02) != 0;
  return e;
}

}  // namespace iso9660

namespace {

// Rounds up: 2049 bytes give 2 sectors, and 0 bytes give 0.
u32 sectors_of(u32 size) {
  return size / SECTOR_SIZE + (size % SECTOR_SIZE != 0);
}

}  // namespace

bool Disc::read_cached(u32 n) {
  // cached is an i64, so its -1 never equals a u32 sector number.
  if (cached == n) return true;
  if (reader->read_sector(n, sector)) {
    cached = n;
    return true;
  }
  // After a failed read the buffer's content is unspecified, so nothing is marked as cached.
  cached = -1;
  return false;
}

namespace {

// Listings kept by a Disc: a game's lookups go through the root, PSP_GAME and one folder below it.
constexpr size_t LISTINGS_KEPT = 4;

// Walks a path through kept listings; stops at a directory larger than MAX_DIR_BYTES, which it hands
// back in `too_large` with the path up to it.
std::optional<IsoEntry> walk(Disc& disc, std::string_view path,
                             std::optional<std::pair<IsoEntry, std::string>>* too_large) {
  IsoEntry cur = disc.root;
  std::string walked;
  size_t i = 0;
  while (i < path.size()) {
    // With no separator left, find_first_of returns npos and the clamp makes end the path size.
    // Then i passes the size and the loop ends. Empty parts from a leading or doubled separator
    // are skipped.
    const size_t end = std::min(path.find_first_of("/\\", i), path.size());
    const std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty()) continue;
    if (!cur.is_dir) return std::nullopt;
    if (cur.size > MAX_DIR_BYTES) {
      // walked is the path up to the oversized directory, e.g. "/PSP_GAME", or "/" for the root.
      if (too_large) *too_large = {cur, walked.empty() ? "/" : walked};
      return std::nullopt;
    }
    const std::shared_ptr<const DirListing> list = disc.listing(cur.lba, cur.size);
    const auto hit = std::find_if(list->entries.begin(), list->entries.end(), [&](const IsoEntry& e) {
      return utf8::equal_ignoring_ascii_case(e.name, part);
    });
    if (hit == list->entries.end()) return std::nullopt;
    cur = *hit;
    walked += '/';
    walked += cur.name;
  }
  return cur;
}

std::vector<u8> read_entry(Disc& disc, const IsoEntry& e) {
  std::vector<u8> out;
  if (e.size == 0) return out;
  const u32 count = sectors_of(e.size);
  disc.reader->prefetch(e.lba, count);
  // Reserve no more than the disc can deliver: the size is a number from the disc, possibly damaged.
  const u64 available =
      u64{disc.reader->sector_count()} > e.lba ? u64{disc.reader->sector_count()} - e.lba : 0;
  out.reserve(std::min<u64>(e.size, available * SECTOR_SIZE));
  for (u32 k = 0; k < count; ++k) {
    // The read stops at the first unreadable sector, so the result comes out short.
    if (u64{e.lba} + k > 0xFFFFFFFF || !disc.read_cached(e.lba + k)) break;
    // The last sector takes only the rest: for a size of 5000, k = 2 takes 5000 - 4096 = 904
    // bytes.
    const u32 take = std::min<u32>(SECTOR_SIZE, e.size - k * SECTOR_SIZE);
    out.insert(out.end(), disc.sector.begin(), disc.sector.begin() + take);
  }
  return out;
}

}  // namespace

std::shared_ptr<const DirListing> Disc::listing(u32 lba, u32 size) {
  for (size_t k = 0; k < listings.size(); ++k) {
    if (listings[k]->lba != lba || listings[k]->size != size) continue;
    // Rotating brings the hit to the front and keeps the others in their order, so the back is
    // always the least recently used listing.
    std::rotate(listings.begin(), listings.begin() + static_cast<std::ptrdiff_t>(k),
                listings.begin() + static_cast<std::ptrdiff_t>(k) + 1);
    return listings.front();
  }
  auto list = std::make_shared<DirListing>(DirListing{lba, size, {}});
  // An oversized extent gets an empty listing that is never kept.
  if (size > MAX_DIR_BYTES) return list;
  const u32 count = sectors_of(size);
  bool whole = true;
  for (u32 i = 0; i < count; ++i) {
    // A damaged extent can run past sector 0xFFFFFFFF; the sector numbers do not wrap.
    if (u64{lba} + i > 0xFFFFFFFF || !read_cached(lba + i)) {
      whole = false;
      break;
    }
    u32 pos = 0;
    while (pos < SECTOR_SIZE) {
      const u32 len = sector[pos];
      // A zero length byte ends the records in this sector, because the rest is padding. A record
      // that would cross the sector end also stops the scan.
      if (len == 0 || pos + len > SECTOR_SIZE) break;
      if (auto e = iso9660::parse_record(std::span(sector).subspan(pos, len))) {
        // The self and parent entries have the one-byte identifiers 0x00 and 0x01.
        const bool self_or_parent = e->name.size() == 1 && (e->name[0] == '\0' || e->name[0] == '\1');
        if (!self_or_parent) list->entries.push_back(std::move(*e));
      }
      pos += len;
    }
  }
  // A listing cut short by a failed read is not kept: the next lookup tries the sector again.
  if (whole) {
    // The least recently used listing is dropped to make room.
    if (listings.size() == LISTINGS_KEPT) listings.pop_back();
    listings.insert(listings.begin(), list);
  }
  return list;
}

std::vector<IsoEntry> Disc::read_dir(u32 lba, u32 size) {
  return listing(lba, size)->entries;
}

std::optional<IsoEntry> Disc::lookup(std::string_view path) {
  return walk(*this, path, nullptr);
}

std::optional<std::vector<u8>> Disc::read_file(std::string_view path) {
  const std::optional<IsoEntry> e = lookup(path);
  if (!e || e->is_dir) return std::nullopt;
  return read_entry(*this, *e);
}

std::optional<std::vector<u8>> Disc::read_file_at_most(std::string_view path, u32 max_bytes,
                                                       std::string_view reason) {
  std::optional<std::pair<IsoEntry, std::string>> too_large;
  const std::optional<IsoEntry> e = walk(*this, path, &too_large);
  // The oversized directory is reported even though walk found no entry.
  if (too_large) {
    throw Error(host_path,
                Error("directory " + too_large->second + " is " + std::to_string(too_large->first.size) +
                      " bytes; a directory over " + std::to_string(MAX_DIR_BYTES >> 20) + " MiB is damage"));
  }
  if (!e || e->is_dir) return std::nullopt;
  // The size is checked before any sector is read or any memory is reserved.
  if (e->size > max_bytes) {
    throw Error(host_path, Error(std::string(path) + " is " + std::to_string(e->size) + " bytes; " +
                                 std::string(reason)));
  }
  return read_entry(*this, *e);
}

}  // namespace tovrane
