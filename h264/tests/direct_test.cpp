// Direct prediction and B_Skip / B_Direct_16x16. Motion is checked against plain evaluations of the
// standard's rules written out below (MinPositive, the median rules, colZeroFlag, DistScaleFactor), samples
// against motion_compensate of each 4x4 block alone, and every shortcut against force_general_path.

#include "h264/mb16/direct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "h264/decoder.h"
#include "h264/tests/random_ref.h"

namespace tovrane::mb16 {
namespace {

using h264::RefPicPtr;

using h264::test::make_ref;

/// Gives a reference a kept motion field of its size, every block intra.
void add_motion(RefPic& p) {
  // The motion field counts 4x4 blocks, so a 32-wide picture gets 8 per row; every entry starts
  // with reference -1 and NO_POC.
  p.motion_width = p.width / 4;
  const u64 n = p.motion_width * (p.height / 4);
  p.mv_l0.assign(n, {});
  p.mv_l1.assign(n, {});
  p.ref_l0.assign(n, -1);
  p.ref_l1.assign(n, -1);
  p.ref_poc_l0.assign(n, NO_POC);
  p.ref_poc_l1.assign(n, NO_POC);
}

PicCtx make_ctx(u64 w_mbs, u64 h_mbs, RefList list0) {
  // The count is taken before list0 is moved into the call, after which list0 may be empty.
  const u64 n0 = list0.size();
  return h264::Decoder::start_picture({}, w_mbs, h_mbs, 26, 0, std::move(list0), n0, false, false, true);
}

void set_b(PicCtx& c, RefList list1, bool spatial, i32 poc, u8 bipred, bool inference) {
  // The list-1 length is likewise read before the move; the rest are the direct mode, the current
  // POC, the bipred mode and direct_8x8_inference.
  const u64 n1 = list1.size();
  c.set_list1(std::move(list1), n1, spatial, poc, bipred, inference);
}

// ---- plain evaluations of the standard ----

struct Motion {
  // A reference index of -1 means that list is unused for the block.
  i32 r0 = -1;
  Mv m0;
  i32 r1 = -1;
  Mv m1;
  bool operator==(const Motion&) const = default;
};

// MinPositive: the smaller index when both are non-negative, otherwise the larger; (1, 2) gives 1,
// (-1, 2) gives 2 and (-1, -1) stays -1.
i32 min_positive(i32 x, i32 y) {
  return x >= 0 && y >= 0 ? std::min(x, y) : std::max(x, y);
}

i32 med(i32 a, i32 b, i32 c) {
  // The median is the sum minus the extremes; for (3, -1, 7) it is 9 - (-1) - 7 = 3.
  return a + b + c - std::min({a, b, c}) - std::max({a, b, c});
}

/// One neighbour as the standard reads it: availability, then (refIdx, mv) of each list.
struct Nb {
  bool avail = false;
  Motion m;
};

/// The neighbour 4x4 block (x4, y4) of the picture: inside, decoded and in the current slice.
Nb neighbour_at(const PicCtx& c, i64 x4, i64 y4) {
  const i64 w4 = static_cast<i64>(4 * c.width_mbs);
  // Blocks outside the picture are unavailable.
  if (x4 < 0 || y4 < 0 || x4 >= w4 || y4 >= static_cast<i64>(4 * c.height_mbs)) return {};
  const u64 b = static_cast<u64>(y4 * w4 + x4);
  const u64 mb = static_cast<u64>(y4 / 4) * c.width_mbs + static_cast<u64>(x4 / 4);
  // Only decoded blocks at or after the slice's first macroblock count, so a neighbour in an
  // earlier slice is unavailable.
  if (!c.blk_decoded[b] || mb < c.slice_first_mb) return {};
  return {true, {c.blk_ref[b], c.blk_mv[b], c.blk_ref_l1[b], c.blk_mv_l1[b]}};
}

/// colZeroFlag of co-located block (x4, y4), read straight from RefPicList1[0].
bool col_zero_ref(const PicCtx& c, u64 x4, u64 y4) {
  const RefPic& col = *c.ref_list1[0];
  // A long-term co-located picture, or one without a kept motion field, never gives colZeroFlag.
  if (col.long_term() || col.motion_width == 0) return false;
  const u64 b = y4 * col.motion_width + x4;
  i32 ref;
  Mv mv;
  // List 0 decides whenever it is used; list 1 is read only for blocks that use list 1 alone, and
  // intra blocks give false.
  if (col.ref_l0[b] >= 0) {
    ref = col.ref_l0[b];
    mv = col.mv_l0[b];
  } else if (col.ref_l1[b] >= 0) {
    ref = col.ref_l1[b];
    mv = col.mv_l1[b];
  } else {
    return false;
  }
  // Both vector components must lie within -1..1 and the reference must be index 0.
  return ref == 0 && std::abs(mv.x) <= 1 && std::abs(mv.y) <= 1;
}

/// Spatial direct motion of every 4x4 block of macroblock (mx, my), raster order (8.4.1.2.2).
std::array<Motion, 16> spatial_ref(const PicCtx& c, u64 mx, u64 my) {
  const i64 x4 = static_cast<i64>(4 * mx), y4 = static_cast<i64>(4 * my);
  const Nb a = neighbour_at(c, x4 - 1, y4);
  const Nb b = neighbour_at(c, x4, y4 - 1);
  // C is the above-right block of the macroblock; when it is unavailable, D at the above-left
  // takes its place.
  Nb cc = neighbour_at(c, x4 + 4, y4 - 1);
  if (!cc.avail) cc = neighbour_at(c, x4 - 1, y4 - 1);
  i32 ref[2];
  Mv mvp[2];
  for (int l = 0; l < 2; ++l) {
    auto r = [&](const Nb& n) { return n.avail ? (l == 0 ? n.m.r0 : n.m.r1) : -1; };
    auto v = [&](const Nb& n) { return r(n) >= 0 ? (l == 0 ? n.m.m0 : n.m.m1) : Mv{}; };
    // Each list's reference is the smallest non-negative index among A, B and C, or -1 when none
    // uses that list.
    ref[l] = min_positive(r(cc), min_positive(r(a), r(b)));
    i32 ra = r(a), rb = r(b), rc = r(cc);
    Mv va = v(a), vb = v(b), vc = v(cc);
    // When only A is available, B and C take A's reference and vector before the prediction rules
    // run.
    if (!b.avail && !cc.avail && a.avail) {
      rb = rc = ra;
      vb = vc = va;
    }
    const int hits = (ra == ref[l]) + (rb == ref[l]) + (rc == ref[l]);
    // Exactly one neighbour with the chosen index supplies its vector directly; any other count
    // takes the component-wise median.
    if (hits == 1) {
      mvp[l] = ra == ref[l] ? va : rb == ref[l] ? vb : vc;
    } else {
      mvp[l] = {med(va.x, vb.x, vc.x), med(va.y, vb.y, vc.y)};
    }
  }
  std::array<Motion, 16> out;
  // With neither list usable, every block gets index 0 in both lists with zero vectors, and no
  // co-located block is read.
  if (ref[0] < 0 && ref[1] < 0) {
    out.fill(Motion{0, {}, 0, {}});
    return out;
  }
  for (u64 i = 0; i < 4; ++i) {
    for (u64 j = 0; j < 4; ++j) {
      // With direct_8x8_inference each 8x8 quadrant reads its macroblock corner block: block (j 2,
      // i 1) reads column 3, row 0 of the macroblock.
      const bool z = c.direct_8x8_inference ? col_zero_ref(c, 4 * mx + 3 * (j / 2), 4 * my + 3 * (i / 2))
                                            : col_zero_ref(c, 4 * mx + j, 4 * my + i);
      // A list's vector is zeroed when that list is unused, or when its index is 0 and the
      // co-located block is still.
      Motion m{ref[0], ref[0] < 0 || (ref[0] == 0 && z) ? Mv{} : mvp[0], ref[1],
               ref[1] < 0 || (ref[1] == 0 && z) ? Mv{} : mvp[1]};
      out[i * 4 + j] = m;
    }
  }
  return out;
}

i32 clip3(i32 lo, i32 hi, i32 v) {
  return v < lo ? lo : v > hi ? hi : v;
}

/// Temporal direct motion of one block from its co-located block (8.4.1.2.3), the list-1-only case included.
Motion temporal_ref(const PicCtx& c, u64 cx4, u64 cy4) {
  const RefPic& col = *c.ref_list1[0];
  // The motion field is indexed by co-located 4x4 block coordinates, row by row at motion_width.
  const u64 b = cy4 * col.motion_width + cx4;
  Mv mv_col;
  i32 ref_poc = NO_POC;
  if (col.ref_l0[b] >= 0) {
    mv_col = col.mv_l0[b];
    ref_poc = col.ref_poc_l0[b];
  } else if (col.ref_l1[b] >= 0) {
    mv_col = col.mv_l1[b];
    ref_poc = col.ref_poc_l1[b];
  }
  i32 r0 = 0;
  // refIdxL0 is the lowest list-0 index holding the co-located reference's POC; with no match
  // (intra, or a POC such as 999 that no list holds) it stays 0.
  for (size_t i = 0; i < c.ref_list0.size(); ++i) {
    if (ref_poc != NO_POC && c.ref_list0[i]->poc == ref_poc) {
      r0 = static_cast<i32>(i);
      break;
    }
  }
  const RefPic& p0 = *c.ref_list0[static_cast<size_t>(r0)];
  const i32 poc0 = p0.poc, poc1 = col.poc;
  // A long-term reference, or equal POCs, copies mvCol to list 0 with a zero list-1 vector;
  // returning here also keeps td away from zero.
  if (p0.long_term() || poc0 == poc1) return {r0, mv_col, 0, {}};
  const i32 tb = clip3(-128, 127, c.cur_poc - poc0);
  const i32 td = clip3(-128, 127, poc1 - poc0);
  // Worked example: cur 12, poc0 4, poc1 16 gives tb 8, td 12 and tx = 16390 / 12 = 1365, so
  // DistScaleFactor = (10920 + 32) >> 6 = 171.
  const i32 tx = (16384 + std::abs(td / 2)) / td;
  const i32 dsf = clip3(-1024, 1023, (tb * tx + 32) >> 6);
  const Mv l0{(dsf * mv_col.x + 128) >> 8, (dsf * mv_col.y + 128) >> 8};
  // mvL1 is mvL0 minus mvCol.
  return {r0, l0, 0, {l0.x - mv_col.x, l0.y - mv_col.y}};
}

Motion stored(const PicCtx& c, u64 x4, u64 y4) {
  // Block arrays are indexed in picture 4x4 blocks with a row length of 4 x width_mbs.
  const u64 b = y4 * 4 * c.width_mbs + x4;
  return {c.blk_ref[b], c.blk_mv[b], c.blk_ref_l1[b], c.blk_mv_l1[b]};
}

/// Prediction buffers of a macroblock made by motion_compensate of each 4x4 block alone.
void per_block_prediction(const PicCtx& c, u64 mx, u64 my, const std::array<Motion, 16>& m,
                          std::array<u8, 256>& luma, std::array<u8, 128>& chroma) {
  // Block k sits at (4 x (k % 4), 4 x (k / 4)); predicting each block alone is the reference that
  // merged predictions must match.
  for (u64 k = 0; k < 16; ++k) {
    const Motion& b = m[k];
    c.motion_compensate(mx, my, 4 * (k % 4), 4 * (k / 4), 4, 4, b.r0, b.m0, b.r1, b.m1, luma, chroma);
  }
}

// ---- split_uniform_blocks ----

ColZeroGrid grid_of(const char* rows) {
  ColZeroGrid g{};
  // A '1' makes a block true and any other character false; the 16 characters are the 4 x 4 grid
  // row by row.
  for (u32 i = 0; i < 16; ++i) g[i] = rows[i] == '1';
  return g;
}

TEST(DirectSplit, RectanglesFollowTheSplitOrder) {
  struct Case {
    const char* grid;
    u32 w, h;
    std::vector<BlockRect> want;
  };
  const std::vector<Case> cases = {
      {"0000000000000000", 4, 4, {{0, 0, 4, 4}}},
      {"1100110011001100", 4, 4, {{0, 0, 2, 4}, {2, 0, 2, 4}}},
      {"1111111100000000", 4, 4, {{0, 0, 4, 2}, {0, 2, 4, 2}}},
      {"1100110000000000", 4, 4, {{0, 0, 2, 2}, {2, 0, 2, 2}, {0, 2, 2, 2}, {2, 2, 2, 2}}},
      // The uniform bottom row of the top-left quadrant is not kept whole: quadrant cuts go to single blocks.
      {"1000000000000000",
       4,
       4,
       {{0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}, {2, 0, 2, 2}, {0, 2, 2, 2}, {2, 2, 2, 2}}},
      {"1010010110100101", 4, 4, {}},  // checkerboard: sixteen single blocks
      {"1000000000000000", 2, 2, {{0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}}},
      {"1100000000000000", 2, 2, {{0, 0, 2, 1}, {0, 1, 2, 1}}},
      {"1000100000000000", 2, 2, {{0, 0, 1, 2}, {1, 0, 1, 2}}},
      {"0100000000000000", 1, 1, {{0, 0, 1, 1}}},
  };
  for (const Case& c : cases) {
    RectList out;
    // The result must cover the w x h corner of the grid with rectangles of uniform value, in
    // exactly the listed order.
    split_uniform_blocks(0, 0, c.w, c.h, grid_of(c.grid), out);
    std::vector<BlockRect> got(out.rects.begin(), out.rects.begin() + out.count);
    std::vector<BlockRect> want = c.want;
    if (want.empty()) {
      // Quadrant by quadrant, each in the order top-left, top-right, bottom-left, bottom-right.
      for (u8 q = 0; q < 4; ++q) {
        for (u8 k = 0; k < 4; ++k) {
          want.push_back({static_cast<u8>(2 * (q % 2) + k % 2), static_cast<u8>(2 * (q / 2) + k / 2), 1, 1});
        }
      }
    }
    EXPECT_EQ(got, want) << c.grid;
  }
}

TEST(DirectSplit, RandomGridsAreCoveredOnceByUniformRectangles) {
  std::mt19937 rng(5);
  for (int t = 0; t < 2000; ++t) {
    ColZeroGrid g{};
    // density 0 to 3 gives each block that many chances in 4 of being set, from all-false grids to
    // mostly set ones.
    const u32 density = rng() % 4;
    for (u8& v : g) v = rng() % 4 < density;
    // Every third grid uses the 2 x 2 corner only, whose rectangles must stay inside it.
    const u32 size = t % 3 == 0 ? 2 : 4;
    RectList out;
    split_uniform_blocks(0, 0, size, size, g, out);
    ASSERT_LE(out.count, 16u);
    std::array<int, 16> cover{};
    for (u32 k = 0; k < out.count; ++k) {
      const BlockRect& r = out.rects[k];
      for (u32 j = r.y; j < r.y + r.h; ++j) {
        for (u32 i = r.x; i < r.x + r.w; ++i) {
          ++cover[j * 4 + i];
          // Every block of a rectangle must hold its top-left block's value.
          EXPECT_EQ(g[j * 4 + i], g[r.y * 4 + r.x]);
        }
      }
    }
    for (u32 j = 0; j < 4; ++j) {
      // Blocks inside the size are covered exactly once and those outside never.
      for (u32 i = 0; i < 4; ++i) EXPECT_EQ(cover[j * 4 + i], i < size && j < size ? 1 : 0);
    }
  }
}

// ---- colZeroFlag ----

TEST(DirectColZero, FollowsTheCoLocatedBlocksFirstUsedList) {
  struct Case {
    i32 r0;
    Mv m0;
    i32 r1;
    Mv m1;
    bool long_term;
    bool want;
  };
  const Case cases[] = {
      {0, {1, -1}, -1, {}, false, true}, {0, {-1, 1}, 0, {9, 9}, false, true},
      {0, {2, 0}, -1, {}, false, false}, {0, {0, -2}, 0, {0, 0}, false, false},  // list 0 decides
      {1, {0, 0}, -1, {}, false, false}, {-1, {}, 0, {0, 1}, false, true},       // list 1 alone
      {-1, {}, 1, {0, 0}, false, false}, {-1, {}, -1, {}, false, false},         // intra
      {0, {0, 0}, -1, {}, true, false},                                          // long-term
  };
  for (const bool shared : {false, true}) {
    for (const Case& c : cases) {
      RefList l0{make_ref(32, 32, 1, 0)};
      RefPicPtr col = make_ref(32, 32, 2, 8);
      add_motion(*col);
      // A 32-wide field is 8 blocks wide, so block (5, 2) is entry 2 x 8 + 5 = 21.
      const u64 b = 2 * col->motion_width + 5;
      col->ref_l0[b] = c.r0;
      col->mv_l0[b] = c.m0;
      col->ref_l1[b] = c.r1;
      col->mv_l1[b] = c.m1;
      if (c.long_term) col->marking = h264::Marking::LongTerm;
      if (shared) {
        col->shared = std::make_unique<h264::RefShared>();
        col->publish_motion();
      }
      PicCtx ctx = make_ctx(2, 2, l0);
      set_b(ctx, {col}, true, 4, 0, false);
      // The fast co-located path is taken only when the motion is not published through a shared
      // record and the picture is not long-term.
      EXPECT_EQ(ctx.col_fast, !shared && !c.long_term);
      EXPECT_EQ(colocated_motion(ctx, 5, 2), c.want) << c.r0 << " " << c.r1 << " shared " << shared;
      // Block (4, 2) stayed intra; x 8 is past the 8-block width and y 8 is past the 8 rows of a
      // 32-high field.
      EXPECT_FALSE(colocated_motion(ctx, 4, 2));  // intra neighbour block
      EXPECT_FALSE(colocated_motion(ctx, 8, 0));  // beyond the field's width
      EXPECT_FALSE(colocated_motion(ctx, 0, 8));  // beyond its rows
    }
  }
  // No kept motion field, or no RefPicList1 at all.
  PicCtx ctx = make_ctx(2, 2, {make_ref(32, 32, 1, 0)});
  set_b(ctx, {make_ref(32, 32, 3, 8)}, true, 4, 0, false);
  EXPECT_FALSE(colocated_motion(ctx, 0, 0));
  set_b(ctx, {}, true, 4, 0, false);
  EXPECT_FALSE(colocated_motion(ctx, 0, 0));
}

// ---- spatial and temporal direct on random pictures ----

Mv pick_mv(std::mt19937& rng) {
  // The small vectors decide colZeroFlag, and the large ones, down to -80, reach far into the
  // reference.
  static const Mv set[] = {{0, 0},   {1, -1},   {-1, 0}, {0, 1},  {8, -8}, {4, 0},
                           {-13, 7}, {30, -22}, {2, 2},  {-2, 1}, {1, -2}, {-80, 0}};
  return set[rng() % std::size(set)];
}

/// Random kept motion for RefPicList1[0]: intra, list 0, list 1 alone or both, often still; the reference
/// POCs are those of `pocs` (plus one no list holds).
void random_col_motion(RefPic& col, std::mt19937& rng, const std::vector<i32>& pocs) {
  add_motion(col);
  for (u64 b = 0; b < col.ref_l0.size(); ++b) {
    // Kinds: 0 intra, 1 list 0, 2 list 1 alone, 3 both; indices are 0 two times in three, else 0
    // to 2.
    const u32 kind = rng() % 4;
    auto ref = [&] { return rng() % 3 == 0 ? static_cast<i32>(rng() % 3) : 0; };
    // An index beyond pocs gets POC 999, which no list holds: with pocs {4, 8}, index 2 maps to
    // 999.
    auto poc = [&](i32 r) { return static_cast<u64>(r) < pocs.size() ? pocs[static_cast<size_t>(r)] : 999; };
    if (kind == 1 || kind == 3) {
      col.ref_l0[b] = ref();
      col.mv_l0[b] = pick_mv(rng);
      col.ref_poc_l0[b] = poc(col.ref_l0[b]);
    }
    if (kind == 2 || kind == 3) {
      col.ref_l1[b] = ref();
      col.mv_l1[b] = pick_mv(rng);
      col.ref_poc_l1[b] = poc(col.ref_l1[b]);
    }
  }
}

/// Random decoded neighbourhood: every macroblock but the target is decoded or not, intra or inter.
void random_neighbourhood(PicCtx& c, std::mt19937& rng, u64 tx, u64 ty) {
  const u64 w4 = 4 * c.width_mbs;
  for (u64 my = 0; my < c.height_mbs; ++my) {
    for (u64 mx = 0; mx < c.width_mbs; ++mx) {
      // The target macroblock is never decoded, and about a quarter of the others are left
      // undecoded too.
      if ((mx == tx && my == ty) || rng() % 4 == 0) continue;
      for (u64 b = 0; b < 16; ++b) {
        const u64 i = (4 * my + b / 4) * w4 + 4 * mx + b % 4;
        c.blk_decoded[i] = 1;
        const u32 kind = rng() % 5;
        // Kind 0 is intra with no reference and blk_inter false; 1 uses list 0, 2 list 1, and 3 or
        // 4 both, each with index 0 or 1.
        c.blk_ref[i] = kind == 1 || kind >= 3 ? static_cast<i32>(rng() % 2) : -1;
        c.blk_ref_l1[i] = kind == 2 || kind >= 3 ? static_cast<i32>(rng() % 2) : -1;
        c.blk_mv[i] = c.blk_ref[i] >= 0 ? pick_mv(rng) : Mv{};
        c.blk_mv_l1[i] = c.blk_ref_l1[i] >= 0 ? pick_mv(rng) : Mv{};
        c.blk_inter[i] = kind != 0;
      }
    }
  }
}

void check_against(const PicCtx& c, u64 tx, u64 ty, const std::array<Motion, 16>& want,
                   const std::array<u8, 256>& luma, const std::array<u8, 128>& chroma, int trial) {
  for (u64 k = 0; k < 16; ++k) {
    // Stored motion must match the expected motion block by block, then samples must match
    // per-block prediction of that motion.
    ASSERT_EQ(stored(c, 4 * tx + k % 4, 4 * ty + k / 4), want[k]) << "trial " << trial << " block " << k;
  }
  std::array<u8, 256> l{};
  std::array<u8, 128> ch{};
  per_block_prediction(c, tx, ty, want, l, ch);
  ASSERT_EQ(l, luma) << "trial " << trial;
  ASSERT_EQ(ch, chroma) << "trial " << trial;
}

TEST(DirectSpatial, MatchesThePlainRulesOnRandomNeighbourhoods) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 600; ++trial) {
    const RefList l0{make_ref(64, 48, 10, 4), make_ref(64, 48, 11, 8)};
    RefPicPtr col = make_ref(64, 48, 12, 16);
    random_col_motion(*col, rng, {4, 8});
    // Every seventh trial makes the co-located picture long-term, every fifth publishes its motion
    // through a shared record, odd trials use bipred mode 2, and every third uses 8x8 inference.
    if (trial % 7 == 0) col->marking = h264::Marking::LongTerm;
    if (trial % 5 == 0) {
      col->shared = std::make_unique<h264::RefShared>();
      col->publish_motion();
    }
    PicCtx c = make_ctx(4, 3, l0);
    set_b(c, {col, make_ref(64, 48, 13, 20)}, true, 12, trial % 2 ? 2 : 0, trial % 3 == 0);
    const u64 tx = rng() % 4, ty = rng() % 3;
    random_neighbourhood(c, rng, tx, ty);
    // The slice starts anywhere from 0 up to the target's own address: for target (1, 2), address
    // 9, that is 0 to 9, which can put neighbours in an earlier slice.
    c.slice_first_mb = rng() % (ty * 4 + tx + 1);
    const std::array<Motion, 16> want = spatial_ref(c, tx, ty);
    std::array<u8, 256> luma{};
    std::array<u8, 128> chroma{};
    if (trial % 2) {
      c.predict_direct(tx, ty, 0, 0, 16, 16, luma, chroma);
    } else {
      // Direct 8x8 sub-macroblocks in a shuffled order use the same macroblock motion.
      std::array<u64, 4> order{0, 1, 2, 3};
      std::shuffle(order.begin(), order.end(), rng);
      for (u64 q : order) c.predict_direct(tx, ty, 8 * (q % 2), 8 * (q / 2), 8, 8, luma, chroma);
    }
    check_against(c, tx, ty, want, luma, chroma, trial);
  }
}

