// The hardware test programs of the conformance corpus: each program writes what it found to a file, and a
// real console's output sits beside it as NAME.expected. The programs name the file on "host0:", a device
// this machine does not have, so the copy run here has those names moved to "ms0:" (same length, padded
// with NULs). Programs listed in DIFFERENT print something else, for the reason given there, and end as
// that entry says. Skipped when the corpus is absent (a user's checkout has none).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/error.h"
#include "core/tests/support/game_fixture.h"
#include "core/tests/support/scratch_dir.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;

// Root of the corpus; every program name below and every DIFFERENT key is a path relative to it.
const fs::path TESTS = fs::path(TOVRANE_CONFORMANCE_DIR) / "tests";
// Upper bound on frames handed to run_until_stop, so a program that never stops still ends its
// test.
constexpr u32 FRAME_LIMIT = 1800;

// One entry of DIFFERENT: why is printed only when the listed program's output starts matching the
// console, and stop is the exact stop_text the run must end with.
struct Difference {
  const char* why;
  // Most listed programs still end normally; only a few that fault or never finish name another
  // text.
  const char* stop = "Game";  ///< how the run ends
};

// Program (relative to TESTS) -> why its output differs from the console's.
const std::map<std::string, Difference> DIFFERENT = {
    // The CPU: rules this machine fixes where the console does otherwise.
    {"cpu/fpu/fcr.prx", {"control register 0 reads 0 and fcr31 starts at 0 (console: 0x3351 and 0xE00)"}},
    {"cpu/fpu/fpu.prx",
     {"cvt.w.s of -inf gives 0x7FFFFFFF; add/sub/mul/div round to nearest whatever the rounding "
      "mode; denormals are kept with fcr31.FS set"}},
    {"cpu/vfpu/convert.prx",
     {"vf2h of a NaN gives 0x7E00 with its sign (console 0x7FFF); vh2f of a half NaN gives "
      "0x7FC00000 (console keeps the payload)"}},
    {"cpu/vfpu/prefixes.prx",
     {"-0 saturated to [0, 1] stays -0; the sign of a NaN from adding a negative signalling "
      "NaN is the host's"}},
    {"cpu/vfpu/vavg.prx",
     {"a new thread's VFPU registers are 0 (console: NaN), and the program prints lanes it "
      "never wrote"}},
    {"cpu/vfpu/vector.prx",
     {"sign of zero from the quarter-turn sine at even inputs; vasin rounded once from double (console one "
      "ulp "
      "low); vcmp leaves condition bits past the vector size clear; pair dot products rounded once; vwbn is "
      "a reserved instruction, which stops the program",
      "Fault { exc: Ri, pc: 142642056, addr: 142642056, op: 3539992576 }"}},
    {"cpu/vfpu/vregs.prx",
     {"the expected text comes from a newer build of the program (sections this one lacks, "
      "100 where this one has 1e7); a quad register with bit 6 set starts at row 0"}},
    // Interrupts, controller, display.
    {"ctrl/idle/idle.prx", {"the idle-cancel threshold calls keep nothing: get writes -1"}},
    {"ctrl/sampling/sampling.prx",
     {"sampling mode and cycle stored without checks; a peek returns the samples taken "
      "so far; latch counts"}},
    {"ctrl/sampling2/sampling2.prx", {"one sample per vertical blank whatever the cycle"}},
    {"ctrl/vblank.prx",
     {"the controller is sampled before the vertical-blank handlers run; sceDisplayIsVblank is "
      "always 0; peek counts"}},
    {"display/hcount.prx", {"sceDisplayAdjustAccumulatedHcount has no row; sceDisplayIsVblank is always 0"}},
    {"display/isstate.prx",
     {"sceDisplayIsVsync and sceDisplayIsForeground have no row; sceDisplayIsVblank is 0"}},
    {"display/setframebuf.prx", {"any sync other than 1 is immediate and the address is not checked"}},
    {"display/setmode.prx",
     {"every refusal is 0x80000107; 240x136 is accepted; no wait for the vertical blank"}},
    {"display/vblankmulti.prx",
     {"sceDisplayWaitVblank always waits for the next blank; the Multi waits have no row"}},
    {"intr/enablesub.prx", {"enabling or disabling an unregistered handler answers 0x80020068"}},
    {"intr/registersub.prx",
     {"only numbers above 67 (interrupt) or 31 (sub-interrupt) are refused; NULL handlers "
      "register like others"}},
    {"intr/releasesub.prx", {"only numbers above 67 or 31 are refused; a NULL registration releases with 0"}},
    {"intr/vblank/vblank.prx",
     {"the interrupt-enable flag gates nothing: waits and handlers go on while suspended"}},
    {"intr/waits.prx",
     {"the interrupt-enable flag gates nothing, so a sleep with interrupts suspended really sleeps "
      "and the program waits for ever; dispatch suspension has no row",
      "running"}},
    // Files and the disc.
    {"io/directory/directory.prx",
     {"directory attributes 0x17, zero times; it lists host0: files of the console's "
      "test folder"}},
    {"io/file/file.prx",
     {"error codes for folders, closed and wrong-mode descriptors and negative seeks; status "
      "mode 0x21FF; it reads ../file.c from the console's host folder"}},
    {"io/file/rename.prx",
     {"rename replaces an existing target, names resolve against the current folder; the "
      "cross-device case is on one device here"}},
    {"io/io/io.prx", {"stick listings have no . and ..; flash0: is no device; it checks its host0: folder"}},
    {"io/iodrv/iodrv.prx", {"guest device drivers (sceIoAddDrv) have no row, so it prints nothing"}},
    {"io/open/badparent.prx",
     {"only disc reads make the caller wait, so no other thread runs during stick calls"}},
    {"io/open/tty0.prx", {"tty0: and tty1: are no devices"}},
    {"umd/callbacks/umd.prx", {"no disc is inserted: activation fails and no callback runs"}},
    {"umd/io/umd_io.prx", {"no disc is inserted: disc0: cannot be listed"}},
    {"umd/raw_access/raw_access.prx", {"no disc is inserted"}},
    {"umd/register.prx", {"unregistering a UMD callback answers 0, an unknown id 0x80010016"}},
    {"umd/wait/wait.prx", {"no disc is inserted, so the state never changes and waits time out"}},
    // Memory, power, time and the rest.
    {"dmac/dmactest.prx", {"length 0 answers 0x80000103; a copy takes no emulated time"}},
    {"misc/dcache.prx", {"the cache calls answer 0 for every range"}},
    {"misc/deadbeef.prx",
     {"system calls leave caller-saved registers alone and threads start with zeroed "
      "registers (console: 0xDEADBEEF)"}},
    {"misc/libc.prx",
     {"sceKernelLibcTime with a bad pointer returns the seconds; sce_paf_private_* have no row"}},
    {"misc/reg.prx", {"the registry calls have no row"}},
    {"misc/sdkver.prx",
     {"NIDs come from the function names, so the versioned sceKernelSetCompiledSdkVersion "
      "variants the program imports stay unresolved"}},
    {"power/cpu.prx",
     {"clock values are stored exactly (console rounds 166 to 165); power callbacks never run"}},
    {"power/freq.prx", {"clock ranges 1-333 and 1-166 stored exactly; the float getters have no row"}},
    {"power/power.prx", {"power callback registration always answers 0 and callbacks never run"}},
    {"power/volatile/lock.prx", {"the volatile-memory lock ignores its mode and keeps no lock state"}},
    {"power/volatile/trylock.prx", {"the volatile-memory lock ignores its mode and keeps no lock state"}},
    {"power/volatile/unlock.prx", {"the volatile-memory lock keeps no lock state"}},
    {"rtc/arithmetic.prx", {"most tick-add calls have no row; sceRtcTickAddDays takes a 64-bit amount"}},
    {"rtc/convert.prx",
     {"sceRtcGetTick checks only day and month; the time_t, DOS, Win32 and RFC calls have no row"}},
    {"rtc/lookup.prx", {"the day of week for month 0 follows the March-based day count"}},
    {"sysmem/freesize.prx",
     {"the start-up layout leaves one free gap, so the largest gap is the whole free size"}},
    {"sysmem/memblock.prx", {"sceKernelAllocMemoryBlock and its companions have no row"}},
    {"sysmem/partition.prx", {"only partitions 2 and 6 exist; a NULL name is accepted; the start-up layout"}},
    {"sysmem/sysmem.prx", {"a new thread's stack goes in the highest free gap, below the main stack"}},
    {"sysmem/volatile.prx", {"partition 5 (volatile memory) is refused for blocks and pools"}},
};

