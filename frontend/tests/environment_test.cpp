/*
 * Checks how environment variables become machine options: block_cache_wanted reads the CPU mode
 * value and ge_thread_count reads a thread count against a processor count.
 * machine_options_from_environment combines them, using usable_processors, which follows the
 * process's affinity mask.
 */
#include "frontend/environment.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/tests/support/scoped_env.h"

namespace tovrane::main {
namespace {

// Only the exact text "plain" turns the block cache off; other case, trailing spaces, an empty
// value or an unset variable leave it on.
TEST(Environment, OnlyExactlyPlainTurnsTheBlockCacheOff) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{nullptr, true}, {"plain", false}, {"Plain", true},
                        {"", true},      {"plain ", true}, {"cached", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(block_cache_wanted(c.value), c.on);
  }
}

// An explicit count uses the same '+'-and-digits grammar as the worst count, and 0 is raised to 1.
// Anything unparsable falls back to the processor count capped at 8 and floored at 1: 4 gives 4,
// 16 gives 8, 0 gives 1.
TEST(Environment, GeThreadCount) {
  struct Case {
    const char* value;
    u64 processors;
    u64 want;
  };
  const Case cases[] = {
      {"+3", 4, 3},
      {"0", 4, 1},
      {"12", 4, 12},
      {"-2", 4, 4},
      {" 3", 4, 4},
      {"3x", 4, 4},
      {"", 4, 4},
      {"+", 4, 4},
      {"++3", 4, 4},
      {nullptr, 4, 4},
      {nullptr, 16, 8},
      {nullptr, 0, 1},
      {"18446744073709551615", 4, 18446744073709551615ull},
      {"18446744073709551616", 4, 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ge_thread_count(c.value, c.processors), c.want) << (c.value ? c.value : "(unset)");
}

using test::ScopedEnv;

TEST(Environment, MachineOptionsFromTheVariables) {
  {
    const ScopedEnv cpu("TOVRANE_CPU", "plain");
    const ScopedEnv ge("TOVRANE_GE_THREADS", "+5");
    const MachineOptions o = machine_options_from_environment();
    EXPECT_FALSE(o.block_cache);
    EXPECT_EQ(o.ge_threads, 5u);
    EXPECT_FALSE(o.ms_root);
  }
  const ScopedEnv cpu("TOVRANE_CPU", nullptr);
  const ScopedEnv ge("TOVRANE_GE_THREADS", nullptr);
  const MachineOptions o = machine_options_from_environment();
  EXPECT_TRUE(o.block_cache);
  EXPECT_EQ(o.ge_threads, MachineOptions::default_ge_threads(usable_processors()));
}

// Under taskset or a container's CPU set the machine reports more processors than the process may use;
// a thread for each of those would only queue.
TEST(Environment, DefaultGeThreadsFollowTheAffinityMask) {
  // The saved mask is restored before any expectation is checked, so a failure cannot leave the
  // process pinned to one processor.
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const u64 pinned = usable_processors();
  const u64 threads = machine_options_from_environment().ge_threads;
  sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_EQ(pinned, 1u);
  // A TOVRANE_GE_THREADS value set for the whole test run overrides the default, so the one-thread
  // check only runs when it is unset.
  if (!std::getenv("TOVRANE_GE_THREADS")) {
    EXPECT_EQ(threads, 1u);
  }
  // After restoring the mask, usable_processors again equals the number of processors in the saved
  // set.
  EXPECT_EQ(usable_processors(), static_cast<u64>(CPU_COUNT(&saved)));
}

}  // namespace
}  // namespace tovrane::main
