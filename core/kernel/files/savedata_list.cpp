// The query modes of the savedata engine: sizes, the game's saves, one save's files, and the room a
// list of files would take.

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "core/kernel/errors.h"
#include "core/kernel/files/io.h"
#include "core/kernel/files/savedata.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane::savedata {

namespace fs = std::filesystem;
using namespace param;

namespace {

constexpr u32 TEXT_CAPACITY = 8;
// Sizes in bytes of the guest's save-list, file-list and size-query entries; QUERY_MAX caps each
// query list at 64 entries.
constexpr u32 SAVE_ENTRY = 72, FILE_ENTRY = 80, QUERY_ENTRY = 24, QUERY_MAX = 64;

// From 100000 KB the text switches to whole megabytes: 102400 KB reads "100 MB", while 99999 KB
// stays "99999 KB".
std::string size_text(u64 kb) {
  return kb >= 100000 ? std::to_string(kb / 1024) + " MB" : std::to_string(kb) + " KB";
}

// Megabytes from 102,400,000 bytes up. Below that it shows kilobytes in whole 32 KB clusters:
// 52,428,800 bytes is 1600 clusters and reads "51200 KB".
std::string free_text(u64 bytes) {
  return bytes >= 102'400'000 ? std::to_string(bytes / 1'048'576) + " MB"
                              : std::to_string(bytes / CLUSTER * 32) + " KB";
}

/// Writes cluster size, free clusters, free KB and the free-space text from `addr`.
void write_free(Memory& mem, u32 addr, u64 free) {
  mem.write_u32(addr, CLUSTER);
  mem.write_u32(addr + 4, static_cast<u32>(free / CLUSTER));
  // Free KB counts whole clusters only, matching the text written after it.
  mem.write_u32(addr + 8, static_cast<u32>(free / CLUSTER * 32));
  mem.write_cstr(addr + 12, free_text(free), TEXT_CAPACITY);
}

/// (name, size) of a folder's direct entries; a folder counts 0; unreadable entries are passed over.
std::vector<std::pair<std::string, u64>> entries(const fs::path& dir) {
  std::vector<std::pair<std::string, u64>> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  // Stops at the first iteration error. An entry whose type or size cannot be read is skipped, but
  // the scan goes on.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    const bool folder = it->is_directory(e2);
    if (e2) continue;
    u64 size = 0;
    if (!folder) {
      size = it->file_size(e2);
      if (e2) continue;
    }
    out.emplace_back(it->path().filename().string(), size);
  }
  return out;
}

bool is_dir(const std::optional<fs::path>& p) {
  std::error_code ec;
  return p && fs::is_directory(*p, ec);
}

bool is_system_file(std::string_view n) {
  return n == "PARAM.SFO" || n == "ICON0.PNG" || n == "ICON1.PMF" || n == "PIC1.PNG" || n == "SND0.AT3";
}

}  // namespace

u64 free_space(const std::optional<fs::path>& ms_root) {
  if (!ms_root) return FREE_SPACE_CAP;
  std::error_code ec;
  const fs::space_info info = fs::space(*ms_root, ec);
  if (ec || info.available >= FREE_SPACE_CAP) return FREE_SPACE_CAP;
  return info.available;
}

void write_size_info(Memory& mem, u32 addr, u64 clusters) {
  // Each cluster is 32 KB, so 5 clusters give 160 KB and the text "160 KB".
  const u64 kb = clusters * 32;
  const std::string text = size_text(kb);
  // Layout: clusters at 0, KB at 4, text at 8, then KB and text again at 16 and 20, 28 bytes in
  // all.
  mem.write_u32(addr, static_cast<u32>(clusters));
  mem.write_u32(addr + 4, static_cast<u32>(kb));
  mem.write_cstr(addr + 8, text, TEXT_CAPACITY);
  mem.write_u32(addr + 16, static_cast<u32>(kb));
  mem.write_cstr(addr + 20, text, TEXT_CAPACITY);
}

