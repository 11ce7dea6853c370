// Reference sample access: plain views of complete pictures, and waits on pictures still being decoded.

#include "h264/ref_pic.h"

#include <algorithm>
#include <thread>

namespace tovrane::h264 {

namespace {

RefPic::Plane view(const std::vector<u8>& plane) {
  return {plane.data(), plane.size(), {}};
}

}  // namespace

void RefPic::wait_rows(u64 rows) const {
  const u64 target = std::min(rows, height);
  if (target == 0) return;
  // Acquire pairs with the producer's release, so the rows counted are visible in the planes.
  auto ready = [&] {
    return rows_done.load(std::memory_order_acquire) >= target || abandoned.load(std::memory_order_acquire);
  };
  if (plane_state == 0 || ready()) return;
  if (!shared) {
    while (!ready()) std::this_thread::yield();
    return;
  }
  std::unique_lock lock(shared->progress_mutex);
  shared->progress_cv.wait(lock, ready);
}

RefPic::Plane RefPic::luma(u64 rows) const {
  if (!shared) return view(plane_state != 0 ? luma_plane : luma_alt);
  wait_rows(std::min(std::max(height, u64{1}), rows));
  if (plane_state == 0) return view(luma_alt);
  if (!luma_plane.empty()) return view(luma_plane);
  std::shared_lock lock(shared->luma_lock);
  return {shared->luma.data(), shared->luma.size(), std::move(lock)};
}

RefPic::Plane RefPic::chroma(u32 plane, u64 rows) const {
  const std::vector<u8>& own = plane == 0 ? cb_plane : cr_plane;
  const std::vector<u8>& alt = plane == 0 ? cb_alt : cr_alt;
  if (!shared) return view(plane_state != 0 ? own : alt);
  wait_rows(std::min(std::max(height, u64{1}), rows));
  if (plane_state == 0) return view(alt);
  // The own luma plane decides for all three: the planes move into the record together.
  if (!luma_plane.empty()) return view(own);
  std::shared_lock lock(plane == 0 ? shared->cb_lock : shared->cr_lock);
  const std::vector<u8>& held = plane == 0 ? shared->cb : shared->cr;
  return {held.data(), held.size(), std::move(lock)};
}

void RefPic::wait_motion() const {
  if (!shared) return;
  auto ready = [&] {
    if (abandoned.load(std::memory_order_acquire)) return true;
    std::shared_lock info(shared->info_lock);
    return shared->motion_ready;
  };
  if (ready()) return;
  std::unique_lock lock(shared->progress_mutex);
  shared->progress_cv.wait(lock, ready);
}

void RefPic::publish_rows(u64 rows) {
  const u64 target = std::min(rows, height);
  auto raise = [&] {
    u64 cur = rows_done.load(std::memory_order_relaxed);
    while (cur < target && !rows_done.compare_exchange_weak(cur, target, std::memory_order_release,
                                                            std::memory_order_relaxed)) {
    }
  };
  if (!shared) {
    raise();
    return;
  }
  // Raised under the mutex: a waiter that has just found too few rows is already waiting when notified.
  {
    std::lock_guard lock(shared->progress_mutex);
    raise();
  }
  shared->progress_cv.notify_all();
}

void RefPic::publish_motion() {
  if (!shared) return;
  {
    std::lock_guard lock(shared->progress_mutex);
    std::unique_lock info(shared->info_lock);
    shared->motion_ready = true;
  }
  shared->progress_cv.notify_all();
}

void RefPic::abandon() {
  if (!shared) {
    abandoned.store(true, std::memory_order_release);
    return;
  }
  {
    std::lock_guard lock(shared->progress_mutex);
    abandoned.store(true, std::memory_order_release);
  }
  shared->progress_cv.notify_all();
}

}  // namespace tovrane::h264
