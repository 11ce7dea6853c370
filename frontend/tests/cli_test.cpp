/*
 * Checks the command line end to end: main::main with captured streams, Cli::parse for the fields
 * it fills, and the built program for the exit codes the process really returns. Help and version
 * go to stdout with code 0. Usage errors go to stderr as an "error:" line, the usage line and a
 * "--help" hint, with code 2. Mode errors found after parsing, such as a bench or headless run
 * without an image, print a single "tovrane:" line to stderr, also with code 2. parse_ok unwraps a
 * parsed Cli and records a test failure when parse returns ParseExit instead.
 */
#include "frontend/cli.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "core/tests/support/scoped_env.h"
#include "frontend/entry.h"
#include "frontend/tests/run_program.h"

namespace tovrane {
namespace {

using test::Transcript;

// Runs the in-process entry point on string streams, so each case sees exactly what went to stdout
// and stderr and the returned code without starting a process.
Transcript run_main(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  Transcript t;
  t.code = main::main(args, out, err);
  t.out = out.str();
  t.err = err.str();
  return t;
}

// The full help text compared byte for byte by two tests here; any change to an option's wording,
// order or column alignment must be mirrored here.
const char* const kHelp =
    "Tovrane, a PlayStation Portable emulator (a veskel program)\n"
    "\n"
    "Usage: tovrane [OPTIONS] [IMAGE]\n"
    "\n"
    "Arguments:\n"
    "  [IMAGE]                The game: .iso, .cso, .chd (a UMD), .pbp, or a bare .elf/.prx. Without it the "
    "library opens\n"
    "\n"
    "Options:\n"
    "      --scale <SCALE>    Fixed picture scale (272 lines * N) and a window that fits it exactly; "
    "default: the "
    "1280x800 design size with the largest whole-number picture that fits\n"
    "      --slot <N>         Start the game from save-state slot N (1-8); an empty or unreadable slot boots "
    "normally\n"
    "      --no-resume        Start the game from power-on, without the resume point. The resume point is "
    "kept; "
    "quitting this run replaces it as usual\n"
    "      --fullscreen       Borderless window covering the display, for this run only (nothing is saved)\n"
    "      --exit-on-quit     The pause menu's Quit exits the program (code 0) instead of returning to the "
    "library\n"
    "      --library <DIR>    Extra library folder (repeatable). The folder of a game given on the command "
    "line "
    "is always included\n"
    "      --no-audio         Do not open an audio device; pacing uses the wall clock only\n"
    "      --mute             Open the audio device but output silence (pacing still follows the audio "
    "clock)\n"
    "      --bench <N>        Run N frames as fast as possible (the picture taken each frame), print the "
    "speed "
    "and the frame hash, then exit\n"
    "      --fullspeed        Disable frame pacing: run as fast as the host allows\n"
    "      --headless         Run without a window: `--frames` frames, then `--dump` the picture; prints the "
    "TTY\n"
    "      --frames <FRAMES>  Frames to run headless [default: 60]\n"
    "      --dump <PNG>       Headless: write the picture of the last frame as a 480x272 PNG\n"
    "      --input <TOML>     Bench: an input script (TOML [[step]] tables of held buttons; "
    "samples/input.toml "
    "shows the format)\n"
    "      --ms <DIR>         Bench: back ms0: with this host directory (an empty scratch directory: games "
    "may "
    "write into it). The window always uses the memory stick in Tovrane's data folder\n"
    "  -h, --help             Print help\n"
    "  -V, --version          Print version\n";

// Help and version are honoured before any other check. "--scale 0", a repeated --mute or a --slot
// without an image would each be usage errors, yet -h or -V still prints and exits 0. With both
// flags given here, the help text is the one printed.
TEST(Cli, HelpAndVersionPrintToStdoutAndExitZero) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  const Case cases[] = {
      {{"--help"}, kHelp},
      {{"-h"}, kHelp},
      {{"--scale", "0", "--mute", "--mute", "-h"}, kHelp},  // help wins over errors anywhere
      {{"game.iso", "--help", "--version"}, kHelp},
      {{"--version"}, "tovrane 1.0.0\n"},
      {{"-V"}, "tovrane 1.0.0\n"},
      {{"--slot", "1", "-V"}, "tovrane 1.0.0\n"},
  };
  for (const auto& c : cases) {
    const Transcript t = run_main(c.args);
    // Every case has at least one argument, so c.args[0] is always there to label a failure.
    EXPECT_EQ(t.code, 0) << c.args[0];
    EXPECT_EQ(t.out, c.out) << c.args[0];
    EXPECT_EQ(t.err, "") << c.args[0];
  }
}

// An unknown option ends with code 2, nothing on stdout, and on stderr the error, a blank line,
// the usage line, a blank line and the --help hint.
TEST(Cli, UsageErrorTranscript) {
  const Transcript t = run_main({"--frobnicate"});
  EXPECT_EQ(t.code, 2);
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.err,
            "error: unexpected argument '--frobnicate' found\n"
            "\n"
            "Usage: tovrane [OPTIONS] [IMAGE]\n"
            "\n"
            "For more information, try '--help'.\n");
}

