// Opening games: the containers, the boot files inside them, the boot errors, and guest programs
// booted from every container and run to their end.

#include "core/boot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/error.h"
#include "base/fmt.h"
#include "core/tests/support/chd_fixtures.h"
#include "core/tests/support/elf_fixture.h"
#include "core/tests/support/game_fixture.h"
#include "core/tests/support/scratch_dir.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;
using namespace fixture;
using test::Container;

// Returns the text of the Error that opening throws, or "opened" when opening succeeds. Only Error
// is caught, so any other exception still fails the calling test.
std::string open_error(const fs::path& path) {
  try {
    Psp::open(path.string());
  } catch (const Error& e) {
    return e.text();
  }
  return "opened";
}

// Reads the whole file as bytes. A missing file gives an empty string rather than throwing.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Each test gets its own scratch folder, and a memory-stick root named ms0 inside it.
class BootTest : public ::testing::Test {
 protected:
  test::ScratchDir scratch;
  // This works because members are initialised in declaration order, so scratch exists before its
  // path is used here. Swapping the two declarations would read an unconstructed ScratchDir.
  fs::path stick = scratch.path() / "ms0";

  // The stick folder must exist before a game writes to it. FilesOfTheDiscAndTheStick reads
  // save.txt back from here.
  void SetUp() override { fs::create_directories(stick); }

  // Opens the game, gives it the memory stick and runs it until it stops.
  std::string run_game(const fs::path& path) {
    // Psp::open gets no stick, so ms_root is set on the opened kernel before any frame runs.
    Psp psp = Psp::open(path.string());
    psp.kernel.fm.ms_root = stick;
    test::run_until_stop(psp, 300);
    // This is EXPECT, not ASSERT, so a wrong stop is reported and the console log is still
    // returned for the caller's comparison.
    EXPECT_EQ(test::stop_text(psp), "Game");
    return psp.kernel.console_log;
  }
};

TEST_F(BootTest, HelloFromEveryContainer) {
  // SCOPED_TRACE tags each failure with the container that produced it.
  for (Container c : test::ALL_CONTAINERS) {
    SCOPED_TRACE(test::container_name(c));
    EXPECT_EQ(run_game(test::write_game(scratch.path(), c, "hello")),
              "hello from the guest\n-42 0x00c0ffee\n");
  }
}

TEST_F(BootTest, HelloFromAChdDisc) {
  // The CHD is built by the external chdman tool. Machines without it skip the test rather than
  // fail it.
  if (!chd_test::have_chdman()) GTEST_SKIP() << "chdman is not installed";
  const fs::path iso = test::write_game(scratch.path(), Container::Iso, "hello");
  const fs::path chd = scratch.path() / "game.chd";
  // The ISO is converted with 2048-byte units, 4096-byte hunks and zlib compression. -f overwrites
  // a game.chd left by an earlier run.
  ASSERT_TRUE(chd_test::chdman("createraw -i '" + iso.string() + "' -o '" + chd.string() +
                               "' -us 2048 -hs 4096 -c zlib -f"));
  EXPECT_EQ(run_game(chd), "hello from the guest\n-42 0x00c0ffee\n");
}

// The program reads a file of its disc by an absolute path and by a path relative to its boot folder,
// and writes a file on the memory stick and reads it back; a bare executable boots under a memory-stick
// path and has no disc.
TEST_F(BootTest, FilesOfTheDiscAndTheStick) {
  test::GameFiles files;
  files.usrdir.push_back(iso_file("DATA.TXT;1", {'d', 'i', 's', 'c', ' ', 'd', 'a', 't', 'a'}));
  // The "(33 bytes)" count is the boot path's 32 characters plus its terminating NUL.
  const std::string from_disc =
      "booted as disc0:/PSP_GAME/SYSDIR/EBOOT.BIN (33 bytes)\n"
      "disc: disc data\n"
      "relative: disc data\n"
      "5 then: data\n"
      "write: 8\n"
      "stick: saved 42\n";
  // The bare executable prints the same two error codes for both disc reads, because it has no
  // disc. Its path "ms0:/PSP/GAME/game/game.elf" is 27 characters plus NUL, giving 28.
  const std::string bare =
      "booted as ms0:/PSP/GAME/game/game.elf (28 bytes)\n"
      "disc: 0x80010002\n"
      "relative: 0x80010002\n"
      "write: 8\n"
      "stick: saved 42\n";
  struct Case {
    Container c;
    std::string want;
  };
  const Case cases[] = {{Container::Iso, from_disc}, {Container::Cso, from_disc}, {Container::Elf, bare}};
  for (const auto& c : cases) {
    SCOPED_TRACE(test::container_name(c.c));
    // Removing the old save first means the check below proves that this case's run wrote the
    // file.
    fs::remove(stick / "save.txt");
    EXPECT_EQ(run_game(test::write_game(scratch.path(), c.c, "gamefiles", files)), c.want);
    EXPECT_EQ(slurp(stick / "save.txt"), "saved 42");
  }
}

