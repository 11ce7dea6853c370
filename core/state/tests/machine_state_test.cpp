// Saving and loading whole machines: a running game saved, loaded into another machine and run on goes
// the same way as the one it came from; a load takes the running machine's host side or leaves the
// machine as it was; damaged states are refused whole or run without harm (the sanitizer build checks).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>

#include "base/error.h"
#include "core/machine.h"
#include "core/psp.h"
#include "core/tests/support/game_fixture.h"
#include "core/tests/support/scratch_dir.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;

const fs::path DEMOS = fs::path(TOVRANE_CONFORMANCE_DIR) / "demos";

u64 u64_at(std::span<const u8> b, size_t at) {
  u64 v;
  std::memcpy(&v, &b[at], 8);
  return v;
}

/// Where `code_writes` lies in a state: after the memory regions, the two counters and the code-page map.
size_t code_writes_at(std::span<const u8> state) {
  const size_t pages = 986 + 3 * 8 + Memory::RAM_SIZE + Memory::VRAM_SIZE + Memory::SCRATCHPAD_SIZE + 2 * 8;
  return pages + 8 + u64_at(state, pages);
}

/// `state` as a machine loaded from it saves it: one more code write.
std::vector<u8> as_loaded(std::vector<u8> state) {
  const size_t at = code_writes_at(state);
  const u64 writes = u64_at(state, at) + 1;
  std::memcpy(&state[at], &writes, 8);
  return state;
}

std::string load_error(Psp& psp, std::span<const u8> state) {
  try {
    psp.load_state(state);
    return "";
  } catch (const Error& e) {
    return e.text();
  }
}

/// A game with its own memory-stick folder. The GE draws on the calling thread alone: the pictures are
/// the same for every thread count, and a loaded machine keeps the count of the one it replaced.
struct Game {
  std::string path;
  test::ScratchDir stick;
  std::unique_ptr<Psp> psp;

  explicit Game(std::string image) : path(std::move(image)) { psp = open(stick.path()); }
  std::unique_ptr<Psp> open(const fs::path& stick_folder) const {
    MachineOptions options;
    options.ge_threads = 1;
    options.ms_root = stick_folder;
    return std::make_unique<Psp>(Psp::open(path, options));
  }
};

/// A second machine opened on the game, with a copy of its memory-stick folder, holding `state`; its
/// own state is `state` but for one more code write.
std::unique_ptr<Psp> load_beside(const Game& game, const test::ScratchDir& stick, std::span<const u8> state) {
  fs::copy(game.stick.path(), stick.path(), fs::copy_options::recursive);
  std::unique_ptr<Psp> other = game.open(stick.path());
  other->load_state(state);
  EXPECT_TRUE(other->save_state() == as_loaded({state.begin(), state.end()}));
  return other;
}

/// Both machines run on frame by frame to the same pictures, then the same console text and stop.
void expect_same_course(Psp& a, Psp& b, u32 frames) {
  for (u32 f = 0; f < frames && !a.kernel.stop; ++f) {
    a.run_frame();
    b.run_frame();
    ASSERT_TRUE(a.framebuffer_rgba() == b.framebuffer_rgba()) << "frame " << f << " after the load";
  }
  EXPECT_EQ(b.kernel.console_log, a.kernel.console_log);
  EXPECT_EQ(test::stop_text(b), test::stop_text(a));
}

std::vector<std::string> demos() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(DEMOS, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DemoState : public ::testing::TestWithParam<std::string> {};

TEST_P(DemoState, LoadedElsewhereGoesTheSameWay) {
  try {
    Game game((DEMOS / GetParam()).string());
    test::run_until_stop(*game.psp, 10);
    const std::vector<u8> state = game.psp->save_state();
    test::ScratchDir stick;
    std::unique_ptr<Psp> other = load_beside(game, stick, state);
    expect_same_course(*game.psp, *other, 5);
  } catch (const Error& e) {
    ADD_FAILURE() << e.text();
  }
}

INSTANTIATE_TEST_SUITE_P(Demos, DemoState, ::testing::ValuesIn(demos()), [](const auto& info) {
  std::string name = info.param;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
});
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DemoState);

