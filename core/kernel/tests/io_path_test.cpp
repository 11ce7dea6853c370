/*
 * Checks the guest path helpers and the mapping of memory-stick paths onto a host folder.
 * normalize and parse_path are compared directly against tables of cases. The StickPath fixture
 * builds a scratch folder standing for ms0 beside an outside folder holding files, and points a
 * FileManager's ms_root at it. Each stick test then adds links or files and calls stick_host_path
 * through map, checking the returned host path or error code.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/kernel/errors.h"
#include "core/kernel/files/io.h"
#include "core/tests/support/scratch_dir.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;
using Device = DevicePath::Device;

TEST(GuestPath, Normalize) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Backslashes count as separators, and empty or repeated ones collapse. '..' at the root stays
  // at the root: '/a/./../..' drops '.', pops 'a', then has nothing left to pop, giving '/'. Names
  // made only of dots, such as '...' or '..b', are ordinary names.
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//a///b//", "/a/b"},
      {"a\\b\\.\\c", "/a/b/c"},
      {"/a/b/../c", "/a/c"},
      {"/../../x", "/x"},
      {"/a/./../..", "/"},
      {"...", "/..."},
      {"/a/..b/", "/a/..b"},
  };
  for (const auto& c : cases) EXPECT_EQ(io::normalize(c.text), c.want) << c.text;
}

TEST(GuestPath, Parse) {
  struct Case {
    const char* cwd;
    const char* path;
    std::optional<DevicePath> want;
  };
  // Device names match without regard to case and may end in any number of digits, so MS123 is the
  // stick. An unknown name, an empty one or digits alone give nullopt. A path without a device
  // joins the cwd, and a rooted one replaces the cwd's path but keeps its device. With a cwd that
  // has no device the result is nullopt.
  const Case cases[] = {
      {"", "DISC0:\\PSP_GAME\\..\\PSP_GAME\\.\\SYSDIR", DevicePath{Device::Disc, "/PSP_GAME/SYSDIR"}},
      {"", "umd1:/a", DevicePath{Device::Disc, "/a"}},
      {"", "ms0:", DevicePath{Device::Stick, "/"}},
      {"", "fatms0:/x", DevicePath{Device::Stick, "/x"}},
      {"", "ms:/x", DevicePath{Device::Stick, "/x"}},
      {"", "MS123:/x", DevicePath{Device::Stick, "/x"}},
      {"", "ms0:/../../../..", DevicePath{Device::Stick, "/"}},
      {"", "host0:/x", std::nullopt},
      {"", ":/x", std::nullopt},
      {"", "0:/x", std::nullopt},
      {"", "msx0:/x", std::nullopt},
      {"ms0:/PSP/GAME/", "SAVE/A.BIN", DevicePath{Device::Stick, "/PSP/GAME/SAVE/A.BIN"}},
      {"ms0:/PSP/GAME//", "../X", DevicePath{Device::Stick, "/PSP/X"}},
      {"disc0:", "A.BIN", DevicePath{Device::Disc, "/A.BIN"}},
      {"", "SAVE/A.BIN", std::nullopt},
      {"disc0:/PSP_GAME", "/X", DevicePath{Device::Disc, "/X"}},
      {"/no/device", "/X", std::nullopt},
      // Only the first ':' splits off the device; a later one stays in the path.
      {"", "ms0:/a:b", DevicePath{Device::Stick, "/a:b"}},
      {"disc0:/x", "ms0:/y", DevicePath{Device::Stick, "/y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(io::parse_path(c.cwd, c.path), c.want) << c.cwd << " + " << c.path;
}

// A memory-stick folder beside a folder outside it that holds a secret.
class StickPath : public ::testing::Test {
 protected:
  // Declared before root and outside because members initialize in declaration order and both are
  // built from its path.
  test::ScratchDir scratch;
  fs::path root = scratch.path() / "ms0";
  fs::path outside = scratch.path() / "outside";
  FileManager fm;

  void SetUp() override {
    fs::create_directories(root / "PSP" / "SAVEDATA");
    fs::create_directories(outside / "sub");
    touch(outside / "secret.txt");
    touch(outside / "sub" / "deep.txt");
    fm.ms_root = root;
  }

  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  HostPath map(std::string_view path) { return io::stick_host_path(fm, path); }
};

TEST_F(StickPath, NamesMatchIgnoringCase) {
  // When both names exist, 'A' (0x41) sorts before 'a' (0x61), which is why SAVE is chosen.
  touch(root / "Save");
  touch(root / "SAVE");
  fs::create_directories(root / "Dir" / "Inner");
  struct Case {
    const char* path;
    const char* want;  // under the folder
  };
  const Case cases[] = {
      {"/", ""},
      {"/save", "SAVE"},  // the smaller of Save and SAVE in byte order
      {"/psp/savedata", "PSP/SAVEDATA"},
      {"/PSP/SAVEDATA/NEW/DATA.BIN", "PSP/SAVEDATA/NEW/DATA.BIN"},
      {"/dir/inner/../INNER/x", "Dir/Inner/x"},
      {"/missing/../psp", "PSP"},
  };
  // Mapped paths come back under the canonical root, so expectations are built from it, and an
  // empty want means the root itself. Normalization runs before the lookup, which is why
  // '/missing/../psp' resolves. Components that do not exist keep the case they were given.
  const fs::path r = fs::canonical(root);
  for (const auto& c : cases) {
    const HostPath got = map(c.path);
    EXPECT_EQ(got.error, 0u) << c.path;
    EXPECT_EQ(got.path, *c.want ? r / c.want : r) << c.path;
  }
}

TEST_F(StickPath, BadComponentsAndMissingRoot) {
  struct Case {
    std::string path;
    u32 want;
  };
  // Each component may hold at most 255 bytes, at any depth. ':' and NUL are refused; the NUL case
  // is built with an explicit length so the string keeps it.
  const Case cases[] = {
      {"/" + std::string(256, 'a'), ERR_NAME_TOO_LONG},
      {"/PSP/" + std::string(256, 'a') + "/x", ERR_NAME_TOO_LONG},
      {"/a:b", ERR_INVALID},
      {"/PSP/new/a:b", ERR_INVALID},
      {std::string("/a\0b", 4), ERR_INVALID},
  };
  for (const auto& c : cases) EXPECT_EQ(map(c.path).error, c.want) << c.path;
  EXPECT_EQ(map("/" + std::string(255, 'a')).error, 0u);

  // A root folder that does not exist and an unset root both count as no device.
  fm.ms_root = root / "not-there";
  EXPECT_EQ(map("/PSP").error, ERR_NO_DEVICE);
  fm.ms_root.reset();
  EXPECT_EQ(map("/PSP").error, ERR_NO_DEVICE);
}

// Links inside the folder that point outside it: no path through them resolves, whatever the case of
// the name, whether the target exists, or where in the path the link stands.
TEST_F(StickPath, LinksOutsideTheFolderAreRefused) {
  fs::create_directory_symlink(outside, root / "Escape");
  fs::create_symlink(outside / "secret.txt", root / "PSP" / "secret.txt");
  fs::create_symlink(outside / "none.txt", root / "dangling");
  fs::create_directory_symlink(outside / "sub", root / "PSP" / "SAVEDATA" / "GAME01");
  // A sibling whose name merely starts with the folder's name is still outside.
  fs::create_directories(scratch.path() / "ms0-evil");
  touch(scratch.path() / "ms0-evil" / "x");
  // Comparing by string prefix would place ms0-evil under ms0, so this link checks that
  // containment is judged by whole components.
  fs::create_directory_symlink(scratch.path() / "ms0-evil", root / "evil");

  const char* paths[] = {
      "/Escape",
      "/escape/secret.txt",
      "/ESCAPE/new.txt",
      "/escape/sub/deep.txt",
      "/escape/new/new",
      "/psp/secret.txt",
      "/dangling",
      "/dangling/x",
      "/PSP/SAVEDATA/game01/deep.txt",
      "/PSP/SAVEDATA/GAME01/new.bin",
      "/evil/x",
      "/evil/new",
  };
  // Each path must give ERR_ACCESS, not ERR_NOT_FOUND, even through the dangling link and for new
  // names below a link.
  for (const char* p : paths) EXPECT_EQ(map(p).error, ERR_ACCESS) << p;
}

TEST_F(StickPath, LinksThatStayInsideResolve) {
  fs::create_directory_symlink(root / "PSP" / "SAVEDATA", root / "saves");
  const HostPath got = map("/SAVES/new.bin");
  EXPECT_EQ(got.error, 0u);
  // The link is followed, and the new file's name is appended under the canonical target even
  // though the file does not exist yet.
  EXPECT_EQ(got.path, fs::canonical(root) / "PSP" / "SAVEDATA" / "new.bin");
}

TEST_F(StickPath, CheckUnderRoot) {
  const fs::path r = fs::canonical(root);
  // A path at or below the root comes back in canonical form, so '..' steps and the root itself
  // pass. A missing path, an outside one and the root's parent all give ERR_ACCESS, while a root
  // of '/' admits any existing path.
  EXPECT_EQ(io::check_under_root(r, root / "PSP" / ".." / "PSP").path, r / "PSP");
  EXPECT_EQ(io::check_under_root(r, root).path, r);
  EXPECT_EQ(io::check_under_root(r, root / "missing").error, ERR_ACCESS);
  EXPECT_EQ(io::check_under_root(r, root / ".." / "outside").error, ERR_ACCESS);
  EXPECT_EQ(io::check_under_root(r, scratch.path()).error, ERR_ACCESS);
  EXPECT_EQ(io::check_under_root(fs::path("/"), outside).path, fs::canonical(outside));
}

}  // namespace
}  // namespace tovrane
