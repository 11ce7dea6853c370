// The PSP behind the library: identifying files of every kind, the newest state's picture, and title
// captures of a guest program.

#include "frontend/psp_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/error.h"
#include "core/tests/support/disc_fixture.h"
#include "frontend/pixels.h"
#include "frontend/session.h"
#include "frontend/tests/library_screen_support.h"
#include "frontend/tests/png_read.h"
#include "veskel-app/slots.h"
#include "veskel-app/tests/library/support.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;

// Writes the bytes to dir/name, replacing any existing file, and returns the path. Write errors
// are not checked here.
fs::path put(const test::TempDir& dir, const std::string& name, const std::vector<u8>& bytes) {
  const fs::path path = dir / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// PSF text values are stored with a terminating NUL byte.
std::vector<u8> text_value(const std::string& s) {
  std::vector<u8> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

TEST(PspSystem, IdentifiesEveryKindOfFile) {
  test::TempDir dir;
  // Only the ELF magic and three header bytes, ten bytes in all.
  const std::vector<u8> elf = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0};
  // The expected code "ABCD-12345" shows that DISC_ID is upper-cased with a hyphen after the first
  // four characters. The title keeps its surrounding spaces.
  const std::vector<u8> with_id = fixture::write_psf(
      {{"DISC_ID", 0x0204, text_value("abcd12345")}, {"TITLE", 0x0204, text_value("  Moon Harbour ")}});
  // A PSF with no DISC_ID entry, so the PBP is coded "PBP" below.
  const std::vector<u8> without_id = fixture::write_psf({{"TITLE", 0x0404, {1, 0, 0, 0}}});
  // An ISO holding PSP_GAME/PARAM.SFO and PSP_GAME/SYSDIR/EBOOT.BIN, identified through its
  // PARAM.SFO.
  const std::vector<u8> disc = fixture::write_iso(fixture::iso_dir(
      "",
      {fixture::iso_dir("PSP_GAME", {fixture::iso_file("PARAM.SFO;1", with_id),
                                     fixture::iso_dir("SYSDIR", {fixture::iso_file("EBOOT.BIN;1", elf)})})}));
  struct Case {
    fs::path path;
    std::string code;
    std::string title;
    // Holds the error text, or nullopt when the file identifies.
    std::optional<std::string> unreadable;
  };
  // An executable starting "~P" but only two bytes long still identifies as a PBP. One starting
  // "~PSP" is reported as encrypted.
  const Case cases[] = {
      {put(dir, "hello.elf", elf), "ELF", "", std::nullopt},
      {put(dir, "id.pbp", fixture::write_pbp(with_id, elf)), "ABCD-12345", "  Moon Harbour ", std::nullopt},
      {put(dir, "noid.pbp", fixture::write_pbp(without_id, elf)), "PBP", "", std::nullopt},
      {put(dir, "tiny.pbp", fixture::write_pbp(without_id, {'~', 'P'})), "PBP", "", std::nullopt},
      {put(dir, "game.iso", disc), "ABCD-12345", "  Moon Harbour ", std::nullopt},
      {put(dir, "empty.pbp", fixture::write_pbp(with_id, {})), "", "", "no executable in the PBP"},
      {put(dir, "locked.pbp", fixture::write_pbp(with_id, {'~', 'P', 'S', 'P', 1, 2})), "", "",
       "the EBOOT is encrypted (~PSP); Tovrane boots only a plain one"},
      {put(dir, "cut.pbp", {0, 'P', 'B', 'P', 1}), "", "", "not a PBP"},
      {dir / "missing.iso", "", "", (dir / "missing.iso").string() + ": No such file or directory"},
  };
  // One PspSystem serves every case, so identify keeps nothing that changes later results.
  PspSystem psp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename());
    const Identity id = psp.identify(c.path);
    EXPECT_EQ(id.code, c.code);
    EXPECT_EQ(id.title, c.title);
    EXPECT_EQ(id.unreadable, c.unreadable);
    // Readable files get save "stick" and system "psp"; unreadable ones leave both empty.
    EXPECT_EQ(id.save, c.unreadable ? "" : "stick");
    EXPECT_EQ(id.system, c.unreadable ? "" : "psp");
    EXPECT_EQ(id.version, 0);
    std::error_code ec;
    // rom_len is the file's size on disk, and 0 for the missing file.
    EXPECT_EQ(id.rom_len, fs::exists(c.path) ? fs::file_size(c.path, ec) : 0u);
  }

  // A "CISO" that is no CSO image gives the image's own error.
  const Identity ciso = psp.identify(put(dir, "bad.cso", {'C', 'I', 'S', 'O', 0, 0, 0, 0, 1, 2}));
  ASSERT_TRUE(ciso.unreadable);
  EXPECT_FALSE(ciso.unreadable->empty());
  EXPECT_EQ(ciso.code, "");
  // Unlike identify, probe leaves the system field empty while still giving the code.
  EXPECT_EQ(psp.probe(dir / "hello.elf").system, "");
  EXPECT_EQ(psp.probe(dir / "hello.elf").code, "ELF");
  EXPECT_EQ(psp.extensions(), (std::vector<std::string>{"iso", "cso", "chd", "pbp", "elf"}));
}

