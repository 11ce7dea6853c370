// The homebrew demos of the conformance corpus: each opens and runs 300 frames without a fault or a
// kernel stop, apart from the stops listed below with what explains them. Skipped when the corpus is
// absent (a user's checkout has none).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/error.h"
#include "core/tests/support/game_fixture.h"
#include "core/tests/support/scratch_dir.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;

const fs::path DEMOS = fs::path(TOVRANE_CONFORMANCE_DIR) / "demos";

// Stops the machine makes as it should. Remove an entry when its demo runs on.
const std::map<std::string, std::string> KNOWN_STOPS = {};

std::vector<std::string> demos() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(DEMOS, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ConformanceDemo : public ::testing::TestWithParam<std::string> {};

TEST_P(ConformanceDemo, Runs300Frames) {
  test::ScratchDir stick;
  const fs::path path = DEMOS / GetParam();
  try {
    Psp psp = Psp::open(path.string());
    psp.kernel.fm.ms_root = stick.path();
    const u32 frames = test::run_until_stop(psp, 300);
    std::string missing;
    for (const auto& [name, calls] : psp.kernel.missing_imports) missing += " " + name;
    const auto known = KNOWN_STOPS.find(GetParam());
    const std::string want = known != KNOWN_STOPS.end() ? known->second
                             : psp.kernel.stop          ? "Game"
                                                        : "running";
    EXPECT_EQ(test::stop_text(psp), want) << "after " << frames << " frames; calls without a row:" << missing;
  } catch (const Error& e) {
    ADD_FAILURE() << e.text();
  }
}

// The GE draws the same bytes whether rows are drawn serially, in bands or in batches on any number of
// threads, or pixel by pixel with the fast paths off: every demo's picture and pixel count after 20 frames
// agree for 1, 2 and 8 GE threads and for the per-pixel path alone.
TEST_P(ConformanceDemo, PictureIsTheSameForEveryGeThreadCount) {
  struct Frame {
    std::vector<u8> picture;
    u64 pixels = 0;
  };
  const auto run = [&](u64 threads, bool fast_path_off = false) {
    test::ScratchDir stick;
    MachineOptions options;
    options.ge_threads = threads;
    Psp psp = Psp::open((DEMOS / GetParam()).string(), options);
    psp.kernel.fm.ms_root = stick.path();
    psp.kernel.ge.fast_path_off = fast_path_off;
    test::run_until_stop(psp, 20);
    return Frame{psp.framebuffer_rgba(), psp.ge_pixels()};
  };
  try {
    const Frame one = run(1);
    for (u64 threads : {2u, 8u}) {
      const Frame other = run(threads);
      EXPECT_EQ(other.pixels, one.pixels) << threads << " GE threads";
      EXPECT_TRUE(other.picture == one.picture) << threads << " GE threads draw another picture";
    }
    const Frame slow = run(1, true);
    EXPECT_EQ(slow.pixels, one.pixels) << "per-pixel path";
    EXPECT_TRUE(slow.picture == one.picture) << "the per-pixel path draws another picture";
  } catch (const Error& e) {
    ADD_FAILURE() << e.text();
  }
}

INSTANTIATE_TEST_SUITE_P(Demos, ConformanceDemo, ::testing::ValuesIn(demos()), [](const auto& info) {
  std::string name = info.param;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
});
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ConformanceDemo);

TEST(Conformance, CorpusPresent) {
  if (!fs::is_directory(DEMOS)) GTEST_SKIP() << DEMOS << " is absent: the demos are not run";
  EXPECT_FALSE(demos().empty());
}

}  // namespace
}  // namespace tovrane
