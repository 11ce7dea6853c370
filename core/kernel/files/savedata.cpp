/*
 * Serves the guest's savedata requests against folders on the host memory stick. run reads the
 * mode and names from the guest parameter block, may replace the save name from the block's name
 * list, and dispatches to load, save, delete or the query handlers. Every path is built by
 * dir_path or file_path, which accept only plain single names. Writes go through stage and commit:
 * each file goes to a .tmp sibling and is renamed over the real one once all of a request's files
 * were written. Loads copy file bytes into guest buffers up to their capacities and report full
 * sizes back in the block.
 */
#include "core/kernel/files/savedata.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "base/fmt.h"
#include "core/kernel/errors.h"
#include "core/kernel/files/io.h"
#include "core/kernel/files/psf.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane::savedata {

namespace fs = std::filesystem;
using namespace param;

namespace {

// Rejects empty names, "." and "..", and any slash or backslash, so a guest name cannot leave the
// save folder or reach into a subfolder.
bool plain_name(std::string_view n) {
  return !n.empty() && n != "." && n != ".." && n.find_first_of("/\\") == std::string_view::npos;
}

bool is_dir(const std::optional<fs::path>& p) {
  std::error_code ec;
  return p && fs::is_directory(*p, ec);
}

/// A file written under a temporary name, waiting to replace the real one.
struct Staged {
  fs::path path, tmp;
};

fs::path temp_of(const fs::path& p) {
  return fs::path(p).concat(".tmp");
}

/// Writes the temporary beside `path`; never through a link, so nothing lands outside the stick folder.
std::optional<Staged> stage(const fs::path& path, std::span<const u8> bytes) {
  Staged s{path, temp_of(path)};
  // O_NOFOLLOW makes the open fail when the temporary name is a symbolic link; O_TRUNC clears a
  // temporary left from an earlier run.
  const int fd = ::open(s.tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  // Loops because write may store fewer bytes than asked. An interrupted call is retried, and a
  // zero return counts as failure so the loop cannot spin.
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // A failing close also fails the stage, since some write errors are reported only at close.
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) {
    std::error_code ec;
    fs::remove(s.tmp, ec);
    return std::nullopt;
  }
  return s;
}

void discard(const std::vector<Staged>& staged) {
  std::error_code ec;
  for (const Staged& s : staged) fs::remove(s.tmp, ec);
}

/// Renames every staged file over its real one; false (temporaries removed) on the first failure.
bool commit(const std::vector<Staged>& staged) {
  for (size_t i = 0; i < staged.size(); ++i) {
    std::error_code ec;
    fs::rename(staged[i].tmp, staged[i].path, ec);
    if (ec) {
      // Entries before i were already renamed and stay in place; only the temporaries from the
      // failed one onward are removed.
      discard(std::vector<Staged>(staged.begin() + static_cast<std::ptrdiff_t>(i), staged.end()));
      return false;
    }
  }
  return true;
}

std::string read_str(Memory& mem, u32 a, u32 max) {
  return mem.read_cstr(a, max);
}

/// The data bytes of the block: data size long from the buffer, cut at the end of its region.
std::vector<u8> data_bytes(Memory& mem, u32 block) {
  return mem.read_bytes(mem.read_u32(block + DATA_BUF), mem.read_u32(block + DATA_SIZE));
}

std::vector<u8> param_sfo(Memory& mem, u32 block, std::string_view game, std::string_view save) {
  Psf p;
  // SAVEDATA_DIRECTORY is the same game-plus-save join that names the host folder.
  // SAVEDATA_FILE_LIST holds only the one data file name. PARENTAL_LEVEL becomes an integer built
  // from one byte.
  p.entries = {
      {"CATEGORY", std::string("MS")},
      {"PARENTAL_LEVEL", static_cast<u32>(mem.read_u8(block + PARENTAL_LEVEL))},
      {"SAVEDATA_DETAIL", read_str(mem, block + DETAIL, 1024)},
      {"SAVEDATA_DIRECTORY", std::string(game) + std::string(save)},
      {"SAVEDATA_FILE_LIST", read_str(mem, block + FILE_NAME, FILE_NAME_MAX)},
      {"SAVEDATA_TITLE", read_str(mem, block + SAVE_TITLE, 128)},
      {"TITLE", read_str(mem, block + TITLE, 128)},
  };
  return psf::build(p);
}

u32 save(Memory& mem, Kernel& k, u32 block, std::string_view game, std::string_view save_name) {
  const std::optional<fs::path> dir = dir_path(k, game, save_name);
  if (!dir) return ERR_SAVEDATA_SAVE_NO_STICK;
  if (!is_dir(dir)) {
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec || !is_dir(dir)) return ERR_SAVEDATA_SAVE_FAILED;
  }
  // Every file goes to a temporary first; the old save is replaced only when all of them were written.
  std::vector<Staged> staged;
  // Resolves and stages one file, keeping it for commit or discard. Returns false when the name is
  // not plain or the write fails.
  auto add = [&](std::string_view name, std::span<const u8> bytes) {
    const std::optional<fs::path> p = file_path(k, game, save_name, name);
    std::optional<Staged> s = p ? stage(*p, bytes) : std::nullopt;
    if (!s) return false;
    staged.push_back(std::move(*s));
    return true;
  };
  const std::string file = read_str(mem, block + FILE_NAME, FILE_NAME_MAX);
  // An empty file name skips the data file, and the save then holds only PARAM.SFO and any system
  // files.
  bool ok = file.empty() || add(file, data_bytes(mem, block));
  ok = ok && add("PARAM.SFO", param_sfo(mem, block, game, save_name));
  for (const SystemFile& f : SYSTEM_FILES) {
    if (!ok) break;
    // Each system file record holds the guest buffer address at its offset and the size 8 bytes
    // further on; a zero address or zero size leaves the file out.
    const u32 buf = mem.read_u32(block + f.offset), size = mem.read_u32(block + f.offset + 8);
    if (buf != 0 && size != 0) ok = add(f.name, mem.read_bytes(buf, size));
  }
  if (!ok) {
    discard(staged);
    return ERR_SAVEDATA_SAVE_FAILED;
  }
  // Renaming starts only after every file was staged, so a failure while writing leaves the old
  // save as it was.
  return commit(staged) ? 0 : ERR_SAVEDATA_SAVE_FAILED;
}

