// Saves as host folders under the memory stick: saving, loading, listing, sizes and failures, driven
// through the savedata dialog calls.

#include "core/kernel/files/savedata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/tests/support/hle_fixture.h"
#include "core/tests/support/scratch_dir.h"

namespace tovrane::test {
namespace {

namespace fs = std::filesystem;

// Each buffer sits in its own 64 KiB region of guest memory, so one request's output cannot land
// in another buffer. The 1536-byte block covers every offset used below; the highest is the word
// at 1532.
constexpr u32 BLOCK = 0x09000000;
constexpr u32 BLOCK_SIZE = 1536;
constexpr u32 DATA = 0x09010000;
constexpr u32 LIST = 0x09020000;
constexpr u32 REC = 0x09030000;
constexpr u32 ICON = 0x09040000;

std::vector<u8> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes two hex digits per byte, and the i + 1 bound drops an odd trailing digit, so "0a1" gives
// {0x0a}.
std::vector<u8> from_hex(std::string_view h) {
  std::vector<u8> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<u8>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  // The names are sorted so that the comparisons do not depend on the order in which the host
  // lists a directory.
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class SavedataTest : public HleTest {
 protected:
  ScratchDir stick;
  // Declared after stick, so the path is built from a root that already exists; each test gets its
  // own empty memory stick.
  fs::path saves = stick.path() / "PSP" / "SAVEDATA";

  SavedataTest() { k.fm.ms_root = stick.path(); }

  /// A fresh block for `mode` under the game and save names.
  void block(u32 mode, std::string_view game, std::string_view save) {
    // The whole block is zeroed first, so no pointer, size or name from an earlier request in the
    // same test survives. The mode goes at 48, the game name at 60 and the save name at 76.
    mem.fill(BLOCK, 0, BLOCK_SIZE);
    mem.write_u32(BLOCK + 48, mode);
    put_str(BLOCK + 60, game);
    put_str(BLOCK + 76, save);
  }
  // The file name goes at 100, the buffer pointer at 116, the capacity at 120 and the byte count
  // at 124; loads below pass a capacity to limit how much is copied back.
  void data(std::string_view file, const std::vector<u8>& bytes, u32 capacity = 0) {
    put_str(BLOCK + 100, file);
    mem.write_bytes(DATA, bytes);
    mem.write_u32(BLOCK + 116, DATA);
    mem.write_u32(BLOCK + 120, capacity);
    mem.write_u32(BLOCK + 124, static_cast<u32>(bytes.size()));
  }
  /// Runs the request through the dialog as a game does; the result word.
  u32 request() {
    EXPECT_EQ(call("sceUtilitySavedataInitStart", {BLOCK}), 0u);
    EXPECT_EQ(call("sceUtilitySavedataGetStatus"), 1u);
    EXPECT_EQ(call("sceUtilitySavedataGetStatus"), 2u);
    EXPECT_EQ(call("sceUtilitySavedataGetStatus"), 3u);
    EXPECT_EQ(call("sceUtilitySavedataShutdownStart"), 0u);
    EXPECT_EQ(call("sceUtilitySavedataGetStatus"), 4u);
    EXPECT_EQ(call("sceUtilitySavedataGetStatus"), 0u);
    return mem.read_u32(BLOCK + 28);
  }
  u32 save(std::string_view game, std::string_view save_name, std::string_view file,
           const std::vector<u8>& bytes) {
    block(3, game, save_name);
    data(file, bytes);
    return request();
  }
  void make_save(std::string_view folder) { fs::create_directories(saves / folder); }
};

TEST_F(SavedataTest, SavesListsAndLoadsBack) {
  std::vector<u8> payload(100);
  // i * 7 + 1 wraps past 255 (i = 99 gives 694, stored as 182), so neighbouring bytes differ and a
  // shifted or cut copy shows.
  for (u32 i = 0; i < 100; ++i) payload[i] = static_cast<u8>(i * 7 + 1);
  block(3, "ULUS00001", "SLOT0");
  data("DATA.BIN", payload);
  // These three strings and the byte at 1408 go into PARAM.SFO. The load at the end of the test
  // reads them back at the same offsets from a zeroed block.
  put_str(BLOCK + 128, "My Game");
  put_str(BLOCK + 256, "Slot 0");
  put_str(BLOCK + 384, "Level 3");
  mem.write_u8(BLOCK + 1408, 5);
  // The ICON0 record is a pointer at 1412, a buffer size at 1416 and a byte count at 1420; the
  // load below reads the icon back through the same words.
  mem.write_bytes(ICON, std::vector<u8>{0x89, 'P', 'N', 'G'});
  mem.write_u32(BLOCK + 1412, ICON);
  mem.write_u32(BLOCK + 1420, 4);
  mem.write_u32(BLOCK + 1444, ICON);  // PIC1.PNG with size 0: not written
  k.trace.emplace();
  ASSERT_EQ(request(), 0u);
  EXPECT_NE(std::find(k.trace->begin(), k.trace->end(), "  savedata mode 3 ULUS00001SLOT0: 0x0"),
            k.trace->end());

  // The folder name is the game name followed directly by the save name.
  const fs::path dir = saves / "ULUS00001SLOT0";
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"DATA.BIN", "ICON0.PNG", "PARAM.SFO"}));
  EXPECT_EQ(bytes_of(dir / "DATA.BIN"), payload);
  EXPECT_EQ(bytes_of(dir / "ICON0.PNG"), (std::vector<u8>{0x89, 'P', 'N', 'G'}));
  // Header, 7 index entries, the 99-byte key table padded to 100 at 132, the values from 232.
  EXPECT_EQ(
      bytes_of(dir / "PARAM.SFO"),
      from_hex(
          "005053460101000084000000e80000000700000000000402030000000400000000000000090004040400000004000000"
          "0400000018000402080000000800000008000000280004020f00000010000000100000003b000402090000000c000000"
          "200000004e00040207000000080000002c0000005d00040208000000080000003400000043415445474f525900504152"
          "454e54414c5f4c4556454c0053415645444154415f44455441494c0053415645444154415f4449524543544f52590053"
          "415645444154415f46494c455f4c4953540053415645444154415f5449544c45005449544c4500004d53000005000000"
          "4c6576656c203300554c55533030303031534c4f54300000444154412e42494e00000000536c6f74203000004d792047"
          "616d6500"));

