/*
 * Tests the batch modes by running the built program as a child process on small guest programs
 * and checking its exit code, standard output and standard error. Headless runs are checked
 * through PNG dumps compared against a reference machine stepped in this process for the same
 * number of frames. Bench runs are checked through their one-line report, whose final hash must
 * equal main::frame_hash of that reference picture. Diagnostics on standard error, enabled by
 * TOVRANE_BENCH_* variables and changed by TOVRANE_CPU, are compared against instruction counts
 * and block cache totals from an in-process machine. Each test writes its dumps, scripts and
 * memory stick folder into its own scratch directory.
 */
#include "frontend/batch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/psp.h"
#include "core/tests/support/scratch_dir.h"
#include "frontend/bench_report.h"
#include "frontend/picture.h"
#include "frontend/tests/png_read.h"
#include "frontend/tests/run_program.h"

namespace tovrane {
namespace {

using test::run_tovrane;
using test::Transcript;

// Path of a guest ELF built into TOVRANE_GUEST_DIR, e.g. "sample" becomes TOVRANE_GUEST_DIR
// "/sample.elf".
std::string guest(const std::string& name) {
  return std::string(TOVRANE_GUEST_DIR) + "/" + name + ".elf";
}

// The same program run for `frames` frames on a machine of the test's own.
Psp reference(const std::string& path, u32 frames) {
  Psp psp = Psp::open(path);
  // Stops as soon as the machine has a stop reason, so a guest that exits early leaves the picture
  // of the last frame it actually ran.
  for (u32 i = 0; i < frames && !psp.stop_reason(); ++i) psp.run_frame();
  return psp;
}

void write_file(const std::filesystem::path& p, std::string_view text) {
  // The temporary stream is flushed and closed at the end of the statement; write errors are not
  // checked.
  std::ofstream(p, std::ios::binary) << text;
}

TEST(Headless, SampleConsoleAndPicture) {
  const test::ScratchDir dir;
  const auto png = dir.path() / "sample.png";
  const Transcript t =
      run_tovrane({"--headless", "--frames", "120", "--dump", png.native(), guest("sample")});
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.out,
            "Tovrane sample: drew a 480x272 picture with the CPU\n"
            "Tovrane sample: 60 frames drawn\n");
  EXPECT_EQ(t.err, "");

  std::string error;
  const std::vector<u8> rgb = test::read_png_rgb(png, &error);
  ASSERT_EQ(rgb.size(), 480u * 272 * 3) << error;
  // The PNG holds RGB only, so the reference's RGBA framebuffer has its alpha dropped before the
  // whole picture is compared.
  EXPECT_TRUE(rgb == test::drop_alpha(reference(guest("sample"), 120).framebuffer_rgba()));
  // Corners of the sample's background: red (x * 17) >> 5, green (y * 15) >> 4, blue 96.
  EXPECT_EQ((std::vector<u8>(rgb.begin(), rgb.begin() + 3)), (std::vector<u8>{0, 0, 96}));
  // The last pixel is x 479, y 271: red (479 * 17) >> 5 = 8143 >> 5 = 254, green (271 * 15) >> 4 =
  // 4065 >> 4 = 254.
  EXPECT_EQ((std::vector<u8>(rgb.end() - 3, rgb.end())), (std::vector<u8>{254, 254, 96}));
}

TEST(Headless, NoFramesDumpsTheFreshMachine) {
  const test::ScratchDir dir;
  const auto png = dir.path() / "zero.png";
  const Transcript t = run_tovrane({"--headless", "--frames", "0", "--dump", png.native(), guest("sample")});
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.err, "");
  // With zero frames the dump must match the picture of a machine that was only opened and never
  // stepped.
  EXPECT_TRUE(test::read_png_rgb(png) == test::drop_alpha(Psp::open(guest("sample")).framebuffer_rgba()));
}