u32 write_data(Memory& mem, Kernel& k, u32 block, std::string_view game, std::string_view save_name) {
  if (!is_dir(dir_path(k, game, save_name))) return ERR_SAVEDATA_DATA_NO_SAVE;
  const std::string file = read_str(mem, block + FILE_NAME, FILE_NAME_MAX);
  // An empty file name means there is nothing to write, which is reported as success.
  if (file.empty()) return 0;
  return write_file(k, game, save_name, file, data_bytes(mem, block)) ? 0 : ERR_SAVEDATA_DATA_WRITE;
}

u32 remove_save(Kernel& k, std::string_view game, std::string_view save_name) {
  const std::optional<fs::path> dir = dir_path(k, game, save_name);
  if (!is_dir(dir)) return ERR_SAVEDATA_DELETE_NOT_FOUND;
  std::error_code ec;
  fs::remove_all(*dir, ec);
  return ec ? ERR_SAVEDATA_DELETE_FAILED : 0;
}

/// The save name chosen from the block's list in modes 4, 5 and 6, if any.
std::optional<std::string> choose(Memory& mem, Kernel& k, u32 block, u32 mode, std::string_view game) {
  // The list is an array of 20-byte name slots, read until the first empty slot or 100 names.
  const u32 list = mem.read_u32(block + NAME_LIST);
  std::vector<std::string> names;
  if (list != 0) {
    for (u32 i = 0; i < 100; ++i) {
      std::string n = read_str(mem, list + SAVE_NAME_MAX * i, SAVE_NAME_MAX);
      if (n.empty()) break;
      names.push_back(std::move(n));
    }
  }
  if (names.empty()) return std::nullopt;
  if (mode == 5) {
    const u32 focus = mem.read_u32(block + FOCUS);
    // Mode 5 takes the first listed name unless the focus word is 7 or 8. In that case it takes
    // the first name with no folder yet, falling back to the first name when all exist.
    if (focus != 7 && focus != 8) return names.front();
    for (const std::string& n : names)
      if (!is_dir(dir_path(k, game, n))) return n;
    return names.front();
  }
  // Modes 4 and 6 take the first listed name whose folder exists. Finding none leaves the block's
  // own save name in use.
  for (const std::string& n : names)
    if (is_dir(dir_path(k, game, n))) return n;
  return std::nullopt;
}