TEST(DirectSpatial, NoUsableNeighbourGivesZeroDirectWithoutCoLocatedReads) {
  // A co-located field too small to read would fail the colZero lookups: none may be made.
  RefPicPtr col = make_ref(64, 48, 12, 16);
  // motion_width is set but the per-block arrays stay empty; macroblock (1, 1) has no decoded
  // neighbours, so both indices are -1.
  col->motion_width = 16;
  PicCtx c = make_ctx(4, 3, {make_ref(64, 48, 10, 4)});
  set_b(c, {col}, true, 12, 0, false);
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  c.predict_direct(1, 1, 0, 0, 16, 16, luma, chroma);
  std::array<Motion, 16> want;
  want.fill(Motion{0, {}, 0, {}});
  check_against(c, 1, 1, want, luma, chroma, 0);
}

TEST(DirectTemporal, DistScaleFactorClipsTbTdAndTheResult) {
  struct Case {
    i32 cur, poc0, poc1, want;
  };
  // Second worked case: tb -4, td -8, tx = 16388 / -8 = -2048, then (8192 + 32) >> 6 = 128; in the
  // third, 312 and 316 both clip to 127 and tx = 129.
  const Case cases[] = {
      {12, 4, 16, 171},     // tb 8, td 12, tx 1365
      {4, 8, 0, 128},       // both negative
      {12, -300, 16, 256},  // td and tb clipped to 127
      {200, 0, 1, 1023},    // clipped result
      {-200, 0, 1, -1024},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dist_scale_factor(c.cur, c.poc0, c.poc1), c.want) << c.cur << " " << c.poc0;
}

