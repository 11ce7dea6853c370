/*
 * Checks the benchmark helpers against fixed tables of inputs and expected results. These cover
 * the parsers for the worst-frame count and the MIPS frame range, fixed-point number text, image
 * names taken from paths, queue miss counting with its slack, nearest-rank percentiles and the
 * one-line summary. A BenchRecorder is built with a frame count, a count of slowest frames to list
 * and an optional frame range. It then gets one record call per frame, and BenchReport::make or
 * diagnostics reads it afterwards. Several cases pin the results for no frames, warm-up frames, a
 * huge frame count and a reversed range.
 */
#include "frontend/bench_report.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovrane::main {
namespace {

// Frame period in seconds, the unit for the queue tests' frame times; 1000 * P is about 16.68 ms,
// so the -0.5 * P slack prints as -8.34 ms.
constexpr double P = 1.001 / 60;

// The grammar allows an optional single '+' and then decimal digits, with leading zeros allowed,
// up to the full u64 range. A '-', whitespace, a trailing letter, an empty or unset value, or one
// past u64 max all give 0.
TEST(BenchEnv, WorstCountGrammar) {
  const std::pair<const char*, u64> cases[] = {
      {nullptr, 0},
      {"3", 3},
      {"+3", 3},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},
      {"-1", 0},
      {"", 0},
      {"+", 0},
      {"++3", 0},
      {" 3", 0},
      {"3 ", 0},
      {"three", 0},
      {"3x", 0},
      {"\xFF", 0},
  };
  // A null text is shown as "(unset)" because streaming a null char pointer is undefined.
  for (const auto& [text, count] : cases)
    EXPECT_EQ(parse_worst_count(text), count) << (text ? text : "(unset)");
}