u32 no_stick_code(u32 mode) {
  // The groups match the dispatch in run, so each mode reports a missing stick with an error of
  // its own kind; other modes get the query code.
  switch (mode) {
    case 0:
    case 2:
    case 4:
      return ERR_SAVEDATA_LOAD_NO_STICK;
    case 1:
    case 3:
    case 5:
      return ERR_SAVEDATA_SAVE_NO_STICK;
    case 6:
    case 7:
    case 9:
    case 10:
      return ERR_SAVEDATA_DELETE_NO_STICK;
    case 8:
      return ERR_SAVEDATA_SIZES_NO_STICK;
    default:
      return ERR_SAVEDATA_QUERY_NO_STICK;
  }
}

}  // namespace

std::optional<fs::path> dir_path(const Kernel& k, std::string_view game, std::string_view save) {
  // The folder name is game and save joined with nothing between, e.g. "GAME" + "SAVE0" gives
  // "GAMESAVE0"; the joined name must be plain.
  const std::string folder = std::string(game) + std::string(save);
  if (!plain_name(folder)) return std::nullopt;
  const HostPath p = io::stick_host_path(k.fm, "PSP/SAVEDATA/" + folder);
  if (p.error) return std::nullopt;
  return p.path;
}

std::optional<fs::path> file_path(const Kernel& k, std::string_view game, std::string_view save,
                                  std::string_view file) {
  const std::string folder = std::string(game) + std::string(save);
  // The file name is checked on its own, so "a/b" is refused even when the folder name passes.
  if (!plain_name(folder) || !plain_name(file)) return std::nullopt;
  const HostPath p = io::stick_host_path(k.fm, "PSP/SAVEDATA/" + folder + "/" + std::string(file));
  if (p.error) return std::nullopt;
  return p.path;
}

bool write_file(const Kernel& k, std::string_view game, std::string_view save, std::string_view file,
                std::span<const u8> bytes) {
  const std::optional<fs::path> p = file_path(k, game, save, file);
  if (!p) return false;
  std::optional<Staged> s = stage(*p, bytes);
  return s && commit({*s});
}