// The value's form decides the message. In "--frames -1" the "-1" reads as an option, so the value
// is missing, while "--frames=-1" is a range error. "--exit-after=-1" is an invalid digit, and 20
// nines overflow before any range check. A '+' is stripped before the range test ("+11"). Every
// option, flags too, may appear once, and --slot and --no-resume need an image.
TEST(Cli, EveryUsageErrorKind) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-x"}, "unexpected argument '-x' found"},
      {{"a.iso", "b.iso"}, "unexpected argument 'b.iso' found"},
      {{"--scale=2x"}, "invalid value '2x' for '--scale <SCALE>': invalid digit found in string"},
      {{"--scale"}, "a value is required for '--scale <SCALE>' but none was supplied"},
      {{"--dump", "--headless", "g.iso"}, "a value is required for '--dump <PNG>' but none was supplied"},
      {{"--dump="}, "a value is required for '--dump <PNG>' but none was supplied"},
      {{"--scale", "abc"}, "invalid value 'abc' for '--scale <SCALE>': invalid digit found in string"},
      {{"--scale", "0"}, "invalid value '0' for '--scale <SCALE>': 0 is not in 1..=10"},
      {{"--scale", "11"}, "invalid value '11' for '--scale <SCALE>': 11 is not in 1..=10"},
      {{"--scale", "+11"}, "invalid value '+11' for '--scale <SCALE>': 11 is not in 1..=10"},
      {{"--slot", "9", "g.iso"}, "invalid value '9' for '--slot <N>': 9 is not in 1..=8"},
      {{"--slot", "0", "g.iso"}, "invalid value '0' for '--slot <N>': 0 is not in 1..=8"},
      {{"--frames", "-1"}, "a value is required for '--frames <FRAMES>' but none was supplied"},
      {{"--frames=-1"}, "invalid value '-1' for '--frames <FRAMES>': -1 is not in 0..=4294967295"},
      {{"--bench", "4294967296"},
       "invalid value '4294967296' for '--bench <N>': 4294967296 is not in 0..=4294967295"},
      {{"--bench", "99999999999999999999"},
       "invalid value '99999999999999999999' for '--bench <N>': number too large to fit in target type"},
      {{"--bench="}, "a value is required for '--bench <N>' but none was supplied"},
      {{"--exit-after", "18446744073709551616"},
       "invalid value '18446744073709551616' for '--exit-after <N>': number too large to fit in target type"},
      {{"--exit-after=-1"}, "invalid value '-1' for '--exit-after <N>': invalid digit found in string"},
      {{"--scale", "2", "--scale", "3"}, "the argument '--scale <SCALE>' cannot be used multiple times"},
      {{"--mute", "--mute"}, "the argument '--mute' cannot be used multiple times"},
      {{"--dump", "a.png", "--dump", "b.png"}, "the argument '--dump <PNG>' cannot be used multiple times"},
      {{"--bench", "1", "--bench", "1", "g.iso"}, "the argument '--bench <N>' cannot be used multiple times"},
      {{"--mute=yes"}, "unexpected value 'yes' for '--mute' found; no more were expected"},
      {{"--slot", "1"}, "the following required arguments were not provided:\n  <IMAGE>"},
      {{"--no-resume"}, "the following required arguments were not provided:\n  <IMAGE>"},
      {{"--no-resume", "--bench", "3"}, "the following required arguments were not provided:\n  <IMAGE>"},
  };
  // Each expected stderr is built from the message plus the same fixed usage tail, so only the
  // message differs between cases.
  for (const auto& c : cases) {
    const Transcript t = run_main(c.args);
    EXPECT_EQ(t.code, 2) << c.message;
    EXPECT_EQ(t.out, "") << c.message;
    EXPECT_EQ(t.err, "error: " + c.message +
                         "\n\nUsage: tovrane [OPTIONS] [IMAGE]\n\nFor more information, try '--help'.\n");
  }
}