// A range is two u32 values joined by exactly one '-', each with an optional '+'. A first value
// above the last is kept as written, not swapped. A missing side, extra dashes, spaces or a value
// past u32 max give no range.
TEST(BenchEnv, MipsRangeGrammar) {
  struct Case {
    const char* text;
    bool valid;
    u32 first, last;
  };
  const Case cases[] = {
      {"100-199", true, 100, 199}, {"200-100", true, 200, 100},   {"+1-+4294967295", true, 1, 4294967295u},
      {"0-0", true, 0, 0},         {nullptr, false, 0, 0},        {"100", false, 0, 0},
      {"-100", false, 0, 0},       {"100-", false, 0, 0},         {"a-b", false, 0, 0},
      {"1-2-3", false, 0, 0},      {"1-4294967296", false, 0, 0}, {"1 -2", false, 0, 0},
      {"1--2", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto r = parse_mips_range(c.text);
    // ASSERT ends the test at the first validity mismatch, so r-> below is only read when a range
    // was both expected and returned.
    ASSERT_EQ(r.has_value(), c.valid) << (c.text ? c.text : "(unset)");
    if (r) {
      EXPECT_EQ(r->first, c.first);
      EXPECT_EQ(r->last, c.last);
    }
  }
}

// The exact binary value of the double is rounded, with exact ties going to even. A large value
// keeps all its integer digits, and NaN of either sign prints "NaN".
TEST(BenchReport, FixedPointText) {
  struct Case {
    double v;
    int digits;
    const char* text;
  };
  const Case cases[] = {
      {0.125, 2, "0.12"},                           // exact tie: to even
      {0.375, 2, "0.38"},                           // exact tie: to even
      {0.05, 1, "0.1"},                             // 0.05 is slightly above a tie
      {0.25, 1, "0.2"},        {2.675, 2, "2.67"},  // 2.675 is slightly below a tie
      {-8.341666, 2, "-8.34"}, {1234567.0, 1, "1234567.0"}, {NAN, 1, "NaN"},
      {-NAN, 2, "NaN"},        {INFINITY, 1, "inf"},        {-INFINITY, 2, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed(c.v, c.digits), c.text) << c.v;
}

// The result is the last path component without its final extension. A trailing slash or a final
// "." steps back to the directory's name, and "..", "/" and "" give an empty name. A name that is
// only a leading dot keeps it whole, while "..x" loses ".x" and leaves ".".
TEST(BenchReport, ImageName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Title.eu.iso", "Title.eu"},
      {"games/Title.eu.iso", "Title.eu"},
      {".hidden", ".hidden"},
      {"dir/.hidden.iso", ".hidden"},
      {"EBOOT", "EBOOT"},
      {"a.", "a"},
      {"..x", "."},
      {"games/game.cso/", "game"},
      {"games/game.cso/.", "game"},
      {"games/..", ""},
      {"..", ""},
      {".", ""},
      {"/", ""},
      {"", ""},
      {"bad\xFF\xFEname.iso", "bad\xEF\xBF\xBD\xEF\xBF\xBDname"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(image_name(path), name) << path;
}

TEST(BenchReport, QueueMissesAndSlack) {
  // 0.4P frames with one 2.5P frame among them: it and the next two miss at depth 1, only it at depth 2.
  std::vector<double> times(10, 0.4 * P);
  times[3] = 2.5 * P;
  struct Case {
    u32 depth;
    u64 misses;
  };
  // Depth 3 absorbs the single 2.5P frame entirely, so no frame misses.
  for (const auto& c : {Case{1, 3}, Case{2, 1}, Case{3, 0}}) {
    EXPECT_EQ(queue_misses(times, c.depth).misses, c.misses) << c.depth;
  }
  // Depth 2 slack here is 2P - 2.5P = -0.5P, and for the uniform 0.9P frames below it is 2P - 0.9P
  // = 1.1P: both equal 2P minus the slowest frame.
  EXPECT_NEAR(queue_misses(times, 2).slack, -0.5 * P, 1e-12);
  // -0.5 * P * 1000 is about -8.3417 ms, which prints as "-8.34"; SummaryLine reuses the same
  // value.
  EXPECT_EQ(fixed(queue_misses(times, 2).slack * 1000, 2), "-8.34");

  const std::vector<double> fast(100, 0.9 * P);
  for (u32 q : {1u, 2u, 3u}) EXPECT_EQ(queue_misses(fast, q).misses, 0u);
  EXPECT_NEAR(queue_misses(fast, 2).slack, 1.1 * P, 1e-12);

  // An empty list of times gives zero misses and a slack of exactly zero, not a period-based
  // value.
  const QueueResult none = queue_misses({}, 2);
  EXPECT_EQ(none.misses, 0u);
  EXPECT_EQ(none.slack, 0.0);
}

// A nearest-rank percentile takes element ceil(q * n) counting from 1, clamped to the list, and
// returns it in milliseconds.
TEST(BenchReport, Percentiles) {
  std::vector<double> sorted;
  for (int i = 1; i <= 1000; ++i) sorted.push_back(i / 1000.0);  // the k-th smallest is k ms
  EXPECT_DOUBLE_EQ(percentile_ms(sorted, 0.5), 500);
  EXPECT_DOUBLE_EQ(percentile_ms(sorted, 0.9), 900);
  EXPECT_DOUBLE_EQ(percentile_ms(sorted, 0.99), 990);
  EXPECT_DOUBLE_EQ(percentile_ms(sorted, 0.999), 999);

  const std::vector<double> one = {0.0042};
  for (double q : {0.5, 0.9, 0.99, 0.999}) EXPECT_DOUBLE_EQ(percentile_ms(one, q), 4.2);
  // No samples gives 0 ms rather than reading past an empty vector.
  EXPECT_EQ(percentile_ms({}, 0.5), 0.0);

  const std::vector<double> three = {0.001, 0.002, 0.003};
  EXPECT_DOUBLE_EQ(percentile_ms(three, 0.5), 2);    // ceil(1.5) = 2
  EXPECT_DOUBLE_EQ(percentile_ms(three, 0.999), 3);  // ceil(2.997) = 3
  EXPECT_DOUBLE_EQ(percentile_ms(three, 0.0), 1);    // c = 0 takes the first
  // A NaN fraction behaves like 0 and takes the first element.
  EXPECT_DOUBLE_EQ(percentile_ms(three, NAN), 1);
  // A fraction above 1 clamps to the last element.
  EXPECT_DOUBLE_EQ(percentile_ms(three, 7.0), 3);
}

// fps is printed with one decimal and speed with two plus "x", and every ms field with two. The
// hash is 16 zero-padded lowercase hex digits. p99 = 1.125 is an exact tie and prints as "1.12"
// (to even), and speed 20.576 rounds to "20.58".
TEST(BenchReport, SummaryLine) {
  BenchReport r;
  r.name = "Title.eu";
  r.frames = 600;
  r.fps = 1234.56;
  r.speed = 1234.56 / 60;
  r.worst_ms = 12.345;
  r.worst60_ms = 3.0;
  r.p50 = 0.5;
  r.p90 = 0.9;
  r.p99 = 1.125;
  r.p999 = 2.0;
  r.misses_q1 = 3;
  r.misses_q2 = 1;
  r.misses_q3 = 0;
  r.slack_q2_ms = -0.5 * P * 1000;
  r.hash = 0xABC;
  EXPECT_EQ(
      r.line(),
      "bench Title.eu frames=600 fps=1234.6 speed=20.58x worst=12.35ms worst60=3.00ms p50=0.50ms p90=0.90ms "
      "p99=1.12ms p999=2.00ms misses_q1=3 misses_q2=1 misses_q3=0 slack_q2=-8.34ms hash=0000000000000abc");
}

// make takes the path, the frame count, the recorder, the elapsed seconds and the hash. Zero
// frames in zero seconds gives 0/0, so fps and speed print "NaN", and the hash argument 1 prints
// as 0000000000000001.
TEST(BenchReport, NoFramesRun) {
  const BenchRecorder rec(0, 0, std::nullopt);
  EXPECT_EQ(
      BenchReport::make("g.iso", 0, rec, 0.0, 1).line(),
      "bench g frames=0 fps=NaN speed=NaNx worst=0.00ms worst60=0.00ms p50=0.00ms p90=0.00ms p99=0.00ms "
      "p999=0.00ms misses_q1=0 misses_q2=0 misses_q3=0 slack_q2=0.00ms hash=0000000000000001");
  // With 0.5 s elapsed and no frames, fps is 0 / 0.5 = 0.0; only the first 34 characters are
  // compared.
  EXPECT_EQ(BenchReport::make("g.iso", 0, rec, 0.5, 1).line().substr(0, 34),
            "bench g frames=0 fps=0.0 speed=0.0");
}

// With 61 frames, the first 60 count only toward worst. Frame 7's 0.5 s sets worst to 500 ms while
// frame_times stays empty, so worst60, the percentiles and the slack are 0.
TEST(BenchReport, WarmUpFramesCountOnlyForWorst) {
  BenchRecorder rec(61, 0, std::nullopt);
  for (u32 n = 1; n <= 60; ++n) rec.record(n, n == 7 ? 0.5 : 0.001, 0, 0, 0);
  const BenchReport sixty = BenchReport::make("g", 60, rec, 1.0, 0);
  EXPECT_EQ(sixty.worst_ms, 500);
  EXPECT_EQ(sixty.worst60_ms, 0);
  EXPECT_EQ(sixty.p999, 0);
  EXPECT_EQ(sixty.slack_q2_ms, 0);

  rec.record(61, 0.004, 0, 0, 0);
  const BenchReport r = BenchReport::make("g", 61, rec, 1.0, 0);
  // Only frame 61's 4 ms reaches frame_times, so every percentile and worst60 are 4 ms, and fps is
  // 61 frames / 1.0 s = 61.
  EXPECT_EQ(rec.frame_times(), (std::vector<double>{0.004}));
  EXPECT_EQ(r.worst_ms, 500);
  EXPECT_EQ(r.worst60_ms, 4);
  for (double p : {r.p50, r.p90, r.p99, r.p999}) EXPECT_EQ(p, 4);
  EXPECT_EQ(r.fps, 61);
}

TEST(BenchReport, HugeFrameCountReservesABoundedAmount) {
  // Reserving for every frame of --bench 4294967295 up front would ask for 32 GiB before the first frame.
  const BenchRecorder rec(4294967295u, 0, std::nullopt);
  // The up-front reservation is capped at MAX_RESERVED_TIMES, whatever frame count is given.
  EXPECT_LE(rec.frame_times().capacity(), MAX_RESERVED_TIMES);
  BenchRecorder small(1000, 0, std::nullopt);
  // Small counts still reserve room for every frame before the run.
  EXPECT_GE(small.frame_times().capacity(), 1000u);
}

TEST(BenchReport, SlowestFramesAndRangeRate) {
  BenchRecorder rec(5, 3, FrameRange{2, 3});
  rec.record(1, 0.002, 10, 100, 1);
  rec.record(2, 0.004, 2'000'000, 200, 2);
  rec.record(3, 0.001, 3'000'000, 300, 3);
  rec.record(4, 0.004, 40, 400, 4);
  rec.record(5, 0.003, 50, 500, 5);
  // 5,000,000 instructions in 5 ms is 1000 MIPS; ties keep frame order.
  EXPECT_EQ(rec.diagnostics(true, 17, 750, 1000),
            (std::vector<std::string>{
                "frames 2-3: 1000.0 MIPS (5000000 instructions in 5.0ms)",
                "cached interpreter: 17 blocks built, 75.0 % of all instructions in blocks",
                "frame 2: 4.00ms instructions=2000000 pixels=200 prims=2",
                "frame 4: 4.00ms instructions=40 pixels=400 prims=4",
                "frame 5: 3.00ms instructions=50 pixels=500 prims=5",
            }));
  // Without the block cache there is no cache line; with no instructions run the share divides by 1.
  EXPECT_EQ(rec.diagnostics(false, 0, 0, 0)[1], "frame 2: 4.00ms instructions=2000000 pixels=200 prims=2");
  EXPECT_EQ(rec.diagnostics(true, 0, 0, 0)[1],
            "cached interpreter: 0 blocks built, 0.0 % of all instructions in blocks");

  // The reversed range {200, 100} matches no recorded frame, giving 0 instructions in 0 ms and NaN
  // MIPS. Asking for 99 slowest frames lists only the 2 recorded.
  BenchRecorder all(2, 99, FrameRange{200, 100});
  all.record(1, 0.001, 1, 1, 1);
  all.record(2, 0.002, 2, 2, 2);
  EXPECT_EQ(all.diagnostics(false, 0, 0, 0),
            (std::vector<std::string>{"frames 200-100: NaN MIPS (0 instructions in 0.0ms)",
                                      "frame 2: 2.00ms instructions=2 pixels=2 prims=2",
                                      "frame 1: 1.00ms instructions=1 pixels=1 prims=1"}));

  BenchRecorder quiet(2, 0, std::nullopt);
  quiet.record(1, 0.001, 1, 1, 1);
  // With no range and zero slowest frames to list there are no lines at all, even with the block
  // cache on.
  EXPECT_TRUE(quiet.diagnostics(true, 5, 5, 5).empty());
}

// The arguments are clock readings in nanoseconds: 2'500'000'000 apart is 2.5 s, and an end before
// its start gives 0 rather than a negative time.
TEST(BenchReport, ClockDifference) {
  EXPECT_EQ(seconds_between(100, 50), 0.0);
  EXPECT_EQ(seconds_between(0, 2'500'000'000), 2.5);
  EXPECT_EQ(seconds_between(7, 7), 0.0);
}

}  // namespace
}  // namespace tovrane::main
