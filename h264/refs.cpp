// The decoded picture buffer: building reference records, marking, frame-number gaps and the lists.

#include <algorithm>
#include <cstring>
#include <utility>

#include "h264/decoder.h"

namespace tovrane::h264 {

namespace {

// Takes the most recently pooled buffer of exactly `len` bytes, the likeliest to be still cached.
std::vector<u8> take_plane(std::vector<std::vector<u8>>& pool, u64 len) {
  for (size_t i = pool.size(); i-- > 0;) {
    if (pool[i].size() == len) {
      std::vector<u8> v = std::move(pool[i]);
      pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
      return v;
    }
  }
  return {};
}

// Copies a w x h plane into a (w + 2 pad) x (h + 2 pad) buffer, margins copying the nearest sample.
void pad_plane(const u8* src, u64 w, u64 h, u64 pad, std::vector<u8>& dst) {
  // Row y of the picture lands at padded row y + pad, with the left margin repeating its first
  // sample and the right its last; w and h must be at least 1, since s[w - 1] and row pad + h - 1
  // are read. Example: w 4, h 2, pad 16 gives stride 36 and 34 rows.
  const u64 stride = w + 2 * pad;
  dst.resize(stride * (h + 2 * pad));
  for (u64 y = 0; y < h; ++y) {
    u8* row = dst.data() + (y + pad) * stride;
    const u8* s = src + y * w;
    std::memset(row, s[0], pad);
    std::memcpy(row + pad, s, w);
    std::memset(row + pad + w, s[w - 1], pad);
  }
  // Runs after the row loop, so the copied edge rows already carry their side margins and the
  // corners repeat the corner samples; the top margin repeats the first picture row and the bottom
  // the last.
  for (u64 y = 0; y < pad; ++y) {
    std::memcpy(dst.data() + y * stride, dst.data() + pad * stride, stride);
    std::memcpy(dst.data() + (pad + h + y) * stride, dst.data() + (pad + h - 1) * stride, stride);
  }
}

// A frame number above the current one lies before a wrap and counts negative, so older pictures
// get lower numbers. Example: max 16, current 2, stored 14 gives 14 - 16 = -2.
i64 pic_num(const RefPic& p, u32 curr_frame_num, u32 max_frame_num) {
  return p.frame_num > curr_frame_num ? i64{p.frame_num} - i64{max_frame_num} : i64{p.frame_num};
}

}  // namespace

// Copies every field except `shared`, which stays null, so waits and publishes on the copy take
// the path without the shared part; the atomics are carried over by load and store because they
// cannot be copy-assigned.
std::shared_ptr<RefPic> RefPic::clone() const {
  auto c = std::make_shared<RefPic>();
  c->luma_plane = luma_plane;
  c->cb_plane = cb_plane;
  c->cr_plane = cr_plane;
  c->mv_l0 = mv_l0;
  c->ref_l0 = ref_l0;
  c->mv_l1 = mv_l1;
  c->ref_l1 = ref_l1;
  c->ref_poc_l0 = ref_poc_l0;
  c->ref_poc_l1 = ref_poc_l1;
  c->width = width;
  c->height = height;
  c->rows_done.store(rows_done.load(std::memory_order_acquire), std::memory_order_relaxed);
  c->motion_width = motion_width;
  c->plane_state = plane_state;
  c->frame_num = frame_num;
  c->poc = poc;
  c->long_term_frame_idx = long_term_frame_idx;
  c->marking = marking;
  c->luma_alt = luma_alt;
  c->cb_alt = cb_alt;
  c->cr_alt = cr_alt;
  c->abandoned.store(abandoned.load(std::memory_order_acquire), std::memory_order_relaxed);
  return c;
}

namespace {

// The padded planes and size of the record; motion is left to the callers.
RefPicPtr ref_pic_planes(const mb16::PicCtx& ctx, std::vector<std::vector<u8>>& plane_pool) {
  // The context's luma stride serves as the record's width; pad_plane resizes whatever take_plane
  // returns, so an empty pool only costs an allocation.
  auto pic = std::make_shared<RefPic>();
  const u64 w = ctx.luma_stride;
  const u64 h = ctx.luma_height;
  pic->luma_plane = take_plane(plane_pool, (w + 2 * LUMA_PAD) * (h + 2 * LUMA_PAD));
  pad_plane(ctx.luma_plane.data(), w, h, LUMA_PAD, pic->luma_plane);
  const u64 cw = ctx.chroma_stride;
  const u64 ch = ctx.chroma_height;
  // One length serves both chroma planes, which have the same size.
  const u64 clen = (cw + 2 * CHROMA_PAD) * (ch + 2 * CHROMA_PAD);
  pic->cb_plane = take_plane(plane_pool, clen);
  pad_plane(ctx.cb_plane.data(), cw, ch, CHROMA_PAD, pic->cb_plane);
  pic->cr_plane = take_plane(plane_pool, clen);
  pad_plane(ctx.cr_plane.data(), cw, ch, CHROMA_PAD, pic->cr_plane);
  pic->width = w;
  pic->height = h;
  return pic;
}

}  // namespace

RefPicPtr make_ref_pic(const mb16::PicCtx& ctx, std::vector<std::vector<u8>>& plane_pool) {
  RefPicPtr pic = ref_pic_planes(ctx, plane_pool);
  // This overload copies the motion arrays, leaving the context's own arrays in place.
  if (ctx.keep_motion) {
    pic->mv_l0 = ctx.blk_mv;
    pic->ref_l0 = ctx.blk_ref;
    pic->mv_l1 = ctx.blk_mv_l1;
    pic->ref_l1 = ctx.blk_ref_l1;
    pic->ref_poc_l0 = ctx.blk_ref_poc_l0;
    pic->ref_poc_l1 = ctx.blk_ref_poc_l1;
    pic->motion_width = 4 * ctx.width_mbs;
  }
  return pic;
}

RefPicPtr make_ref_pic(mb16::PicCtx& ctx, std::vector<std::vector<u8>>& plane_pool,
                       std::vector<MotionArrays>& motion_pool) {
  RefPicPtr pic = ref_pic_planes(ctx, plane_pool);
  if (ctx.keep_motion) {
    // The arrays move into the record; the context gets pooled storage back, which the next picture start
    // refills whole.
    MotionArrays spare;
    // With an empty pool, `spare` stays default-built, so the context is left with empty arrays
    // until the next picture start refills them.
    if (!motion_pool.empty()) {
      spare = std::move(motion_pool.back());
      motion_pool.pop_back();
    }
    pic->mv_l0 = std::exchange(ctx.blk_mv, std::move(spare.mv_l0));
    pic->ref_l0 = std::exchange(ctx.blk_ref, std::move(spare.ref_l0));
    pic->mv_l1 = std::exchange(ctx.blk_mv_l1, std::move(spare.mv_l1));
    pic->ref_l1 = std::exchange(ctx.blk_ref_l1, std::move(spare.ref_l1));
    pic->ref_poc_l0 = std::exchange(ctx.blk_ref_poc_l0, std::move(spare.ref_poc_l0));
    pic->ref_poc_l1 = std::exchange(ctx.blk_ref_poc_l1, std::move(spare.ref_poc_l1));
    // Four 4x4 blocks span each macroblock's width.
    pic->motion_width = 4 * ctx.width_mbs;
  }
  return pic;
}

void Decoder::release(RefPicPtr pic) {
  released.push_back(std::move(pic));
  // Pictures that never end must not make the list grow without bound.
  if (released.size() > 2 * MAX_DPB_FRAMES) recycle_planes();
}

// The buffer holds the newest picture first, so searching from the back finds the oldest
// short-term picture. With only long-term pictures left the loop stops, even above `max_refs`.
// With `retire` the victim goes to `retired`, otherwise to release().
void Decoder::sliding_window(u64 max_refs, bool retire) {
  while (dpb.size() > max_refs) {
    auto it = std::find_if(dpb.rbegin(), dpb.rend(), [](const RefPicPtr& p) { return !p->long_term(); });
    if (it == dpb.rend()) return;
    // std::next(it).base() is the forward iterator to the same element that `it` names.
    auto victim = std::next(it).base();
    if (retire) {
      retired.push_back(std::move(*victim));
    } else {
      release(std::move(*victim));
    }
    dpb.erase(victim);
  }
}

u32 Decoder::mark_and_store(RefPicPtr pic, const std::vector<MarkingOp>& ops, u32 frame_num,
                            u32 log2_max_frame_num, u64 max_refs) {
  // Without marking operations the picture is stored first and the sliding window then trims the
  // buffer.
  if (ops.empty()) {
    dpb.insert(dpb.begin(), std::move(pic));
    sliding_window(max_refs, true);
    return frame_num;
  }
  const u32 max_frame_num = u32{1} << log2_max_frame_num;
  // stable_partition keeps the surviving pictures in their newest-first order; each removed one
  // goes to release().
  auto remove_where = [this](auto pred) {
    auto kept = std::stable_partition(dpb.begin(), dpb.end(), [&](const RefPicPtr& p) { return !pred(*p); });
    for (auto it = kept; it != dpb.end(); ++it) release(std::move(*it));
    dpb.erase(kept, dpb.end());
  };
  for (const MarkingOp& op : ops) {
    // Example: frame_num 7 and difference_of_pic_nums_minus1 2 give picture number 4.
    const i64 pic_num_x = i64{frame_num} - (i64{op.difference_of_pic_nums_minus1} + 1);
    switch (op.memory_management_control_operation) {
      case 1:
        remove_where([&](const RefPic& p) {
          return !p.long_term() && pic_num(p, frame_num, max_frame_num) == pic_num_x;
        });
        break;
      case 2:
        // A long-term picture goes when its long_term_frame_idx equals the operation's
        // long_term_pic_num.
        remove_where(
            [&](const RefPic& p) { return p.long_term() && p.long_term_frame_idx == op.long_term_pic_num; });
        break;
      case 3:
        // The index is freed first, so after the relabelling that follows, only the picture just
        // marked holds it.
        remove_where([&](const RefPic& p) {
          return p.long_term() && p.long_term_frame_idx == op.long_term_frame_idx;
        });
        for (RefPicPtr& p : dpb) {
          if (p->long_term() || pic_num(*p, frame_num, max_frame_num) != pic_num_x) continue;
          // Another holder (a list, the pipeline) keeps its short-term view.
          if (p.use_count() > 1) p = p->clone();
          p->marking = Marking::LongTerm;
          p->long_term_frame_idx = op.long_term_frame_idx;
        }
        break;
      case 4:
        remove_where([&](const RefPic& p) {
          // Adding 1 in 64 bits keeps the comparison from wrapping; a limit of 0 removes every
          // long-term picture.
          return p.long_term() && u64{p.long_term_frame_idx} + 1 > op.max_long_term_frame_idx_plus1;
        });
        break;
      case 5:
        // Operation 5 empties the buffer and resets the stored picture's frame number to 0, which
        // is the number returned.
        for (RefPicPtr& p : dpb) release(std::move(p));
        dpb.clear();
        pic->frame_num = 0;
        break;
      case 6:
        remove_where([&](const RefPic& p) {
          return p.long_term() && p.long_term_frame_idx == op.long_term_frame_idx;
        });
        pic->marking = Marking::LongTerm;
        pic->long_term_frame_idx = op.long_term_frame_idx;
        break;
      // Other operation codes change nothing.
      default:
        break;
    }
  }
  const u32 result = pic->frame_num;
  dpb.insert(dpb.begin(), std::move(pic));
  // After the new picture is stored at the front, the oldest entries are dropped from the back
  // beyond max(MAX_DPB_FRAMES, max_refs).
  const u64 cap = std::max(MAX_DPB_FRAMES, max_refs);
  while (dpb.size() > cap) {
    release(std::move(dpb.back()));
    dpb.pop_back();
  }
  return result;
}

void Decoder::fill_frame_num_gap(u32 frame_num, u32 max_frame_num, u64 max_refs, u64 width, u64 height) {
  // The gap counts the frame numbers skipped since the previous reference. Example: max 16,
  // previous 14, frame_num 2 gives expected 15 and gap (2 + 16 - 15) % 16 = 3, for frames 15, 0
  // and 1.
  const u32 expected = (prev_ref_frame_num + 1) % max_frame_num;
  const u32 gap = (frame_num + max_frame_num - expected) % max_frame_num;
  if (gap == 0) return;
  // Only the last `max_refs` missing frames are built; fewer could never fit the window.
  const u64 n = std::min<u64>(gap, max_refs);
  const u64 luma_len = (width + 2 * LUMA_PAD) * (height + 2 * LUMA_PAD);
  const u64 chroma_len = (width / 2 + 2 * CHROMA_PAD) * (height / 2 + 2 * CHROMA_PAD);
  // k runs down, so the oldest missing frame is inserted first and the newest ends at the front.
  // In the example, k = 3, 2, 1 gives frame numbers 15, 0, 1. When n is 0 the loop does not run.
  for (u64 k = n; k >= 1; --k) {
    auto pic = std::make_shared<RefPic>();
    pic->luma_plane = take_plane(plane_pool, luma_len);
    // Filler planes take the padded sizes, every sample 128, and are marked fully decoded, so
    // readers never wait on them.
    pic->luma_plane.assign(luma_len, 128);
    pic->cb_plane = take_plane(plane_pool, chroma_len);
    pic->cb_plane.assign(chroma_len, 128);
    pic->cr_plane = take_plane(plane_pool, chroma_len);
    pic->cr_plane.assign(chroma_len, 128);
    pic->width = width;
    pic->height = height;
    pic->publish_rows();
    pic->frame_num = static_cast<u32>((u64{frame_num} + max_frame_num - k) % max_frame_num);
    dpb.insert(dpb.begin(), std::move(pic));
    sliding_window(max_refs, false);
  }
  // The last filled frame now counts as the previous reference.
  prev_ref_frame_num = (frame_num + max_frame_num - 1) % max_frame_num;
}

namespace {

// Two records match by marking plus long-term index or picture order count, not by pointer
// identity.
bool same_ref(const RefPic& a, const RefPic& b) {
  if (a.marking != b.marking) return false;
  return a.long_term() ? a.long_term_frame_idx == b.long_term_frame_idx : a.poc == b.poc;
}

RefList long_terms(const RefList& dpb) {
  RefList out;
  for (const auto& p : dpb) {
    if (p->long_term()) out.push_back(p);
  }
  // Long-term pictures are ordered by ascending index, ties keeping buffer order.
  std::stable_sort(out.begin(), out.end(), [](const RefPicPtr& a, const RefPicPtr& b) {
    return a->long_term_frame_idx < b->long_term_frame_idx;
  });
  return out;
}

}  // namespace

std::optional<RefList> modify_ref_list(const RefList& initial, u32 curr_pic_num, u32 max_pic_num,
                                       u32 num_ref_idx_active, const std::vector<ListModOp>& mods) {
  // Each operation places its target at the next index, starting from 0, and any later entry for
  // the same picture is removed. A target absent from `initial` fails the whole list. The result
  // is cut to at least one entry but is never padded.
  const u64 keep = std::max<u64>(num_ref_idx_active, 1);
  RefList list = initial;
  if (!mods.empty()) {
    // The prediction starts at the current picture number and wraps modulo max_pic_num.
    i64 pred = curr_pic_num;
    u64 ref_idx = 0;
    for (const ListModOp& m : mods) {
      if (ref_idx >= keep) break;
      i64 target_num = 0;
      u32 target_idx = 0;
      bool long_term = m.modification_of_pic_nums_idc == 2;
      if (!long_term) {
        const i64 diff = i64{m.value} + 1;
        i64 no_wrap;
        if (m.modification_of_pic_nums_idc == 0) {
          no_wrap = pred - diff;
          if (no_wrap < 0) no_wrap += max_pic_num;
        } else {
          no_wrap = pred + diff;
          if (no_wrap >= max_pic_num) no_wrap -= max_pic_num;
        }
        pred = no_wrap;
        // Example: current 5, max 16, idc 0, value 6 gives 5 - 7 = -2, wrapped to 14; as 14
        // exceeds 5 the target is -2, the number pic_num gives frame_num 14.
        target_num = no_wrap > curr_pic_num ? no_wrap - max_pic_num : no_wrap;
      } else {
        target_idx = m.value;
      }
      auto is_target = [&](const RefPic& p) {
        if (long_term) return p.long_term() && p.long_term_frame_idx == target_idx;
        return !p.long_term() && pic_num(p, curr_pic_num, max_pic_num) == target_num;
      };
      auto found =
          std::find_if(initial.begin(), initial.end(), [&](const RefPicPtr& p) { return is_target(*p); });
      if (found == initial.end()) return std::nullopt;
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(ref_idx), *found);
      ++ref_idx;
      // Only the first later duplicate is removed.
      auto dup = std::find_if(list.begin() + static_cast<std::ptrdiff_t>(ref_idx), list.end(),
                              [&](const RefPicPtr& p) { return is_target(*p); });
      if (dup != list.end()) list.erase(dup);
    }
  }
  if (list.size() > keep) list.resize(keep);
  return list;
}