std::optional<std::vector<u8>> read_file(const Kernel& k, std::string_view game, std::string_view save,
                                         std::string_view file) {
  const std::optional<fs::path> p = file_path(k, game, save, file);
  if (!p) return std::nullopt;
  std::error_code ec;
  // Anything that is not a regular file, a missing one included, counts as unreadable.
  if (!fs::is_regular_file(*p, ec)) return std::nullopt;
  std::ifstream in(*p, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads the whole file into memory; bad() tells a read error apart from reaching the end of the
  // file.
  std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

u32 load(Memory& mem, Kernel& k, u32 block, std::string_view game, std::string_view save, u32 not_found) {
  // A missing folder returns the caller's code, which differs between the load modes and data
  // modes 15 and 16.
  if (!is_dir(dir_path(k, game, save))) return not_found;
  const std::string file = read_str(mem, block + FILE_NAME, FILE_NAME_MAX);
  const u32 buf = mem.read_u32(block + DATA_BUF), capacity = mem.read_u32(block + DATA_CAPACITY);
  // With a zero buffer address or an empty file name, the data file is skipped and the block's
  // data size is left as it was.
  if (buf != 0 && !file.empty()) {
    const std::optional<std::vector<u8>> bytes = read_file(k, game, save, file);
    // A missing data file is reported as not found in the load modes and as unreadable in the data
    // modes.
    if (!bytes)
      return not_found == ERR_SAVEDATA_LOAD_NOT_FOUND ? ERR_SAVEDATA_LOAD_NOT_FOUND
                                                      : ERR_SAVEDATA_DATA_UNREADABLE;
    // Copies at most the capacity but reports the whole size: a 10000-byte file with capacity 4096
    // fills 4096 bytes and sets the data size to 10000.
    const size_t n = std::min<size_t>(capacity, bytes->size());
    mem.write_bytes(buf, std::span<const u8>(bytes->data(), n));
    mem.write_u32(block + DATA_SIZE, static_cast<u32>(bytes->size()));
  }
  // PARAM.SFO is optional; when it is missing or malformed, the title fields keep what the guest
  // put there.
  if (const auto sfo = read_file(k, game, save, "PARAM.SFO")) {
    if (const std::optional<Psf> p = psf::parse(*sfo)) {
      // Uses only the first entry with the key; if that entry is not text, nothing is written,
      // even when a later duplicate is.
      auto text = [&](std::string_view key, u32 at, u32 cap) {
        for (const PsfEntry& e : p->entries) {
          if (e.key != key) continue;
          if (const auto* t = std::get_if<std::string>(&e.value)) mem.write_cstr(block + at, *t, cap);
          return;
        }
      };
      text("TITLE", TITLE, 128);
      text("SAVEDATA_TITLE", SAVE_TITLE, 128);
      text("SAVEDATA_DETAIL", DETAIL, 1024);
      // Only the low byte of the stored integer reaches the block.
      for (const PsfEntry& e : p->entries) {
        if (e.key != "PARENTAL_LEVEL") continue;
        if (const auto* n = std::get_if<u32>(&e.value))
          mem.write_u8(block + PARENTAL_LEVEL, static_cast<u8>(*n));
        break;
      }
    }
  }
  // A system file loads only when the guest gave it a buffer. Capacity sits 4 bytes after the
  // address and the full size is written 8 bytes after; missing files are skipped without error.
  for (const SystemFile& f : SYSTEM_FILES) {
    const u32 rec = block + f.offset;
    const u32 fbuf = mem.read_u32(rec);
    if (fbuf == 0) continue;
    const std::optional<std::vector<u8>> bytes = read_file(k, game, save, f.name);
    if (!bytes) continue;
    const size_t n = std::min<size_t>(mem.read_u32(rec + 4), bytes->size());
    mem.write_bytes(fbuf, std::span<const u8>(bytes->data(), n));
    mem.write_u32(rec + 8, static_cast<u32>(bytes->size()));
  }
  return 0;
}

u32 erase_data_file(Memory& mem, Kernel& k, u32 block, std::string_view game, std::string_view save) {
  if (!is_dir(dir_path(k, game, save))) return ERR_SAVEDATA_DATA_NO_SAVE;
  // An empty or non-plain file name gives no path and is reported as unreadable.
  const std::optional<fs::path> p = file_path(k, game, save, read_str(mem, block + FILE_NAME, FILE_NAME_MAX));
  if (!p) return ERR_SAVEDATA_DATA_UNREADABLE;
  std::error_code ec;
  // remove returns false for a file that is not there, which is reported like any other failure.
  return fs::remove(*p, ec) && !ec ? 0 : ERR_SAVEDATA_DATA_UNREADABLE;
}

u32 run(Memory& mem, Kernel& k, u32 block) {
  const u32 mode = mem.read_u32(block + MODE);
  if (!k.fm.ms_root) return no_stick_code(mode);
  const std::string game = read_str(mem, block + GAME_NAME, GAME_NAME_MAX);
  std::string save_name = read_str(mem, block + SAVE_NAME, SAVE_NAME_MAX);
  // The chosen name is written back so the guest sees which save was used; with no choice, the
  // block's name stays.
  if (mode == 4 || mode == 5 || mode == 6) {
    if (std::optional<std::string> chosen = choose(mem, k, block, mode, game)) {
      save_name = std::move(*chosen);
      mem.write_cstr(block + SAVE_NAME, save_name, SAVE_NAME_MAX);
    }
  }
  u32 result = 0;
  // Modes 13 and 14 save like 1, 3 and 5; modes outside every case do nothing and return 0.
  switch (mode) {
    case 0:
    case 2:
    case 4:
      result = load(mem, k, block, game, save_name, ERR_SAVEDATA_LOAD_NOT_FOUND);
      break;
    case 1:
    case 3:
    case 5:
    case 13:
    case 14:
      result = save(mem, k, block, game, save_name);
      break;
    case 6:
    case 7:
    case 9:
    case 10:
      result = remove_save(k, game, save_name);
      break;
    case 8:
      result = sizes(mem, k, block, game, save_name);
      break;
    case 11:
      result = list(mem, k, block, game, save_name);
      break;
    case 12:
      result = files(mem, k, block, game, save_name);
      break;
    case 15:
    case 16:
      result = load(mem, k, block, game, save_name, ERR_SAVEDATA_DATA_NO_SAVE);
      break;
    case 17:
    case 18:
      result = write_data(mem, k, block, game, save_name);
      break;
    case 19:
    case 20:
    case 21:
      result = erase_data_file(mem, k, block, game, save_name);
      break;
    case 22:
      result = get_size(mem, k, block, game, save_name);
      break;
    default:
      break;
  }
  if (k.trace)
    k.trace->push_back("  savedata mode " + std::to_string(mode) + " " + game + save_name + ": " +
                       fmt::hex(result));
  return result;
}

}  // namespace tovrane::savedata