u64 clusters_of(std::span<const u64> sizes) {
  u64 n = 0;
  // Each size rounds up alone: 100, 32768 and 32769 bytes give 1 + 1 + 2 = 4 clusters; a size of 0
  // adds none.
  for (u64 s : sizes) n += (s + CLUSTER - 1) / CLUSTER;
  return n;
}

u32 sizes(Memory& mem, Kernel& k, u32 block, std::string_view game, std::string_view save) {
  if (const u32 a = mem.read_u32(block + FREE_SPACE)) write_free(mem, a, free_space(k.fm.ms_root));
  u32 result = 0;
  if (const u32 a = mem.read_u32(block + SAVE_SIZE)) {
    // The size record names its own save, game at 0 and save at 16, with the result at 36; an
    // empty game name falls back to the block's names.
    std::string g = mem.read_cstr(a, GAME_NAME_MAX), s = mem.read_cstr(a + 16, SAVE_NAME_MAX);
    if (g.empty()) {
      g = game;
      s = save;
    }
    const std::optional<fs::path> dir = dir_path(k, g, s);
    // A missing save still gets a zeroed size record alongside the error.
    if (!is_dir(dir)) {
      write_size_info(mem, a + 36, 0);
      result = ERR_SAVEDATA_SIZES_NO_SAVE;
    } else {
      std::vector<u64> list;
      // Subfolders count 0, so only files directly in the save folder add clusters.
      for (const auto& e : entries(*dir)) list.push_back(e.second);
      write_size_info(mem, a + 36, clusters_of(list));
    }
  }
  if (const u32 a = mem.read_u32(block + NEW_SAVE_SIZE)) {
    // A new save is charged its data size, the fixed PARAM.SFO amount and each system file whose
    // buffer is set. A 100000-byte data file (4 clusters) plus the charge (1) gives 5 clusters.
    std::vector<u64> list = {mem.read_u32(block + DATA_SIZE), PARAM_SFO_CHARGE};
    for (const SystemFile& f : SYSTEM_FILES)
      if (mem.read_u32(block + f.offset) != 0) list.push_back(mem.read_u32(block + f.offset + 8));
    write_size_info(mem, a, clusters_of(list));
  }
  return result;
}

u32 list(Memory& mem, Kernel& k, u32 block, std::string_view game, std::string_view) {
  const u32 info = mem.read_u32(block + SAVE_LIST);
  if (info == 0) return ERR_SAVEDATA_NO_LIST;
  std::vector<std::string> names;
  const HostPath root = io::stick_host_path(k.fm, "PSP/SAVEDATA");
  if (!root.error) {
    std::error_code ec;
    fs::directory_iterator it(root.path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code e2;
      if (!fs::is_directory(it->path(), e2)) continue;
      std::string n = it->path().filename().string();
      // Folder names that are not valid UTF-8 are skipped, and case is ignored only for ASCII
      // letters.
      if (!utf8::is_valid(n) || n.size() < game.size()) continue;
      if (!utf8::equal_ignoring_ascii_case(std::string_view(n).substr(0, game.size()), game)) continue;
      // The game name must end on a character boundary of the folder name.
      if (n.size() > game.size() && (static_cast<u8>(n[game.size()]) & 0xC0) == 0x80) continue;
      names.push_back(std::move(n));
    }
  }
  // Byte-order sorting makes repeated calls list the saves in the same order.
  std::sort(names.begin(), names.end());
  // No more entries are written than the guest's maximum at info+0; the number actually written
  // goes to info+4.
  const u32 n = static_cast<u32>(std::min<u64>(mem.read_u32(info), names.size()));
  const u32 array = mem.read_u32(info + 8);
  for (u32 i = 0; i < n; ++i) {
    const u32 e = array + SAVE_ENTRY * i;
    mem.fill(e, 0, SAVE_ENTRY);
    mem.write_u32(e, 0x11FF);
    // Each entry is zeroed, given the word 0x11FF, and gets at offset 52 the folder name minus the
    // game prefix.
    mem.write_cstr(e + 52, std::string_view(names[i]).substr(game.size()), SAVE_NAME_MAX);
  }
  mem.write_u32(info + 4, n);
  return 0;
}