TEST(Headless, StopLines) {
  struct Case {
    const char* program;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"exit_third_frame", "frame 1\nframe 2\nframe 3\n", "tovrane: stopped: Game\n"},
      // Console text without a final line break is printed as it stands.
      {"fault", "about to fault",
       "tovrane: stopped: Fault { exc: AdEL, pc: 65536, addr: 1, op: 2349334529 }\n"},
  };
  for (const auto& c : cases) {
    const Transcript t = run_tovrane({"--headless", "--frames", "100", guest(c.program)});
    // A guest that exits or faults still gives exit code 0; the stop reason appears only as a line
    // on standard error.
    EXPECT_EQ(t.code, 0) << c.program;
    EXPECT_EQ(t.out, c.out);
    EXPECT_EQ(t.err, c.err);
  }
}

TEST(Headless, DumpThatCannotBeCreatedFailsBeforeTheRun) {
  const test::ScratchDir dir;
  const auto missing = dir.path() / "missing" / "shot.png";
  // One case has a missing parent folder and the other names an existing directory; both must be
  // rejected before any frame runs.
  const std::pair<std::string, std::string> cases[] = {
      {missing.native(), missing.native() + ": No such file or directory"},
      {dir.path().native(), dir.path().native() + ": Is a directory"},
  };
  for (const auto& [dump, text] : cases) {
    // The program prints from its first frame and stops in its third: no frame may have run.
    const Transcript t =
        run_tovrane({"--headless", "--frames", "100", "--dump", dump, guest("exit_third_frame")});
    // Exit code 2 marks a failure of the program itself, not of the guest.
    EXPECT_EQ(t.code, 2);
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "tovrane: " + text + "\n");
  }
}

TEST(Headless, DumpThatFailsAfterTheRunKeepsTheConsoleText) {
  const Transcript t =
      run_tovrane({"--headless", "--frames", "100", "--dump", "/dev/full", guest("exit_third_frame")});
  EXPECT_EQ(t.code, 2);
  EXPECT_EQ(t.out, "frame 1\nframe 2\nframe 3\n");
  EXPECT_EQ(t.err, "tovrane: stopped: Game\ntovrane: /dev/full: No space left on device\n");
}

TEST(Headless, BenchOptionsChangeNothing) {
  const test::ScratchDir dir;
  // "step = 5" is not a [[step]] table, yet the headless run must still succeed: the guest sees no
  // memory stick and no bench.txt appears.
  write_file(dir.path() / "bad.toml", "step = 5\n");
  const Transcript t =
      run_tovrane({"--headless", "--frames", "3", "--input", (dir.path() / "bad.toml").native(), "--ms",
                   dir.path().native(), guest("ms_write")});
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.out, "no memory stick\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "bench.txt"));
}

TEST(Batch, ImageThatCannotBeOpened) {
  const test::ScratchDir dir;
  const auto missing = dir.path() / "missing.iso";
  for (const char* mode : {"--headless", "--bench"}) {
    std::vector<std::string> args{mode};
    // Bench mode takes a frame count before the image path; headless mode does not.
    if (std::string(mode) == "--bench") args.push_back("5");
    args.push_back(missing.native());
    const Transcript t = run_tovrane(args);
    EXPECT_EQ(t.code, 2) << mode;
    EXPECT_EQ(t.out, "") << mode;
    EXPECT_TRUE(t.err.starts_with("tovrane: ")) << t.err;
    // Only the prefix, a single line and the path are checked, not the exact error text.
    EXPECT_EQ(std::count(t.err.begin(), t.err.end(), '\n'), 1) << t.err;
    EXPECT_NE(t.err.find(missing.native()), std::string::npos) << t.err;
  }
}

