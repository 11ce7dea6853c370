#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/error.h"
#include "core/pool.h"

namespace tovrane {
namespace {

std::string thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(GePool, EveryParticipantRunsEachJobOnce) {
  for (size_t workers : {0u, 1u, 3u, 7u}) {
    SCOPED_TRACE(workers);
    GePool pool(workers);
    for (int round = 0; round < 200; ++round) {
      std::mutex lock;
      std::map<std::thread::id, int> calls;
      // Borrowed, on the caller's stack: run() must not return while a worker is still in it.
      pool.run([&] {
        std::lock_guard<std::mutex> g(lock);
        ++calls[std::this_thread::get_id()];
      });
      ASSERT_EQ(calls.size(), workers + 1);
      ASSERT_EQ(calls.count(std::this_thread::get_id()), 1u);
      for (const auto& [id, n] : calls) ASSERT_EQ(n, 1);
    }
  }
}

TEST(GePool, WorkersAreNamedInCreationOrder) {
  GePool pool(3);
  std::mutex lock;
  std::set<std::string> names;
  const std::string caller = thread_name();
  pool.run([&] {
    std::lock_guard<std::mutex> g(lock);
    names.insert(thread_name());
  });
  EXPECT_EQ(names, (std::set<std::string>{caller, "tovrane-ge-0", "tovrane-ge-1", "tovrane-ge-2"}));
}

// Which participants throw, and what run() must then raise.
TEST(GePool, FailuresPropagateAfterEveryoneHasFinished) {
  struct Case {
    const char* name;
    bool worker_fails;
    bool caller_fails;
    const char* expected;  // message of the failure run() raises
  };
  const Case cases[] = {
      {"worker", true, false, "a GE worker panicked"},
      {"caller", false, true, "caller failed"},
      {"both: the caller's own failure wins", true, true, "caller failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GePool pool(3);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> claimed{false};
    std::atomic<bool> failing_done{false};
    std::atomic<int> finished{0};
    std::atomic<int> live{0};  // participants still inside the job
    auto job = [&] {
      ++live;
      const bool me_caller = std::this_thread::get_id() == caller;
      const bool worker_thrower = !me_caller && c.worker_fails && !claimed.exchange(true);
      if (worker_thrower || (me_caller && c.caller_fails)) {
        failing_done = true;
        --live;
        throw std::runtime_error(me_caller ? "caller failed" : "worker failed");
      }
      // Everyone else finishes only after a failure has been raised, so run() must really wait.
      if (c.worker_fails || c.caller_fails) {
        while (!failing_done) std::this_thread::yield();
      }
      ++finished;
      --live;
    };
    try {
      pool.run(job);
      ADD_FAILURE() << "run() returned normally";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
      EXPECT_EQ(live.load(), 0);
      const int failures = int(c.worker_fails) + int(c.caller_fails);
      EXPECT_EQ(finished.load(), 4 - failures);
    }
    // The pool survives the failure and the next job is not blamed for it.
    std::atomic<int> calls{0};
    pool.run([&] { ++calls; });
    EXPECT_EQ(calls.load(), 4);
  }
}

// Set in a worker; its destructor runs as that thread exits.
struct ExitProbe {
  std::atomic<int>* exited = nullptr;
  ~ExitProbe() {
    if (exited) ++*exited;
  }
};
thread_local ExitProbe probe;

TEST(GePool, ShutdownJoinsEveryWorkerAndIsIdempotent) {
  std::atomic<int> exited{0};
  {
    GePool pool(4);
    const std::thread::id caller = std::this_thread::get_id();
    pool.run([&] {
      if (std::this_thread::get_id() != caller) probe.exited = &exited;
    });
    // The workers are asleep waiting for the next job now.
    pool.shutdown();
    EXPECT_EQ(exited.load(), 4);
    EXPECT_EQ(pool.worker_count(), 0u);
    pool.shutdown();
  }
  EXPECT_EQ(exited.load(), 4);

  {
    GePool dropped(4);
    const std::thread::id caller = std::this_thread::get_id();
    dropped.run([&] {
      if (std::this_thread::get_id() != caller) probe.exited = &exited;
    });
  }
  EXPECT_EQ(exited.load(), 8);
}

TEST(GePool, WorkerPoolFollowsTheThreadCount) {
  std::shared_ptr<GePool> slot;
  EXPECT_EQ(worker_pool(slot, 0), nullptr);
  EXPECT_EQ(worker_pool(slot, 1), nullptr);
  EXPECT_EQ(slot, nullptr);

  const std::shared_ptr<GePool> four = worker_pool(slot, 4);
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(four->worker_count(), 3u);
  EXPECT_EQ(worker_pool(slot, 4), four);

  const std::shared_ptr<GePool> six = worker_pool(slot, 6);
  ASSERT_NE(six, nullptr);
  EXPECT_NE(six, four);
  EXPECT_EQ(six->worker_count(), 5u);
  // The old pool stays usable by whoever still holds it.
  std::atomic<int> calls{0};
  four->run([&] { ++calls; });
  EXPECT_EQ(calls.load(), 4);

  EXPECT_EQ(worker_pool(slot, 1), nullptr);
  EXPECT_EQ(slot, nullptr);
}

}  // namespace
}  // namespace tovrane
