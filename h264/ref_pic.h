#pragma once
// A decoded reference picture: padded planes and the motion that later pictures' direct prediction reads.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "h264/base.h"

namespace tovrane::h264 {

/// One motion vector in quarter luma samples (x, then y).
struct Mv {
  i32 x = 0;
  i32 y = 0;
  bool operator==(const Mv&) const = default;
};

enum class Marking : u8 { ShortTerm = 0, LongTerm = 1 };

/// Luma margin of a reference plane; chroma has half of it.
inline constexpr u64 LUMA_PAD = 16;
inline constexpr u64 CHROMA_PAD = 8;

/// The part of a reference that another thread is still decoding: its planes and motion flag under locks,
/// and the progress signal that wakes readers when rows or motion are published, or the producer gives up.
struct RefShared {
  std::shared_mutex info_lock;
  bool motion_ready = false;
  std::shared_mutex luma_lock;
  std::shared_mutex cb_lock;
  std::shared_mutex cr_lock;
  std::vector<u8> luma;
  std::vector<u8> cb;
  std::vector<u8> cr;
  std::mutex progress_mutex;
  std::condition_variable progress_cv;
};

/// Shared by reference count between the picture buffer, the lists and the slice pipeline; never written
/// while shared (a change is made on a copy that replaces the shared pointer), except for the progress of a
/// picture still being decoded (`rows_done`, the shared part, `abandoned`).
struct RefPic {
  /// Luma of (width + 32) x (height + 32), picture sample (0,0) at row 16, column 16.
  std::vector<u8> luma_plane;
  /// Cb and Cr of (width/2 + 16) x (height/2 + 16), margin 8.
  std::vector<u8> cb_plane;
  std::vector<u8> cr_plane;
  std::vector<Mv> mv_l0;
  std::vector<i32> ref_l0;
  std::vector<Mv> mv_l1;
  std::vector<i32> ref_l1;
  /// Per 4x4 block, the POC its reference index selected in its own slice's list (INT32_MIN for none).
  std::vector<i32> ref_poc_l0;
  std::vector<i32> ref_poc_l1;
  u64 width = 0;
  u64 height = 0;
  std::atomic<u64> rows_done{0};
  /// 4x4 blocks per row of the kept motion, 0 without motion.
  u64 motion_width = 0;
  /// Non-zero: the own planes are served (3 for stored pictures).
  u32 plane_state = 3;
  u32 frame_num = 0;
  i32 poc = 0;
  u32 long_term_frame_idx = 0;
  Marking marking = Marking::ShortTerm;
  /// Served instead of the own planes while `plane_state` is 0; same layout.
  std::vector<u8> luma_alt;
  std::vector<u8> cb_alt;
  std::vector<u8> cr_alt;
  /// Present only while another thread is still decoding the picture.
  std::unique_ptr<RefShared> shared;
  /// Set when the producer gave up: waits end at once and the planes are served as they are.
  std::atomic<bool> abandoned{false};

  /// A readable plane: a plain view, or one held under the shared plane's read lock until dropped.
  struct Plane {
    const u8* data = nullptr;
    u64 size = 0;
    std::shared_lock<std::shared_mutex> lock;
  };

  /// Returns once min(rows, height) luma rows are decoded (or the producer abandoned the picture).
  void wait_rows(u64 rows) const;
  /// The luma plane, after waiting for `rows` luma rows of a picture still being decoded.
  Plane luma(u64 rows) const;
  /// Cb (plane 0) or Cr (plane 1); `rows` counts luma rows.
  Plane chroma(u32 plane, u64 rows) const;
  /// Returns once the motion field is published (or the producer abandoned the picture).
  void wait_motion() const;
  /// Producer side: raises `rows_done` to min(rows, height) and wakes the waiters.
  void publish_rows(u64 rows);
  /// Producer side: marks the motion field published and wakes the waiters.
  void publish_motion();
  /// Producer side, on failure: no waiter may stay blocked on rows or motion that will never come.
  void abandon();

  RefPic() = default;
  RefPic(const RefPic&) = delete;
  RefPic& operator=(const RefPic&) = delete;

  /// A full copy (planes and motion), for copy-on-write of a shared record.
  std::shared_ptr<RefPic> clone() const;
  void publish_rows() { publish_rows(height); }
  bool long_term() const { return marking == Marking::LongTerm; }
  u64 luma_stride() const { return width + 2 * LUMA_PAD; }
  u64 chroma_stride() const { return width / 2 + 2 * CHROMA_PAD; }
};

using RefPicPtr = std::shared_ptr<RefPic>;
using RefList = std::vector<RefPicPtr>;

}  // namespace tovrane::h264