TEST(DirectTemporal, MatchesThePlainRulesOnRandomCoLocatedFields) {
  std::mt19937 rng(23);
  for (int trial = 0; trial < 600; ++trial) {
    RefList l0{make_ref(64, 48, 10, 8), make_ref(64, 48, 11, 4),
               make_ref(64, 48, 14, trial % 4 == 0 ? 16 : 0)};
    if (trial % 3 == 0) l0[1]->marking = h264::Marking::LongTerm;
    RefPicPtr col = make_ref(64, 48, 12, 16);
    // The POCs follow list-0 order, so a co-located reference index maps to the list-0 picture
    // with that POC, except when l0[2] also carries 16.
    std::vector<i32> pocs{8, 4, l0[2]->poc};
    random_col_motion(*col, rng, pocs);
    if (trial % 5 == 0) {
      col->shared = std::make_unique<h264::RefShared>();
      col->publish_motion();
    }
    // 300 and -250 push tb or td past their clip range.
    static const i32 cur_pocs[] = {12, 10, 6, 300, -250};
    PicCtx c = make_ctx(4, 3, l0);
    set_b(c, {col, make_ref(64, 48, 13, 20)}, false, cur_pocs[trial % 5], trial % 2 ? 2 : 0, trial % 3 != 1);
    const u64 tx = rng() % 4, ty = rng() % 3;
    std::array<Motion, 16> want;
    for (u64 k = 0; k < 16; ++k) {
      const u64 i = k / 4, j = k % 4;
      // As in spatial mode, 8x8 inference reads corner blocks 0 or 3 of the macroblock in each
      // direction.
      const u64 cx = c.direct_8x8_inference ? 3 * (j / 2) : j;
      const u64 cy = c.direct_8x8_inference ? 3 * (i / 2) : i;
      want[k] = temporal_ref(c, 4 * tx + cx, 4 * ty + cy);
    }
    std::array<u8, 256> luma{};
    std::array<u8, 128> chroma{};
    if (trial % 2) {
      c.predict_direct(tx, ty, 0, 0, 16, 16, luma, chroma);
    } else {
      for (u64 q = 0; q < 4; ++q) c.predict_direct(tx, ty, 8 * (q % 2), 8 * (q / 2), 8, 8, luma, chroma);
    }
    check_against(c, tx, ty, want, luma, chroma, trial);
  }
}

