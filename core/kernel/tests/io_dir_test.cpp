/*
 * Tests the directory and path calls: listings opened with sceIoDopen, read with sceIoDread and
 * closed with sceIoDclose, plus Getstat, Chdir, Mkdir, Rmdir, Remove and Rename, on disc and
 * memory stick. Stat decodes an IoStat record written to guest memory so it can be compared
 * against file_stat and dir_stat expectations. tree snapshots a host directory so a test can prove
 * a refused call changed nothing. The fixture fills output buffers with 0xEE before each call, so
 * a record that was never written shows as UNTOUCHED. Later tests cover case-insensitive names,
 * the memory-stick folder's root, and links or sibling folders outside it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/kernel/errors.h"
#include "core/kernel/files/io.h"
#include "core/kernel/kernel.h"
#include "core/tests/support/io_fixture.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;
using test::BUF;
using test::IoTest;
using test::PATH;
using test::PATH2;

// The word a 0xEE-filled buffer reads back as.
constexpr u32 UNTOUCHED = 0xEEEEEEEE;

/// What an IoStat record says, read back word by word.
struct Stat {
  // The mode and attribute words, and the 64-bit size built from two words.
  u32 mode = 0, attr = 0;
  u64 size = 0;
  // True when all 48 bytes after the size are zero.
  bool times_zero = false;
  // The word at offset 64. Disc entries carry their sector (LBA) here; stick entries carry 0.
  u32 private0 = 0;
  // True when the 20 bytes after the private word are zero, ending an 88-byte record.
  bool rest_zero = false;
  bool operator==(const Stat&) const = default;
};

// Lets gtest print a mismatched Stat in hex.
std::ostream& operator<<(std::ostream& os, const Stat& s) {
  return os << std::hex << "{mode " << s.mode << " attr " << s.attr << " size " << s.size << " times_zero "
            << s.times_zero << " private0 " << s.private0 << " rest_zero " << s.rest_zero << "}";
}

Stat file_stat(u64 size, u32 private0 = 0) {
  // Every expected record has zero times and zero trailing bytes; only the size and the private
  // word vary.
  return {0x21FF, 0x27, size, true, private0, true};
}
Stat dir_stat(u64 size, u32 private0 = 0) {
  return {0x11FF, 0x17, size, true, private0, true};
}

/// Every entry below `root`, links not followed: relative path, then the file's bytes, "<dir>" or the
/// link's target.
std::vector<std::pair<std::string, std::string>> tree(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  // Links to directories are listed but not entered, since the iterator does not follow them by
  // default.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    // The link check comes first because is_directory follows the link.
    std::string what = it->is_symlink()     ? "-> " + fs::read_symlink(p).string()
                       : it->is_directory() ? "<dir>"
                                            : IoTest::slurp(p);
    out.emplace_back(fs::relative(p, root).string(), what);
  }
  // Sorted so two snapshots compare equal regardless of iteration order.
  std::sort(out.begin(), out.end());
  return out;
}

void touch(const fs::path& p, std::string_view text = "") {
  // Creates the file or truncates an existing one.
  std::ofstream(p) << text;
}

class IoDirTest : public IoTest {
 protected:
  Stat read_stat(u32 at = BUF) {
    Stat s;
    s.mode = mem.read_u32(at);
    s.attr = mem.read_u32(at + 4);
    s.size = u64{mem.read_u32(at + 8)} | u64{mem.read_u32(at + 12)} << 32;
    s.times_zero = mem.read_bytes(at + 16, 48) == std::vector<u8>(48, 0);
    s.private0 = mem.read_u32(at + 64);
    s.rest_zero = mem.read_bytes(at + 68, 20) == std::vector<u8>(20, 0);
    return s;
  }
  u32 dopen(std::string_view path) { return call("sceIoDopen", {put_str(PATH, path)}); }
  u32 dread(u32 fd) {
    // Fills the 88-byte record plus the name area, so both the end of the listing and a name's end
    // can be seen.
    mem.fill(BUF, 0xEE, 88 + 260);
    return call("sceIoDread", {fd, BUF});
  }
  // The entry name starts right after the 88-byte stat record.
  std::string dirent_name() { return mem.read_cstr(BUF + 88, 256); }
  /// Names and stats of a whole listing.
  std::vector<std::pair<std::string, Stat>> listing(std::string_view path) {
    const u32 fd = dopen(path);
    EXPECT_LT(fd, 64u) << path;
    std::vector<std::pair<std::string, Stat>> out;
    while (dread(fd) == 1) out.emplace_back(dirent_name(), read_stat());
    // Reading past the end keeps answering 0.
    EXPECT_EQ(dread(fd), 0u);
    EXPECT_EQ(mem.read_u32(BUF), UNTOUCHED);  // the end writes nothing
    EXPECT_EQ(call("sceIoDclose", {fd}), 0u);
    return out;
  }
  u32 getstat(std::string_view path) {
    mem.fill(BUF, 0xEE, 96);
    return call("sceIoGetstat", {put_str(PATH, path), BUF});
  }
  // Passes 0777 as the second argument to whichever row is named.
  u32 op(const char* row, std::string_view path) { return call(row, {put_str(PATH, path), 0777}); }
  u32 rename(std::string_view from, std::string_view to) {
    // The second path goes to its own guest slot so it cannot overwrite the first.
    return call("sceIoRename", {put_str(PATH, from), put_str(PATH2, to)});
  }
  u32 lba(const char* path) { return k.fm.disc->lookup(path)->lba; }
};

TEST_F(IoDirTest, DiscListingsKeepRecordOrder) {
  const std::vector<std::pair<std::string, Stat>> want = {
      {"PARAM.SFO", file_stat(300, lba("/PSP_GAME/PARAM.SFO"))},
      {"SYSDIR", dir_stat(2048, lba("/PSP_GAME/SYSDIR"))},
      {"USRDIR", dir_stat(2048, lba("/PSP_GAME/USRDIR"))},
  };
  EXPECT_EQ(listing("disc0:/PSP_GAME"), want);
  // Another device name, lower case, and a trailing slash give the same listing.
  EXPECT_EQ(listing("umd0:/psp_game/"), want);
  const auto root = listing("disc0:");
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[0].first, "PSP_GAME");
  EXPECT_EQ(root[1], (std::pair<std::string, Stat>{"UMD_DATA.BIN", file_stat(60, lba("/UMD_DATA.BIN"))}));
}

TEST_F(IoDirTest, StickListingsAreSortedByBytes) {
  const fs::path outside = scratch.path() / "outside";
  fs::create_directories(outside);
  touch(outside / "secret", "secret");
  const fs::path d = stick / "PSP";
  touch(d / "a", "12345");
  touch(d / "B", "1");
  touch(d / "Save");
  touch(d / "SAVE", "22");
  // Uppercase ASCII sorts before lowercase, so B, Dir, Link, LinkDir, SAVE and Save come before a.
  touch(d / "\xC3\xA4");                 // ä: its bytes sort after every ASCII name
  touch(d / std::string("bad\xFF", 4));  // not UTF-8: left out
  fs::create_directory(d / "Dir");
  touch(d / "Dir" / "inner", "xyz");
  fs::create_symlink(outside / "secret", d / "Link");
  fs::create_directory_symlink(outside, d / "LinkDir");
  const std::vector<std::pair<std::string, Stat>> want = {
      {"B", file_stat(1)},    {"Dir", dir_stat(0)},   {"Link", file_stat(0)}, {"LinkDir", file_stat(0)},
      {"SAVE", file_stat(2)}, {"Save", file_stat(0)}, {"a", file_stat(5)},    {"\xC3\xA4", file_stat(0)},
  };
  EXPECT_EQ(listing("ms0:/psp"), want);
  // The fatms0: name and a case-insensitive folder name reach the same directory.
  EXPECT_EQ(listing("fatms0:/PSP/DIR"), (std::vector<std::pair<std::string, Stat>>{{"inner", file_stat(3)}}));
  // The two .. steps lead back to the root, whose one entry is PSP.
  EXPECT_EQ(listing("ms0:/PSP/Dir/../..").size(), 1u);  // the root, holding PSP
}

TEST_F(IoDirTest, ListingIsTakenWholeAtOpen) {
  touch(stick / "PSP" / "one");
  const u32 fd = dopen("ms0:/PSP");
  // Changes after opening do not reach the listing: "two" is absent and the removed "one" still
  // appears.
  touch(stick / "PSP" / "two");
  fs::remove(stick / "PSP" / "one");
  EXPECT_EQ(dread(fd), 1u);
  EXPECT_EQ(dirent_name(), "one");
  EXPECT_EQ(dread(fd), 0u);
  // The end keeps answering 0 on repeated reads.
  EXPECT_EQ(dread(fd), 0u);
}

TEST_F(IoDirTest, DirentNamesUpTo255Bytes) {
  // 255 bytes plus the terminating zero fill exactly the 256-byte name area.
  const std::string name(255, 'n');
  touch(stick / "PSP" / name);
  const u32 fd = dopen("ms0:/PSP");
  EXPECT_EQ(dread(fd), 1u);
  EXPECT_EQ(mem.read_bytes(BUF + 88, 256), [&] {
    std::vector<u8> v(name.begin(), name.end());
    v.push_back(0);
    return v;
  }());
  EXPECT_EQ(mem.read_u8(BUF + 88 + 256), 0xEEu);  // nothing after the name
}

TEST_F(IoDirTest, OpenErrors) {
  touch(stick / "PSP" / "file");
  // A link from the stick to the scratch folder above it, which is refused with ERR_ACCESS.
  fs::create_directory_symlink(scratch.path(), stick / "up");
  struct Case {
    const char* path;
    u32 want;
  };
  const Case cases[] = {
      {"disc0:/UMD_DATA.BIN", ERR_NOT_DIR}, {"disc0:/NOPE", ERR_NOT_FOUND}, {"host0:/", ERR_NO_DEVICE},
      {"ms0:/nope", ERR_NOT_FOUND},         {"ms0:/PSP/file", ERR_NOT_DIR}, {"ms0:/up", ERR_ACCESS},
      {"ms0:/PSP/a:b", ERR_INVALID},
  };
  for (const auto& c : cases) EXPECT_EQ(dopen(c.path), c.want) << c.path;
  // No failed open leaves a descriptor behind.
  EXPECT_TRUE(k.fm.files.empty());
  k.fm.disc.reset();
  k.fm.ms_root.reset();
  EXPECT_EQ(dopen("disc0:/"), ERR_NO_DEVICE);
  EXPECT_EQ(dopen("ms0:/"), ERR_NO_DEVICE);
}

TEST_F(IoDirTest, ListingsShareTheDescriptors) {
  // Files and listings take numbers from one table, starting at 3.
  EXPECT_EQ(open("disc0:/UMD_DATA.BIN"), 3u);
  EXPECT_EQ(dopen("ms0:/"), 4u);
  // Fills every number up to 63.
  for (u32 fd = 5; fd <= 63; ++fd) ASSERT_EQ(dopen("disc0:/"), fd);
  // The full table is reported first, even though this path would not be found.
  EXPECT_EQ(dopen("disc0:/NOPE"), ERR_NO_FD);  // before the path is looked at
  EXPECT_EQ(call("sceIoClose", {10}), 0u);     // a listing closes through sceIoClose too
  // The freed number is handed out again.
  EXPECT_EQ(dopen("disc0:/"), 10u);
}

TEST_F(IoDirTest, DcloseAndDreadTakeOnlyListings) {
  const u32 file = open("disc0:/UMD_DATA.BIN");
  const u32 dir = dopen("disc0:/");
  // A plain file is refused by Dclose and Dread and stays open; the record buffer is left
  // unwritten.
  EXPECT_EQ(call("sceIoDclose", {file}), ERR_BAD_FD);
  EXPECT_EQ(read(file, 4), 4u);  // still open
  EXPECT_EQ(dread(file), ERR_BAD_FD);
  EXPECT_EQ(mem.read_u32(BUF), UNTOUCHED);
  EXPECT_EQ(dread(40), ERR_BAD_FD);
  EXPECT_EQ(call("sceIoDclose", {dir}), 0u);
  // A closed listing is refused on a second Dclose and by Dread.
  EXPECT_EQ(call("sceIoDclose", {dir}), ERR_BAD_FD);
  EXPECT_EQ(dread(dir), ERR_BAD_FD);
}

TEST_F(IoDirTest, Getstat) {
  touch(stick / "PSP" / "Data.bin", "0123456789");
  fs::create_symlink(stick / "PSP" / "Data.bin", stick / "alias");
  touch(scratch.path() / "outside.bin", "x");
  fs::create_symlink(scratch.path() / "outside.bin", stick / "out");
  struct Case {
    const char* path;
    u32 result;
    Stat want;
  };
  const Case cases[] = {
      {"ms0:/psp/DATA.BIN", 0, file_stat(10)},
      {"ms0:/PSP", 0, dir_stat(0)},
      {"ms0:/", 0, dir_stat(0)},
      {"ms0:/alias", 0, file_stat(10)},  // a link inside the folder is followed
      {"disc0:/PSP_GAME/SYSDIR/BOOT.BIN", 0, file_stat(5000, lba("/PSP_GAME/SYSDIR/BOOT.BIN"))},
      {"disc0:/PSP_GAME", 0, dir_stat(2048, lba("/PSP_GAME"))},
      {"ms0:/out", ERR_NOT_FOUND, {}},
      {"ms0:/PSP/none", ERR_NOT_FOUND, {}},
      {"disc0:/none", ERR_NOT_FOUND, {}},
      {"host0:/x", ERR_NOT_FOUND, {}},  // not "no such device"
      {"ms0:/a\\b:c", ERR_NOT_FOUND, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(getstat(c.path), c.result);
    if (c.result == 0) {
      EXPECT_EQ(read_stat(), c.want);
    } else {
      EXPECT_EQ(mem.read_u32(BUF), UNTOUCHED);
    }
  }
  k.fm.disc.reset();
  // With no disc, Getstat on disc0: is reported as not found.
  EXPECT_EQ(getstat("disc0:/PSP_GAME"), ERR_NOT_FOUND);
}

TEST_F(IoDirTest, ChdirSetsTheCurrentDirectoryWithoutLookingAtIt) {
  struct Case {
    const char* cwd;
    const char* path;
    u32 result;
    const char* want;
  };
  const Case cases[] = {
      {"disc0:/PSP_GAME", "ms0:/PSP/GAME/X/../Y", 0, "ms0:/PSP/GAME/Y"},
      {"disc0:/PSP_GAME", "sub", 0, "disc0:/PSP_GAME/sub"},
      {"disc0:/PSP_GAME", "/abs//x/", 0, "disc0:/abs/x"},
      {"disc0:/PSP_GAME", "UMD1:\\A\\.\\B", 0, "UMD1:/A/B"},  // the device as written
      {"MS0:/a", "..", 0, "MS0:/"},
      {"disc0:/PSP_GAME", "host0:/x", ERR_NO_DEVICE, "disc0:/PSP_GAME"},
      {"", "rel", ERR_NO_DEVICE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case starts from its own current directory.
    k.fm.cwd = c.cwd;
    EXPECT_EQ(call("sceIoChdir", {put_str(PATH, c.path)}), c.result);
    EXPECT_EQ(k.fm.cwd, c.want);
  }
  // Relative paths now resolve against it.
  k.fm.cwd = "disc0:/";
  // Resolved against disc0:/, in any letter case.
  EXPECT_EQ(call("sceIoChdir", {put_str(PATH, "psp_game/sysdir")}), 0u);
  // A relative open then resolves against the new current directory.
  const u32 fd = open("BOOT.BIN");
  EXPECT_LT(fd, 64u);
  EXPECT_EQ(read(fd, 10), 10u);
}

TEST_F(IoDirTest, MakeAndRemove) {
  touch(stick / "PSP" / "file", "f");
  fs::create_directories(stick / "PSP" / "full" / "sub");
  const std::string long_name = "ms0:/" + std::string(256, 'x');
  struct Case {
    const char* row;
    const char* path;
    u32 want;
  };
  // Cases run in order and depend on earlier ones. The second Rmdir of sub finds it gone, and
  // removing "psp/FILE" leaves "PSP/file" missing. Names match in any letter case.
  const Case cases[] = {
      {"sceIoMkdir", "ms0:/PSP/GAME", 0},
      {"sceIoMkdir", "ms0:/psp/game", ERR_EXISTS},
      {"sceIoMkdir", "ms0:/PSP/a/b", ERR_NOT_FOUND},
      {"sceIoMkdir", "ms0:/PSP/file/x", ERR_NOT_DIR},
      {"sceIoMkdir", "ms0:/", ERR_EXISTS},
      {"sceIoMkdir", "disc0:/NEW", ERR_READ_ONLY},
      {"sceIoMkdir", "host0:/NEW", ERR_NO_DEVICE},
      {"sceIoMkdir", long_name.c_str(), ERR_NAME_TOO_LONG},
      {"sceIoRmdir", "ms0:/PSP/FULL", ERR_NOT_EMPTY},
      {"sceIoRmdir", "ms0:/PSP/full/sub", 0},
      {"sceIoRmdir", "ms0:/PSP/full/sub", ERR_NOT_FOUND},
      {"sceIoRmdir", "ms0:/PSP/file", ERR_NOT_DIR},
      {"sceIoRmdir", "disc0:/PSP_GAME", ERR_READ_ONLY},
      {"sceIoRmdir", "nodev:/x", ERR_NO_DEVICE},
      {"sceIoRemove", "ms0:/PSP/full", ERR_IS_DIR},
      {"sceIoRemove", "ms0:/psp/FILE", 0},
      {"sceIoRemove", "ms0:/PSP/file", ERR_NOT_FOUND},
      {"sceIoRemove", "disc0:/UMD_DATA.BIN", ERR_READ_ONLY},
      {"sceIoRemove", "nodev:/x", ERR_NO_DEVICE},
  };
  // Each row gets 0777 as its second argument.
  for (const auto& c : cases) EXPECT_EQ(op(c.row, c.path), c.want) << c.row << " " << c.path;
  EXPECT_TRUE(fs::is_directory(stick / "PSP" / "GAME"));
  EXPECT_TRUE(fs::is_directory(stick / "PSP" / "full"));
  EXPECT_FALSE(fs::exists(stick / "PSP" / "full" / "sub"));
  EXPECT_FALSE(fs::exists(stick / "PSP" / "file"));
  // Without a stick root, Mkdir reports no device.
  k.fm.ms_root.reset();
  EXPECT_EQ(op("sceIoMkdir", "ms0:/x"), ERR_NO_DEVICE);
}

TEST_F(IoDirTest, Rename) {
  touch(stick / "PSP" / "Old.bin", "old");
  touch(stick / "PSP" / "taken.bin", "taken");
  struct Case {
    const char* from;
    const char* to;
    u32 want;
  };
  // Cases run in order. Old.bin becomes New.bin, then replaces taken.bin's contents while keeping
  // the host name, so later cases find new.bin gone.
  const Case cases[] = {
      {"ms0:/psp/old.bin", "ms0:/PSP/New.bin", 0},
      {"ms0:/PSP/new.bin", "ms0:/PSP/TAKEN.BIN", 0},  // replaces the file, keeping its host name
      {"ms0:/PSP/new.bin", "ms0:/PSP/x", ERR_NOT_FOUND},
      {"ms0:/PSP/taken.bin", "ms0:/nodir/x", ERR_NOT_FOUND},
      {"nodev:/x", "disc0:/y", ERR_INVALID},  // the new name is looked at first
      {"ms0:/PSP/taken.bin", "host0:/y", ERR_INVALID},
      {"disc0:/UMD_DATA.BIN", "ms0:/PSP/u", ERR_READ_ONLY},
      {"nodev:/x", "ms0:/PSP/u", ERR_NO_DEVICE},
      {"ms0:/PSP/taken.bin", "ms0:/PSP/a:b", ERR_INVALID},
  };
  // The final tree shows only taken.bin holding "old".
  for (const auto& c : cases) EXPECT_EQ(rename(c.from, c.to), c.want) << c.from << " -> " << c.to;
  EXPECT_EQ(tree(stick),
            (std::vector<std::pair<std::string, std::string>>{{"PSP", "<dir>"}, {"PSP/taken.bin", "old"}}));
}

// A folder holding names that differ only in case: every operation picks the smallest name in byte
// order, and the others stay as they were.
TEST_F(IoDirTest, CaseCollisionsPickOneNameAndLeaveTheOthers) {
  // Each folder's DATA holds its own folder name, so the bytes read show which folder was chosen.
  // "SAVE" < "Save" < "save" in byte order.
  for (const char* n : {"save", "Save", "SAVE"}) {
    fs::create_directory(stick / n);
    touch(stick / n / "DATA", n);
  }
  EXPECT_EQ(getstat("ms0:/sAvE/data"), 0u);
  EXPECT_EQ(read_stat().size, 4u);
  const u32 fd = open("ms0:/save/data");
  EXPECT_EQ(read(fd, 10), 4u);
  // Read through "save", but the bytes are "SAVE", the smallest name.
  EXPECT_EQ(guest(4), std::vector<u8>({'S', 'A', 'V', 'E'}));
  call("sceIoClose", {fd});
  EXPECT_EQ(op("sceIoMkdir", "ms0:/save"), ERR_EXISTS);
  EXPECT_EQ(op("sceIoRemove", "ms0:/save/data"), 0u);
  // The Remove emptied "SAVE", so Rmdir through "save" takes that one.
  EXPECT_EQ(op("sceIoRmdir", "ms0:/save"), 0u);
  EXPECT_EQ(rename("ms0:/SAVE/data", "ms0:/SAVE/moved"), 0u);  // now "Save" is the smallest
  // Only SAVE is gone; Save's file was moved and save was never touched.
  EXPECT_EQ(tree(stick), (std::vector<std::pair<std::string, std::string>>{{"PSP", "<dir>"},
                                                                           {"Save", "<dir>"},
                                                                           {"Save/moved", "Save"},
                                                                           {"save", "<dir>"},
                                                                           {"save/DATA", "save"}}));
}

// The memory-stick folder itself is never removed, replaced or moved away, whatever name reaches it.
TEST_F(IoDirTest, TheStickFolderItselfStays) {
  // Removes PSP so the stick can later be made empty.
  fs::remove(stick / "PSP");
  // A link inside the stick that points back at the stick itself.
  fs::create_directory_symlink(stick, stick / "self");
  fs::create_directory(stick / "empty");
  struct Case {
    const char* row;
    const char* a;
    const char* b;
  };
  const Case cases[] = {
      {"sceIoRmdir", "ms0:/", nullptr},
      {"sceIoRmdir", "ms0:", nullptr},
      {"sceIoRmdir", "fatms0:/empty/..", nullptr},
      {"sceIoRmdir", "ms0:/self", nullptr},
      {"sceIoRemove", "ms0:/", nullptr},
      {"sceIoRemove", "ms0:/SELF", nullptr},
      {"sceIoRename", "ms0:/", "ms0:/empty/x"},
      {"sceIoRename", "ms0:/self", "ms0:/moved"},
      {"sceIoRename", "ms0:/empty", "ms0:/"},
      {"sceIoRename", "ms0:/empty", "ms0:/self"},
  };
  const auto before = tree(stick);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " " + c.a);
    // Cases with a second path go through Rename; the rest through the named row.
    const u32 got = c.b ? rename(c.a, c.b) : op(c.row, c.a);
    EXPECT_EQ(got, ERR_ACCESS);
  }
  // Every refusal left the stick exactly as it was.
  EXPECT_EQ(tree(stick), before);
  // With the stick emptied, removing its root is still refused.
  fs::remove(stick / "self");
  fs::remove(stick / "empty");
  EXPECT_EQ(op("sceIoRmdir", "ms0:/"), ERR_ACCESS);
  EXPECT_TRUE(fs::is_directory(stick));
}

// Links that lead out of the folder, dangling or not, and sibling folders whose names begin with the
// folder's own: no call reads, creates, changes or removes anything out there.
TEST_F(IoDirTest, NothingOutsideTheFolderIsTouched) {
  const fs::path outside = scratch.path() / "outside";
  // A folder beside the stick whose name begins with the stick's.
  const fs::path sibling = scratch.path() / "ms0-sibling";
  for (const fs::path& d : {outside, sibling}) {
    fs::create_directories(d / "dir");
    touch(d / "file", "keep");
    touch(d / "dir" / "inner", "keep");
  }
  fs::create_directory_symlink(outside, stick / "PSP" / "out");
  fs::create_symlink(outside / "file", stick / "PSP" / "outfile");
  fs::create_symlink(outside / "missing", stick / "PSP" / "dangling");
  // A relative link from inside the stick to the sibling folder.
  fs::create_directory_symlink("../ms0-sibling", stick / "PSP" / "sib");
  // Snapshot of the whole scratch area, both inside and outside the stick.
  const auto before = tree(scratch.path());

  struct Case {
    const char* row;
    const char* a;
    const char* b;
    u32 want;
  };
  const Case cases[] = {
      {"sceIoOpen", "ms0:/PSP/out/file", nullptr, ERR_ACCESS},
      {"sceIoOpen", "ms0:/PSP/outfile", nullptr, ERR_ACCESS},
      {"sceIoOpen", "ms0:/PSP/dangling", nullptr, ERR_ACCESS},
      {"sceIoOpen", "ms0:/PSP/out/new", nullptr, ERR_ACCESS},
      {"sceIoOpen", "ms0:/PSP/sib/file", nullptr, ERR_ACCESS},
      {"sceIoOpen", "ms0:/../ms0-sibling/file", nullptr, ERR_NOT_FOUND},
      {"sceIoDopen", "ms0:/PSP/out", nullptr, ERR_ACCESS},
      {"sceIoDopen", "ms0:/PSP/sib/dir", nullptr, ERR_ACCESS},
      {"sceIoGetstat", "ms0:/PSP/outfile", nullptr, ERR_NOT_FOUND},
      {"sceIoMkdir", "ms0:/PSP/out/made", nullptr, ERR_ACCESS},
      {"sceIoMkdir", "ms0:/PSP/dangling", nullptr, ERR_ACCESS},
      {"sceIoRmdir", "ms0:/PSP/out/dir", nullptr, ERR_ACCESS},
      {"sceIoRmdir", "ms0:/PSP/sib/dir", nullptr, ERR_ACCESS},
      {"sceIoRemove", "ms0:/PSP/outfile", nullptr, ERR_ACCESS},
      {"sceIoRemove", "ms0:/PSP/out/file", nullptr, ERR_ACCESS},
      {"sceIoRemove", "ms0:/PSP/dangling", nullptr, ERR_ACCESS},
      {"sceIoRename", "ms0:/PSP/outfile", "ms0:/PSP/in", ERR_ACCESS},
      {"sceIoRename", "ms0:/PSP/out/file", "ms0:/PSP/in", ERR_ACCESS},
      {"sceIoRename", "ms0:/PSP/out", "ms0:/PSP/in", ERR_ACCESS},
      {"sceIoRename", "ms0:/PSP", "ms0:/PSP/out/stolen", ERR_ACCESS},
      {"sceIoRename", "ms0:/PSP", "ms0:/PSP/outfile", ERR_ACCESS},
      {"sceIoRename", "ms0:/PSP", "ms0:/PSP/dangling", ERR_ACCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " " + c.a);
    u32 got;
    if (std::string_view(c.row) == "sceIoOpen")
      got = open(c.a, 0x0203);
    else if (std::string_view(c.row) == "sceIoDopen")
      got = dopen(c.a);
    else if (std::string_view(c.row) == "sceIoGetstat")
      got = getstat(c.a);
    else if (c.b)
      got = rename(c.a, c.b);
    else
      got = op(c.row, c.a);
    EXPECT_EQ(got, c.want);
  }
  // No refused open left a descriptor behind.
  EXPECT_TRUE(k.fm.files.empty());
  // Nothing inside or outside the stick changed.
  EXPECT_EQ(tree(scratch.path()), before);
}

}  // namespace
}  // namespace tovrane
