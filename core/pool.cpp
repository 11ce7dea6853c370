#include "core/pool.h"

#include <pthread.h>

#include <exception>
#include <string>
#include <system_error>

#include "base/error.h"

namespace tovrane {
namespace {

void bump_and_wake(std::atomic<u32>& word) {
  word.fetch_add(1);
  word.notify_all();
}

void worker_loop(PoolShared& sh) {
  u64 seen = 0;
  std::unique_lock<std::mutex> guard(sh.lock);
  for (;;) {
    while (sh.generation == seen && !sh.shutdown) {
      // Noted under the lock: a publication after this point changes the word, so the wait cannot
      // miss it.
      const u32 noted = sh.job_word.load();
      guard.unlock();
      sh.job_word.wait(noted);
      guard.lock();
    }
    seen = sh.generation;
    if (sh.shutdown) return;
    if (!sh.job) fatal("a job with its generation");
    const PoolJob& job = *sh.job;
    guard.unlock();
    bool failed = false;
    try {
      job();
    } catch (...) {
      failed = true;
    }
    guard.lock();
    if (failed) sh.panicked = true;
    if (--sh.pending == 0) bump_and_wake(sh.done_word);
  }
}

}  // namespace

GePool::GePool(size_t n) : shared_(std::make_shared<PoolShared>()) {
  workers_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    try {
      workers_.emplace_back([sh = shared_] { worker_loop(*sh); });
    } catch (const std::system_error& e) {
      fatal(std::string("a GE worker thread: ") + e.what());
    }
    // The name is cosmetic (debuggers, profilers); a refusal changes nothing.
    const std::string name = "tovrane-ge-" + std::to_string(i);
    pthread_setname_np(workers_.back().native_handle(), name.c_str());
  }
}

GePool::~GePool() {
  shutdown();
}

void GePool::run(PoolJob job) {
  PoolShared& sh = *shared_;
  {
    std::lock_guard<std::mutex> guard(sh.lock);
    sh.job = &job;
    ++sh.generation;
    sh.pending = workers_.size();
  }
  bump_and_wake(sh.job_word);

  std::exception_ptr own_failure;
  try {
    job();
  } catch (...) {
    own_failure = std::current_exception();
  }
  // The job borrows the caller's data: nobody may still be in it when we leave, failure or not.
  wait_idle(sh);

  bool worker_failed;
  {
    std::lock_guard<std::mutex> guard(sh.lock);
    worker_failed = sh.panicked;
    sh.panicked = false;
  }
  // A failure of the caller's own call goes on unchanged; clearing the flag above keeps a worker
  // failure of this job from being blamed on the next one.
  if (own_failure) std::rethrow_exception(own_failure);
  if (worker_failed) throw Error("a GE worker panicked");
}

void GePool::wait_idle(PoolShared& sh) {
  std::unique_lock<std::mutex> guard(sh.lock);
  while (sh.pending != 0) {
    const u32 noted = sh.done_word.load();
    guard.unlock();
    sh.done_word.wait(noted);
    guard.lock();
  }
  sh.job = nullptr;
}

void GePool::shutdown() {
  {
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->shutdown = true;
  }
  bump_and_wake(shared_->job_word);
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

std::shared_ptr<GePool> worker_pool(std::shared_ptr<GePool>& slot, u64 thread_count) {
  if (thread_count < 2) {
    slot.reset();
    return nullptr;
  }
  if (!slot || slot->worker_count() + 1 != thread_count) slot = std::make_shared<GePool>(thread_count - 1);
  return slot;
}

}  // namespace tovrane