  // The list finds it by a game name in lower case and gives the part after the game name.
  ASSERT_EQ(save("ULUS00001", "SLOT1", "DATA.BIN", {1}), 0u);
  // A lower-case game name with an empty save name lists that game's folders. The list record is
  // reached through 1524: capacity at REC, count written back at REC + 4, entries at REC + 8.
  block(11, "ulus00001", "");
  mem.write_u32(BLOCK + 1524, REC);
  mem.write_u32(REC, 10);
  mem.write_u32(REC + 8, LIST);
  // The 0xEE fill shows what the list writes: two 72-byte entries, while the third, at LIST + 144,
  // is left as it was.
  mem.fill(LIST, 0xEE, 3 * 72);
  ASSERT_EQ(request(), 0u);
  EXPECT_EQ(mem.read_u32(REC + 4), 2u);
  EXPECT_EQ(mem.read_u32(LIST), 0x11FFu);
  EXPECT_EQ(mem.read_cstr(LIST + 52, 20), "SLOT0");
  EXPECT_EQ(mem.read_u32(LIST + 56 + 4), 0u);  // the rest of the entry zeroed
  EXPECT_EQ(mem.read_cstr(LIST + 72 + 52, 20), "SLOT1");
  EXPECT_EQ(mem.read_u8(LIST + 144), 0xEEu);