// "bench NAME frames=N ... hash=H": the hash, or nullopt when the line does not have the report's shape.
std::optional<u64> report_hash(const std::string& out, const std::string& name, u32 frames) {
  // Compiled once and kept for all calls. The groups are 1 the name, 2 frames, 3 fps, 4 speed and
  // 5 the hash. fps and speed also accept NaN and inf. Because regex_match must cover the whole of
  // standard output, the report has to be its only line.
  static const std::regex shape(
      "bench (.*) frames=(\\d+) fps=(NaN|inf|\\d+\\.\\d) speed=(NaN|inf|\\d+\\.\\d\\d)x "
      "worst=\\d+\\.\\d\\dms "
      "worst60=\\d+\\.\\d\\dms p50=\\d+\\.\\d\\dms p90=\\d+\\.\\d\\dms p99=\\d+\\.\\d\\dms "
      "p999=\\d+\\.\\d\\dms "
      "misses_q1=\\d+ misses_q2=\\d+ misses_q3=\\d+ slack_q2=-?\\d+\\.\\d\\dms hash=([0-9a-f]{16})\n");
  std::smatch m;
  if (!std::regex_match(out, m, shape) || m[1] != name || m[2] != std::to_string(frames)) return std::nullopt;
  // The 16 hex digits fill a u64 exactly, so stoull in base 16 cannot overflow.
  return std::stoull(m[5], nullptr, 16);
}

TEST(Bench, SampleSummaryAndHash) {
  const Transcript t = run_tovrane({"--bench", "120", guest("sample")});
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.err, "");
  const auto hash = report_hash(t.out, "sample", 120);
  ASSERT_TRUE(hash) << t.out;
  EXPECT_EQ(*hash, main::frame_hash(reference(guest("sample"), 120).framebuffer_rgba()));

  // The bundled binary is this program: same text and the same picture.
  const Transcript bundled = run_tovrane({"--bench", "120", TOVRANE_SOURCE_DIR "/samples/sample.elf"});
  // Both sides are optionals; the ASSERT above guarantees the expected one holds a hash, so a
  // bundled report of the wrong shape fails here.
  EXPECT_EQ(report_hash(bundled.out, "sample", 120), hash) << bundled.out;
  const Transcript headless =
      run_tovrane({"--headless", "--frames", "120", TOVRANE_SOURCE_DIR "/samples/sample.elf"});
  EXPECT_EQ(headless.out, run_tovrane({"--headless", "--frames", "120", guest("sample")}).out);
}

TEST(Bench, ZeroFramesHashesTheFreshMachine) {
  // Also a bench run when --headless, --frames and --dump are given: nothing is dumped.
  const test::ScratchDir dir;
  const auto png = dir.path() / "never.png";
  const Transcript t =
      run_tovrane({"--bench", "0", "--headless", "--frames", "9", "--dump", png.native(), guest("sample")});
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.err, "");
  EXPECT_EQ(report_hash(t.out, "sample", 0), main::frame_hash(Psp::open(guest("sample")).framebuffer_rgba()))
      << t.out;
  // With no frames run, every timing figure and miss count in the report is zero.
  EXPECT_NE(
      t.out.find(" worst=0.00ms worst60=0.00ms p50=0.00ms p90=0.00ms p99=0.00ms p999=0.00ms misses_q1=0 "
                 "misses_q2=0 misses_q3=0 slack_q2=0.00ms "),
      std::string::npos)
      << t.out;
  EXPECT_FALSE(std::filesystem::exists(png));
}

// What the sample's frames 1..n run on a machine of the test's own.
struct SampleRun {
  // Begins with one zero entry, so per_frame[n] is the count of frame n counted from 1 and index 0
  // is never a frame.
  std::vector<u64> per_frame{0};  // instructions of frame number i
  u64 blocks_built = 0;
  u64 block_instructions = 0;
  u64 executed = 0;
};

