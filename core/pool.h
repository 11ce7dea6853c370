#pragma once
// A broadcast pool: every job runs once on each worker and once on the caller, together. The pool
// does not split work; the job takes its pieces from a counter or queue of its own. Because run()
// returns only after every participant is done, the job may borrow the caller's data.

#include <atomic>
#include <concepts>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/types.h"

namespace tovrane {

/// A borrowed callable taking nothing and returning nothing; several threads may call it at once.
class PoolJob {
 public:
  template <class F>
  requires(!std::same_as<std::remove_cvref_t<F>, PoolJob> && std::invocable<F&>) PoolJob(F&& f)
      : obj_(const_cast<void*>(static_cast<const void*>(&f))), call_(&invoke<std::remove_reference_t<F>>) {}

  void operator()() const { call_(obj_); }

 private:
  template <class F>
  static void invoke(void* obj) {
    (*static_cast<F*>(obj))();
  }

  void* obj_;
  void (*call_)(void*);
};

/// The state the pool and its workers share. The mutex guards everything but the two wake words.
struct PoolShared {
  std::mutex lock;
  const PoolJob* job = nullptr;  ///< the current generation's job, until run() has seen it finish
  u64 generation = 0;
  u64 pending = 0;  ///< workers still inside the current job
  bool panicked = false;
  bool shutdown = false;
  std::atomic<u32> job_word{0};   ///< bumped and woken when a job is published or shutdown is set
  std::atomic<u32> done_word{0};  ///< bumped and woken when pending reaches 0
};

class GePool {
 public:
  /// Starts n named worker threads.
  explicit GePool(size_t n);
  ~GePool();
  GePool(const GePool&) = delete;
  GePool& operator=(const GePool&) = delete;

  /// Calls the job once on every worker and once here; returns when all have finished. A job that
  /// failed on a worker makes this throw Error("a GE worker panicked") once everyone is done.
  void run(PoolJob job);
  /// Waits until no worker is inside the current job, then forgets the job.
  static void wait_idle(PoolShared& shared);
  /// Stops and joins every worker; idempotent.
  void shutdown();

  size_t worker_count() const { return workers_.size(); }

 private:
  std::vector<std::thread> workers_;
  std::shared_ptr<PoolShared> shared_;
};

/// The GE's pool for `thread_count` drawing threads: none below 2; otherwise the pool in `slot`,
/// replaced by one of thread_count - 1 workers when absent or of another size.
std::shared_ptr<GePool> worker_pool(std::shared_ptr<GePool>& slot, u64 thread_count);

}  // namespace tovrane
