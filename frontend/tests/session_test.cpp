/*
 * Tests the session layer against a running sample guest: play-time, rewind and volume figures,
 * the slot-file layout read back byte by byte, the error text each kind of damaged slot yields,
 * saving and loading, how a starting session picks its slot and resume behaviour, and how sound
 * reaches an SDL device. Slot files come from glue::slot_file through fake_slot, whose body is a
 * short zlib stream that inflates but holds no machine, so loading one ends with an Unloadable
 * error. Every test that runs a guest builds a GameFixture, whose scratch folder holds the copied
 * program with its slot files beside it. The sound tests change SDL_AUDIODRIVER and quit the audio
 * subsystem, and they set the driver back to dummy before they end so later tests open audio
 * normally.
 */
#include "frontend/session.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

#include "base/error.h"
#include "core/tests/support/scratch_dir.h"
#include "frontend/app.h"
#include "frontend/glue.h"
#include "frontend/pixels.h"
#include "frontend/sdl/audio_sdl.h"
#include "frontend/settings_update.h"
#include "frontend/tests/png_read.h"
#include "frontend/tests/session_fixture.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;
using test::GameFixture;

// Reads an unsigned little-endian field of `bytes` bytes starting at offset `at`; callers keep at
// + bytes within b. For example, bytes 0xEB 0x04 at `at` read as 0x04EB, which is 1259.
u64 le(const std::vector<u8>& b, size_t at, int bytes) {
  u64 v = 0;
  for (int i = 0; i < bytes; ++i) v |= u64{b[at + i]} << (8 * i);
  return v;
}