SampleRun run_sample(u32 n) {
  Psp psp = Psp::open(guest("sample"));
  SampleRun r;
  for (u32 i = 0; i < n; ++i) {
    const u64 before = psp.instructions_executed();
    psp.run_frame();
    r.per_frame.push_back(psp.instructions_executed() - before);
  }
  r.executed = psp.instructions_executed();
  // Totals exist only when the block cache is active; otherwise both stay at zero.
  if (const std::optional<BlockCacheStats> cache = psp.block_cache_stats()) {
    r.blocks_built = cache->blocks_built;
    r.block_instructions = cache->block_instructions;
  }
  return r;
}

TEST(Bench, WorstFramesAndInstructionRate) {
  const u32 frames = 80;
  const SampleRun ref = run_sample(frames);
  ASSERT_GT(ref.blocks_built, 0u);
  u64 range = 0;
  // Frames 61 to 70 inclusive, ten in all, the same range as TOVRANE_BENCH_MIPS below.
  for (u32 n = 61; n <= 70; ++n) range += ref.per_frame[n];

  for (const bool plain : {false, true}) {
    std::vector<std::string> env = {"TOVRANE_BENCH_WORST=3", "TOVRANE_BENCH_MIPS=61-70"};
    // With the plain CPU the cached interpreter line must be absent, which the branch below relies
    // on.
    if (plain) env.push_back("TOVRANE_CPU=plain");
    const Transcript t = run_tovrane({"--bench", std::to_string(frames), guest("sample")}, env);
    EXPECT_EQ(t.code, 0);
    ASSERT_TRUE(report_hash(t.out, "sample", frames)) << t.out;

    std::istringstream lines(t.err);
    std::string line;
    std::smatch m;
    ASSERT_TRUE(std::getline(lines, line));
    ASSERT_TRUE(std::regex_match(line, m,
                                 std::regex("frames 61-70: (\\d+\\.\\d) MIPS \\((\\d+) instructions in "
                                            "(\\d+\\.\\d)ms\\)")))
        << line;
    EXPECT_EQ(m[2], std::to_string(range));
    if (!plain) {
      // Totals since the machine was opened, warm-up included.
      ASSERT_TRUE(std::getline(lines, line));
      // E.g. 900 instructions in blocks out of 1000 executed gives "90.0 % of all instructions in
      // blocks".
      EXPECT_EQ(line, "cached interpreter: " + std::to_string(ref.blocks_built) + " blocks built, " +
                          main::fixed(static_cast<double>(ref.block_instructions) * 100 / ref.executed, 1) +
                          " % of all instructions in blocks");
    }

    double previous = 1e300;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(std::getline(lines, line));
      ASSERT_TRUE(std::regex_match(line, m,
                                   std::regex("frame (\\d+): (\\d+\\.\\d\\d)ms instructions=(\\d+) "
                                              "pixels=0 prims=0")))
          << line;
      const u32 n = std::stoul(m[1]);
      // Frame numbers count from 1 within the run, matching per_frame's indexing.
      ASSERT_TRUE(n >= 1 && n <= frames);
      EXPECT_EQ(m[3], std::to_string(ref.per_frame[n])) << line;
      // previous starts at 1e300, so the first line always passes; each later time must be no
      // larger than the one before.
      EXPECT_LE(std::stod(m[2]), previous);  // slowest first
      previous = std::stod(m[2]);
    }
    // TOVRANE_BENCH_WORST=3 allows exactly three frame lines and nothing after them.
    EXPECT_FALSE(std::getline(lines, line)) << line;
  }
}

TEST(Bench, BadSettingsPrintNoDiagnostics) {
  // Negative, non-numeric, empty and half-finished ranges must all be ignored silently rather than
  // reported.
  const std::pair<const char*, const char*> cases[] = {
      {"TOVRANE_BENCH_WORST=-1", "TOVRANE_BENCH_MIPS=5"},
      {"TOVRANE_BENCH_WORST=three", "TOVRANE_BENCH_MIPS=a-b"},
      {"TOVRANE_BENCH_WORST=", "TOVRANE_BENCH_MIPS=1-"},
  };
  for (const auto& [worst, mips] : cases) {
    const Transcript t = run_tovrane({"--bench", "3", guest("sample")}, {worst, mips});
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.err, "") << worst << " " << mips;
  }
  const Transcript all = run_tovrane({"--bench", "2", guest("sample")}, {"TOVRANE_BENCH_WORST=99"});
  // Asking for 99 worst frames of a two-frame run must give only two lines.
  EXPECT_EQ(std::count(all.err.begin(), all.err.end(), '\n'), 2) << all.err;
}