TEST_F(BootTest, ModulesLoadedByTheGame) {
  test::GameFiles files;
  files.usrdir.push_back(
      iso_file("MODULE.PRX;1", read_file(std::string(TOVRANE_GUEST_DIR) + "/loader_rel.elf")));
  // The linked ELF is turned into a PRX image in place before the disc is written.
  files.usrdir.back().data = prx_from_linked(files.usrdir.back().data);
  // The module's entry prints "loaded" and a number, and returns 4 as the exit status of its thread.
  EXPECT_EQ(run_game(test::write_game(scratch.path(), Container::Iso, "modules", files)),
            "module loaded\n"
            "loaded\n21\n"
            "started, exit status 0x00000004\n"
            "library started, status 0x00000000\n"
            "list 0x00000000\n"
            "modules 0x00000003\n"
            "in load order\n"
            "caller is the boot module\n"
            "unload 0x00000001\n"
            "again 0x8002012e\n"
            "missing 0x80010002\n");
}

TEST_F(BootTest, OpenedMachine) {
  const fs::path path = test::write_game(scratch.path(), Container::Iso, "hello");
  // Opened but never run, so the checks below see the machine exactly as opening left it.
  Psp psp = Psp::open(path.string());
  const Kernel& k = psp.kernel;
  EXPECT_EQ(psp.mem.read_u32(0x08000000), 0x03C0000Cu);
  EXPECT_EQ(psp.mem.read_u32(0x08000018), 0x03C000CCu);
  const MemBlock* kernel_block = k.sysmem.find(0x100001);
  ASSERT_NE(kernel_block, nullptr);
  EXPECT_EQ(kernel_block->name, "kernel");
  EXPECT_EQ(kernel_block->address, 0x08800000u);
  EXPECT_EQ(kernel_block->size, 0x4000u);
  // Only the boot executable is loaded at open.
  ASSERT_EQ(k.modules.size(), 1u);
  EXPECT_EQ(k.modules[0].path, "disc0:/PSP_GAME/SYSDIR/EBOOT.BIN");
  EXPECT_EQ(k.fm.cwd, "disc0:/PSP_GAME/SYSDIR");
  EXPECT_TRUE(k.fm.disc);
  // No stick was passed to open, so ms_root stays empty.
  EXPECT_FALSE(k.fm.ms_root);
  // The entry thread is current and its context live: the first frame runs game code.
  ASSERT_TRUE(k.current);
  EXPECT_GE(*k.current, 0x100003u);
  EXPECT_EQ(psp.cpu.pc, k.modules[0].entry);
  // The entry's arguments are the boot path in A1 and its length in A0. The length 33 is 32
  // characters plus the NUL, matching the "(33 bytes)" line that the games print.
  EXPECT_EQ(psp.mem.read_cstr(psp.cpu.gpr[reg::A1], 64), "disc0:/PSP_GAME/SYSDIR/EBOOT.BIN");
  EXPECT_EQ(psp.cpu.gpr[reg::A0], 33u);
  // The clock and vblank counter are still zero because no frame has run yet.
  EXPECT_EQ(k.clock_ps, 0u);
  EXPECT_EQ(k.vblank_count, 0u);
  EXPECT_FALSE(k.stop);
  ASSERT_TRUE(psp.psf);
  EXPECT_EQ(psp.psf->entries.at(0).key, "TITLE");
}