TEST(DirectTemporal, ListOneOnlyCoLocatedBlockUsesItsListOneMotion) {
  RefList l0{make_ref(32, 32, 1, 8), make_ref(32, 32, 2, 4)};
  RefPicPtr col = make_ref(32, 32, 3, 16);
  add_motion(*col);
  col->ref_l1[0] = 0;
  col->mv_l1[0] = {12, -8};
  // POC 4 is list 0 index 1, so refIdxL0 is 1 and tb = 12 - 4 = 8, td = 16 - 4 = 12.
  col->ref_poc_l1[0] = 4;  // RefPicList0[1] of the current slice
  PicCtx c = make_ctx(2, 2, l0);
  set_b(c, {col}, false, 12, 0, false);
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  c.predict_direct(0, 0, 0, 0, 4, 4, luma, chroma);
  // tb = 8, td = 12: DistScaleFactor 171; mvL0 = (171 * 12 + 128) >> 8 = 8, (171 * -8 + 128) >> 8 = -5.
  EXPECT_EQ(stored(c, 0, 0), (Motion{1, {8, -5}, 0, {-4, 3}}));
  // An intra co-located block: reference 0 and zero vectors.
  c.predict_direct(0, 0, 4, 0, 4, 4, luma, chroma);
  EXPECT_EQ(stored(c, 1, 0), (Motion{0, {}, 0, {}}));
}