  // This load gets a 32-byte buffer with a capacity of 16 and a zeroed byte count. Only 16 of the
  // 100 bytes arrive, and the count returns the full size.
  block(2, "ULUS00001", "SLOT0");
  data("DATA.BIN", std::vector<u8>(32, 0xEE), 16);
  mem.write_u32(BLOCK + 124, 0);
  // The icon buffer has room for 2 bytes, so only 0x89 and 'P' arrive, while the count at 1420
  // reports all 4 bytes.
  mem.write_u32(BLOCK + 1412, ICON + 0x100);
  mem.write_u32(BLOCK + 1416, 2);
  ASSERT_EQ(request(), 0u);
  EXPECT_EQ(mem.read_bytes(DATA, 16), std::vector<u8>(payload.begin(), payload.begin() + 16));
  EXPECT_EQ(mem.read_u8(DATA + 16), 0xEEu);
  EXPECT_EQ(mem.read_u32(BLOCK + 124), 100u);
  EXPECT_EQ(mem.read_cstr(BLOCK + 128, 128), "My Game");
  EXPECT_EQ(mem.read_cstr(BLOCK + 256, 128), "Slot 0");
  EXPECT_EQ(mem.read_cstr(BLOCK + 384, 1024), "Level 3");
  EXPECT_EQ(mem.read_u8(BLOCK + 1408), 5u);
  EXPECT_EQ(mem.read_bytes(ICON + 0x100, 3), (std::vector<u8>{0x89, 'P', 0}));
  EXPECT_EQ(mem.read_u32(BLOCK + 1420), 4u);
}

TEST_F(SavedataTest, FailedSaveLeavesThePreviousSaveIntact) {
  ASSERT_EQ(save("GAME", "A", "DATA.BIN", {1, 2, 3}), 0u);
  const fs::path dir = saves / "GAMEA";
  const std::vector<u8> old_sfo = bytes_of(dir / "PARAM.SFO");
  // The temporary the data file would be written to is a link to a full device: it is never written
  // through, the save fails and the link is gone afterwards.
  fs::create_symlink("/dev/full", dir / "DATA.BIN.tmp");
  block(3, "GAME", "A");
  data("DATA.BIN", std::vector<u8>(5000, 9));
  put_str(BLOCK + 128, "Changed");
  EXPECT_EQ(request(), 0x80110385u);
  EXPECT_EQ(bytes_of(dir / "DATA.BIN"), (std::vector<u8>{1, 2, 3}));
  EXPECT_EQ(bytes_of(dir / "PARAM.SFO"), old_sfo);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"DATA.BIN", "PARAM.SFO"}));

  // Nor through a link that leaves the stick folder: the file outside keeps its bytes.
  ScratchDir outside;
  std::ofstream(outside.path() / "victim") << "keep";
  fs::create_symlink(outside.path() / "victim", dir / "DATA.BIN.tmp");
  // request() does not rebuild the block, so this retries the same 5000-byte save with the
  // temporary now pointing outside the stick.
  EXPECT_EQ(request(), 0x80110385u);
  EXPECT_EQ(bytes_of(outside.path() / "victim"), (std::vector<u8>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(bytes_of(dir / "DATA.BIN"), (std::vector<u8>{1, 2, 3}));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"DATA.BIN", "PARAM.SFO"}));

  // A later save succeeds and replaces both files, keeping files of other names.
  std::ofstream(dir / "OTHER.BIN") << "x";
  // Files are replaced one by one rather than the folder being cleared, so OTHER.BIN survives.
  ASSERT_EQ(save("GAME", "A", "DATA.BIN", {4, 5}), 0u);
  EXPECT_EQ(bytes_of(dir / "DATA.BIN"), (std::vector<u8>{4, 5}));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"DATA.BIN", "OTHER.BIN", "PARAM.SFO"}));
}