u32 files(Memory& mem, Kernel& k, u32 block, std::string_view game, std::string_view save) {
  const u32 info = mem.read_u32(block + FILE_LIST);
  const std::optional<fs::path> dir = dir_path(k, game, save);
  // A missing save fails before the list pointer is checked, so even a zero pointer gets the
  // error.
  if (!is_dir(dir)) return ERR_SAVEDATA_DATA_NO_SAVE;
  if (info == 0) return 0;
  std::vector<std::pair<std::string, u64>> all = entries(*dir);
  std::erase_if(all, [](const auto& e) { return !utf8::is_valid(e.first); });
  std::sort(all.begin(), all.end());
  std::vector<std::pair<std::string, u64>> data, system;
  // The five names in is_system_file go to the second list; every other entry counts as data.
  for (auto& e : all) (is_system_file(e.first) ? system : data).push_back(std::move(e));
  mem.write_u32(info + 12, 0);
  auto put = [&](const std::vector<std::pair<std::string, u64>>& list, u32 max_at, u32 count_at,
                 u32 array_at) {
    // max_at, count_at and array_at are offsets in the info block: 4, 16 and 28 for data files, 8,
    // 20 and 32 for system files.
    const u32 n = static_cast<u32>(std::min<u64>(mem.read_u32(info + max_at), list.size()));
    const u32 array = mem.read_u32(info + array_at);
    for (u32 i = 0; i < n; ++i) {
      const u32 e = array + FILE_ENTRY * i;
      mem.fill(e, 0, FILE_ENTRY);
      mem.write_u32(e, 0x21FF);
      mem.write_u32(e + 8, static_cast<u32>(list[i].second));
      // The 64-bit size is split, low word at 8 and high word at 12; the name goes at 64, up to 16
      // bytes.
      mem.write_u32(e + 12, static_cast<u32>(list[i].second >> 32));
      mem.write_cstr(e + 64, list[i].first, 16);
    }
    mem.write_u32(info + count_at, n);
  };
  put(data, 4, 16, 28);
  put(system, 8, 20, 32);
  return 0;
}

u32 get_size(Memory& mem, Kernel& k, u32 block, std::string_view, std::string_view) {
  const u32 q = mem.read_u32(block + SIZE_QUERY);
  if (q == 0) return 0;
  std::vector<u64> list = {PARAM_SFO_CHARGE};
  // Two lists, counts at q+0 and q+4 and arrays at q+8 and q+12. Each 24-byte entry starts with a
  // 64-bit size stored low word first.
  for (u32 l = 0; l < 2; ++l) {
    const u32 count = std::min(mem.read_u32(q + 4 * l), QUERY_MAX);
    const u32 array = mem.read_u32(q + 8 + 4 * l);
    for (u32 i = 0; i < count; ++i) {
      const u32 e = array + QUERY_ENTRY * i;
      list.push_back(mem.read_u32(e) | static_cast<u64>(mem.read_u32(e + 4)) << 32);
    }
  }
  // The PARAM.SFO charge is always included, so an empty query still reports 1 cluster, 32 KB.
  const u64 kb = 32 * clusters_of(list);
  // The free-space fields fill q+16 to q+36, followed by the total as KB and text, twice.
  write_free(mem, q + 16, free_space(k.fm.ms_root));
  const std::string text = size_text(kb);
  mem.write_u32(q + 36, static_cast<u32>(kb));
  mem.write_cstr(q + 40, text, TEXT_CAPACITY);
  mem.write_u32(q + 48, static_cast<u32>(kb));
  mem.write_cstr(q + 52, text, TEXT_CAPACITY);
  return 0;
}

}  // namespace tovrane::savedata