TEST_F(BootTest, ParamSfo) {
  test::GameFiles none;
  // A game without a PARAM.SFO, and one whose PARAM.SFO is a five-byte damaged header, both still
  // open. They only lose psf; a damaged one is not an open error.
  none.param_sfo.clear();
  test::GameFiles damaged;
  damaged.param_sfo = {'\0', 'P', 'S', 'F', 1};
  EXPECT_FALSE(Psp::open(test::write_game(scratch.path(), Container::Iso, "hello", none).string()).psf);
  EXPECT_FALSE(Psp::open(test::write_game(scratch.path(), Container::Iso, "hello", damaged).string()).psf);
  EXPECT_FALSE(Psp::open(test::write_game(scratch.path(), Container::Pbp, "hello", damaged).string()).psf);
  // A PBP with the fixture's default files carries a PARAM.SFO. A bare ELF never has one.
  EXPECT_TRUE(Psp::open(test::write_game(scratch.path(), Container::Pbp, "hello").string()).psf);
  EXPECT_FALSE(Psp::open(test::write_game(scratch.path(), Container::Elf, "hello").string()).psf);
}

// A disc boots its BOOT.BIN unless that is blank or encrypted; EBOOT.BIN then, under the same path.
TEST_F(BootTest, DiscBootFiles) {
  const std::vector<u8> hello = test::guest_elf("hello");
  const std::vector<u8> zeros(5000, 0);
  std::vector<u8> encrypted = pattern(400, 3);
  std::memcpy(encrypted.data(), "~PSP", 4);
  const std::vector<u8> junk = pattern(100, 4);
  const std::vector<u8> psp3 = {'~', 'P', 'S'};
  const test::GameFiles files;
  // The error shows the four magic bytes and then the next 12 bytes of the file. hex08 pads each
  // byte to eight digits and substr(6) keeps the last two, so byte 0x0A becomes "0000000a" and
  // then "0a".
  const std::string enc_text = "disc0:/PSP_GAME/SYSDIR/EBOOT.BIN is encrypted (~PSP header 7e505350" + [&] {
    std::string hex;
    for (int i = 4; i < 16; ++i) hex += fmt::hex08(encrypted[i]).substr(6);
    return hex;
  }() + "); only a plain BOOT.BIN can boot";
  struct Case {
    const char* what;
    std::optional<std::vector<u8>> boot, eboot;
    std::string want;  // "boot", "eboot" or an error text
  };
  // An empty or all-zero BOOT.BIN falls through to EBOOT.BIN. An all-zero EBOOT.BIN is still
  // returned, but an empty one counts as no executable. "~PS" is too short to be the ~PSP magic,
  // so that BOOT.BIN is taken as plain.
  const Case cases[] = {
      {"a good BOOT.BIN wins", junk, hello, "boot"},
      {"blank BOOT.BIN", zeros, hello, "eboot"},
      {"empty BOOT.BIN", std::vector<u8>{}, hello, "eboot"},
      {"encrypted BOOT.BIN", encrypted, hello, "eboot"},
      {"three bytes are not a header", psp3, junk, "boot"},
      {"blank BOOT.BIN, encrypted EBOOT.BIN", zeros, encrypted, enc_text},
      {"no BOOT.BIN, EBOOT.BIN of zeros", std::nullopt, zeros, "eboot"},
      {"no BOOT.BIN, empty EBOOT.BIN", std::nullopt, std::vector<u8>{},
       "no executable (PSP_GAME/SYSDIR/BOOT.BIN or EBOOT.BIN)"},
      {"neither", std::nullopt, std::nullopt, "no executable (PSP_GAME/SYSDIR/BOOT.BIN or EBOOT.BIN)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<IsoNode> sysdir;
    if (c.boot) sysdir.push_back(iso_file("BOOT.BIN;1", *c.boot));
    if (c.eboot) sysdir.push_back(iso_file("EBOOT.BIN;1", *c.eboot));
    Disc disc = image::make_disc("mem", std::make_unique<MemReader>(write_iso(iso_dir(
                                            "", {iso_dir("PSP_GAME", {iso_dir("SYSDIR", sysdir)})}))));
    // The result holds either a BootError or a bytes-and-path pair.
    auto got = lib::find_boot_executable(disc);
    if (const BootError* e = std::get_if<BootError>(&got)) {
      EXPECT_EQ(e->fmt(), c.want);
      continue;
    }
    const auto& [bytes, path] = std::get<0>(got);
    // The reported path is EBOOT.BIN's even when BOOT.BIN's bytes were chosen.
    EXPECT_EQ(path, "disc0:/PSP_GAME/SYSDIR/EBOOT.BIN");
    EXPECT_EQ(bytes, c.want == "boot" ? *c.boot : *c.eboot) << c.want;
  }
}

TEST_F(BootTest, OpenErrors) {
  const fs::path dir = scratch.path();
  auto file = [&](const char* name, const std::vector<u8>& bytes) {
    test::write_bytes(dir / name, bytes);
    return dir / name;
  };
  // Every byte after the magic is 0x11, which gives the fixed enc16 text below: 7e505350 followed
  // by twelve "11" pairs.
  std::vector<u8> encrypted(400, 0x11);
  std::memcpy(encrypted.data(), "~PSP", 4);
  const std::vector<u8> hello = test::guest_elf("hello");
  std::vector<u8> bad_pbp(40, 0);
  std::memcpy(bad_pbp.data(), "\0PBP", 4);
  put_u32(bad_pbp, 8, 1000);  // a section starting past the end
  // Forty bytes is shorter than the 52-byte ELF32 header.
  std::vector<u8> short_elf(hello.begin(), hello.begin() + 40);
  // Without its last byte the section table is cut off, and with it the way to the module information.
  std::vector<u8> cut_elf(hello.begin(), hello.end() - 1);
  // e_phoff sits at offset 28 of an ELF32 header. The expected address is the first program
  // header's p_paddr (at +12), shifted by p_vaddr (at +8) minus p_offset (at +4).
  const u32 ph = get_u32(hello, 28);
  const u32 cut_info = get_u32(hello, ph + 12) + get_u32(hello, ph + 8) - get_u32(hello, ph + 4);
  const std::vector<u8> iso_with_nothing = write_iso(iso_dir("", {iso_dir("PSP_GAME", {})}));
  const std::vector<u8> iso_encrypted = test::game_iso(encrypted, {}, nullptr);
  const std::string no_exe = "no executable (PSP_GAME/SYSDIR/BOOT.BIN or EBOOT.BIN)";
  const std::string enc16 = "7e505350111111111111111111111111";

  struct Case {
    fs::path path;
    std::string want;  // after "{path}: "
  };
  // Host files are named in errors by their mapped memory-stick path, such as
  // ms0:/PSP/GAME/enc/enc.pbp. The first two texts come from the host's file errors. four.prx has
  // nothing after its magic, so its header shows only 7e505350.
  const Case cases[] = {
      {dir / "missing.iso", "No such file or directory"},
      {dir, "Is a directory"},
      {file("three.iso", {1, 2, 3}), "failed to fill whole buffer"},
      {file("empty.pbp", {}), "failed to fill whole buffer"},
      {file("enc.pbp", write_pbp({}, encrypted)),
       "ms0:/PSP/GAME/enc/enc.pbp is encrypted (~PSP header " + enc16 + "); only a plain BOOT.BIN can boot"},
      {file("noexe.pbp", write_pbp({}, {})), no_exe},
      {file("bad.pbp", bad_pbp), "bad image: not a PBP"},
      {file("short.elf", short_elf), "load failed: not an ELF"},
      {file("enc.iso", iso_encrypted), "disc0:/PSP_GAME/SYSDIR/EBOOT.BIN is encrypted (~PSP header " + enc16 +
                                           "); only a plain BOOT.BIN can boot"},
      {file("noexe.iso", iso_with_nothing), no_exe},
      {file("cut.elf", cut_elf),
       "load failed: module information at " + fmt::hex08(cut_info) + " lies outside the image"},
      {file("enc.bin", encrypted),
       "ms0:/PSP/GAME/enc/enc.bin is encrypted (~PSP header " + enc16 + "); only a plain BOOT.BIN can boot"},
      {file("four.prx", {'~', 'P', 'S', 'P'}),
       "ms0:/PSP/GAME/four/four.prx is encrypted (~PSP header 7e505350); only a plain BOOT.BIN can boot"},
      {file("junk.iso", pattern(64 * 2048, 5)), "not an ISO 9660 image"},
  };
  for (const auto& c : cases) EXPECT_EQ(open_error(c.path), c.path.string() + ": " + c.want);
}

// Sizes on a disc are numbers a damaged image can make up: what opening reads is bounded, and a file or
// directory over its bound is refused with the image's path before anything is read or reserved.
TEST_F(BootTest, DiscFilesOverTheirBoundsAreRefused) {
  const std::vector<u8> hello = test::guest_elf("hello");
  const std::vector<u8> sfo = write_psf({{"TITLE", 0x0204, {'T', 0, 0, 0}}});
  // The records' size fields, found by their identifiers.
  auto resized = [](std::vector<u8> iso, const std::string& id, u32 size) {
    // The search starts 18 sectors of 2048 bytes into the image. In an ISO 9660 directory record
    // the identifier begins at offset 33 and the little-endian data length at offset 10, so the
    // size field sits 23 bytes before the match.
    const auto at = std::search(iso.begin() + 18 * 2048, iso.end(), id.begin(), id.end());
    put_u32(iso, static_cast<size_t>(at - iso.begin()) - 33 + 10, size);
    return iso;
  };
  const std::vector<u8> iso = test::game_iso(hello, {});
  const std::vector<u8> with_boot = test::game_iso(hello, {}, &hello);
  const std::string exe_text = "an executable larger than main memory (32 MiB) cannot load";
  struct Case {
    const char* name;
    std::vector<u8> image;
    std::string want;  // after "{path}: ", or "opened"
  };
  // Each bound is tried one byte over. Memory::RAM_SIZE + 1 is 33554433, MAX_PARAM_SFO_BYTES + 1
  // is 65537 and MAX_DIR_BYTES + 1 is 4194305. A PARAM.SFO exactly at its bound still opens, so
  // the limit is inclusive.
  const Case cases[] = {
      {"EBOOT.BIN over main memory", resized(iso, "EBOOT.BIN;1", Memory::RAM_SIZE + 1),
       "/PSP_GAME/SYSDIR/EBOOT.BIN is 33554433 bytes; " + exe_text},
      {"BOOT.BIN of 4 GiB", resized(with_boot, "BOOT.BIN;1", 0xFFFFF800),
       "/PSP_GAME/SYSDIR/BOOT.BIN is 4294965248 bytes; " + exe_text},
      {"PARAM.SFO over 64 KiB", resized(iso, "PARAM.SFO;1", lib::MAX_PARAM_SFO_BYTES + 1),
       "/PSP_GAME/PARAM.SFO is 65537 bytes; a PARAM.SFO is never over 64 KiB"},
      {"PARAM.SFO at 64 KiB", resized(iso, "PARAM.SFO;1", lib::MAX_PARAM_SFO_BYTES), "opened"},
      {"SYSDIR over 4 MiB", resized(iso, "SYSDIR", MAX_DIR_BYTES + 1),
       "directory /PSP_GAME/SYSDIR is 4194305 bytes; a directory over 4 MiB is damage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case overwrites the same game.iso before opening it.
    const fs::path path = scratch.path() / "game.iso";
    test::write_bytes(path, c.image);
    EXPECT_EQ(open_error(path), c.want == "opened" ? c.want : path.string() + ": " + c.want);
  }
}

// Hand-built CHDs of a few KB that describe a 4 GiB disc (core/image/tests/data): each is refused at once.
TEST_F(BootTest, CraftedImagesOfA4GiBDiscAreRefused) {
  const fs::path data = TOVRANE_IMAGE_DATA_DIR;
  struct Case {
    const char* file;
    std::string want;  // after "{path}: "
  };
  // Two of the crafted images are refused at the root directory, whose recorded size is 4294965248
  // bytes.
  const std::string root_text = "directory / is 4294965248 bytes; a directory over 4 MiB is damage";
  const Case cases[] = {
      {"chd_bigfile_4g_min.chd",
       "/PSP_GAME/SYSDIR/EBOOT.BIN is 4294965248 bytes; an executable larger than main memory (32 MiB) "
       "cannot load"},
      {"chd_entries_4g_min.chd", root_text},
      {"chd_slowdir_4g_min.chd", root_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(open_error(data / c.file), (data / c.file).string() + ": " + c.want);
  }
}

TEST_F(BootTest, EntryThreadThatCannotStart) {
  // The module's start-thread parameters name priority 200, out of range.
  std::vector<u8> prx = prx_from_linked(read_file(std::string(TOVRANE_GUEST_DIR) + "/loader_rel.elf"));
  const std::vector<u8> params = words({4, 0x20, 0x4000, 0x80000000});
  // ASSERT_NE stops the test if the pattern is absent, before at[4] could index past the end.
  auto at = std::search(prx.begin(), prx.end(), params.begin(), params.end());
  ASSERT_NE(at, prx.end());
  // This overwrites the first byte of the pattern's second word, which held 0x20.
  at[4] = 200;
  test::write_bytes(scratch.path() / "bad.prx", prx);
  EXPECT_EQ(open_error(scratch.path() / "bad.prx"),
            (scratch.path() / "bad.prx").string() + ": module_start failed: 0x80020193");
}

TEST(BootPath, OfHostPaths) {
  struct Case {
    const char* host;
    const char* want;
  };
  // The host file's name, without only its last extension, becomes the game folder: game.tar.elf
  // goes under game.tar. Trailing slashes and "." are dropped, and ".." or "/" yield the folder
  // GAME. The invalid byte 0xFF becomes EF BF BD, the UTF-8 form of U+FFFD.
  const Case cases[] = {
      {"/games/Puzzle.pbp", "ms0:/PSP/GAME/Puzzle/Puzzle.pbp"},
      {"game.tar.elf", "ms0:/PSP/GAME/game.tar/game.tar.elf"},
      {"/x/noext", "ms0:/PSP/GAME/noext/noext"},
      {"/x/.hidden", "ms0:/PSP/GAME/.hidden/.hidden"},
      {"/x/name.", "ms0:/PSP/GAME/name/name."},
      {"/x/dir/", "ms0:/PSP/GAME/dir/dir"},
      {"/x/dir/.", "ms0:/PSP/GAME/dir/dir"},
      {"/x/..", "ms0:/PSP/GAME/GAME/"},
      {"/", "ms0:/PSP/GAME/GAME/"},
      {"/x/a\xFF.elf", "ms0:/PSP/GAME/a\xEF\xBF\xBD/a\xEF\xBF\xBD.elf"},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::boot_path(c.host), c.want) << c.host;
}

TEST(BootSettings, DefaultGeThreads) {
  // For these cases the default is the processor count held between 1 and 8: 0 gives 1 and 16
  // gives 8.
  const std::pair<u64, u64> cases[] = {{0, 1}, {1, 1}, {4, 4}, {8, 8}, {16, 8}};
  for (const auto& [processors, want] : cases)
    EXPECT_EQ(MachineOptions::default_ge_threads(processors), want) << processors;
  EXPECT_EQ(MachineOptions{}.ge_threads, MachineOptions::default_ge_threads(usable_processors()));
}

TEST_F(BootTest, MachineOptionsReachTheOpenedMachine) {
  const fs::path path = test::write_game(scratch.path(), Container::Elf, "hello");
  // The designated initialisers must follow MachineOptions' declaration order. Turning block_cache
  // off leaves the CPU with a null cache.
  Psp psp = Psp::open(path.string(), {.block_cache = false, .ge_threads = 5, .ms_root = stick});
  EXPECT_EQ(psp.kernel.ge.threads, 5u);
  EXPECT_EQ(psp.cpu.block_cache, nullptr);
  EXPECT_EQ(psp.kernel.fm.ms_root, stick);
  // The stick is in before the first frame: the game's first write reaches it.
  const fs::path writer = test::write_game(scratch.path(), Container::Pbp, "ms_write");
  Psp game = Psp::open(writer.string(), {.ms_root = stick});
  // One frame is enough here, and the file being on the host stick afterwards shows ms_root was in
  // place before the game ran.
  game.run_frame();
  EXPECT_EQ(game.console_text(), "wrote ms0:/bench.txt\n");
  EXPECT_EQ(slurp(stick / "bench.txt"), "written by the guest\n");
}

}  // namespace
}  // namespace tovrane