TEST(DirectQueued, QueuedRequestsReproduceTheDirectPrediction) {
  std::mt19937 rng(29);
  for (int trial = 0; trial < 100; ++trial) {
    RefPicPtr col = make_ref(64, 48, 12, 16);
    random_col_motion(*col, rng, {4, 8});
    PicCtx c = make_ctx(4, 3, {make_ref(64, 48, 10, 4), make_ref(64, 48, 11, 8)});
    set_b(c, {col, make_ref(64, 48, 13, 20)}, trial % 2 == 0, 12, 2, trial % 4 < 2);
    const u64 tx = rng() % 4, ty = rng() % 3;
    random_neighbourhood(c, rng, tx, ty);
    // The copy is taken before any prediction, so both contexts start identical; only the engaged
    // pred_jobs differs.
    PicCtx queued = c;
    queued.pred_jobs.emplace();
    std::array<u8, 256> luma{};
    std::array<u8, 128> chroma{};
    c.predict_direct(tx, ty, 0, 0, 16, 16, luma, chroma);
    std::array<u8, 256> qluma{};
    std::array<u8, 128> qchroma{};
    queued.predict_direct(tx, ty, 0, 0, 16, 16, qluma, qchroma);
    ASSERT_TRUE(queued.pred_jobs.has_value());
    EXPECT_EQ(qluma, (std::array<u8, 256>{}));  // nothing predicted on this thread
    for (const PredJob& j : *queued.pred_jobs) {
      queued.motion_compensate(tx, ty, j.x, j.y, j.w, j.h, j.ref0, j.mv0, j.ref1, j.mv1, qluma, qchroma);
    }
    EXPECT_EQ(qluma, luma) << trial;
    EXPECT_EQ(qchroma, chroma) << trial;
    EXPECT_EQ(queued.blk_mv, c.blk_mv) << trial;
    EXPECT_EQ(queued.blk_mv_l1, c.blk_mv_l1) << trial;
  }
}