// The program's front: a reused buffer takes the state, another machine on the game loads it and runs on
// the same way, and a refused load changes nothing.
TEST(MachineFront, SavesAndLoads) {
  const fs::path demo = DEMOS / "cube.pbp";
  if (!fs::exists(demo)) GTEST_SKIP() << demo << " is absent";
  MachineOptions options;
  options.ge_threads = 1;
  Machine a = Machine::open(demo.string(), options);
  Machine b = Machine::open(demo.string(), options);
  for (int f = 0; f < 10; ++f) a.run_frame();
  std::vector<u8> state = {1, 2, 3}, again;
  a.save_state(state);
  b.load_state(state);
  for (int f = 0; f < 3; ++f) {
    a.run_frame();
    b.run_frame();
  }
  EXPECT_TRUE(a.framebuffer_rgba() == b.framebuffer_rgba());
  EXPECT_EQ(b.vblank_count(), a.vblank_count());

  a.save_state(state);
  try {
    a.load_state(std::span(state).first(7));
    ADD_FAILURE() << "loaded";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "not a Tovrane save state");
  }
  a.save_state(again);
  EXPECT_TRUE(again == state);
}

/// The populated program on a disc: threads waiting on every kind of object, a stick file open mid-read.
class Populated : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  std::unique_ptr<Game> game;
  Psp* psp = nullptr;

  void SetUp() override {
    test::GameFiles files;
    files.usrdir = {fixture::iso_file("BIG.DAT;1", fixture::pattern(20000, 4))};
    game = std::make_unique<Game>(
        test::write_game(dir.path(), test::Container::Iso, "populated", files).string());
    psp = game->psp.get();
    fs::create_directories(game->stick.path() / "PSP");
    test::run_until_stop(*psp, 5);
    ASSERT_EQ(psp->kernel.console_log, "populated\n");
  }
  /// The host position of the stick file open at descriptor 4.
  static off_t stick_position(const Psp& p) {
    return ::lseek(std::get<open_state::Host>(p.kernel.fm.files.at(4)).file->get(), 0, SEEK_CUR);
  }
};

TEST_F(Populated, LoadedElsewhereGoesTheSameWay) {
  const std::vector<u8> state = psp->save_state();
  test::ScratchDir stick;
  std::unique_ptr<Psp> other = load_beside(*game, stick, state);
  EXPECT_EQ(stick_position(*other), 4);
  expect_same_course(*psp, *other, 10);
}

TEST(CallbackState, ACallbackWaitingInsideAWaitGoesOnAfterALoad) {
  test::ScratchDir dir;
  Game game(test::write_game(dir.path(), test::Container::Elf, "callback_wait").string());
  const auto in_callback = [&] {
    for (const Thread& t : game.psp->kernel.threads)
      if (!t.saved.empty() && t.status == ThreadStatus::Waiting) return true;
    return false;
  };
  for (int f = 0; f < 10 && !in_callback(); ++f) game.psp->run_frame();
  ASSERT_TRUE(in_callback());
  const std::vector<u8> state = game.psp->save_state();
  test::ScratchDir stick;
  std::unique_ptr<Psp> other = load_beside(game, stick, state);
  expect_same_course(*game.psp, *other, 60);
  EXPECT_EQ(
      other->kernel.console_log,
      "callback runs, arg 7\n  callback step 0\n  callback step 1\n  callback step 2\nhelper wakes main\n"
      "sleep returned 0\n");
  EXPECT_EQ(test::stop_text(*other), "Game");
}