// Collects every .prx under TESTS that has a sibling .expected file, since only those can be
// compared; the result feeds the parameterized suite below.
std::vector<std::string> programs() {
  std::vector<std::string> names;
  // Errors are reported through ec instead of thrown, so an absent corpus gives an empty list
  // rather than an exception during test registration.
  std::error_code ec;
  // The walk ends at the first error; names gathered until then are still returned.
  for (auto it = fs::recursive_directory_iterator(TESTS, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".prx") continue;
    fs::path expected = p;
    expected.replace_extension(".expected");
    // generic_string uses '/' separators on every host, so names match the keys of DIFFERENT.
    if (fs::exists(expected)) names.push_back(fs::relative(p, TESTS).generic_string());
  }
  // Directory order is unspecified; sorting keeps the test list and its order stable between runs.
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, which
// lines turns into no lines at all.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// Every "host0:PATH\0" becomes "ms0:PATH\0\0\0".
std::string host0_to_ms0(std::string image) {
  static const std::string HOST0 = "host0:";
  // Scanning resumes one byte past the match; the replacement starts with "ms0:", so it is never
  // matched again.
  for (size_t at = image.find(HOST0); at != std::string::npos; at = image.find(HOST0, at + 1)) {
    // The path runs to its terminating NUL; with no NUL after the prefix the scan stops and the
    // rest of the image is left as is.
    const size_t end = image.find('\0', at);
    if (end == std::string::npos) break;
    const std::string rest = image.substr(at + HOST0.size(), end - at - HOST0.size());
    // Replaces "host0:" + PATH + one NUL with "ms0:" + PATH + three NULs, both len(PATH)+7 bytes,
    // so the image size and every later offset stay the same, e.g. "host0:a.txt\0" (12 bytes)
    // becomes "ms0:a.txt\0\0\0" (12 bytes).
    image.replace(at, end - at + 1, "ms0:" + rest + std::string(3, '\0'));
  }
  return image;
}

/// Lines without trailing blanks, CR LF as LF, trailing empty lines dropped.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Cuts spaces, tabs and CR at the end, which also turns CR LF endings into LF; on an all-blank
    // line find_last_not_of returns npos, npos + 1 wraps to 0 and the line becomes empty.
    line.erase(line.find_last_not_of(" \t\r") + 1);
    out.push_back(line);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Returns an empty string when both texts agree line by line, else the first differing line,
// numbered from 1, with both sides.
std::string first_difference(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  // Runs to the longer length so one text ending early still counts as a difference.
  for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    const std::string w = i < want.size() ? want[i] : "(end)";
    const std::string g = i < got.size() ? got[i] : "(end)";
    if (w != g) return "line " + std::to_string(i + 1) + ":\n  console: " + w + "\n  here:    " + g;
  }
  return "";
}