// Reads the whole file as raw bytes; the binary mode keeps line endings unchanged.
std::vector<u8> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Writes the bytes as they are, replacing any existing file; the stream closes at the end of the
// statement.
void write_all(const fs::path& path, const std::vector<u8>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A slot file around bytes that are no machine state.
std::vector<u8> fake_slot(u64 saved_at = 1000, u32 format = 1) {
  // The eight bytes start with the TVST tag but are too short to be a machine. Every pixel is
  // 0x00FF0000, which the ResumePolicies test later finds again as the first pixel of the resume
  // picture.
  std::vector<u8> file = glue::slot_file(std::vector<u8>{'T', 'V', 'S', 'T', 1, 0, 0, 0},
                                         std::vector<u32>(pixels::kPixels, 0x00FF0000), 60, saved_at, 1);
  // Overwrites the four-byte little-endian field at offset 32, which the layout test reads as the
  // state format, so format 2 gives a file this build lists with a format problem.
  for (int i = 0; i < 4; ++i) file[32 + i] = static_cast<u8>(format >> (8 * i));
  return file;
}

// The same file cut to its header, so it has no body. It yields "no state body" when resumed.
std::vector<u8> headless_slot() {
  std::vector<u8> file = fake_slot();
  file.resize(65'323);
  return file;
}

// play_seconds fits frames divided by 59.94 and rounded to the nearest second: 29 frames is about
// 0.48 s and rounds to 0, and 30 frames is about 0.5005 s and rounds to 1. Rewind capacity is four
// records per second. Volume gain is (v/10) squared, so 5 gives 0.25, and any volume above 10
// counts as 10.
TEST(SessionFigures, PlayTimeCapacityAndGain) {
  EXPECT_EQ(session::play_seconds(5994), 100u);
  EXPECT_EQ(session::play_seconds(29), 0u);
  EXPECT_EQ(session::play_seconds(30), 1u);
  EXPECT_EQ(app::rewind_capacity(0), 0u);
  EXPECT_EQ(app::rewind_capacity(5), 20u);
  EXPECT_EQ(app::rewind_capacity(10), 40u);
  EXPECT_EQ(app::volume_gain(0), 0.0f);
  EXPECT_EQ(app::volume_gain(5), 0.25f);
  EXPECT_EQ(app::volume_gain(10), 1.0f);
  EXPECT_EQ(app::volume_gain(200), 1.0f);
}

TEST(SlotFile, LayoutReadIndependently) {
  std::vector<u32> picture(pixels::kPixels);
  // Varied 24-bit colours, so a thumbnail pixel taken from the wrong place would show in the
  // checks below.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<u32>(i * 2654435761u) & 0xFFFFFF;
  const std::vector<u8> state{'T', 'V', 'S', 'T', 9, 8, 7, 6, 5};
  // The last argument is 2^40, which does not fit the four-byte field at offset 28, so that field
  // saturates at 0xFFFFFFFF.
  const std::vector<u8> file = glue::slot_file(state, picture, 1234, 1'700'000'000, u64{1} << 40);

  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "TVRN");
  EXPECT_EQ(le(file, 4, 4), 1u);
  EXPECT_EQ(le(file, 8, 4), 65'323u);
  EXPECT_EQ(le(file, 12, 8), 1234u);
  EXPECT_EQ(le(file, 20, 8), 1'700'000'000u);
  EXPECT_EQ(le(file, 28, 4), 0xFFFF'FFFFu);  // capped
  EXPECT_EQ(le(file, 32, 4), 1u);
  // A two-byte length followed by that many bytes of version text, here 5 and "1.0.0". The
  // thumbnail follows at offset 43.
  EXPECT_EQ(le(file, 36, 2), 5u);
  EXPECT_EQ(std::string(file.begin() + 38, file.begin() + 43), "1.0.0");
  const std::vector<u32> thumb = pixels::thumbnail(picture);
  for (size_t i : {size_t{0}, size_t{777}, thumb.size() - 1}) {
    const u32 p = thumb[i];
    // Each thumbnail pixel is two bytes. The top five bits of bits 16–23 go to bits 0–4, those of
    // bits 8–15 to bits 5–9, and those of bits 0–7 to bits 10–14. Checking the first, a middle and
    // the last pixel pins both the order and the packing.
    EXPECT_EQ(le(file, 43 + 2 * i, 2), ((p >> 19) & 31) | (((p >> 11) & 31) << 5) | (((p >> 3) & 31) << 10));
  }
  // The body is a zlib stream of the state.
  EXPECT_EQ(file[65'323], 0x78);
  // There is room for 64 bytes, plenty for the 9-byte state. uncompress reports a too-small buffer
  // as an error rather than cutting the data.
  std::vector<u8> inflated(64);
  uLongf len = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &len, &file[65'323], file.size() - 65'323), Z_OK);
  inflated.resize(len);
  EXPECT_EQ(inflated, state);
}

TEST(SlotFile, DamagedFilesNameTheirFault) {
  std::vector<u8> flipped = fake_slot();
  flipped.back() ^= 0x40;  // in the Adler-32 trailer
  std::vector<u8> v2 = fake_slot();
  v2[4] = 2;
  std::vector<u8> mismatch = fake_slot();
  // Offset 36 holds the version-text length. Changing it from 5 to 6 moves where the header should
  // end, so the length stored at offset 8 no longer agrees.
  mismatch[36] = 6;
  std::vector<u8> no_body = fake_slot();
  no_body.resize(65'323);
  std::vector<u8> short_body = fake_slot();
  // Removing the last five bytes cuts into the zlib stream, so inflation runs out before the
  // stream ends.
  short_body.resize(short_body.size() - 5);
  std::vector<u8> bad_magic = fake_slot();
  bad_magic[0] = 'X';
  struct Case {
    const char* name;
    std::vector<u8> file;
    std::string text;
  } cases[] = {
      {"10 bytes", std::vector<u8>(10, 0), "corrupt state: file is 10 bytes, header needs 12"},
      {"bad magic", bad_magic, "corrupt state: bad magic"},
      {"header version 2", v2, "corrupt state: header version 2"},
      {"length mismatch", mismatch, "corrupt state: header length mismatch"},
      {"no body", no_body, "can't load: no state body"},
      {"cut body", short_body, "can't load: the state does not inflate (stream ends early)"},
      {"flipped body byte", flipped, "can't load: the state does not inflate (checksum mismatch)"},
  };
  // The cases are checked in the order the reader checks them. A 10-byte file fails on size before
  // its magic is looked at, because the first 12 header bytes must be present.
  for (const Case& c : cases) {
    auto got = glue::slot_state(c.file);
    ASSERT_TRUE(std::holds_alternative<SlotError>(got)) << c.name;
    EXPECT_EQ(std::get<SlotError>(got).text(), c.text) << c.name;
  }
  auto good = glue::slot_state(fake_slot());
  ASSERT_TRUE(std::holds_alternative<std::vector<u8>>(good));
  // A good file gives back exactly the 8 state bytes that fake_slot wrapped.
  EXPECT_EQ(std::get<std::vector<u8>>(good).size(), 8u);
}

TEST(SlotFile, DamagedSlotsKeepTheRunningMachine) {
  GameFixture g("sample.elf");
  Session s = g.open_session();
  for (int i = 0; i < 5; ++i) s.psp.run_frame();
  const u64 frames = s.psp.vblank_count();
  const std::vector<u32> picture = s.picture;

  // Slot 3 has no file yet. That is reported as "empty slot", not as a damaged file.
  auto empty = glue::load_state(s, g.game, 3);
  ASSERT_TRUE(std::holds_alternative<SlotError>(empty));
  EXPECT_EQ(std::get<SlotError>(empty).text(), "empty slot");

  std::vector<u8> flipped = fake_slot();
  // This flips a byte six from the end, inside the compressed data rather than the checksum.
  // Either way the load is refused.
  flipped[flipped.size() - 6] ^= 0x40;
  write_all(slots::slot_path(g.game, 3), flipped);
  EXPECT_TRUE(std::holds_alternative<SlotError>(glue::load_state(s, g.game, 3)));
  // A body that inflates but holds no machine: the machine says why.
  write_all(slots::slot_path(g.game, 4), fake_slot());
  auto refused = glue::load_state(s, g.game, 4);
  ASSERT_TRUE(std::holds_alternative<SlotError>(refused));
  // This file passes every file-level check. The refusal comes from the machine, which is why the
  // kind is Unloadable.
  EXPECT_EQ(std::get<SlotError>(refused).kind, SlotError::Unloadable);

  // After three refused loads the frame count and the picture are unchanged, and the machine still
  // advances by one frame.
  EXPECT_EQ(s.psp.vblank_count(), frames);
  EXPECT_EQ(s.picture, picture);
  s.psp.run_frame();
  EXPECT_EQ(s.psp.vblank_count(), frames + 1);

  // A state format this build does not read is listed with its problem.
  write_all(slots::slot_path(g.game, 5), fake_slot(1000, 2));
  const SlotList list = slots::list(g.game);
  // The list is indexed from zero, so slot 5 is entry 4. A file in an unread format is still
  // listed, with its problem text.
  ASSERT_TRUE(list[4]);
  EXPECT_EQ(list[4]->problem, "saved with state format 2, this build reads 1");
}

// Save at frame 60, run on to 120, load and run 60 frames: the same picture.
TEST(SlotFile, SaveAndLoadRoundTrip) {
  GameFixture g("sample.elf");
  Session s = g.open_session();
  for (int i = 0; i < 60; ++i) s.psp.run_frame();
  pixels::copy_picture(s.psp, s.picture);
  // The slot records the 60 frames run so far, and its file sits at slots::slot_path for slot 2.
  const Slot saved = glue::save_state(s, g.game, 2, 1);
  EXPECT_EQ(saved.number, 2);
  EXPECT_EQ(saved.frames, 60u);
  const std::vector<u8> file = read_all(slots::slot_path(g.game, 2));
  std::vector<u8> head(4);
  auto state = glue::slot_state(file);
  ASSERT_TRUE(std::holds_alternative<std::vector<u8>>(state));
  EXPECT_EQ(
      std::string(std::get<std::vector<u8>>(state).begin(), std::get<std::vector<u8>>(state).begin() + 4),
      "TVST");
  // A PNG with the slot file's stem holds the full picture as 24-bit RGB, equal to the picture
  // copied at frame 60.
  EXPECT_EQ(test::read_png_rgb(fs::path(slots::slot_path(g.game, 2)).replace_extension("png")),
            pixels::to_rgb24(s.picture));

  for (int i = 0; i < 60; ++i) s.psp.run_frame();
  pixels::copy_picture(s.psp, s.picture);
  const std::vector<u32> at_120 = s.picture;
  // Loading rewinds the frame count to 60. Running the same 60 frames again must reproduce the
  // picture from frame 120, so the state has to carry everything the guest depends on.
  ASSERT_TRUE(std::holds_alternative<Slot>(glue::load_state(s, g.game, 2)));
  EXPECT_EQ(s.psp.vblank_count(), 60u);
  for (int i = 0; i < 60; ++i) s.psp.run_frame();
  pixels::copy_picture(s.psp, s.picture);
  EXPECT_EQ(s.picture, at_120);
}

TEST(SessionStart, TitleKeySlotsAndDefaultSlot) {
  GameFixture g("sample.elf");
  // Slots 2 and 5 saved at the same moment: the later one is chosen.
  write_all(slots::slot_path(g.game, 2), fake_slot(500));
  // Slot 5 ties with slot 2 at saved_at 500, and slot 3 is older at 400. The expected slot 5 shows
  // that the higher-numbered slot wins a tie.
  write_all(slots::slot_path(g.game, 5), fake_slot(500));
  write_all(slots::slot_path(g.game, 3), fake_slot(400));
  App app = g.app();
  app.start_session(g.game, true);
  ASSERT_TRUE(app.session);
  EXPECT_EQ(g.out.str(), "game: sample [ELF]\n");
  EXPECT_EQ(app.slot, 5);
  EXPECT_EQ(app.screen, Screen::game());
  EXPECT_EQ(app.session->title, "sample");
  EXPECT_EQ(app.session->status_line(), "Tovrane \u00b7 sample");
  EXPECT_TRUE(fs::is_directory(app.ms_dir));

  fs::remove(slots::slot_path(g.game, 2));
  fs::remove(slots::slot_path(g.game, 3));
  fs::remove(slots::slot_path(g.game, 5));
  // With every slot file gone, starting again falls back to slot 1.
  app.start_session(g.game, true);
  EXPECT_EQ(app.slot, 1);
}

TEST(SessionStart, ResumePolicies) {
  struct Case {
    const char* name;
    ResumePolicy policy;
    bool resume;
    std::optional<std::vector<u8>> slot9;
    GamePanel panel;
    std::optional<std::string> notice;
    std::string err;
  } cases[] = {
      {"ask", ResumePolicy::Ask, true, fake_slot(), GamePanel::ResumePrompt, std::nullopt, ""},
      {"ask without resuming", ResumePolicy::Ask, false, fake_slot(), GamePanel::NoPanel, std::nullopt, ""},
      {"off", ResumePolicy::Off, true, fake_slot(), GamePanel::NoPanel, std::nullopt, ""},
      // The stand-in state cannot be loaded: the game starts fresh with a notice.
      {"always", ResumePolicy::Always, true, fake_slot(), GamePanel::NoPanel, "Couldn't resume",
       "resume: can't load: "},
      {"older", ResumePolicy::Ask, true, fake_slot(1000, 2), GamePanel::NoPanel,
       "Couldn't resume: the save state is from an older version of Tovrane",
       "resume: saved with state format 2, this build reads 1\n"},
      {"no body", ResumePolicy::Ask, true, headless_slot(), GamePanel::NoPanel,
       "Couldn't resume: the save state is damaged", "resume: no state body\n"},
      {"none", ResumePolicy::Always, true, std::nullopt, GamePanel::NoPanel, std::nullopt, ""},
  };
  // Each case gets a fresh fixture, because slot 9 is where the resume state is read from and each
  // case must start with only its own file there.
  for (const Case& c : cases) {
    GameFixture g("sample.elf");
    if (c.slot9) write_all(slots::slot_path(g.game, 9), *c.slot9);
    App app = g.app();
    app.settings.resume = c.policy;
    app.start_session(g.game, c.resume);
    Session& s = *app.session;
    EXPECT_EQ(app.game_screen.panel, c.panel) << c.name;
    EXPECT_EQ(s.notice_text, c.notice) << c.name;
    // The check is starts_with because the "always" case ends with text from the machine that
    // follows "can't load: ".
    EXPECT_TRUE(g.err.str().starts_with(c.err)) << c.name << ": " << g.err.str();
    EXPECT_EQ(s.paused, c.panel == GamePanel::ResumePrompt) << c.name;
    EXPECT_EQ(s.resume_picture.has_value(), c.panel == GamePanel::ResumePrompt) << c.name;
    // The resume picture comes from the slot file's thumbnail, whose pixels fake_slot made all
    // 0x00FF0000.
    if (s.resume_picture) EXPECT_EQ(s.resume_picture->at(0), 0x00FF0000u) << c.name;
  }
}

TEST(SessionStart, SoundOutputs) {
  ASSERT_EQ(setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
  SdlAudioHost host;
  // Each pair is a volume setting and the gain the open output's ring must carry, matching
  // app::volume_gain.
  for (const auto& [volume, gain] : {std::pair{0u, 0.0f}, {5u, 0.25f}, {10u, 1.0f}}) {
    GameFixture g("sample.elf");
    App app = g.app();
    app.audio_host = &host;
    app.settings.audio = SoundMode::On;
    app.settings.volume = static_cast<u8>(volume);
    app.start_session(g.game, false);
    ASSERT_TRUE(app.session->audio_out);
    EXPECT_EQ(app.session->audio_out->ring->gain(), gain);
  }
  {
    GameFixture g("sample.elf");
    App app = g.app();
    app.audio_host = &host;
    app.settings.audio = SoundMode::Off;
    app.start_session(g.game, false);
    EXPECT_FALSE(app.session->audio_out);
  }
  {
    // An output that cannot open: a warning, and the game runs without sound.
    GameFixture g("sample.elf");
    App app = g.app();
    app.audio_host = &host;
    app.settings.audio = SoundMode::On;
    // Quitting the audio subsystem makes the next open start SDL audio again with the unknown
    // driver, so the device fails to open.
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "no-such-driver", 1), 0);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    app.start_session(g.game, false);
    EXPECT_FALSE(app.session->audio_out);
    EXPECT_TRUE(g.err.str().starts_with("warning: audio unavailable (")) << g.err.str();
    EXPECT_NE(g.err.str().find("); running without sound\n"), std::string::npos);
    // The session still runs a frame without an output.
    app.session->psp.run_frame();
    EXPECT_EQ(app.session->psp.vblank_count(), 1u);
    // Later tests expect the dummy driver.
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
  }
}

TEST(SessionSound, HandOverPadsWithSilenceAndStopsAtTheClock) {
  GameFixture g("sample.elf");
  Session s = g.open_session();
  std::vector<u32> frames;
  // catch_up_audio appends samples up to the machine clock, at 44'100 per second. Before any frame
  // the clock is at zero, so nothing is added.
  s.catch_up_audio(frames);
  EXPECT_TRUE(frames.empty());  // no time has passed
  s.psp.run_frame();
  s.catch_up_audio(frames);
  const u64 expected =
      static_cast<u64>((static_cast<unsigned __int128>(s.psp.clock_ps()) * 44'100) / 1'000'000'000'000u);
  EXPECT_EQ(frames.size(), expected);
  const size_t before = frames.size();
  // A second call at the same clock adds nothing, because the count already handed over is kept.
  s.catch_up_audio(frames);
  EXPECT_EQ(frames.size(), before);
}

// The guest's tone goes through SDL's disk driver into its file; fast forward pushes nothing.
TEST(SessionSound, ToneReachesTheDeviceUnlessFastForwarding) {
  test::ScratchDir dir;
  const fs::path raw = dir.path() / "out.raw";
  // The disk driver and its file name are read when SDL audio starts, so the subsystem is quit
  // first.
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  ASSERT_EQ(setenv("SDL_AUDIODRIVER", "disk", 1), 0);
  ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1), 0);
  {
    SdlAudioHost host;
    // The fast-forward pass runs first, so the file the disk driver writes holds only the normal
    // pass's tone.
    for (const bool ff : {true, false}) {
      GameFixture g("audio.elf");
      App app = g.app();
      app.audio_host = &host;
      app.settings.audio = SoundMode::On;
      app.start_session(g.game, false);
      ASSERT_TRUE(app.session->audio_out);
      // Fast forward is set on the session and then applied, which is where the output is told to
      // stop taking samples.
      app.session->ff_on = ff;
      app.session->apply_fast_forward();
      // Twenty steps cover the six frames of tone with room to spare.
      for (int i = 0; i < 20; ++i) app.step_session({}, false);
      const u64 pushed = app.session->audio_out->ring->write_count();
      if (ff) {
        EXPECT_EQ(pushed, 0u);
        continue;
      }
      EXPECT_GT(pushed, 2'000u);  // the program plays for six frames, then ends
      // Give the driver time to write what was queued, then close the device.
      SDL_Delay(600);
      // Dropping the session closes its output, which lets the driver finish the file.
      app.session.reset();
    }
  }
  ASSERT_EQ(setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
  const std::vector<u8> bytes = read_all(raw);
  EXPECT_GT(bytes.size(), 2'000u);
  // A file of only zero bytes would mean silence reached the device instead of the tone.
  EXPECT_TRUE(std::any_of(bytes.begin(), bytes.end(), [](u8 b) { return b != 0; }));
}

// The delivered count travels with the clock in a state: loading a state 600 frames on does not pad the
// frames between with silence, nor does going back repeat them.
TEST(SessionSound, StateLoadsKeepTheHandOverToOneFrame) {
  GameFixture g("sample.elf");
  Session s = g.open_session();
  std::vector<u32> frames;
  // Runs one frame and returns only the samples handed over for that frame.
  const auto step = [&] {
    s.psp.run_frame();
    frames.clear();
    s.catch_up_audio(frames);
    return frames.size();
  };
  for (int i = 0; i < 10; ++i) step();
  std::vector<u8> early, late;
  s.psp.save_state(early);
  for (int i = 0; i < 600; ++i) step();
  s.psp.save_state(late);
  s.psp.load_state(early);
  // The expectation is about one frame of samples, within one. It would be far more if the
  // handover padded the 600 skipped frames, and none if it held back frames already delivered.
  EXPECT_NEAR(step(), 735.75, 1.0);
  s.psp.load_state(late);
  EXPECT_NEAR(step(), 735.75, 1.0);
}

}  // namespace
}  // namespace tovrane
