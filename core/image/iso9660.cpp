#include "image/iso9660.h"

#include <algorithm>
#include <cstring>

#include "utf8.h"

namespace tovrane {
namespace iso9660 {

std::optional<IsoEntry> parse_record(std::span<const u8> record) {
  if (record.size() < ROOT_RECORD_SIZE) return std::nullopt;
  const u32 len = record[32];
  if (record.size() < RECORD_HEAD + len) return std::nullopt;
  const auto id = record.subspan(RECORD_HEAD, len);
  const auto semicolon = std::find(id.begin(), id.end(), u8{';'});
  IsoEntry e;
  e.name = utf8::from_lossy(std::span(id.begin(), semicolon));
  std::memcpy(&e.lba, &record[2], 4);
  std::memcpy(&e.size, &record[10], 4);
  e.is_dir = (record[25] & 0x02) != 0;
  return e;
}

}  // namespace iso9660

namespace {

u32 sectors_of(u32 size) { return size / SECTOR_SIZE + (size % SECTOR_SIZE != 0); }

}  // namespace

bool Disc::read_cached(u32 n) {
  if (cached == n) return true;
  if (reader->read_sector(n, sector)) {
    cached = n;
    return true;
  }
  cached = -1;
  return false;
}

std::vector<IsoEntry> Disc::read_dir(u32 lba, u32 size) {
  std::vector<IsoEntry> entries;
  const u32 count = sectors_of(size);
  for (u32 i = 0; i < count; ++i) {
    // A damaged extent can run past sector 0xFFFFFFFF; the sector numbers do not wrap.
    if (u64{lba} + i > 0xFFFFFFFF || !read_cached(lba + i)) break;
    const std::array<u8, SECTOR_SIZE> s = sector;
    u32 pos = 0;
    while (pos < SECTOR_SIZE) {
      const u32 len = s[pos];
      if (len == 0 || pos + len > SECTOR_SIZE) break;
      if (auto e = iso9660::parse_record(std::span(s).subspan(pos, len))) {
        const bool self_or_parent = e->name.size() == 1 && (e->name[0] == '\0' || e->name[0] == '\1');
        if (!self_or_parent) entries.push_back(std::move(*e));
      }
      pos += len;
    }
  }
  return entries;
}

std::optional<IsoEntry> Disc::lookup(std::string_view path) {
  IsoEntry cur = root;
  size_t i = 0;
  while (i < path.size()) {
    const size_t end = std::min(path.find_first_of("/\\", i), path.size());
    const std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty()) continue;
    if (!cur.is_dir) return std::nullopt;
    const std::vector<IsoEntry> list = read_dir(cur.lba, cur.size);
    const auto hit =
        std::find_if(list.begin(), list.end(), [&](const IsoEntry& e) { return utf8::equal_ignoring_ascii_case(e.name, part); });
    if (hit == list.end()) return std::nullopt;
    cur = *hit;
  }
  return cur;
}

std::optional<std::vector<u8>> Disc::read_file(std::string_view path) {
  const std::optional<IsoEntry> e = lookup(path);
  if (!e || e->is_dir) return std::nullopt;
  std::vector<u8> out;
  if (e->size == 0) return out;
  const u32 count = sectors_of(e->size);
  reader->prefetch(e->lba, count);
  // Reserve no more than the disc can deliver: the size is a number from the disc, possibly damaged.
  const u64 available = u64{reader->sector_count()} > e->lba ? u64{reader->sector_count()} - e->lba : 0;
  out.reserve(std::min<u64>(e->size, available * SECTOR_SIZE));
  for (u32 k = 0; k < count; ++k) {
    if (u64{e->lba} + k > 0xFFFFFFFF || !read_cached(e->lba + k)) break;
    const u32 take = std::min<u32>(SECTOR_SIZE, e->size - k * SECTOR_SIZE);
    out.insert(out.end(), sector.begin(), sector.begin() + take);
  }
  return out;
}

}  // namespace tovrane