// A load that fails leaves the machine saving what it saved before.
TEST_F(Populated, RefusedLoadsLeaveTheMachineAsItWas) {
  const std::vector<u8> state = psp->save_state();
  struct Case {
    const char* name;
    std::function<void(std::vector<u8>&)> change;
    std::string error;
  };
  const fs::path file = game->stick.path() / "PSP" / "state.bin";
  const Case cases[] = {
      {"another version", [](std::vector<u8>& s) { s[4] = 2; }, "save state version 2, this build reads 1"},
      {"cut before the kernel", [&](std::vector<u8>& s) { s.resize(code_writes_at(state) + 8); },
       "the input ends inside a field at byte " + std::to_string(code_writes_at(state) + 8)},
      {"the stick file deleted", [&](std::vector<u8>&) { fs::remove(file); },
       "ms0:/PSP/state.bin: No such file or directory"},
      {"no memory stick", [&](std::vector<u8>&) { psp->kernel.fm.ms_root.reset(); },
       "ms0:/PSP/state.bin: 0x80010013"},
  };
  std::vector<u8> bytes;
  for (const Case& c : cases) {
    bytes = state;
    c.change(bytes);
    EXPECT_EQ(load_error(*psp, bytes), c.error) << c.name;
    EXPECT_TRUE(psp->save_state() == state) << c.name;
    EXPECT_EQ(stick_position(*psp), 4) << c.name;
  }
}

TEST_F(Populated, ALoadTakesTheHostSideOfTheRunningMachine) {
  Kernel& k = psp->kernel;
  ASSERT_GE(k.imports.size(), 2u);
  const ImportEntry first = k.imports[0], second = k.imports[1];
  k.imports[0].nid = 0xDEADBEEF;         // no row has it
  k.imports[1].row = HleRow{99, 12345};  // past the tables: the NID binds it again
  k.trace = std::vector<std::string>{"a trace line"};
  k.console_echo = true;
  k.ge.threads = 3;
  const std::vector<u8> state = psp->save_state();
  k.imports[0] = first;
  k.imports[1] = second;
  k.console_echo = false;
  k.ge.threads = 2;
  const std::shared_ptr<GePool> pool = k.ge.worker_pool();
  ASSERT_TRUE(pool);
  const std::shared_ptr<Disc> disc = k.fm.disc;
  const size_t nids = k.nid_map.size();

  // Twice: each load counts one code write more than the state holds, not more than the last load.
  for (int load = 0; load < 2; ++load) {
    ASSERT_EQ(load_error(*psp, state), "");
    EXPECT_EQ(psp->kernel.imports[0].row, std::nullopt);
    EXPECT_EQ(psp->kernel.imports[1].row, second.row);
    EXPECT_EQ(psp->kernel.fm.disc, disc);
    EXPECT_EQ(psp->kernel.fm.ms_root, game->stick.path());
    EXPECT_EQ(psp->kernel.nid_map.size(), nids);
    EXPECT_EQ(psp->kernel.trace, (std::vector<std::string>{"a trace line"}));
    EXPECT_FALSE(psp->kernel.console_echo);
    EXPECT_EQ(psp->kernel.ge.threads, 2u);
    EXPECT_EQ(psp->kernel.ge.pool, pool);
    EXPECT_EQ(psp->mem.code_writes, u64_at(state, code_writes_at(state)) + 1);
    EXPECT_EQ(stick_position(*psp), 4);
    ASSERT_TRUE(psp->cpu.block_cache);
    EXPECT_EQ(psp->block_cache_stats()->blocks_built, 0u);
  }
  // Two saves in a row give the same bytes; a machine running without a block cache loads one without.
  EXPECT_TRUE(psp->save_state() == psp->save_state());
  psp->cpu.set_block_cache(false);
  ASSERT_EQ(load_error(*psp, state), "");
  EXPECT_FALSE(psp->cpu.block_cache);
  psp->run_frame();
  EXPECT_FALSE(psp->kernel.stop);
}