// ---- B_Skip and B_Direct_16x16 ----

/// A coded macroblock of the test pictures: its motion stored and predicted by motion_compensate.
void coded_mb(PicCtx& c, u64 mx, u64 my, const Motion& m) {
  // A skip_run_kind of 255 means no run is pending; any run is flushed first so its motion and
  // samples land before this macroblock's.
  if (c.skip_run_kind != 255) c.flush_skip_run();
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  // The chroma buffer holds Cb in its first 64 bytes and Cr in the next 64, each 8 x 8.
  c.motion_compensate(mx, my, 0, 0, 16, 16, m.r0, m.m0, m.r1, m.m1, luma, chroma);
  c.store_motion(mx, my, 0, 0, 16, 16, m.r0, m.m0, m.r1, m.m1);
  for (u64 j = 0; j < 16; ++j)
    std::copy_n(luma.data() + 16 * j, 16, &c.luma_plane[(16 * my + j) * c.luma_stride + 16 * mx]);
  for (u64 j = 0; j < 8; ++j) {
    std::copy_n(chroma.data() + 8 * j, 8, &c.cb_plane[(8 * my + j) * c.chroma_stride + 8 * mx]);
    std::copy_n(chroma.data() + 64 + 8 * j, 8, &c.cr_plane[(8 * my + j) * c.chroma_stride + 8 * mx]);
  }
}

/// A B_Direct_16x16 macroblock without residual, as the slice loops predict it.
void direct_16x16_mb(PicCtx& c, u64 mx, u64 my) {
  if (c.skip_run_kind != 255) c.flush_skip_run();
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
  // The prediction is written straight into the planes, since a B_Direct_16x16 here has no
  // residual.
  predict_b_direct_16x16(c, mx, my, luma, chroma);
  for (u64 j = 0; j < 16; ++j)
    std::copy_n(luma.data() + 16 * j, 16, &c.luma_plane[(16 * my + j) * c.luma_stride + 16 * mx]);
  for (u64 j = 0; j < 8; ++j) {
    std::copy_n(chroma.data() + 8 * j, 8, &c.cb_plane[(8 * my + j) * c.chroma_stride + 8 * mx]);
    std::copy_n(chroma.data() + 64 + 8 * j, 8, &c.cr_plane[(8 * my + j) * c.chroma_stride + 8 * mx]);
  }
}

void expect_same_pictures(const PicCtx& a, const PicCtx& b, int trial) {
  // Samples, per-block motion, decode flags, coefficient counts, list-0 reference POCs and the
  // skip count must all agree between the two paths.
  EXPECT_EQ(a.luma_plane, b.luma_plane) << "trial " << trial;
  EXPECT_EQ(a.cb_plane, b.cb_plane) << "trial " << trial;
  EXPECT_EQ(a.cr_plane, b.cr_plane) << "trial " << trial;
  EXPECT_EQ(a.blk_ref, b.blk_ref) << "trial " << trial;
  EXPECT_EQ(a.blk_mv, b.blk_mv) << "trial " << trial;
  EXPECT_EQ(a.blk_ref_l1, b.blk_ref_l1) << "trial " << trial;
  EXPECT_EQ(a.blk_mv_l1, b.blk_mv_l1) << "trial " << trial;
  EXPECT_EQ(a.blk_decoded, b.blk_decoded) << "trial " << trial;
  EXPECT_EQ(a.blk_total_coeff, b.blk_total_coeff) << "trial " << trial;
  EXPECT_EQ(a.blk_ref_poc_l0, b.blk_ref_poc_l0) << "trial " << trial;
  EXPECT_EQ(a.skipped_count, b.skipped_count) << "trial " << trial;
}

struct BPicture {
  PicCtx fast;
  PicCtx general;
};

/// Twin B pictures of 5 x 4 macroblocks: the second forced onto the general path.
BPicture b_picture(std::mt19937& rng, int trial) {
  const RefList l0{make_ref(80, 64, 30, 8), make_ref(80, 64, 31, 4)};
  RefPicPtr col = make_ref(80, 64, 32, 16);
  random_col_motion(*col, rng, {8, 4});
  static const i32 cur_pocs[] = {12, 10, 14};
  PicCtx c = make_ctx(5, 4, l0);
  // The current POC, the bipred mode 2 on odd trials and inference off on every fourth trial
  // change the weights and paths the skips take.
  set_b(c, {col, make_ref(80, 64, 33, 20)}, true, cur_pocs[trial % 3], trial % 2 ? 2 : 0, trial % 4 != 3);
  // Random coefficient counts give the neighbour arrays non-default content, which is compared at
  // the end.
  for (u8& t : c.blk_total_coeff) t = static_cast<u8>(rng() % 3);
  // Both twins copy the same set-up context; only the general one is then forced off the
  // shortcuts.
  BPicture p{c, c};
  p.general.force_general_path = 1;
  return p;
}