TEST_F(SavedataTest, ResultCodes) {
  // GAMEHAS is empty, and GAMEFULL holds only DATA.BIN with "data"; neither has a PARAM.SFO, and
  // no folder exists for MISSING.
  make_save("GAMEHAS");
  make_save("GAMEFULL");
  std::ofstream(saves / "GAMEFULL" / "DATA.BIN") << "data";
  struct Case {
    u32 mode;
    std::string save, file;
    u32 want;
  };
  // Each case pins one mode's result word for a missing folder, an empty one, or a name with a
  // path separator. Mode 3 refuses '/' and '\\' with the same word it gives an empty name below.
  const std::vector<Case> cases = {
      {2, "MISSING", "DATA.BIN", 0x80110307},
      {16, "MISSING", "DATA.BIN", 0x80110327},
      {16, "HAS", "DATA.BIN", 0x80110329},
      {2, "HAS", "DATA.BIN", 0x80110307},
      {18, "MISSING", "DATA.BIN", 0x80110327},
      {18, "HAS", "", 0},
      {20, "MISSING", "DATA.BIN", 0x80110327},
      {20, "HAS", "DATA.BIN", 0x80110329},
      {20, "HAS", "", 0x80110329},
      {12, "MISSING", "", 0x80110327},
      {10, "MISSING", "", 0x80110347},
      {10, "A/B", "", 0x80110347},
      {3, "A/B", "DATA.BIN", 0x80110381},
      {3, "\\", "DATA.BIN", 0x80110381},
      {11, "", "", 0x80110308},
      {30, "HAS", "", 0},
      {8, "", "", 0},
  };
  for (const Case& c : cases) {
    // block() has cleared 120 and 124, so every case has a data pointer but no capacity or byte
    // count.
    block(c.mode, "GAME", c.save);
    put_str(BLOCK + 100, c.file);
    mem.write_u32(BLOCK + 116, DATA);
    EXPECT_EQ(request(), c.want) << c.mode << " " << c.save << " " << c.file;
  }
  block(10, "", "");
  EXPECT_EQ(request(), 0x80110347u);
  block(3, "", "");
  EXPECT_EQ(request(), 0x80110381u);
  EXPECT_FALSE(fs::exists(saves / "GAMEMISSING"));
  EXPECT_FALSE(fs::exists(saves / "GAMEHAS" / "DATA.BIN"));

  // Mode 2 without a data buffer on a folder without PARAM.SFO changes nothing.
  block(2, "GAME", "HAS");
  put_str(BLOCK + 100, "DATA.BIN");
  EXPECT_EQ(request(), 0u);
  EXPECT_EQ(mem.read_u32(BLOCK + 124), 0u);

  // Read data, write data and erase on an existing save.
  block(16, "GAME", "FULL");
  data("DATA.BIN", std::vector<u8>(8, 0), 8);
  EXPECT_EQ(request(), 0u);
  EXPECT_EQ(mem.read_cstr(DATA, 8), "data");
  block(18, "GAME", "FULL");
  data("DATA.BIN", {'n', 'e', 'w'});
  EXPECT_EQ(request(), 0u);
  EXPECT_EQ(bytes_of(saves / "GAMEFULL" / "DATA.BIN"), (std::vector<u8>{'n', 'e', 'w'}));
  EXPECT_FALSE(fs::exists(saves / "GAMEFULL" / "PARAM.SFO"));
  block(20, "GAME", "FULL");
  put_str(BLOCK + 100, "DATA.BIN");
  // Mode 20 removes only the named file and leaves the folder, which mode 7 then removes without
  // needing a PARAM.SFO.
  EXPECT_EQ(request(), 0u);
  EXPECT_TRUE(fs::is_empty(saves / "GAMEFULL"));
  block(7, "GAME", "FULL");
  EXPECT_EQ(request(), 0u);
  EXPECT_FALSE(fs::exists(saves / "GAMEFULL"));
}

TEST_F(SavedataTest, NoMemoryStickRefusesEveryMode) {
  k.fm.ms_root.reset();
  k.trace.emplace();
  // Modes 0 to 11, 22 and 30 each refuse with one of five words, shared by groups of modes.
  const std::pair<u32, u32> cases[] = {{0, 0x80110301},  {2, 0x80110301},  {4, 0x80110301}, {1, 0x80110381},
                                       {3, 0x80110381},  {5, 0x80110381},  {6, 0x80110341}, {7, 0x80110341},
                                       {9, 0x80110341},  {10, 0x80110341}, {8, 0x801103C1}, {11, 0x80110321},
                                       {22, 0x80110321}, {30, 0x80110321}};
  for (const auto& [mode, want] : cases) {
    block(mode, "GAME", "A");
    EXPECT_EQ(request(), want) << mode;
  }
  // No refused request writes the savedata trace line that a working request logs.
  EXPECT_TRUE(std::none_of(k.trace->begin(), k.trace->end(),
                           [](const std::string& l) { return l.starts_with("  savedata"); }));
  EXPECT_EQ(savedata::free_space(std::nullopt), 1ull << 30);
}