// On ParseExit this records a failure showing the refused stderr text and returns a default Cli,
// so the calling test keeps running and fails on its field checks.
Cli parse_ok(const std::vector<std::string>& args) {
  auto r = Cli::parse(args);
  if (auto* e = std::get_if<ParseExit>(&r)) {
    ADD_FAILURE() << "refused: " << e->err;
    return {};
  }
  return std::get<Cli>(r);
}

// With no arguments, frames defaults to 60, every flag is off and every optional field is empty.
TEST(Cli, NoArgumentsGiveTheDefaults) {
  const Cli c = parse_ok({});
  EXPECT_FALSE(c.rom);
  EXPECT_FALSE(c.scale);
  EXPECT_FALSE(c.slot);
  EXPECT_FALSE(c.no_resume || c.fullscreen || c.exit_on_quit || c.no_audio || c.mute || c.fullspeed ||
               c.headless);
  EXPECT_TRUE(c.library.empty());
  EXPECT_FALSE(c.bench);
  EXPECT_FALSE(c.exit_after);
  EXPECT_EQ(c.frames, 60u);
  EXPECT_FALSE(c.dump || c.input || c.ms);
}

// --library repeats in both the spaced and the "=" form, keeping command-line order. "-" is taken
// as the value of --ms rather than as an option. --bench takes u32 max and --exit-after u64 max,
// --frames accepts 0, and an image path may contain a space.
TEST(Cli, EveryFieldFilled) {
  const Cli c = parse_ok({"--library",
                          "a",
                          "--scale",
                          "10",
                          "--slot",
                          "8",
                          "--no-resume",
                          "--fullscreen",
                          "--exit-on-quit",
                          "--library=b",
                          "--no-audio",
                          "--mute",
                          "--bench",
                          "4294967295",
                          "--fullspeed",
                          "--exit-after",
                          "18446744073709551615",
                          "--headless",
                          "--frames",
                          "0",
                          "--dump",
                          "out/p.png",
                          "--input",
                          "s.toml",
                          "--ms",
                          "-",
                          "game dir/Title.eu.iso"});
  EXPECT_EQ(c.rom, std::filesystem::path("game dir/Title.eu.iso"));
  EXPECT_EQ(c.scale, 10u);
  EXPECT_EQ(c.slot, 8);
  EXPECT_TRUE(c.no_resume && c.fullscreen && c.exit_on_quit && c.no_audio && c.mute && c.fullspeed &&
              c.headless);
  EXPECT_EQ(c.library, (std::vector<std::filesystem::path>{"a", "b"}));
  EXPECT_EQ(c.bench, 4294967295u);
  EXPECT_EQ(c.exit_after, std::numeric_limits<u64>::max());
  EXPECT_EQ(c.frames, 0u);
  EXPECT_EQ(c.dump, std::filesystem::path("out/p.png"));
  EXPECT_EQ(c.input, std::filesystem::path("s.toml"));
  EXPECT_EQ(c.ms, std::filesystem::path("-"));
}

