// The decoded picture buffer: marking, the sliding window, frame-number gaps and the reference lists.

#include <gtest/gtest.h>

#include "h264/decoder.h"

namespace tovrane::h264 {
namespace {

// Builds a 16 x 16 reference record with zeroed planes where only frame_num and poc vary. The 48 x
// 48 luma size is what the held-picture check in DroppedPictures looks for to show that its planes
// were not taken into the pool.
RefPicPtr pic(u32 frame_num, i32 poc = 0) {
  auto p = std::make_shared<RefPic>();
  p->width = 16;
  p->height = 16;
  p->luma_plane.assign(48 * 48, 0);
  p->cb_plane.assign(24 * 24, 0);
  p->cr_plane.assign(24 * 24, 0);
  p->frame_num = frame_num;
  p->poc = poc;
  return p;
}

// Long-term entries get frame_num 100 + idx, well outside the 0 to 15 range the short-term cases
// use, so describe prints them by long_term_frame_idx instead.
RefPicPtr long_term(u32 idx, i32 poc = 0) {
  auto p = pic(100 + idx, poc);
  p->marking = Marking::LongTerm;
  p->long_term_frame_idx = idx;
  return p;
}

// "P3" short-term frame_num 3, "L1" long-term index 1.
std::string describe(const RefList& l) {
  std::string s;
  for (const auto& p : l) {
    if (!s.empty()) s += ' ';
    s += p->long_term() ? "L" + std::to_string(p->long_term_frame_idx) : "P" + std::to_string(p->frame_num);
  }
  return s;
}

// Lists the POCs in list order, for the B-slice cases where frame numbers alone would not show the
// before and after split.
std::string pocs(const RefList& l) {
  std::string s;
  for (const auto& p : l) {
    if (!s.empty()) s += ' ';
    s += std::to_string(p->poc);
  }
  return s;
}

// Fills only the fields that operation kind reads. For kinds 1 and 3, a is the difference; for
// kind 2 it is the long-term picture number; for kind 6 it is the index; for kind 4 it is the
// max-index-plus-one. b is the target index for kind 3, and kind 5 takes neither.
MarkingOp op(u32 kind, u32 a = 0, u32 b = 0) {
  MarkingOp m;
  m.memory_management_control_operation = kind;
  if (kind == 1 || kind == 3) m.difference_of_pic_nums_minus1 = a;
  if (kind == 2) m.long_term_pic_num = a;
  if (kind == 3) m.long_term_frame_idx = b;
  if (kind == 6) m.long_term_frame_idx = a;
  if (kind == 4) m.max_long_term_frame_idx_plus1 = a;
  return m;
}

// Each case stores a new picture with no marking operations, so the sliding window alone decides.
// The new picture goes to the front, and removed pictures land in retired oldest first. In the
// last case P6 joins four short-terms with max_refs 2, so three go: P2, P3, P4.
TEST(SlidingWindow, Cases) {
  struct Case {
    const char* name;
    std::function<RefList()> dpb;
    u32 new_frame;
    u64 max_refs;
    std::string after;
    std::string retired;
  };
  const std::vector<Case> cases = {
      {"oldest short-term goes",
       [] {
         return RefList{pic(3), long_term(0), pic(1)};
       },
       4, 3, "P4 P3 L0", "P1"},
      {"room left", [] { return RefList{pic(3)}; }, 4, 3, "P4 P3", ""},
      {"max_refs 1 keeps one", [] { return RefList{pic(1)}; }, 2, 1, "P2", "P1"},
      {"all long-term: the new picture itself goes",
       [] {
         // Two long-terms already fill max_refs 2 and no older short-term exists to drop, so the
         // new P5 itself is retired while the buffer keeps L0 L1.
         return RefList{long_term(0), long_term(1)};
       },
       5, 2, "L0 L1", "P5"},
      {"several over the limit",
       [] {
         return RefList{pic(5), pic(4), pic(3), pic(2)};
       },
       6, 2, "P6 P5", "P2 P3 P4"},
  };
  for (const auto& c : cases) {
    Decoder d;
    d.dpb = c.dpb();
    auto p = pic(c.new_frame);
    // Without kind 5 the returned frame number is the one passed in.
    EXPECT_EQ(d.mark_and_store(p, {}, c.new_frame, 4, c.max_refs), c.new_frame) << c.name;
    EXPECT_EQ(describe(d.dpb), c.after) << c.name;
    // Sliding-window drops go to retired, while the adaptive and gap tests below expect retired to
    // stay empty because their drops go to released.
    EXPECT_EQ(describe(d.retired), c.retired) << c.name;
  }
}

// A zero max_num_ref_frames still yields one slot, and very large values are clamped to 16.
TEST(SlidingWindow, MaxRefsOfTheSequence) {
  Sps sps;
  sps.max_num_ref_frames = 0;
  EXPECT_EQ(max_refs_of(sps), 1u);
  sps.max_num_ref_frames = 4;
  EXPECT_EQ(max_refs_of(sps), 4u);
  sps.max_num_ref_frames = 0xFFFFFFFF;
  EXPECT_EQ(max_refs_of(sps), 16u) << "bounded by the largest picture buffer";
}

TEST(AdaptiveMarking, Operations) {
  struct Case {
    const char* name;
    std::function<RefList()> dpb;
    u32 frame_num;
    std::vector<MarkingOp> ops;
    std::string after;
    u32 result;
  };
  const std::vector<Case> cases = {
      {"1 removes frame_num - 1",
       [] {
         // Kinds 1 and 3 name short-terms by PicNum, CurrPicNum minus
         // difference_of_pic_nums_minus1 minus 1. For frame 5, op(1, 0) names PicNum 4 and op(1,
         // 1) names PicNum 3. In the wrap case frame 15 is above current frame 1, so its PicNum is
         // 15 - 16 = -1, which op(1, 1) names from CurrPicNum 1.
         return RefList{pic(4), pic(3), pic(2)};
       },
       5,
       {op(1, 0)},
       "P5 P3 P2",
       5},
      {"1 names frame_num - 2",
       [] {
         return RefList{pic(4), pic(3), pic(2)};
       },
       5,
       {op(1, 1)},
       "P5 P4 P2",
       5},
      {"1 across the wrap: frame 15 is PicNum -1",
       [] {
         return RefList{pic(0), pic(15), pic(14)};
       },
       1,
       {op(1, 1)},
       "P1 P0 P14",
       1},
      {"1 matching nothing", [] { return RefList{pic(4)}; }, 5, {op(1, 7)}, "P5 P4", 5},
      {"1 ignores long-term",
       [] {
         return RefList{long_term(4), pic(2)};
       },
       5,
       {op(1, 0)},
       "P5 L4 P2",
       5},
      {"2 removes a long-term index",
       [] {
         return RefList{long_term(0), long_term(1), pic(3)};
       },
       5,
       {op(2, 1)},
       "P5 L0 P3",
       5},
      {"3 turns a short-term long",
       [] {
         // op(3, 1, 2) names PicNum 5 - 2 = 3, so P3 becomes L2 in its own slot.
         return RefList{pic(4), pic(3)};
       },
       5,
       {op(3, 1, 2)},
       "P5 P4 L2",
       5},
      {"3 replaces the holder of the index",
       [] {
         // op(3, 0, 2) gives index 2 to P4 and the old L2 leaves the buffer, leaving P5 L2.
         return RefList{pic(4), long_term(2)};
       },
       5,
       {op(3, 0, 2)},
       "P5 L2",
       5},
      {"4 with 0 removes every long-term",
       [] {
         return RefList{long_term(0), pic(3), long_term(1)};
       },
       5,
       {op(4, 0)},
       "P5 P3",
       5},
      {"4 with 2 keeps indices 0 and 1",
       [] {
         // max_long_term_frame_idx_plus1 of 2 drops each long-term whose index is 2 or more.
         return RefList{long_term(0), long_term(1), long_term(2), long_term(3)};
       },
       5,
       {op(4, 2)},
       "P5 L0 L1",
       5},
      {"5 empties the buffer",
       [] {
         // Kind 5 drops everything and returns 0, the frame_num the stored picture then carries.
         return RefList{pic(4), long_term(0)};
       },
       5,
       {op(5)},
       "P0",
       0},
      {"6 makes the new picture long-term", [] { return RefList{pic(4)}; }, 5, {op(6, 3)}, "L3 P4", 5},
      {"6 replaces an older long-term of that index",
       [] {
         return RefList{long_term(3), pic(4)};
       },
       5,
       {op(6, 3)},
       "L3 P4",
       5},
      {"operations run in order",
       [] {
         // Trace: op(3, 0, 0) turns P4 into L0, op(2, 0) then removes that L0, and op(1, 1)
         // removes PicNum 3, leaving P5 alone. Had op(2, 0) run first, it would have found no L0.
         return RefList{pic(4), pic(3)};
       },
       5,
       {op(3, 0, 0), op(2, 0), op(1, 1)},
       "P5",
       5},
  };
  for (const auto& c : cases) {
    Decoder d;
    d.dpb = c.dpb();
    // POC 77 is an arbitrary value, and retired staying empty shows that the adaptive drops are
    // not put there.
    auto p = pic(c.frame_num, 77);
    EXPECT_EQ(d.mark_and_store(p, c.ops, c.frame_num, 4, 4), c.result) << c.name;
    EXPECT_EQ(describe(d.dpb), c.after) << c.name;
    EXPECT_TRUE(d.retired.empty()) << c.name;
  }
}

// Kind 5 resets the stored frame_num to 0, but the record keeps its POC of 8.
TEST(AdaptiveMarking, KindFiveKeepsThePictureOrderCount) {
  Decoder d;
  d.dpb = {pic(3, 6)};
  auto p = pic(4, 8);
  EXPECT_EQ(d.mark_and_store(p, {op(5)}, 4, 4, 2), 0u);
  ASSERT_EQ(d.dpb.size(), 1u);
  EXPECT_EQ(d.dpb[0]->frame_num, 0u);
  EXPECT_EQ(d.dpb[0]->poc, 8);
}

// Both pictures ask for long-term index 0; the POC of 4 shows the survivor is the second picture.
TEST(AdaptiveMarking, ReplacedLongTermThroughTwoPictures) {
  Decoder d;
  d.mark_and_store(pic(1, 2), {op(6, 0)}, 1, 4, 4);
  d.mark_and_store(pic(2, 4), {op(6, 0)}, 2, 4, 4);
  ASSERT_EQ(describe(d.dpb), "L0");
  EXPECT_EQ(d.dpb[0]->poc, 4);
}

// Sixteen long-terms plus P9 make seventeen. op(1, 0) names PicNum 8, which is absent, and
// max_refs 2 does not thin the long-terms, so only the cap of sixteen removes one: L15, leaving
// L14 last.
TEST(AdaptiveMarking, CutToSixteen) {
  Decoder d;
  for (u32 i = 0; i < 16; ++i) d.dpb.push_back(long_term(i));
  d.mark_and_store(pic(9), {op(1, 0)}, 9, 4, 2);
  EXPECT_EQ(d.dpb.size(), 16u);
  EXPECT_EQ(describe(d.dpb).substr(0, 5), "P9 L0");
  EXPECT_EQ(d.dpb.back()->long_term_frame_idx, 14u) << "the oldest entry was released";
}

// op(3, 0, 1) names PicNum 4, the shared record. Since list0 also holds it, the buffer swaps in a
// long-term copy with the same planes and POC instead of changing the record list0 sees.
TEST(AdaptiveMarking, LongTermCopyLeavesOtherHoldersShortTerm) {
  Decoder d;
  auto shared = pic(4, 8);
  d.dpb = {shared};
  RefList list0 = {shared};  // the picture in decoding still predicts from it
  d.mark_and_store(pic(5), {op(3, 0, 1)}, 5, 4, 4);
  ASSERT_EQ(describe(d.dpb), "P5 L1");
  EXPECT_NE(d.dpb[1].get(), shared.get());
  EXPECT_FALSE(list0[0]->long_term()) << "the list keeps its short-term view";
  EXPECT_EQ(d.dpb[1]->luma_plane, shared->luma_plane);
  EXPECT_EQ(d.dpb[1]->poc, 8);
  // A record held by the buffer alone changes in place.
  Decoder e;
  e.dpb = {pic(4)};
  const RefPic* before = e.dpb[0].get();
  e.mark_and_store(pic(5), {op(3, 0, 1)}, 5, 4, 4);
  // After the new P5 is put in front, the same record sits at index 1.
  EXPECT_EQ(e.dpb[1].get(), before);
}

// fill_frame_num_gap fills each frame_num after prev_ref_frame_num up to one before frame_num,
// wrapping at 16, with max_refs bounding the short-terms. Trace: from prev 3 to frame_num 7,
// frames 4 to 6 are filled in, max_refs 2 keeps P6 P5, and prev becomes 6. A repeated frame_num 5
// runs the full cycle 6 to 15 and 0 to 4, so three slots leave P4 P3 P2.
TEST(FrameNumGap, Cases) {
  struct Case {
    const char* name;
    u32 prev;
    u32 frame_num;
    u64 max_refs;
    std::function<RefList()> dpb;
    std::string after;
    u32 prev_after;
  };
  const std::vector<Case> cases = {
      {"two missing frames", 3, 7, 2, [] { return RefList{}; }, "P6 P5", 6},
      {"no gap", 3, 4, 2, [] { return RefList{pic(3)}; }, "P3", 3},
      {"across the wrap", 14, 2, 4, [] { return RefList{}; }, "P1 P0 P15", 1},
      {"repeated frame_num counts as a gap", 5, 5, 3, [] { return RefList{pic(5)}; }, "P4 P3 P2", 4},
      {"larger than the buffer keeps long-term", 0, 12, 3,
       [] {
         // L0 holds one of the three slots, so of frames 1 to 11 only P11 and P10 stay beside it.
         return RefList{long_term(0), pic(0)};
       },
       "P11 P10 L0", 11},
      {"only max_refs frames", 0, 15, 16, [] { return RefList{}; },
       "P14 P13 P12 P11 P10 P9 P8 P7 P6 P5 P4 P3 P2 P1", 14},
  };
  for (const auto& c : cases) {
    Decoder d;
    d.prev_ref_frame_num = c.prev;
    d.dpb = c.dpb();
    d.fill_frame_num_gap(c.frame_num, 16, c.max_refs, 32, 16);
    EXPECT_EQ(describe(d.dpb), c.after) << c.name;
    EXPECT_EQ(d.prev_ref_frame_num, c.prev_after) << c.name;
    EXPECT_TRUE(d.retired.empty()) << c.name << ": gap frames are released, not retired";
  }
}

// From prev 0 to frame_num 2 the single frame 1 is added. With the arguments 32 and 16 its planes
// come out 64 x 48 for luma and 32 x 24 per chroma plane, every sample 128.
TEST(FrameNumGap, NonExistingFramesAreGrey) {
  Decoder d;
  d.prev_ref_frame_num = 0;
  d.fill_frame_num_gap(2, 16, 4, 32, 16);
  ASSERT_EQ(d.dpb.size(), 1u);
  const RefPic& g = *d.dpb[0];
  EXPECT_EQ(g.luma_plane.size(), 64u * 48u);
  EXPECT_EQ(g.cb_plane.size(), 32u * 24u);
  EXPECT_EQ(g.cr_plane.size(), 32u * 24u);
  EXPECT_TRUE(std::all_of(g.luma_plane.begin(), g.luma_plane.end(), [](u8 v) { return v == 128; }));
  EXPECT_TRUE(std::all_of(g.cr_plane.begin(), g.cr_plane.end(), [](u8 v) { return v == 128; }));
  EXPECT_EQ(g.rows_done.load(), 16u);
  EXPECT_EQ(g.motion_width, 0u);
  EXPECT_EQ(g.poc, 0);
  EXPECT_EQ(g.marking, Marking::ShortTerm);
}

// Pictures that marking or a frame-number gap drops wait in `released` until the picture end, when their
// storage returns to the pools unless another holder keeps them.
TEST(DroppedPictures, MarkingReleasesIntoThePools) {
  struct Case {
    const char* name;
    std::function<RefList()> dpb;
    std::vector<MarkingOp> ops;
    std::string released;
  };
  auto sixteen = [] {
    RefList l;
    for (u32 i = 0; i < 16; ++i) l.push_back(long_term(i));
    return l;
  };
  const std::vector<Case> cases = {
      {"1 releases the named frame",
       [] {
         return RefList{pic(4), pic(3)};
       },
       {op(1, 0)},
       "P4"},
      {"2 releases a long-term",
       [] {
         return RefList{long_term(0), pic(3)};
       },
       {op(2, 0)},
       "L0"},
      {"4 releases every long-term over the limit",
       [] {
         return RefList{long_term(0), pic(3), long_term(1)};
       },
       {op(4, 0)},
       "L0 L1"},
      {"5 releases everything",
       [] {
         return RefList{pic(4), long_term(0)};
       },
       {op(5)},
       "P4 L0"},
      {"6 releases the old holder of the index",
       [] {
         return RefList{long_term(3), pic(4)};
       },
       {op(6, 3)},
       "L3"},
      {"the cut to sixteen releases the oldest", sixteen, {op(1, 0)}, "L15"},
  };
  for (const auto& c : cases) {
    Decoder d;
    d.dpb = c.dpb();
    d.mark_and_store(pic(5), c.ops, 5, 4, 4);
    EXPECT_EQ(describe(d.released), c.released) << c.name;
    const u64 count = d.released.size();
    d.recycle_planes();
    EXPECT_TRUE(d.released.empty()) << c.name;
    // recycle_planes moves three planes per released picture into plane_pool and stops at
    // PLANE_POOL_MAX.
    EXPECT_EQ(d.plane_pool.size(), std::min<u64>(3 * count, PLANE_POOL_MAX)) << c.name;
  }
  // Another holder keeps a released picture whole.
  Decoder d;
  RefList held = {pic(4)};
  d.dpb = {held[0], pic(3)};
  d.mark_and_store(pic(5), {op(1, 0)}, 5, 4, 4);
  d.recycle_planes();
  // Nothing is pooled, and the held record still has the 48 x 48 luma that pic gave it.
  EXPECT_TRUE(d.plane_pool.empty());
  EXPECT_EQ(held[0]->luma_plane.size(), 48u * 48u);
}

// The pool holds planes of the grey frame's chroma, luma and chroma sizes, filled with 7. Frame 2
// takes all three, the luma as the very same buffer, and rewrites them to 128. With max_refs 2, P2
// pushes P0 out into released, not retired.
TEST(DroppedPictures, GreyFramesTakePooledPlanes) {
  Decoder d;
  d.plane_pool.emplace_back(32u * 24u, 7);
  d.plane_pool.emplace_back(64u * 48u, 7);
  d.plane_pool.emplace_back(32u * 24u, 7);
  const u8* luma = d.plane_pool[1].data();
  d.dpb = {pic(1), pic(0)};
  d.prev_ref_frame_num = 1;
  d.fill_frame_num_gap(3, 16, 2, 32, 16);
  ASSERT_EQ(describe(d.dpb), "P2 P1");
  EXPECT_EQ(d.dpb[0]->luma_plane.data(), luma);
  EXPECT_TRUE(d.plane_pool.empty());
  for (const auto* plane : {&d.dpb[0]->luma_plane, &d.dpb[0]->cb_plane, &d.dpb[0]->cr_plane}) {
    EXPECT_TRUE(std::all_of(plane->begin(), plane->end(), [](u8 v) { return v == 128; }));
  }
  EXPECT_EQ(describe(d.released), "P0") << "pushed out by the grey frame";
  EXPECT_TRUE(d.retired.empty());
}

// Each round refills frames 1 to 8 with max_refs 8 and recycle_planes is never called. Even so,
// released stays within 2 * MAX_DPB_FRAMES and the pool within PLANE_POOL_MAX.
TEST(DroppedPictures, ReleasedListStaysBoundedWithoutPictureEnds) {
  Decoder d;
  for (int i = 0; i < 40; ++i) {
    d.prev_ref_frame_num = 0;
    d.fill_frame_num_gap(9, 16, 8, 32, 16);
    ASSERT_LE(d.released.size(), 2 * MAX_DPB_FRAMES);
  }
  EXPECT_LE(d.plane_pool.size(), PLANE_POOL_MAX);
}

TEST(RefListP, InitialOrderAndModification) {
  const RefList dpb = {pic(1), long_term(0), pic(0), pic(15), pic(14)};
  auto l = build_ref_list_p(dpb, 2, 16, 5, {});
  ASSERT_TRUE(l);
  EXPECT_EQ(describe(*l), "P1 P0 P15 P14 L0") << "PicNums 1, 0, -1, -2, then long-term";
  // An empty buffer yields an empty list rather than a failure, and long-terms sort by ascending
  // index, L1 before L3.
  EXPECT_TRUE(build_ref_list_p({}, 2, 16, 1, {})->empty());
  EXPECT_EQ(describe(*build_ref_list_p({long_term(3), long_term(1)}, 0, 16, 3, {})), "L1 L3");

  struct Case {
    const char* name;
    u32 curr;
    u32 active;
    std::vector<ListModOp> mods;
    std::optional<std::string> result;
  };
  const RefList three = {pic(5), pic(4), pic(3), long_term(2)};
  // Entries are {idc, value}. With idc 0 the prediction, starting at CurrPicNum 6, drops by value
  // + 1, and with idc 1 it rises by value + 1, wrapping by 16. Traces: {0, 1} gives 4, and a
  // second {0, 15} gives 4 - 16 = -12, wrapped back to 4. A second {0, 1} instead gives 2, which
  // no entry has, so the build fails. {0, 2} then {1, 0} gives 3 then 4, and the list is cut to
  // active, so L2 falls off when P4 appears twice.
  const std::vector<Case> cases = {
      {"no entries: only the cut", 6, 2, {}, "P5 P4"},
      {"idc 0 moves PicNum 4 to the front", 6, 4, {{0, 1}}, "P4 P5 P3 L2"},
      {"the same picture twice", 6, 4, {{0, 1}, {0, 15}}, "P4 P4 P5 P3"},
      {"a picture not in the list fails", 6, 4, {{0, 1}, {0, 1}}, std::nullopt},
      {"idc 1 subtracts back", 6, 4, {{0, 2}, {1, 0}}, "P3 P4 P5 L2"},
      {"idc 2 names a long-term index", 6, 4, {{2, 2}}, "L2 P5 P4 P3"},
      {"idc 2 with an unknown index fails", 6, 4, {{2, 7}}, std::nullopt},
      {"entries after num_ref_idx_active are ignored", 6, 1, {{0, 2}, {2, 9}}, "P3"},
      {"active 0 behaves as 1", 6, 0, {}, "P5"},
  };
  for (const auto& c : cases) {
    auto r = build_ref_list_p(three, c.curr, 16, c.active, c.mods);
    if (!c.result) {
      EXPECT_FALSE(r) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(describe(*r), *c.result) << c.name;
    }
  }
  // idc 1 wrapping: CurrPicNum 15, abs_diff_pic_num_minus1 0 gives picNumNoWrap 0, so PicNum 0.
  auto wrap = modify_ref_list({pic(14), pic(0)}, 15, 16, 2, {{1, 0}});
  ASSERT_TRUE(wrap);
  EXPECT_EQ(describe(*wrap), "P0 P14");
}

TEST(RefListB, InitialOrderSwapAndCut) {
  struct Case {
    const char* name;
    std::function<RefList()> dpb;
    u32 l0_active, l1_active;
    std::string l0, l1;
  };
  // The current POC is 8 and the frame_num 6. List 0 takes lower POCs first, descending, then
  // higher ones ascending; list 1 takes the higher ones first. For POCs 16 12 4 0 that gives 4 0
  // 12 16 and 12 16 4 0. Long-terms follow by ascending index in both lists, so L0 at POC 20
  // precedes L1 at POC 2.
  const std::vector<Case> cases = {
      {"before and after",
       [] {
         return RefList{pic(4, 16), pic(3, 12), pic(2, 4), pic(1, 0)};
       },
       4, 4, "4 0 12 16", "12 16 4 0"},
      {"equal lists swap the first two of list 1",
       [] {
         // Both POCs are below 8, so list 1 would equal list 0, and its first two entries are
         // swapped to give 0 4.
         return RefList{pic(2, 4), pic(1, 0)};
       },
       2, 2, "4 0", "0 4"},
      {"the swap happens before the cut",
       [] {
         // The swap on the full 0 4 happens before the cut to one entry, so list 1 keeps 0, not 4.
         return RefList{pic(2, 4), pic(1, 0)};
       },
       1, 1, "4", "0"},
      {"one entry does not swap", [] { return RefList{pic(2, 4)}; }, 1, 1, "4", "4"},
      {"equal POC is in neither list",
       [] {
         // POC 8 equals the current POC, so P3 is in neither list.
         return RefList{pic(3, 8), pic(2, 4)};
       },
       4, 4, "4", "4"},
      {"long-term entries follow",
       [] {
         return RefList{long_term(1, 2), pic(5, 10), long_term(0, 20), pic(2, 6)};
       },
       4, 4, "6 10 20 2", "10 6 20 2"},
  };
  for (const auto& c : cases) {
    auto r = build_ref_lists_b(c.dpb(), 8, 6, 16, c.l0_active, c.l1_active, {}, {});
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(pocs(r->first), c.l0) << c.name;
    EXPECT_EQ(pocs(r->second), c.l1) << c.name;
  }
  // A modification naming the picture whose POC equals the current one fails.
  EXPECT_FALSE(build_ref_lists_b({pic(5, 8), pic(4, 4)}, 8, 6, 16, 2, 1, {{0, 0}}, {}));
  // idc 2 names long-term index 0, and the buffer has no such entry.
  EXPECT_FALSE(build_ref_lists_b({pic(4, 4)}, 8, 6, 16, 1, 1, {}, {{2, 0}})) << "list 1 fails too";
}

TEST(RefLists, CachedPocsFollowTheLists) {
  mb16::PicCtx ctx;
  ctx.luma_stride = 16;
  ctx.luma_height = 16;
  // begin_slice caches each list 0 POC in order. set_list1 replaces only the list 1 cache, and an
  // empty list 1 clears that cache and leaves col_motion_width 0.
  ctx.begin_slice(20, {pic(1, 2), pic(0, 0)}, 2);
  EXPECT_EQ(ctx.ref_pocs0, (std::vector<i32>{2, 0}));
  EXPECT_TRUE(ctx.ref_pocs1.empty());
  ctx.set_list1({pic(3, 6)}, 1, true, 4, 2, true);
  EXPECT_EQ(ctx.ref_pocs1, (std::vector<i32>{6}));
  EXPECT_EQ(ctx.ref_pocs0.size(), 2u);
  EXPECT_EQ(ctx.col_fast, 0) << "no motion kept";
  EXPECT_EQ(ctx.pair00_cache.use, 2u);
  ctx.set_list1({}, 1, true, 4, 2, true);
  EXPECT_TRUE(ctx.ref_pocs1.empty());
  EXPECT_EQ(ctx.col_motion_width, 0u);
}

}  // namespace
}  // namespace tovrane::h264