// A picture of black pixels but the first, whose colour is the buttons the game last read.
u64 pad_picture_hash(u32 buttons) {
  std::vector<u8> rgba(main::PICTURE_BYTES, 0);
  // Every pixel is opaque black; only the colour of the first pixel carries the buttons.
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  // The low three bytes go to red, green and blue, e.g. 0x4010 gives red 0x10, green 0x40, blue 0.
  rgba[0] = static_cast<u8>(buttons);
  rgba[1] = static_cast<u8>(buttons >> 8);
  rgba[2] = static_cast<u8>(buttons >> 16);
  return main::frame_hash(rgba);
}

TEST(Bench, InputScriptReachesTheGame) {
  const test::ScratchDir dir;
  const auto script = dir.path() / "hold.toml";
  write_file(script,
             "[[step]]\nat = 0\nframes = 100\nbuttons = [\"cross\", \"UP\"]\n"
             "[[step]]\nat = 1000\nbuttons = [\"NOT A BUTTON\"]\n");  // never active: never looked up
  const Transcript held = run_tovrane({"--bench", "6", "--input", script.native(), guest("pad_colour")});
  EXPECT_EQ(held.code, 0) << held.err;
  // Cross and UP held together from frame 0 must reach the game as the value 0x4010.
  EXPECT_EQ(report_hash(held.out, "pad_colour", 6), pad_picture_hash(0x4010)) << held.out;

  const Transcript idle = run_tovrane({"--bench", "6", guest("pad_colour")});
  EXPECT_EQ(report_hash(idle.out, "pad_colour", 6), pad_picture_hash(0)) << idle.out;
}

TEST(Bench, ScriptFailures) {
  const test::ScratchDir dir;
  const auto unknown = dir.path() / "unknown.toml";
  write_file(unknown, "[[step]]\nat = 2\nbuttons = [\"X\"]\n");
  Transcript t = run_tovrane({"--bench", "10", "--input", unknown.native(), guest("sample")},
                             {"TOVRANE_BENCH_WORST=5", "TOVRANE_BENCH_MIPS=1-10"});
  // The step at frame 2 is within the ten frames, so its unknown name is looked up and the run
  // fails with code 2.
  EXPECT_EQ(t.code, 2);
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.err, "tovrane: unknown button X\n");  // no report, no diagnostics

  // The script is read before the image is opened: its error wins over a missing image.
  const auto bad = dir.path() / "bad.toml";
  write_file(bad, "[[step]]\nat = -1\n");
  // In "at = -1" the value starts at column 6; the parse error must come before any attempt to
  // open the missing image.
  t = run_tovrane({"--bench", "10", "--input", bad.native(), (dir.path() / "missing.iso").native()});
  EXPECT_EQ(t.code, 2);
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.err,
            "tovrane: " + bad.native() + ": line 2, column 6: invalid value: integer `-1`, expected u32\n");
}

TEST(Bench, MemoryStickFolder) {
  const test::ScratchDir dir;
  // The guest writes bench.txt into the folder given by --ms, which must then hold exactly its
  // text.
  const Transcript t = run_tovrane({"--bench", "2", "--ms", dir.path().native(), guest("ms_write")});
  EXPECT_EQ(t.code, 0);
  std::ifstream written(dir.path() / "bench.txt");
  std::string text((std::istreambuf_iterator<char>(written)), {});
  EXPECT_EQ(text, "written by the guest\n");
}

}  // namespace
}  // namespace tovrane