Motion random_coded(std::mt19937& rng) {
  static const Mv set[] = {{0, 0}, {8, -8}, {4, 0},  {16, 8},  {-80, 0},
                           {3, 1}, {1, 0},  {0, -4}, {-8, 24}, {0, 0}};
  // Kind 0 uses list 0 alone, 1 list 1 alone, 2 both, each with index 1 one time in four.
  const u32 kind = rng() % 3;
  Motion m;
  if (kind != 1) m.r0 = static_cast<i32>(rng() % 4 == 0);
  if (kind != 0) m.r1 = static_cast<i32>(rng() % 4 == 0);
  if (m.r0 >= 0) m.m0 = set[rng() % std::size(set)];
  if (m.r1 >= 0) m.m1 = set[rng() % std::size(set)];
  return m;
}

TEST(BSkip, ShortcutsGiveTheGeneralPathsPicture) {
  std::mt19937 rng(41);
  u32 runs = 0, zero_direct = 0;
  for (int trial = 0; trial < 300; ++trial) {
    BPicture p = b_picture(rng, trial);
    // 5 to 9 tenths of the macroblocks are B_Skip, one tenth B_Direct_16x16, the rest coded.
    const u32 skip_share = 5 + rng() % 5;  // tenths of the macroblocks that are skipped
    for (u64 my = 0; my < 4; ++my) {
      for (u64 mx = 0; mx < 5; ++mx) {
        const u64 addr = my * 5 + mx;
        // One macroblock in twelve after the first opens a new slice in both twins.
        if (addr > 0 && rng() % 12 == 0) {
          // A new slice: the drivers flush the pending runs first.
          for (PicCtx* c : {&p.fast, &p.general}) {
            c->flush_pending();
            c->slice_first_mb = addr;
          }
        }
        const u32 pick = rng() % 10;
        if (pick < skip_share) {
          for (PicCtx* c : {&p.fast, &p.general}) ASSERT_FALSE(decode_b_skip(*c, mx, my).has_value());
          // Counts runs that have grown past one macroblock, to show the run shortcut is
          // exercised.
          runs += p.fast.skip_run_kind != 255 && p.fast.skip_run_count > 1;
        } else if (pick < skip_share + 1) {
          for (PicCtx* c : {&p.fast, &p.general}) direct_16x16_mb(*c, mx, my);
        } else {
          const Motion m = random_coded(rng);
          for (PicCtx* c : {&p.fast, &p.general}) coded_mb(*c, mx, my, m);
        }
      }
    }
    // Runs still pending at the picture's end must be written before the comparison.
    for (PicCtx* c : {&p.fast, &p.general}) c->flush_pending();
    for (u8 z : p.fast.mb_zero_direct) zero_direct += z;
    expect_same_pictures(p.fast, p.general, trial);
    // Stops at the first failing trial.
    if (HasFailure()) return;
  }
  // The random pictures do reach the shortcuts.
  EXPECT_GT(runs, 100u);
  EXPECT_GT(zero_direct, 200u);
}

TEST(BSkip, DirectMotionChoosesTheRunOrCopy) {
  // Row 0, column 1: only neighbour A (macroblock 0) is available, so the direct motion is its motion.
  struct Case {
    Motion left;
    bool inference;
    i32 cur_poc;  // 10 gives pair (0, 0) weights other than (32, 32)
    RunMotion want_run;
    bool stored_now;
  };
  const Case cases[] = {
      {{0, {}, 0, {}}, true, 12, RunMotion{0}, false},
      {{1, {}, -1, {}}, true, 12, RunMotion{1, 0, 1}, false},
      {{-1, {}, 1, {}}, false, 12, RunMotion{1, 1, 1}, false},
      {{-1, {}, 0, {8, -8}}, true, 12, RunMotion{2, 255, 0, 0, 0, 8, -8}, false},
      {{1, {16, 0}, 1, {-8, 8}}, true, 12, RunMotion{2, 1, 1, 16, 0, -8, 8}, false},
      {{0, {4, 0}, -1, {}}, true, 12, RunMotion{}, true},   // half a chroma sample: copied luma now
      {{0, {4, 0}, -1, {}}, false, 12, RunMotion{}, true},  // no 8x8 inference: general path
      {{0, {}, 0, {}}, true, 10, RunMotion{}, true},        // weighted pair (0, 0): general path
      {{1, {}, 1, {}}, true, 12, RunMotion{}, true},        // other zero pair: averaged now
      {{0, {3, 1}, 0, {}}, true, 12, RunMotion{}, true},    // quarter samples: general path
  };
  int n = 0;
  for (const Case& k : cases) {
    PicCtx c = make_ctx(4, 3, {make_ref(64, 48, 1, 8), make_ref(64, 48, 2, 4)});
    set_b(c, {make_ref(64, 48, 3, 16), make_ref(64, 48, 4, 20)}, true, k.cur_poc, 2, k.inference);
    coded_mb(c, 0, 0, k.left);
    PicCtx general = c;
    general.force_general_path = 1;
    // The general twin was copied before this call, so both start from the same coded left
    // macroblock.
    ASSERT_FALSE(decode_b_skip_direct(c, 1, 0).has_value());
    EXPECT_EQ(c.skip_run_motion, k.want_run) << "case " << n;
    // Block entry 4 is the first block of macroblock (1, 0); it is set only when the motion is
    // written at once instead of deferred to a run.
    EXPECT_EQ(c.blk_decoded[4], k.stored_now ? 1 : 0) << "case " << n;
    // The zero-direct flag is set exactly when the run kind is 0.
    EXPECT_EQ(c.mb_zero_direct[1], k.want_run.kind == 0 ? 1 : 0) << "case " << n;
    ASSERT_FALSE(decode_b_skip_direct(general, 1, 0).has_value());
    c.flush_pending();
    expect_same_pictures(c, general, n++);
  }
}

