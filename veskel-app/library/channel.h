#pragma once
// An unbounded queue between threads with ends that know when the other side is gone: a send fails once
// the receiver is dropped, and a receive reports the end once every sender is dropped and the queue is
// drained. Sends never block.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tovrane {

namespace channel_detail {

template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  size_t senders = 1;
  bool receiver = true;
};

}  // namespace channel_detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& o) : s_(o.s_) {
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    if (--s_->senders == 0) s_->ready.notify_all();
  }

  /// Queues the value; false (and the value is dropped) when the receiver is gone.
  bool send(T value) {
    std::lock_guard lock(s_->mutex);
    if (!s_->receiver) return false;
    s_->queue.push_back(std::move(value));
    s_->ready.notify_one();
    return true;
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Receiver() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->receiver = false;
    s_->queue.clear();
  }

  /// The next value without waiting; nothing when the queue is empty (or closed).
  std::optional<T> try_recv() {
    std::lock_guard lock(s_->mutex);
    return pop();
  }

  /// Waits for the next value; nothing once every sender is gone and the queue is drained.
  std::optional<T> recv() {
    std::unique_lock lock(s_->mutex);
    s_->ready.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return pop();
  }

  /// Like recv, giving up after `timeout`.
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(s_->mutex);
    s_->ready.wait_for(lock, timeout, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return pop();
  }

  /// Whether every sender is gone and nothing is left to receive.
  bool disconnected() const {
    std::lock_guard lock(s_->mutex);
    return s_->senders == 0 && s_->queue.empty();
  }

 private:
  std::optional<T> pop() {
    if (s_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(s_->queue.front()));
    s_->queue.pop_front();
    return v;
  }

  std::shared_ptr<channel_detail::Shared<T>> s_;
};

/// A new channel's two ends.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace tovrane