TEST_F(SavedataTest, ListChoiceOfTheSaveName) {
  auto names = [&](std::initializer_list<std::string_view> list) {
    mem.fill(LIST, 0, 20 * 4);
    u32 i = 0;
    for (std::string_view n : list) put_str(LIST + 20 * i++, n);
    mem.write_u32(BLOCK + 96, LIST);
  };
  make_save("GAMEA");
  block(5, "GAME", "X");
  names({"A", "B", "C"});
  // The word at 1480 steers mode 5. With 7 and only GAMEA present, it takes B, the first name
  // without a folder, writes it over X and saves to GAMEB.
  mem.write_u32(BLOCK + 1480, 7);
  EXPECT_EQ(request(), 0u);
  EXPECT_EQ(mem.read_cstr(BLOCK + 76, 20), "B");
  EXPECT_TRUE(fs::exists(saves / "GAMEB" / "PARAM.SFO"));

  make_save("GAMEC");
  block(5, "GAME", "X");
  names({"A", "B", "C"});
  // With 8, and GAMEA, GAMEB and GAMEC all present now, the choice is A.
  mem.write_u32(BLOCK + 1480, 8);
  EXPECT_EQ(request(), 0u);
  EXPECT_EQ(mem.read_cstr(BLOCK + 76, 20), "A");

  block(5, "GAME", "X");
  names({"C", "D"});
  mem.write_u32(BLOCK + 1480, 1);  // any other focus: the first name
  EXPECT_EQ(request(), 0u);
  EXPECT_EQ(mem.read_cstr(BLOCK + 76, 20), "C");

  // Load after list choice: the first existing; none existing keeps the name read.
  block(4, "GAME", "X");
  // "B/" would reach the existing GAMEB folder, yet C is chosen, so a name with a slash is passed
  // over.
  names({"Q", "B/", "C", "A"});
  EXPECT_EQ(request(), 0u);
  EXPECT_EQ(mem.read_cstr(BLOCK + 76, 20), "C");
  block(4, "GAME", "X");
  names({"P", "Q"});
  EXPECT_EQ(request(), 0x80110307u);
  EXPECT_EQ(mem.read_cstr(BLOCK + 76, 20), "X");

  // Delete after list choice, stopping at the first empty name.
  block(6, "GAME", "X");
  // The empty name ends the list, so A, whose folder exists, is never reached.
  names({"Q", "", "A"});
  EXPECT_EQ(request(), 0x80110347u);
  block(6, "GAME", "X");
  names({"Q", "C"});
  EXPECT_EQ(request(), 0u);
  EXPECT_FALSE(fs::exists(saves / "GAMEC"));
}

TEST_F(SavedataTest, ListKeepsTheFirstInByteOrder) {
  // With game GAME, the two smallest matches in byte order are GAMEa and GAMEb, since upper-case
  // bytes sort before lower-case, putting gamee last.
  for (const char* n : {"gamee", "GAMEb", "GAMEd", "GAMEa", "GAMEc", "OTHER1"}) make_save(n);
  std::ofstream(saves / "GAMEfile") << "not a folder";
  block(11, "GAME", "");
  mem.write_u32(BLOCK + 1524, REC);
  mem.write_u32(REC, 2);
  mem.write_u32(REC + 8, LIST);
  ASSERT_EQ(request(), 0u);
  EXPECT_EQ(mem.read_u32(REC + 4), 2u);
  EXPECT_EQ(mem.read_cstr(LIST + 52, 20), "a");
  EXPECT_EQ(mem.read_cstr(LIST + 72 + 52, 20), "b");

  // block() clears only BLOCK, so the list pointer at REC + 8 stays; only the capacity changes.
  mem.write_u32(REC, 100);
  block(11, "", "");
  mem.write_u32(BLOCK + 1524, REC);
  ASSERT_EQ(request(), 0u);
  // An empty game name matches every folder: GAMEa to GAMEd, OTHER1, then gamee, with the plain
  // file GAMEfile left out.
  EXPECT_EQ(mem.read_u32(REC + 4), 6u);
  EXPECT_EQ(mem.read_cstr(LIST + 52, 20), "GAMEa");
  EXPECT_EQ(mem.read_cstr(LIST + 5 * 72 + 52, 20), "gamee");
}