// The image may come before or after --slot. After "--", a word starting with dashes is taken as
// the image, not an option.
TEST(Cli, AcceptedEdges) {
  EXPECT_EQ(parse_ok({"--scale", "1"}).scale, 1u);
  EXPECT_EQ(parse_ok({"--scale=+3"}).scale, 3u);
  EXPECT_EQ(parse_ok({"--slot", "1", "g.iso"}).slot, 1);
  EXPECT_EQ(parse_ok({"g.iso", "--slot", "1"}).slot, 1);
  EXPECT_TRUE(parse_ok({"g.iso", "--no-resume"}).no_resume);
  EXPECT_EQ(parse_ok({"--bench", "0"}).bench, 0u);
  EXPECT_EQ(parse_ok({"--", "--odd-name.iso"}).rom, std::filesystem::path("--odd-name.iso"));
}

TEST(Entry, ModeChoice) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A game for the window that cannot start ends the run before any window opens; the window itself is
  // tested under a display.
  // The window's run reads the settings and the library from the home folders, and opens the sound before
  // the game: a scratch home, never the user's, and SDL's dummy sound.
  const test::ScratchHome home;
  // The variable is restored when the scope ends, so other tests keep their own sound driver.
  const test::ScopedEnv sound("SDL_AUDIODRIVER", "dummy");
  // --dump and --frames alone do not select headless mode, so the window path runs and stops on
  // the missing g.iso before opening a window.
  const std::string gui = "tovrane: g.iso: No such file or directory\n";
  // The bench and headless modes check for an image after parsing, so they print one "tovrane:"
  // line with no usage block. With both modes given, the bench message wins.
  const Case cases[] = {
      {{"--bench", "0"}, "tovrane: --bench needs an image\n"},
      {{"--bench", "5", "--headless", "--frames", "3"}, "tovrane: --bench needs an image\n"},
      {{"--headless"}, "tovrane: --headless needs an image\n"},
      {{"--headless", "--input", "s.toml", "--ms", "d"}, "tovrane: --headless needs an image\n"},
      {{"--dump", "x.png", "g.iso"}, gui},
      {{"--frames", "5", "g.iso"}, gui},
  };
  for (const auto& c : cases) {
    const Transcript t = run_main(c.args);
    EXPECT_EQ(t.code, 2) << c.err;
    EXPECT_EQ(t.out, "") << c.err;
    EXPECT_EQ(t.err, c.err);
  }
}

// The program itself, so the streams and exit codes reach the process and not only our streams.
TEST(Program, TranscriptsOfTheBuiltProgram) {
  Transcript t = test::run_tovrane({"--help"});
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.out, kHelp);
  EXPECT_EQ(t.err, "");

  t = test::run_tovrane({"-V"});
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.out, "tovrane 1.0.0\n");

  // Through the real binary the usage error has the same text and code 2 as through run_main.
  t = test::run_tovrane({"--slot", "9", "g.iso"});
  EXPECT_EQ(t.code, 2);
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(
      t.err,
      "error: invalid value '9' for '--slot <N>': 9 is not in 1..=8\n\nUsage: tovrane [OPTIONS] [IMAGE]\n\n"
      "For more information, try '--help'.\n");

  // The mode error also reaches the process as exit code 2 with its single line on stderr.
  t = test::run_tovrane({"--headless"});
  EXPECT_EQ(t.code, 2);
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.err, "tovrane: --headless needs an image\n");
}

}  // namespace
}  // namespace tovrane