TEST(BSkip, WeightedZeroPairsGiveTheGeneralPathsPictureAtEveryPosition) {
  // Without coded neighbours every macroblock's direct motion is the pair (0, 0) with zero vectors; the POCs
  // give weights below, between and beyond the references (negative w0), and the equal pair.
  for (const i32 cur_poc : {10, 4, 22, 12}) {
    PicCtx c = make_ctx(4, 3, {make_ref(64, 48, 1, 8), make_ref(64, 48, 2, 4)});
    set_b(c, {make_ref(64, 48, 3, 16), make_ref(64, 48, 4, 20)}, true, cur_poc, 2, true);
    PicCtx general = c;
    general.force_general_path = 1;
    for (u64 my = 0; my < 3; ++my) {
      for (u64 mx = 0; mx < 4; ++mx) {
        ASSERT_FALSE(decode_b_skip_direct(c, mx, my).has_value());
        ASSERT_FALSE(decode_b_skip_direct(general, mx, my).has_value());
      }
    }
    c.flush_pending();
    general.flush_pending();
    expect_same_pictures(c, general, cur_poc);
  }
}

TEST(BSkip, FarVectorAtTheLeftEdgeTakesTheGeneralPath) {
  PicCtx c = make_ctx(4, 3, {make_ref(64, 48, 1, 8)});
  set_b(c, {make_ref(64, 48, 3, 16)}, true, 12, 0, true);
  // B and C of macroblock (0, 1) agree on (-80, 0): x = -20, beyond the 16-sample margin.
  coded_mb(c, 0, 0, {0, {-80, 0}, -1, {}});
  coded_mb(c, 1, 0, {0, {-80, 0}, -1, {}});
  PicCtx general = c;
  general.force_general_path = 1;
  ASSERT_FALSE(decode_b_skip_direct(c, 0, 1).has_value());
  EXPECT_EQ(c.skip_run_kind, 255);
  // Block row 4, column 0 is the first block of macroblock (0, 1); its motion is written at once,
  // with no run opened.
  EXPECT_EQ(c.blk_mv[4 * 16], (Mv{-80, 0}));
  ASSERT_FALSE(decode_b_skip_direct(general, 0, 1).has_value());
  expect_same_pictures(c, general, 0);
}

TEST(BSkip, OneListRunsExtendOnlyWithTheSameIndex) {
  PicCtx c = make_ctx(4, 2, {make_ref(64, 32, 1, 8), make_ref(64, 32, 2, 4)});
  set_b(c, {make_ref(64, 32, 3, 16)}, true, 12, 0, true);
  coded_mb(c, 1, 0, {1, {}, -1, {}});
  coded_mb(c, 2, 0, {1, {}, -1, {}});
  coded_mb(c, 3, 0, {0, {}, -1, {}});
  coded_mb(c, 0, 1, {1, {}, -1, {}});
  PicCtx general = c;
  general.force_general_path = 1;
  ASSERT_FALSE(decode_b_skip(c, 1, 1).has_value());  // A, B, C: index 1
  EXPECT_EQ(c.skip_run_motion, (RunMotion{1, 0, 1}));
  ASSERT_FALSE(decode_b_skip(c, 2, 1).has_value());  // C has index 0: a new run
  EXPECT_EQ(c.skip_run_motion, (RunMotion{1, 0, 0}));
  EXPECT_EQ(c.skip_run_col, 2u);
  // Block (4, 4) belongs to macroblock (1, 1); starting the new run wrote the old run's index 1
  // there.
  EXPECT_EQ(c.blk_ref[4 * 16 + 4], 1);               // the first run was flushed
  ASSERT_FALSE(decode_b_skip(c, 3, 1).has_value());  // A (the run) and B have index 0: extends it
  EXPECT_EQ(c.skip_run_count, 2u);
  for (u64 x = 1; x < 4; ++x) ASSERT_FALSE(decode_b_skip(general, x, 1).has_value());
  c.flush_pending();
  expect_same_pictures(c, general, 0);
}

TEST(BSkip, ZeroDirectShortcutNeedsAnInnerMacroblockOfTheSlice) {
  PicCtx c = make_ctx(4, 3, {make_ref(64, 48, 1, 8)});
  set_b(c, {make_ref(64, 48, 3, 16)}, true, 12, 0, true);
  std::fill(c.mb_zero_direct.begin(), c.mb_zero_direct.end(), u8{1});
  struct Case {
    u64 x, y, first_mb;
    bool want;
  };
  // Left and right columns and the top row fail; with the slice at 2, B at address 1 lies outside,
  // while at 1 A, B and C (addresses 4, 1, 2) are all inside.
  const Case cases[] = {{1, 1, 0, true},  {2, 2, 0, true},  {0, 1, 0, false}, {3, 1, 0, false},
                        {1, 0, 0, false}, {1, 1, 2, false}, {1, 1, 1, true}};
  for (const Case& k : cases) {
    c.slice_first_mb = k.first_mb;
    EXPECT_EQ(zero_direct_applies(c, k.x, k.y), k.want) << k.x << "," << k.y;
  }
  c.slice_first_mb = 0;
  c.mb_zero_direct[4] = 0;  // the left neighbour of (1, 1)
  EXPECT_FALSE(zero_direct_applies(c, 1, 1));
  c.mb_zero_direct[4] = 1;
  c.mb_zero_direct[2] = 0;  // its above-right neighbour
  EXPECT_FALSE(zero_direct_applies(c, 1, 1));
  c.mb_zero_direct[2] = 1;
  // 0 selects temporal direct, which the zero-direct shortcut never applies to.
  c.direct_spatial = 0;
  EXPECT_FALSE(zero_direct_applies(c, 1, 1));
}

TEST(BSkip, EmptyListIsAnErrorAndWritesNothing) {
  PicCtx c = make_ctx(2, 2, {make_ref(32, 32, 1, 8)});
  set_b(c, {}, true, 12, 0, true);
  const PicCtx before = c;
  const std::optional<MbError> e = decode_b_skip(c, 1, 1);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->message, "B without references");
  EXPECT_EQ(c.blk_decoded, before.blk_decoded);
  EXPECT_EQ(c.skip_run_kind, 255);
  // The failing skip still counts as skipped, but nothing else is written.
  EXPECT_EQ(c.skipped_count, 1u);
}

}  // namespace
}  // namespace tovrane::mb16