// The parameter is a program path relative to TESTS, as produced by programs.
class HardwareTest : public ::testing::TestWithParam<std::string> {};

TEST_P(HardwareTest, PrintsWhatTheConsolePrinted) {
  const fs::path program = TESTS / GetParam();
  fs::path expected = program;
  expected.replace_extension(".expected");
  // Each run gets its own scratch folder, so files one program writes cannot reach another.
  test::ScratchDir dir;
  // The stick as the console had it: the program's own folder (its start directory) and the save folder.
  const fs::path stick = dir.path() / "ms";
  fs::create_directories(stick / "PSP" / "GAME" / program.stem());
  fs::create_directories(stick / "PSP" / "SAVEDATA");
  // The patched copy keeps the program's file name; the corpus file itself is never written.
  const fs::path copy = dir.path() / program.filename();
  std::ofstream(copy, std::ios::binary) << host0_to_ms0(read_file(program));
  // An Error from opening or running the program is recorded as a failure of this program only.
  try {
    Psp psp = Psp::open(copy.string());
    // Points the machine's memory stick at the scratch tree, where the program writes
    // __testoutput.txt.
    psp.kernel.fm.ms_root = stick;
    test::run_until_stop(psp, FRAME_LIMIT);
    const std::string diff =
        first_difference(lines(read_file(expected)), lines(read_file(stick / "__testoutput.txt")));
    // Unlisted programs must end as "Game" and match the console exactly.
    const auto known = DIFFERENT.find(GetParam());
    if (known == DIFFERENT.end()) {
      EXPECT_EQ(test::stop_text(psp), "Game");
      EXPECT_EQ(diff, "");
    } else {
      // A listed program must end as its entry says.
      EXPECT_EQ(test::stop_text(psp), known->second.stop);
      // It must also still differ, so a listed program whose output comes to match the console
      // fails and shows why it was listed.
      EXPECT_NE(diff, "") << "now prints what the console printed (listed as: " << known->second.why << ")";
    }
  } catch (const Error& e) {
    ADD_FAILURE() << e.text();
  }
}

// Test names come from the program path: the 4-character ".prx" is cut and every other
// non-alphanumeric becomes '_', since test names may hold only letters, digits and underscores,
// e.g. "cpu/fpu/fcr.prx" becomes "cpu_fpu_fcr".
INSTANTIATE_TEST_SUITE_P(Corpus, HardwareTest, ::testing::ValuesIn(programs()), [](const auto& info) {
  std::string name = info.param.substr(0, info.param.size() - 4);
  // The cast to unsigned char keeps isalnum defined for bytes above 127.
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
});
// With no corpus programs() is empty and the suite is never instantiated; this keeps that from
// being reported as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(HardwareTest);

}  // namespace
}  // namespace tovrane