TEST(PspSystem, PictureOfTheNewestState) {
  test::TempDir dir;
  const fs::path game = dir / "Game.iso";
  PspSystem psp;
  // No slot files yet.
  EXPECT_FALSE(psp.latest_state_picture(game));
  // Slot 4 has the newest time but is written without a body.
  test::write_file(slots::slot_path(game, 4), test::slot_file(1, 1'800'000'000, 1, 0x7FFF, false));
  EXPECT_FALSE(psp.latest_state_picture(game));  // a slot without a body is no candidate

  // Slots 2 and 5 of one second: slot 5's red, widened from five bits.
  test::write_file(slots::slot_path(game, 2), test::slot_file(1, 1'700'000'000, 1, 0x03E0));
  test::write_file(slots::slot_path(game, 5), test::slot_file(1, 1'700'000'000, 1, 0x0011));
  // Slots 2 and 5 share one time, and slot 5's picture is the one expected.
  const std::optional<RgbImage> picture = psp.latest_state_picture(game);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 240u);
  EXPECT_EQ(picture->height, 136u);
  ASSERT_EQ(picture->pixels.size(), 240u * 136 * 3);
  // 0x0011 holds red 17 and green 0. Red widens to (17 << 3) | (17 >> 2) = 136 | 4 = 140.
  EXPECT_EQ(picture->pixels[0], (0x11 << 3) | (0x11 >> 2));
  EXPECT_EQ(picture->pixels[1], 0);
  EXPECT_EQ(picture->pixels.back(), 0);
  const std::optional<RgbImage> again = psp.latest_state_picture(game);
  // Each call gets a fresh id, larger than any earlier one, even for the same picture.
  EXPECT_GT(again->id, picture->id);
}

#ifdef TOVRANE_GUEST_DIR
TEST(PspSystem, CapturesATitlePicture) {
  test::TempDir dir;
  const fs::path game = fs::path(TOVRANE_GUEST_DIR) / "exit_third_frame.elf";
  ASSERT_TRUE(fs::exists(game)) << game;
  PspSystem psp;
  const fs::path first = dir / "new" / "folder" / "ELF-1.png";
  // The destination's two missing folders are made by the capture.
  const RgbImage image = psp.capture_title_picture(game, first);
  EXPECT_EQ(image.width, 240u);
  EXPECT_EQ(image.height, 136u);
  EXPECT_EQ(test::read_png_rgb(first), image.pixels);
  // Only the finished PNG may remain in the new folder: no .tmp file and nothing else.
  EXPECT_FALSE(fs::exists(dir / "new" / "folder" / "ELF-1.png.tmp"));
  EXPECT_EQ(std::distance(fs::directory_iterator(first.parent_path()), fs::directory_iterator()), 1);

  const fs::path second = dir / "ELF-2.png";
  const RgbImage repeated = psp.capture_title_picture(game, second);
  // Capturing the same program twice must give byte-identical files.
  EXPECT_EQ(test::read_file(first), test::read_file(second));
  EXPECT_GT(repeated.id, image.id);

  // A game that does not boot, and a destination that cannot be made, fail with their reasons.
  EXPECT_THROW(psp.capture_title_picture(dir / "missing.elf", dir / "x.png"), Error);
  test::write_file(dir / "file", "");
  try {
    // A folder cannot be made under a regular file. The error's message names the blocking path.
    psp.capture_title_picture(game, dir / "file" / "x.png");
    ADD_FAILURE() << "a folder under a file was made";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "creating " + (dir / "file").string());
  }
}
#endif

#ifdef TOVRANE_GUEST_DIR
// The label-art thread captures while the user's own game runs on this thread; the two machines share
// nothing but the stamp counter.
TEST(PspSystem, CaptureBesideASession) {
  test::TempDir dir;
  const fs::path guest(TOVRANE_GUEST_DIR);
  PspSystem psp;
  RgbImage captured;
  // The capture runs on its own thread while the session runs frames on this one.
  std::thread art(
      [&] { captured = psp.capture_title_picture(guest / "exit_third_frame.elf", dir / "c.png"); });
  Session session = Session::open(guest / "pad_colour.elf", std::nullopt);
  // Runs up to 60 frames, stopping early once the guest stops.
  for (int frame = 0; frame < 60 && !session.psp.stop_reason(); ++frame) session.psp.run_frame();
  pixels::copy_picture(session.psp, session.picture);
  // Joined before the checks, so `captured` is fully written when read.
  art.join();
  EXPECT_EQ(captured.pixels.size(), 240u * 136 * 3);
  EXPECT_TRUE(fs::exists(dir / "c.png"));
}
#endif

#ifdef TOVRANE_GUEST_DIR
// The library of a folder of fixtures, scanned and given label art by the PSP system, drawn once
// everything has arrived. The folder is named relative to a scratch working folder, so no absolute
// path shows in the picture.
TEST(PspSystem, LibraryOfFixturesMatchesItsReferencePicture) {
  test::TempDir dir;
  const fs::path before = fs::current_path();
  // Paths below stay relative to the scratch folder.
  fs::current_path(dir.path());
  struct Restore {
    fs::path path;
    // Restores the working folder on every exit from the test, including a failed ASSERT that
    // returns early.
    ~Restore() { fs::current_path(path); }
  } restore{before};

  const fs::path guest(TOVRANE_GUEST_DIR);
  const auto bytes_of = [](const fs::path& p) {
    const std::string s = test::read_file(p);
    return std::vector<u8>(s.begin(), s.end());
  };
  // The same executable bytes go into both the PBP and the ISO.
  const std::vector<u8> exit_elf = bytes_of(guest / "exit_third_frame.elf");
  fs::create_directories("Games");
  fs::copy_file(guest / "exit_third_frame.elf", "Games/exit_third_frame.elf");
  fs::copy_file(guest / "fault.elf", "Games/fault.elf");
  const std::vector<u8> sfo = fixture::write_psf(
      {{"DISC_ID", 0x0204, text_value("ULJM05001")}, {"TITLE", 0x0204, text_value("Harbour Lights")}});
  put(dir, "Games/Harbour Lights (Japan).pbp", fixture::write_pbp(sfo, exit_elf));
  put(dir, "Games/Moon Patrol (Europe) (Demo).iso",
      fixture::write_iso(fixture::iso_dir(
          "", {fixture::iso_dir(
                  "PSP_GAME", {fixture::iso_file("PARAM.SFO;1", sfo),
                               fixture::iso_dir("SYSDIR", {fixture::iso_file("EBOOT.BIN;1", exit_elf)})})})));
  // The broken image still counts as a game in the scan.
  put(dir, "Games/broken.cso", {'C', 'I', 'S', 'O', 0, 0, 0, 0, 1, 2});
  // The EBOOT's art comes from its save state: a blue thumbnail.
  test::write_file(slots::slot_path("Games/Harbour Lights (Japan).pbp", 3),
                   test::slot_file(9000, 1'700'000'000, 600, 0x7C00));

  // Five files in Games: two ELFs, the PBP, the ISO and the broken CSO.
  Library library = Library::open({"Games"}, fs::path("lib"), std::make_shared<PspSystem>());
  // Polls every 10 ms for at most 6000 rounds, about 60 seconds, until scanning ends and four
  // pictures have arrived.
  for (int i = 0; i < 6000 && (library.scanning || library.art.size() < 4); ++i) {
    library.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(library.scanning);
  ASSERT_EQ(library.games.size(), 5u);
  // Only four of the five games get art, so one of them produces none.
  ASSERT_EQ(library.art.size(), 4u);
  const RgbImage* slot_art = library::lookup(library, "Games/Harbour Lights (Japan).pbp");
  ASSERT_TRUE(slot_art);
  // 0x7C00 is blue all five bits, which widens to 0xFF in the first pixel's third byte.
  EXPECT_EQ(slot_art->pixels[2], 0xFF);  // blue from the slot's thumbnail

  LibraryScreen screen;
  screen.selected = fs::path("Games/Harbour Lights (Japan).pbp");
  canvas::Canvas canvas(1280, 800);
  screens::library::draw(screen, canvas, library);
  const fs::path reference = fs::path(TOVRANE_SOURCE_DIR) / "frontend/tests/data/library/fixtures.png";
  // With TOVRANE_UPDATE_REFERENCES starting with '1', the reference is rewritten from this drawing
  // first, so the comparison then matches.
  if (const char* update = std::getenv("TOVRANE_UPDATE_REFERENCES"); update && *update == '1') {
    ASSERT_TRUE(test::write_png(canvas, reference));
  }
  const std::vector<u8> expected = test::read_png_rgb(reference);
  // The canvas is RGBA; its alpha is dropped to compare with the decoded RGB reference.
  const std::vector<u8> actual = test::drop_alpha({canvas.pixmap().begin(), canvas.pixmap().end()});
  EXPECT_TRUE(actual == expected) << "the drawing differs from " << reference;
}
#endif

}  // namespace
}  // namespace tovrane