TEST_F(SavedataTest, FilesOfASaveSplitIntoDataAndSystemFiles) {
  make_save("GAMEA");
  const fs::path dir = saves / "GAMEA";
  // Only the exact names PARAM.SFO and ICON0.PNG count as system files; the lower-case param.sfo
  // lands among the data files.
  std::ofstream(dir / "PARAM.SFO") << "sfo";
  std::ofstream(dir / "ICON0.PNG") << "icon!";
  std::ofstream(dir / "param.sfo") << "xx";
  std::ofstream(dir / "A_VERY_LONG_FILE_NAME.BIN") << std::string(40000, 'z');
  block(12, "GAME", "A");
  // REC + 4 and REC + 8 hold the capacities of the data and system lists, REC + 16 and REC + 20
  // get their counts, and REC + 28 and REC + 32 point to their 80-byte entries.
  mem.write_u32(BLOCK + 1528, REC);
  mem.write_u32(REC + 4, 10);
  mem.write_u32(REC + 8, 10);
  mem.write_u32(REC + 12, 0xEEEEEEEE);
  mem.write_u32(REC + 28, LIST);
  mem.write_u32(REC + 32, ICON);
  ASSERT_EQ(request(), 0u);
  EXPECT_EQ(mem.read_u32(REC + 12), 0u);
  ASSERT_EQ(mem.read_u32(REC + 16), 2u);
  EXPECT_EQ(mem.read_u32(LIST), 0x21FFu);
  // The 16-byte name field keeps 15 characters plus a NUL; the size 40000 goes in the word at 8
  // with a zero word at 12.
  EXPECT_EQ(mem.read_cstr(LIST + 64, 16), "A_VERY_LONG_FIL");
  EXPECT_EQ(mem.read_u32(LIST + 8), 40000u);
  EXPECT_EQ(mem.read_u32(LIST + 12), 0u);
  EXPECT_EQ(mem.read_cstr(LIST + 80 + 64, 16), "param.sfo");
  ASSERT_EQ(mem.read_u32(REC + 20), 2u);
  EXPECT_EQ(mem.read_cstr(ICON + 64, 16), "ICON0.PNG");
  EXPECT_EQ(mem.read_u32(ICON + 8), 5u);
  EXPECT_EQ(mem.read_cstr(ICON + 80 + 64, 16), "PARAM.SFO");

  mem.write_u32(REC + 4, 1);
  mem.write_u32(REC + 8, 0);
  ASSERT_EQ(request(), 0u);
  EXPECT_EQ(mem.read_u32(REC + 16), 1u);
  EXPECT_EQ(mem.read_u32(REC + 20), 0u);
}

TEST_F(SavedataTest, ClusterCountsAndSizeTexts) {
  // Each file is rounded up to 32768-byte clusters on its own: 32769 bytes take 2, and {0, 65537}
  // gives 0 + 3.
  const std::pair<std::vector<u64>, u64> counts[] = {{{1}, 1},    {{32768}, 1}, {{32769}, 2},
                                                     {{1, 1}, 2}, {{}, 0},      {{0, 65537}, 3}};
  for (const auto& [sizes, want] : counts) EXPECT_EQ(savedata::clusters_of(sizes), want);

  // KB is clusters * 32. 3125 clusters are 100000 KB, shown as 97 MB (divided by 1024, rounded
  // down), while 3124 stay in KB, cut to seven characters plus a NUL.
  const std::pair<u64, std::string> texts[] = {
      {3125, "97 MB"}, {3124, "99968 K"}, {1, "32 KB"}, {0, "0 KB"}, {32768, "1024 MB"}};
  for (const auto& [clusters, text] : texts) {
    mem.fill(REC, 0xEE, 28);
    savedata::write_size_info(mem, REC, clusters);
    EXPECT_EQ(mem.read_u32(REC), clusters);
    EXPECT_EQ(mem.read_u32(REC + 4), clusters * 32);
    EXPECT_EQ(mem.read_cstr(REC + 8, 8), text);
    EXPECT_EQ(mem.read_u32(REC + 16), clusters * 32);
    EXPECT_EQ(mem.read_cstr(REC + 20, 8), text);
  }
}