std::optional<RefList> build_ref_list_p(const RefList& dpb, u32 curr_pic_num, u32 max_pic_num,
                                        u32 num_ref_idx_l0_active, const std::vector<ListModOp>& mods) {
  RefList list;
  for (const auto& p : dpb) {
    if (!p->long_term()) list.push_back(p);
  }
  // Short-term pictures come first by descending picture number, newest first; long-term ones
  // follow.
  std::stable_sort(list.begin(), list.end(), [&](const RefPicPtr& a, const RefPicPtr& b) {
    return pic_num(*a, curr_pic_num, max_pic_num) > pic_num(*b, curr_pic_num, max_pic_num);
  });
  RefList lt = long_terms(dpb);
  list.insert(list.end(), lt.begin(), lt.end());
  return modify_ref_list(list, curr_pic_num, max_pic_num, num_ref_idx_l0_active, mods);
}

std::optional<std::pair<RefList, RefList>> build_ref_lists_b(
    const RefList& dpb, i32 curr_poc, u32 curr_pic_num, u32 max_pic_num, u32 num_ref_idx_l0_active,
    u32 num_ref_idx_l1_active, const std::vector<ListModOp>& mods_l0, const std::vector<ListModOp>& mods_l1) {
  RefList before;
  RefList after;
  for (const auto& p : dpb) {
    if (p->long_term()) continue;
    // Pictures with a count equal to the current one join neither side.
    if (p->poc < curr_poc) before.push_back(p);
    if (p->poc > curr_poc) after.push_back(p);
  }
  std::stable_sort(before.begin(), before.end(),
                   [](const RefPicPtr& a, const RefPicPtr& b) { return a->poc > b->poc; });
  std::stable_sort(after.begin(), after.end(),
                   [](const RefPicPtr& a, const RefPicPtr& b) { return a->poc < b->poc; });
  RefList lt = long_terms(dpb);
  // Example: counts 0, 4, 8 around current 6 give before [4, 0] and after [8], so list 0 is [4, 0,
  // 8] and list 1 is [8, 4, 0].
  RefList l0 = before;
  l0.insert(l0.end(), after.begin(), after.end());
  l0.insert(l0.end(), lt.begin(), lt.end());
  RefList l1 = after;
  l1.insert(l1.end(), before.begin(), before.end());
  l1.insert(l1.end(), lt.begin(), lt.end());
  // When list 1 has more than one entry and matches list 0 entry by entry, its first two are
  // swapped. Example: with no later pictures both lists are [4, 0], and list 1 becomes [0, 4].
  if (l1.size() > 1 && std::equal(l0.begin(), l0.end(), l1.begin(), l1.end(),
                                  [](const RefPicPtr& a, const RefPicPtr& b) { return same_ref(*a, *b); })) {
    std::swap(l1[0], l1[1]);
  }
  auto out0 = modify_ref_list(l0, curr_pic_num, max_pic_num, num_ref_idx_l0_active, mods_l0);
  if (!out0) return std::nullopt;
  auto out1 = modify_ref_list(l1, curr_pic_num, max_pic_num, num_ref_idx_l1_active, mods_l1);
  if (!out1) return std::nullopt;
  return std::make_pair(std::move(*out0), std::move(*out1));
}

}  // namespace tovrane::h264