TEST_F(Populated, SavingFailsWhenTheHostCannotTellAFilePosition) {
  const std::vector<u8> state = psp->save_state();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[1]);
  auto& stick_file = std::get<open_state::Host>(psp->kernel.fm.files.at(4));
  std::shared_ptr<HostFd> file = std::exchange(stick_file.file, std::make_shared<HostFd>(ends[0]));
  std::vector<u8> out = {1, 2, 3};
  try {
    psp->save_state(out);
    ADD_FAILURE() << "saved";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "ms0:/PSP/state.bin: Illegal seek");
  }
  EXPECT_TRUE(out.empty());
  stick_file.file = std::move(file);
  EXPECT_TRUE(psp->save_state() == state);
}

// All or nothing on damaged states: each is refused with one line, the machine saving what it saved
// before, or loads and runs two frames. Only guest memory's bytes are left whole.
TEST(DamagedState, IsRefusedWholeOrRuns) {
  const fs::path demo = DEMOS / "threadstatus.pbp";
  if (!fs::exists(demo)) GTEST_SKIP() << demo << " is absent";
  Game game(demo.string());
  Psp& psp = *game.psp;
  test::run_until_stop(psp, 30);
  const std::vector<u8> original = psp.save_state();
  const size_t kernel_at = code_writes_at(original) + 8;
  const size_t ram_end = 994 + Memory::RAM_SIZE, vram_end = ram_end + 8 + Memory::VRAM_SIZE;
  // The places outside the regions' bytes: the header and Cpu, each region's length, and what follows.
  const auto place = [&](size_t i) -> size_t {
    if (i < 994) return i;
    i -= 994;
    if (i < 8) return ram_end + i;
    i -= 8;
    if (i < 8) return vram_end + i;
    return vram_end + 8 + Memory::SCRATCHPAD_SIZE + (i - 8);
  };
  const size_t places = 994 + 16 + (original.size() - (vram_end + 8 + Memory::SCRATCHPAD_SIZE));

  // What the machine saves: the state it ran from, or once reset by a load, that state loaded.
  const std::vector<u8> reloaded = as_loaded(original);
  const std::vector<u8>* expected = &original;
  std::vector<u8> saved, bytes;
  const auto check_refusal = [&](const std::string& error, const std::string& what) {
    ASSERT_FALSE(error.empty()) << what;
    ASSERT_EQ(error.find('\n'), std::string::npos) << what;
    ASSERT_EQ(error.find("save state version"), std::string::npos) << what;
    psp.save_state(saved);
    ASSERT_TRUE(saved == *expected) << what << ": " << error;
  };

  // Cut at a stride through the records, and at both ends of each region.
  for (size_t i = 0; i < places; i += places / 40 + 1) {
    const size_t cut = place(i);
    check_refusal(load_error(psp, std::span(original).first(cut)), "cut at " + std::to_string(cut));
  }
  check_refusal(load_error(psp, std::span(original).first(kernel_at)), "cut before the kernel");

  std::mt19937_64 rng(47);
  const auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  size_t loaded = 0;
  for (int round = 0; round < 80; ++round) {
    bytes = original;
    std::string what = "round " + std::to_string(round) + ":";
    for (size_t k = 1 + below(3); k > 0; --k) {
      const size_t at = place(8 + below(places - 16));
      u64 word;
      std::memcpy(&word, &bytes[at], 8);
      if (below(2) == 0 && word < 0x10000) {
        const u64 larger[] = {word + 1, word * 2 + 1, word + 0x10000, u64{1} << 32, ~u64{0}};
        word = larger[below(std::size(larger))];
        std::memcpy(&bytes[at], &word, 8);
        what += " count at " + std::to_string(at);
      } else {
        bytes[at] ^= static_cast<u8>(1 + below(255));
        what += " byte at " + std::to_string(at);
      }
    }
    const std::string error = load_error(psp, bytes);
    if (!error.empty()) {
      check_refusal(error, what);
      continue;
    }
    ++loaded;
    SCOPED_TRACE(what);
    psp.run_frame();
    psp.run_frame();
    psp.load_state(original);
    expected = &reloaded;
  }
  EXPECT_GT(loaded, 0u);
}

}  // namespace
}  // namespace tovrane