TEST_F(SavedataTest, SizesOfFreeSpaceAnExistingSaveAndANewOne) {
  make_save("GAMEA");
  std::ofstream(saves / "GAMEA" / "ONE") << std::string(32769, 'a');
  std::ofstream(saves / "GAMEA" / "TWO") << "b";
  fs::create_directory(saves / "GAMEA" / "SUB");
  const u64 free = savedata::free_space(k.fm.ms_root);
  ASSERT_GT(free, 0u);
  ASSERT_LE(free, 1ull << 30);

  block(8, "GAME", "A");
  // The record pointers give free space at 1488, the named save's size at 1492 and a new save's
  // need at 1496.
  mem.write_u32(BLOCK + 1488, REC);
  mem.write_u32(BLOCK + 1492, REC + 0x100);
  mem.write_u32(BLOCK + 1496, REC + 0x200);
  mem.write_u32(BLOCK + 124, 0);
  ASSERT_EQ(request(), 0u);
  EXPECT_EQ(mem.read_u32(REC), 32768u);
  EXPECT_EQ(mem.read_u32(REC + 4), free / 32768);
  EXPECT_EQ(mem.read_u32(REC + 8), free / 32768 * 32);
  EXPECT_EQ(mem.read_u32(REC + 0x100 + 36), 3u);  // 2 + 1 clusters, the folder counting 0
  EXPECT_EQ(mem.read_u32(REC + 0x200), 1u);       // only the charge for PARAM.SFO
  EXPECT_EQ(mem.read_cstr(REC + 0x200 + 8, 8), "32 KB");

  // A named save that does not exist; the new save counts the data and the supplied system files.
  block(8, "GAME", "A");
  mem.write_u32(BLOCK + 1492, REC + 0x100);
  mem.write_u32(BLOCK + 1496, REC + 0x200);
  // The size record's own game name at +0 and save name at +16 choose the save measured; the
  // failing request still fills both records.
  put_str(REC + 0x100, "GAME");
  put_str(REC + 0x100 + 16, "NONE");
  mem.write_u32(BLOCK + 124, 40000);
  mem.write_u32(BLOCK + 1412, ICON);
  mem.write_u32(BLOCK + 1420, 100);
  mem.write_u32(BLOCK + 1436, 99999);  // ICON1.PMF without a buffer: not counted
  EXPECT_EQ(request(), 0x801103C7u);
  EXPECT_EQ(mem.read_u32(REC + 0x100 + 36), 0u);
  EXPECT_EQ(mem.read_cstr(REC + 0x100 + 44, 8), "0 KB");
  // 40000 data bytes take 2 clusters, the 100-byte ICON0 takes 1 and PARAM.SFO takes 1, giving 4.
  EXPECT_EQ(mem.read_u32(REC + 0x200), 4u);
}

TEST_F(SavedataTest, SizeQueryCountsAtMostSixtyFourEntriesPerList) {
  block(22, "GAME", "A");
  // Record at 1532: entry counts at REC and REC + 4, list pointers at REC + 8 and REC + 12, and
  // 24-byte entries with the size's low word first.
  mem.write_u32(BLOCK + 1532, REC);
  mem.write_u32(REC, 100);
  mem.write_u32(REC + 4, 1);
  mem.write_u32(REC + 8, LIST);
  mem.write_u32(REC + 12, ICON);
  for (u32 i = 0; i < 100; ++i) mem.write_u32(LIST + 24 * i, 1);
  mem.write_u32(ICON, 0);
  mem.write_u32(ICON + 4, 1);  // 4 GiB: 131072 clusters
  ASSERT_EQ(request(), 0u);
  // 131137 clusters times 32 give 4196384 KB, and divided by 1024 and rounded down that is 4098
  // MB.
  const u32 kb = (1 + 64 + 131072) * 32;
  EXPECT_EQ(mem.read_u32(REC + 16), 32768u);
  EXPECT_EQ(mem.read_u32(REC + 36), kb);
  EXPECT_EQ(mem.read_u32(REC + 48), kb);
  EXPECT_EQ(mem.read_cstr(REC + 40, 8), std::to_string(kb / 1024) + " MB");
}

}  // namespace
}  // namespace tovrane::test
