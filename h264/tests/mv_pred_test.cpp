// Motion-vector prediction checked against a plain model of the standard's derivation: neighbouring luma
// locations relative to the current macroblock, neighbouring macroblocks by address and slice, partitions of
// the current macroblock by decoding order. The decoder instead reads availability from blk_decoded, so the
// two only agree when partitions are stored in order and every edge rule holds.

#include "h264/mb16/mv_pred.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "h264/decoder.h"
#include "h264/mb16/mb_types.h"

namespace tovrane::mb16 {
namespace {

constexpr u8 SHAPE_SUB = 255;  // sub-macroblock partitions: median only

/// Motion of one 4x4 block in both lists.
struct Motion {
  std::array<Mv, 2> mv{};
  // Index -1 marks a list as unused, and its vector is then left zero. model_location returns a
  // default Motion for intra macroblocks, so intra neighbours read as index -1 in both lists.
  std::array<i32, 2> ref{-1, -1};
};

/// One partition of the current macroblock (luma samples), in decoding order.
struct Partition {
  // Offset and size in luma samples within the macroblock. fill_truth, build and the StoreMotion
  // test walk them in 4-sample steps.
  u64 x, y, w, h;
  u8 shape;
  // The index within the macroblock's partition table, or within its sub-macroblock. model_pred's
  // directional rules test it together with shape.
  u32 part;
};

// The sub array passed to partitions is read only for P8x8.
enum class Layout : u8 { P16x16, P16x8, P8x16, P8x8 };

/// Sub-macroblock shapes: 0 8x8, 1 8x4, 2 4x8, 3 4x4.
std::vector<Partition> partitions(Layout layout, std::array<u32, 4> sub) {
  // Copies one macroblock partition table, numbering the parts in table order and giving them all
  // the same shape.
  auto whole = [](std::span<const Part> parts, u8 shape) {
    std::vector<Partition> out;
    for (u32 i = 0; i < parts.size(); ++i)
      out.push_back({parts[i].x, parts[i].y, parts[i].w, parts[i].h, shape, i});
    return out;
  };
  switch (layout) {
    case Layout::P16x16:
      return whole(PARTS_16X16, SHAPE_16X16);
    case Layout::P16x8:
      return whole(PARTS_16X8, SHAPE_16X8);
    case Layout::P8x16:
      return whole(PARTS_8X16, SHAPE_8X16);
    case Layout::P8x8:
      break;
  }
  // Indexed by the sub shape code, so each entry of sub must be 0 to 3.
  const std::array<std::span<const Part>, 4> subs = {SUB_PARTS_8X8, SUB_PARTS_8X4, SUB_PARTS_4X8,
                                                     SUB_PARTS_4X4};
  std::vector<Partition> out;
  // Sub-macroblocks are visited in decoding order with 8-sample offsets: s=1 gives (8,0), s=2
  // gives (0,8), s=3 gives (8,8).
  for (u32 s = 0; s < 4; ++s) {
    const u64 ox = 8 * (s % 2);
    const u64 oy = 8 * (s / 2);
    const auto parts = subs[sub[s]];
    for (u32 i = 0; i < parts.size(); ++i) {
      // part restarts at 0 in each sub-macroblock. With four 4x4 subs, list index 13 is sub 3,
      // part 1, as in the named test cases.
      out.push_back({ox + parts[i].x, oy + parts[i].y, parts[i].w, parts[i].h, SHAPE_SUB, i});
    }
  }
  return out;
}

/// A picture decoded up to one partition of the current macroblock.
struct Scene {
  // truth holds 16*w*h blocks, in raster order of 4x4 blocks with 4*w blocks per row.
  u64 w = 1, h = 1;  // macroblocks
  u64 cur = 0;       // current macroblock address
  // Macroblocks with addresses below first belong to an earlier slice and must read as
  // unavailable.
  u64 first = 0;     // slice_first_mb
  bool p_slice = false;
  std::vector<u8> intra;      // per macroblock
  std::vector<Motion> truth;  // per 4x4 block; for the current macroblock, per stored partition
  std::vector<Partition> parts;
  // parts[0] up to parts[current-1] count as decoded. The partition at current and those after it
  // are not.
  u64 current = 0;  // index of the partition being predicted
  i32 r = 0;        // its reference index

  u64 cur_x() const { return cur % w; }
  u64 cur_y() const { return cur / w; }
  // Indexed in picture 4x4-block coordinates; for example, w=3 gives a row stride of 12.
  Motion& at(u64 bx, u64 by) { return truth[by * 4 * w + bx]; }
  const Motion& at(u64 bx, u64 by) const { return truth[by * 4 * w + bx]; }
};

// Draws index -1 to 2 per list and vector components -6 to 6; a P slice leaves list 1 unused. With
// all_ref_r every used list takes r, so matches with r are common.
Motion random_motion(std::mt19937& rng, bool p_slice, bool all_ref_r, i32 r) {
  std::uniform_int_distribution<i32> ref(-1, 2);
  std::uniform_int_distribution<i32> comp(-6, 6);
  Motion m;
  for (u32 l = 0; l < 2; ++l) {
    if (l == 1 && p_slice) break;
    m.ref[l] = all_ref_r ? r : ref(rng);
    if (m.ref[l] >= 0) m.mv[l] = {comp(rng), comp(rng)};
  }
  // In a B slice a block with both lists unused is given index 0 in list 0, with a zero vector.
  // Every generated inter block therefore uses at least one list.
  if (!p_slice && !all_ref_r && m.ref[0] < 0 && m.ref[1] < 0) m.ref[0] = 0;
  return m;
}

/// Random motion everywhere; the current macroblock gets one motion per partition.
void fill_truth(Scene& s, std::mt19937& rng, bool all_ref_r) {
  // Every block first gets its own motion, including those of the current macroblock.
  s.truth.assign(16 * s.w * s.h, Motion{});
  for (u64 by = 0; by < 4 * s.h; ++by) {
    for (u64 bx = 0; bx < 4 * s.w; ++bx) s.at(bx, by) = random_motion(rng, s.p_slice, all_ref_r, s.r);
  }
  // The current macroblock is then overwritten with one motion per partition, so all blocks of a
  // partition agree.
  for (const Partition& p : s.parts) {
    const Motion m = random_motion(rng, s.p_slice, all_ref_r, s.r);
    for (u64 y = p.y; y < p.y + p.h; y += 4) {
      for (u64 x = p.x; x < p.x + p.w; x += 4) s.at(4 * s.cur_x() + x / 4, 4 * s.cur_y() + y / 4) = m;
    }
  }
}

// Reference POCs by index. Random indices run up to 2, so they always fall inside these lists.
const std::vector<i32> POCS0 = {40, 36, 44};
const std::vector<i32> POCS1 = {48, 52, 32};

/// The decoder's picture context for a scene: earlier macroblocks written directly, later ones left
/// undecoded with garbage motion, and the current macroblock's earlier partitions stored in order.
PicCtx build(const Scene& s, std::mt19937& rng) {
  // The final true keeps the per-block reference POC arrays. The StoreMotion test that passes
  // false expects them to stay empty.
  PicCtx ctx = h264::Decoder::start_picture({}, s.w, s.h, 26, 0, {}, 1, false, false, true);
  ctx.slice_first_mb = s.first;
  ctx.ref_pocs0 = POCS0;
  // A P-slice scene gives the context no list-1 POCs.
  ctx.ref_pocs1 = s.p_slice ? std::vector<i32>{} : POCS1;
  std::uniform_int_distribution<i32> garbage(1, 9);
  for (u64 by = 0; by < 4 * s.h; ++by) {
    for (u64 bx = 0; bx < 4 * s.w; ++bx) {
      const u64 b = by * 4 * s.w + bx;
      // Macroblock address of the block: column bx/4 plus w times row by/4.
      const u64 mb = bx / 4 + s.w * (by / 4);
      // Earlier inter macroblocks are written straight into the arrays rather than through
      // store_motion. Only the current macroblock goes through the store functions.
      if (mb < s.cur && !s.intra[mb]) {
        ctx.blk_decoded[b] = 1;
        ctx.blk_inter[b] = 1;
        ctx.blk_mv[b] = s.at(bx, by).mv[0];
        ctx.blk_ref[b] = s.at(bx, by).ref[0];
        ctx.blk_mv_l1[b] = s.at(bx, by).mv[1];
        ctx.blk_ref_l1[b] = s.at(bx, by).ref[1];
      } else if (mb < s.cur) {
        ctx.blk_decoded[b] = 1;
        ctx.blk_intra_mode[b] = 0;
      } else {
        // Not decoded yet: values that would show if availability leaked.
        ctx.blk_mv[b] = {garbage(rng), garbage(rng)};
        // Taking the value mod 3 gives indices 0 to 2, so a leaked block would look like a usable
        // reference.
        ctx.blk_ref[b] = garbage(rng) % 3;
        if (!s.p_slice) {
          ctx.blk_mv_l1[b] = {garbage(rng), garbage(rng)};
          ctx.blk_ref_l1[b] = garbage(rng) % 3;
        }
      }
    }
  }
  // Only the partitions before current are stored, in decoding order, through the decoder's own
  // store functions.
  for (u64 k = 0; k < s.current; ++k) {
    const Partition& p = s.parts[k];
    // Every block of a partition holds the same motion, so its top-left block stands for it.
    const Motion& m = s.at(4 * s.cur_x() + p.x / 4, 4 * s.cur_y() + p.y / 4);
    // A list that is not used is passed a vector that must not be stored.
    const Mv junk{77, -33};
    const Mv mv0 = m.ref[0] < 0 ? junk : m.mv[0];
    const Mv mv1 = m.ref[1] < 0 ? junk : m.mv[1];
    // P slices store list 0 only.
    if (s.p_slice) {
      ctx.store_motion_l0(s.cur_x(), s.cur_y(), p.x, p.y, p.w, p.h, mv0, static_cast<i8>(m.ref[0]));
    } else {
      ctx.store_motion(s.cur_x(), s.cur_y(), p.x, p.y, p.w, p.h, m.ref[0], mv0, m.ref[1], mv1);
    }
  }
  return ctx;
}

/// Neighbours as the standard derives them, with which position served as C.
struct ModelNeighbours {
  // Both lists use the same positions; only the per-list fields differ.
  std::array<std::array<Neighbour, 3>, 2> abc{};  // [list][A, B, C]
  char c_from = '-';                              // 'C', 'D' or '-'
};

/// The neighbour at luma location (xn, yn) relative to the current macroblock's top-left sample.
std::optional<Motion> model_location(const Scene& s, i64 xn, i64 yn) {
  const i64 w = static_cast<i64>(s.w);
  const i64 cur = static_cast<i64>(s.cur);
  // These flags tell whether the current macroblock is off the first or last column, so D, A and C
  // never wrap onto another row.
  const bool has_left = cur % w != 0;
  const bool has_right = (cur + 1) % w != 0;
  i64 addr;
  // Locations below the macroblock are never available.
  if (yn > 15) return std::nullopt;
  if (xn < 0 && yn < 0) {
    if (!has_left) return std::nullopt;
    addr = cur - w - 1;  // mbAddrD
  } else if (xn < 0) {
    if (!has_left) return std::nullopt;
    addr = cur - 1;  // mbAddrA
  } else if (xn < 16 && yn < 0) {
    addr = cur - w;  // mbAddrB
  } else if (xn < 16) {
    // The location is inside the current macroblock.
    addr = cur;
  } else if (yn < 0) {
    if (!has_right) return std::nullopt;
    addr = cur - w + 1;  // mbAddrC
  } else {
    return std::nullopt;  // right of the current macroblock: later in decoding order
  }
  // Outside the picture, or in an earlier slice.
  if (addr < 0 || addr < static_cast<i64>(s.first)) return std::nullopt;
  // Wraps the location into the neighbour macroblock: -1 becomes 15, and 16 (for C) becomes 0.
  const u64 xw = static_cast<u64>((xn + 16) % 16);
  const u64 yw = static_cast<u64>((yn + 16) % 16);
  // Inside the current macroblock, the partition covering the sample decides. It is available only
  // if it comes before current in decoding order.
  if (addr == cur) {
    for (u64 k = 0; k < s.parts.size(); ++k) {
      const Partition& p = s.parts[k];
      if (xw >= p.x && xw < p.x + p.w && yw >= p.y && yw < p.y + p.h) {
        if (k >= s.current) return std::nullopt;  // not yet decoded
        break;
      }
    }
  }
  const u64 a = static_cast<u64>(addr);
  // Intra neighbours are available but carry index -1 and zero vectors in both lists.
  if (s.intra[a]) return Motion{};
  return s.at(4 * (a % s.w) + xw / 4, 4 * (a / s.w) + yw / 4);
}

// A is the sample left of the partition's top-left corner and B the one above it. C is above and
// just right of the top-right corner. When C is unavailable, D, above and to the left, takes its
// place.
ModelNeighbours model_neighbours(const Scene& s, u64 x, u64 y, u64 w) {
  const i64 xi = static_cast<i64>(x);
  const i64 yi = static_cast<i64>(y);
  const auto a = model_location(s, xi - 1, yi);
  const auto b = model_location(s, xi, yi - 1);
  auto c = model_location(s, xi + static_cast<i64>(w), yi - 1);
  ModelNeighbours out;
  out.c_from = c ? 'C' : '-';
  if (!c) {
    c = model_location(s, xi - 1, yi - 1);
    if (c) out.c_from = 'D';
  }
  const std::array<std::optional<Motion>, 3> m = {a, b, c};
  for (u32 l = 0; l < 2; ++l) {
    // An unavailable position becomes a default Neighbour. check_scene compares ref and mv even
    // then, so the decoder's unavailable records must match it.
    for (u32 k = 0; k < 3; ++k)
      out.abc[l][k] = m[k] ? Neighbour{m[k]->mv[l], m[k]->ref[l], true} : Neighbour{};
  }
  return out;
}

// Sorting finds the middle value without any arithmetic, so extreme components cannot overflow.
i32 median_of(i32 a, i32 b, i32 c) {
  std::array<i32, 3> v = {a, b, c};
  std::sort(v.begin(), v.end());
  return v[1];
}

/// 8.4.1.3 written out: directional choices first, then the median with its one-match and only-A rules.
Mv model_pred(u8 shape, u32 part, std::array<Neighbour, 3> n, i32 r) {
  Neighbour a = n[0], b = n[1], c = n[2];
  // Directional rules: 16x8 upper takes B, 16x8 lower takes A, 8x16 left takes A and 8x16 right
  // takes C. Each applies only when that neighbour's index equals r.
  if (shape == SHAPE_16X8 && part == 0 && b.ref == r) return b.mv;
  if (shape == SHAPE_16X8 && part == 1 && a.ref == r) return a.mv;
  if (shape == SHAPE_8X16 && part == 0 && a.ref == r) return a.mv;
  if (shape == SHAPE_8X16 && part == 1 && c.ref == r) return c.mv;
  // With B and C both unavailable and A available, A stands in for both, so the result is A's
  // vector. An intra A therefore gives zero.
  if (!b.available && !c.available && a.available) {
    b = a;
    c = a;
  }
  // Exactly one neighbour with index r gives its vector directly. Zero, two or three matches fall
  // to the componentwise median, where unavailable neighbours count as zero. For example, (4,-2)
  // and (10,6) at r with C missing give (4,0).
  std::vector<Mv> same;
  for (const Neighbour& k : {a, b, c}) {
    if (k.ref == r) same.push_back(k.mv);
  }
  if (same.size() == 1) return same[0];
  return {median_of(a.mv.x, b.mv.x, c.mv.x), median_of(a.mv.y, b.mv.y, c.mv.y)};
}

/// 8.4.1.2.2: the smallest non-negative index per list, the median for a used list, zero when neither is.
DirectPred model_direct(const ModelNeighbours& n) {
  DirectPred d;
  // ref[l] starts at -1 and takes the smallest non-negative index among A, B and C of that list.
  std::array<i32, 2> ref{-1, -1};
  for (u32 l = 0; l < 2; ++l) {
    for (const Neighbour& k : n.abc[l]) {
      if (k.ref >= 0 && (ref[l] < 0 || k.ref < ref[l])) ref[l] = k.ref;
    }
  }
  // With no list used, both indices become 0, the vectors are zero and direct_zero is set, as the
  // SpatialDirect test expects.
  if (ref[0] < 0 && ref[1] < 0) return {{}, {}, 0, 0, true};
  d.ref_l0 = ref[0];
  d.ref_l1 = ref[1];
  // A used list predicts with 16x16 rules against its own smallest index. For example, list-0
  // indices 2, 3, 1 give index 1, and only C matches, so C's vector is used.
  if (ref[0] >= 0) d.mv_l0 = model_pred(SHAPE_16X16, 0, n.abc[0], ref[0]);
  if (ref[1] >= 0) d.mv_l1 = model_pred(SHAPE_16X16, 0, n.abc[1], ref[1]);
  return d;
}

// Formats a record for the trace messages only.
std::string describe(const Neighbour& n) {
  return n.available ? "(" + std::to_string(n.mv.x) + "," + std::to_string(n.mv.y) + " r" +
                           std::to_string(n.ref) + ")"
                     : "(n/a)";
}

/// Compares every record and predictor of the scene's current partition with the model; returns the
/// model's availability as "ABC" with '-' for unavailable records and 'D' for C served by D.
std::string check_scene(const Scene& s, std::mt19937& rng, const std::string& label) {
  SCOPED_TRACE(label);
  // build also draws from rng, so a scene is reproduced only with the same seed and the same order
  // of calls.
  const PicCtx ctx = build(s, rng);
  const Partition& p = s.parts[s.current];
  // Picture block coordinates of the partition's top-left block. The width is passed in blocks
  // (p.w/4).
  const u64 bx = 4 * s.cur_x() + p.x / 4;
  const u64 by = 4 * s.cur_y() + p.y / 4;
  const ModelNeighbours model = model_neighbours(s, p.x, p.y, p.w);
  // neighbour_motion returns six records, list 0 at 0 to 2 and list 1 at 3 to 5.
  // neighbour_motion_lx returns the three records of one list, and each form is checked.
  const Neighbours both = neighbour_motion(ctx, bx, by, p.w / 4);
  for (u32 l = 0; l < 2; ++l) {
    const Neighbours one = neighbour_motion_lx(ctx, bx, by, p.w / 4, l);
    for (u32 k = 0; k < 3; ++k) {
      const Neighbour& want = model.abc[l][k];
      SCOPED_TRACE("list " + std::to_string(l) + " record " + "ABC"[k] + " want " + describe(want));
      for (const Neighbour& got : {one.abc[k], both.abc[3 * l + k]}) {
        EXPECT_EQ(got.available, want.available);
        EXPECT_EQ(got.ref, want.ref);
        EXPECT_EQ(got.mv, want.mv);
      }
    }
    // P slices have no list-1 predictor to compare. Their list-1 records are still checked,
    // against index -1.
    if (l == 1 && s.p_slice) continue;
    // shaped_pred is checked twice: with the one-list records, and with the six records plus the
    // list index.
    EXPECT_EQ(shaped_pred(p.shape, p.part, one, s.r), model_pred(p.shape, p.part, model.abc[l], s.r)) << l;
    EXPECT_EQ(shaped_pred(p.shape, p.part, both, s.r, l), model_pred(p.shape, p.part, model.abc[l], s.r))
        << l;
    // median_pred takes no shape, so it is compared with the model's sub-partition path, which
    // uses no directional rule.
    EXPECT_EQ(median_pred(both, s.r, l), model_pred(SHAPE_SUB, 0, model.abc[l], s.r)) << l;
  }
  // In B slices, spatial direct is also checked, from the macroblock's own A, B and C at width 16.
  // These all lie outside the macroblock, so the current partition does not change them.
  if (!s.p_slice) {
    const ModelNeighbours mb = model_neighbours(s, 0, 0, 16);
    const DirectPred want = model_direct(mb);
    const DirectPred got = median_mv(neighbour_motion(ctx, 4 * s.cur_x(), 4 * s.cur_y(), 4));
    EXPECT_EQ(got.ref_l0, want.ref_l0);
    EXPECT_EQ(got.ref_l1, want.ref_l1);
    EXPECT_EQ(got.mv_l0, want.mv_l0);
    EXPECT_EQ(got.mv_l1, want.mv_l1);
    EXPECT_EQ(got.direct_zero, want.direct_zero);
  }
  // The string is built from list 0 only, since both lists share the same positions.
  std::string avail;
  avail += model.abc[0][0].available ? 'A' : '-';
  avail += model.abc[0][1].available ? 'B' : '-';
  avail += model.c_from;
  return avail;
}

TEST(MvPred, NeighbourCasesMatchTheStandardsRules) {
  struct Case {
    std::string name;
    u64 w, h, cur, first;
    Layout layout;
    std::array<u32, 4> sub;
    u64 current;
    i32 r;
    bool p_slice;
    bool all_ref_r;  // every inter block uses index r: directional rules and multiple matches
    std::vector<u64> intra;
    std::string avail;  // A, B, C ('D' when D serves) of the predicted partition; '-' unavailable
  };
  // Sub shape code 0 everywhere, which is 8x8 in each sub-macroblock.
  const std::array<u32, 4> none{};
  const std::array<u32, 4> all4x4{3, 3, 3, 3};
  // Take "second row of a mid-row slice": w=3, cur=6, first=4. cur is in column 0, so A and D are
  // out. B is address 3, below first, so it is out too. C is address 4, so the expected string is
  // "--C".
  const std::vector<Case> cases = {
      {"16x16 inside", 3, 3, 4, 0, Layout::P16x16, none, 0, 0, false, false, {}, "ABC"},
      {"16x16 inside, one index", 3, 3, 4, 0, Layout::P16x16, none, 0, 1, true, true, {}, "ABC"},
      {"16x16 top-left of the picture", 3, 3, 0, 0, Layout::P16x16, none, 0, 0, false, false, {}, "---"},
      {"16x16 top row", 3, 3, 1, 0, Layout::P16x16, none, 0, 0, false, false, {}, "A--"},
      {"16x16 left column", 3, 3, 3, 0, Layout::P16x16, none, 0, 0, false, false, {}, "-BC"},
      {"16x16 right column: D for C", 3, 3, 5, 0, Layout::P16x16, none, 0, 1, false, false, {}, "ABD"},
      {"16x16 top-right macroblock", 3, 3, 2, 0, Layout::P16x16, none, 0, 0, false, false, {}, "A--"},
      {"16x16 one macroblock wide", 1, 3, 1, 0, Layout::P16x16, none, 0, 0, false, true, {}, "-B-"},
      // Slices: everything above the slice's first address is unavailable though decoded.
      {"slice from mid-row: above out", 3, 3, 5, 4, Layout::P16x16, none, 0, 0, false, false, {}, "A--"},
      {"slice from the current mb", 3, 3, 4, 4, Layout::P16x16, none, 0, 0, false, false, {}, "---"},
      {"slice from above right: C only", 3, 3, 4, 2, Layout::P16x16, none, 0, 0, false, false, {}, "A-C"},
      {"slice from above: D out", 3, 3, 5, 2, Layout::P16x16, none, 0, 0, false, false, {}, "AB-"},
      {"second row of a mid-row slice", 3, 3, 6, 4, Layout::P16x16, none, 0, 0, false, false, {}, "--C"},
      // Intra neighbours are available with index -1.
      {"intra left and above", 3, 3, 4, 0, Layout::P16x16, none, 0, 0, false, true, {1, 3}, "ABC"},
      {"intra all around", 3, 3, 4, 0, Layout::P16x16, none, 0, 0, false, false, {0, 1, 2, 3}, "ABC"},
      {"intra above, left column", 3, 3, 3, 0, Layout::P16x16, none, 0, 0, false, true, {0, 1, 2}, "-BC"},
      {"intra A only", 3, 3, 1, 0, Layout::P16x16, none, 0, 0, false, true, {0}, "A--"},
      {"16x8 upper, one index", 3, 3, 4, 0, Layout::P16x8, none, 0, 0, true, true, {}, "ABC"},
      {"16x8 upper, mixed indices", 3, 3, 4, 0, Layout::P16x8, none, 0, 1, false, false, {}, "ABC"},
      {"16x8 lower: C later, D used", 3, 3, 4, 0, Layout::P16x8, none, 1, 0, true, true, {}, "ABD"},
      {"16x8 lower, mixed indices", 3, 3, 4, 0, Layout::P16x8, none, 1, 2, false, false, {}, "ABD"},
      {"16x8 lower, left column", 3, 3, 3, 0, Layout::P16x8, none, 1, 0, false, true, {}, "-B-"},
      {"8x16 left, one index", 3, 3, 4, 0, Layout::P8x16, none, 0, 0, false, true, {}, "ABC"},
      {"8x16 right, one index", 3, 3, 4, 0, Layout::P8x16, none, 1, 0, false, true, {}, "ABC"},
      {"8x16 right, mixed indices", 3, 3, 4, 0, Layout::P8x16, none, 1, 1, true, false, {}, "ABC"},
      {"8x16 right, right column", 3, 3, 5, 0, Layout::P8x16, none, 1, 0, true, true, {}, "ABD"},
      {"8x16 left, top row", 3, 3, 1, 0, Layout::P8x16, none, 0, 0, false, true, {}, "A--"},
      {"sub 3 4x4 part 1: C right, D", 3, 3, 4, 0, Layout::P8x8, all4x4, 13, 0, false, false, {}, "ABD"},
      {"sub 3 4x4 part 2: C is part 1", 3, 3, 4, 0, Layout::P8x8, all4x4, 14, 0, false, false, {}, "ABC"},
      {"sub 3 4x4 part 3: D", 3, 3, 4, 0, Layout::P8x8, all4x4, 15, 0, false, false, {}, "ABD"},
      {"sub 0 4x4 part 3: C in sub 1, D", 3, 3, 4, 0, Layout::P8x8, all4x4, 3, 1, false, false, {}, "ABD"},
      {"sub 1 8x4 part 1: C right, D", 3, 3, 4, 0, Layout::P8x8, {0, 1, 0, 0}, 2, 0, false, false, {}, "ABD"},
      {"sub 2 4x8 part 1: C is sub 1", 3, 3, 4, 0, Layout::P8x8, {0, 0, 2, 0}, 3, 0, false, false, {}, "ABC"},
      {"sub 1 in the top row", 3, 3, 1, 0, Layout::P8x8, {1, 3, 2, 0}, 3, 0, false, true, {}, "A--"},
      {"sub 2 8x8: C is sub 1", 3, 3, 4, 0, Layout::P8x8, none, 2, 2, false, false, {}, "ABC"},
      {"sub 3 8x8: C later, D is sub 0", 3, 3, 4, 0, Layout::P8x8, none, 3, 0, true, true, {}, "ABD"},
  };
  for (const Case& c : cases) {
    Scene s;
    s.w = c.w;
    s.h = c.h;
    s.cur = c.cur;
    s.first = c.first;
    s.p_slice = c.p_slice;
    s.r = c.r;
    s.intra.assign(c.w * c.h, 0);
    // A macroblock listed in intra is marked intra in the scene.
    for (u64 mb : c.intra) s.intra[mb] = 1;
    s.parts = partitions(c.layout, c.sub);
    s.current = c.current;
    // current must index an existing partition, or the later lookups in parts would run past the
    // end.
    ASSERT_LT(s.current, s.parts.size()) << c.name;
    // The seed comes from the case name, so each case is reproducible and does not depend on the
    // order of cases.
    std::mt19937 rng(static_cast<u32>(std::hash<std::string>{}(c.name)));
    fill_truth(s, rng, c.all_ref_r);
    EXPECT_EQ(check_scene(s, rng, c.name), c.avail) << c.name;
  }
}

TEST(MvPred, RandomNeighbourhoodsMatchTheStandardsRules) {
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<u64> dim(1, 4);
  std::uniform_int_distribution<u32> pick4(0, 3);
  std::uniform_int_distribution<i32> ref(0, 2);
  // Each iteration builds a random scene of up to 4x4 macroblocks, with a random slice start,
  // intra pattern and partitioning.
  for (int iter = 0; iter < 4000; ++iter) {
    Scene s;
    s.w = dim(rng);
    s.h = dim(rng);
    s.cur = std::uniform_int_distribution<u64>(0, s.w * s.h - 1)(rng);
    // Keeping first at or below cur puts the current macroblock inside its own slice.
    s.first = std::uniform_int_distribution<u64>(0, s.cur)(rng);
    s.p_slice = rng() % 3 == 0;
    s.r = ref(rng);
    s.intra.assign(s.w * s.h, 0);
    for (auto& i : s.intra) i = rng() % 4 == 0;
    // The current macroblock must be inter, since its partitions are the ones being predicted.
    s.intra[s.cur] = 0;
    s.parts = partitions(static_cast<Layout>(pick4(rng)), {pick4(rng), pick4(rng), pick4(rng), pick4(rng)});
    s.current = std::uniform_int_distribution<u64>(0, s.parts.size() - 1)(rng);
    // About a quarter of the scenes use index r everywhere, which makes directional choices and
    // multiple matches frequent.
    fill_truth(s, rng, rng() % 4 == 0);
    check_scene(s, rng, "iteration " + std::to_string(iter));
    // The loop stops at the first failing scene, so the trace names a single iteration.
    if (HasFailure()) break;
  }
}

// Fills only records 0 to 2, that is list 0. The list-1 records stay default.
Neighbours one_list(Neighbour a, Neighbour b, Neighbour c) {
  Neighbours n;
  n.abc[0] = a;
  n.abc[1] = b;
  n.abc[2] = c;
  return n;
}

TEST(MvPred, PredictorRulesWithKnownVectors) {
  const Neighbour none{};
  const Neighbour intra{{0, 0}, -1, true};
  const Neighbour a0{{4, -2}, 0, true};
  const Neighbour b0{{10, 6}, 0, true};
  const Neighbour c0{{-8, 1}, 0, true};
  const Neighbour a1{{3, 3}, 1, true};
  const Neighbour b1{{-5, 7}, 1, true};
  const Neighbour c1{{9, -9}, 1, true};
  struct Case {
    std::string name;
    u8 shape;
    u32 part;
    Neighbours n;
    i32 r;
    Mv want;
  };
  // "16x8 upper, B other index": B fails its index check, and A and C both match, so the median is
  // x of (4,-5,-8) = -5 and y of (-2,7,1) = 1. "8x16 right, C unavailable": B is available, so the
  // only-A rule is off, and the median with zero gives (0,3).
  const std::vector<Case> cases = {
      {"three matches: median", SHAPE_16X16, 0, one_list(a0, b0, c0), 0, {4, 1}},
      {"no match: median", SHAPE_16X16, 0, one_list(a1, b0, c0), 2, {3, 3}},
      {"only B matches", SHAPE_16X16, 0, one_list(a1, b0, c1), 0, {10, 6}},
      {"only C matches", SHAPE_16X16, 0, one_list(a1, b1, c0), 0, {-8, 1}},
      {"A and B match, C missing: median with zero", SHAPE_16X16, 0, one_list(a0, b0, none), 0, {4, 0}},
      {"only A available, other index", SHAPE_16X16, 0, one_list(a1, none, none), 0, {3, 3}},
      {"only A available and intra: zero", SHAPE_16X16, 0, one_list(intra, none, none), 0, {0, 0}},
      {"intra B and C never match", SHAPE_16X16, 0, one_list(a1, intra, intra), 1, {3, 3}},
      {"intra B keeps the only-A rule off", SHAPE_16X16, 0, one_list(a0, intra, none), 1, {0, 0}},
      {"16x8 upper takes B", SHAPE_16X8, 0, one_list(a0, b0, c0), 0, {10, 6}},
      {"16x8 upper, B other index: median", SHAPE_16X8, 0, one_list(a0, b1, c0), 0, {-5, 1}},
      {"16x8 lower takes A", SHAPE_16X8, 1, one_list(a0, b0, c0), 0, {4, -2}},
      {"8x16 left takes A", SHAPE_8X16, 0, one_list(a0, b0, c0), 0, {4, -2}},
      {"8x16 right takes C", SHAPE_8X16, 1, one_list(a0, b0, c0), 0, {-8, 1}},
      {"8x16 right, C unavailable: median", SHAPE_8X16, 1, one_list(a1, b1, none), 1, {0, 3}},
      {"sub-partition: median only", SHAPE_SUB, 1, one_list(a0, b1, c1), 1, {4, -2}},
  };
  for (const Case& c : cases) {
    // shaped_pred without a list argument gets just the list-0 records here.
    EXPECT_EQ(shaped_pred(c.shape, c.part, c.n, c.r), c.want) << c.name;
    EXPECT_EQ(shaped_pred(c.shape, c.part, c.n, c.r),
              model_pred(c.shape, c.part, {c.n.abc[0], c.n.abc[1], c.n.abc[2]}, c.r))
        << c.name;
  }
}

// The median must come back as the repeated extreme vector exactly. Any sum of these components
// would exceed the i32 range.
TEST(MvPred, MedianOfExtremeVectorsDoesNotOverflow) {
  constexpr i32 MAX = std::numeric_limits<i32>::max();
  constexpr i32 MIN = std::numeric_limits<i32>::min();
  const Neighbours n = one_list({{MAX, MIN}, 0, true}, {{MAX - 1, MIN + 1}, 0, true}, {{MAX, MIN}, 0, true});
  EXPECT_EQ(median_pred(n, 0), (Mv{MAX, MIN}));
}

TEST(MvPred, SpatialDirectIndicesAndVectors) {
  const Neighbour none{};
  const Neighbour intra{{0, 0}, -1, true};
  auto two = [](std::array<Neighbour, 3> l0, std::array<Neighbour, 3> l1) {
    Neighbours n;
    for (u32 k = 0; k < 3; ++k) {
      n.abc[k] = l0[k];
      n.abc[k + 3] = l1[k];
    }
    return n;
  };
  // All intra or unavailable: index 0 in both lists, zero vectors, the zero flag.
  DirectPred d = median_mv(two({intra, none, intra}, {intra, none, intra}));
  // Even with no list used, both indices are reported as 0 rather than -1.
  EXPECT_EQ(d.ref_l0, 0);
  EXPECT_EQ(d.ref_l1, 0);
  EXPECT_EQ(d.mv_l0, Mv{});
  EXPECT_EQ(d.mv_l1, Mv{});
  EXPECT_TRUE(d.direct_zero);
  // List 0 smallest index 1 (only C has it), list 1 unused everywhere.
  const Neighbour r2{{5, 5}, 2, true}, r3{{7, 1}, 3, true}, r1{{-3, 4}, 1, true};
  // The smallest list-0 index is 1, held only by C. That single match gives C's vector directly.
  d = median_mv(two({r2, r3, r1}, {intra, none, intra}));
  EXPECT_EQ(d.ref_l0, 1);
  EXPECT_EQ(d.mv_l0, (Mv{-3, 4}));
  // An unused list is reported with a negative index and a zero vector.
  EXPECT_LT(d.ref_l1, 0);
  EXPECT_EQ(d.mv_l1, Mv{});
  EXPECT_FALSE(d.direct_zero);
  // List 1 index 0 twice: median with the third.
  const Neighbour p0{{2, 8}, 0, true}, q0{{6, -4}, 0, true}, q2{{-1, 0}, 2, true};
  d = median_mv(two({none, none, none}, {p0, q0, q2}));
  EXPECT_LT(d.ref_l0, 0);
  EXPECT_EQ(d.ref_l1, 0);
  // The two index-0 records are the two matches, so the median of (2,6,-1) and (8,-4,0) gives
  // (2,0).
  EXPECT_EQ(d.mv_l1, (Mv{2, 0}));
  EXPECT_FALSE(d.direct_zero);
}

TEST(StoreMotion, NeighboursReadBackTheStoredPartitions) {
  struct Case {
    std::string name;
    Layout layout;
    std::array<u32, 4> sub;
  };
  const std::vector<Case> cases = {
      {"16x16", Layout::P16x16, {}},
      {"16x8", Layout::P16x8, {}},
      {"8x16", Layout::P8x16, {}},
      {"8x8 with every sub shape", Layout::P8x8, {0, 1, 2, 3}},
      {"8x8 with 4x4 everywhere", Layout::P8x8, {3, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    for (bool l0_only : {false, true}) {
      SCOPED_TRACE(c.name + (l0_only ? " list 0" : " both lists"));
      // A 3x3-macroblock picture with the middle macroblock (1,1), so blocks are 12 per row and
      // every block of it has a right and a lower neighbour in the picture.
      PicCtx ctx = h264::Decoder::start_picture({}, 3, 3, 26, 0, {}, 1, false, false, true);
      ctx.ref_pocs0 = POCS0;
      ctx.ref_pocs1 = POCS1;
      const u64 mb_x = 1, mb_y = 1;
      const std::vector<Partition> parts = partitions(c.layout, c.sub);
      std::vector<Motion> stored(16);  // per block of the macroblock, raster order
      std::vector<u64> idx(16);
      for (u64 k = 0; k < parts.size(); ++k) {
        const Partition& p = parts[k];
        const i32 n = static_cast<i32>(k);
        Motion m;
        // Every fourth partition leaves list 0 unused. In two-list mode the even partitions leave
        // list 1 unused, so unused lists in both positions and mixed indices all occur.
        m.ref[0] = n % 4 == 3 ? -1 : n % 3;
        m.ref[1] = l0_only ? -1 : (n % 2 ? 1 : -1);
        m.mv[0] = m.ref[0] < 0 ? Mv{} : Mv{n * 4 + 1, -n};
        m.mv[1] = m.ref[1] < 0 ? Mv{} : Mv{-n * 2, n + 100};
        for (u64 y = p.y; y < p.y + p.h; y += 4) {
          for (u64 x = p.x; x < p.x + p.w; x += 4) stored[(y / 4) * 4 + x / 4] = m;
        }
        if (l0_only) {
          // Earlier writes that store_motion_l0 must leave alone.
          for (u64 y = p.y; y < p.y + p.h; y += 4) {
            for (u64 x = p.x; x < p.x + p.w; x += 4) {
              // Index of the block in the 12-wide grid of 4x4 blocks.
              const u64 b = (4 * mb_y + y / 4) * 12 + 4 * mb_x + x / 4;
              ctx.blk_intra_mode[b] = 7;
              ctx.blk_ref_poc_l1[b] = 555;
            }
          }
          // An unused list is passed a sentinel vector; the readback expects a zero vector in its
          // place.
          ctx.store_motion_l0(mb_x, mb_y, p.x, p.y, p.w, p.h, m.ref[0] < 0 ? Mv{9, 9} : m.mv[0],
                              static_cast<i8>(m.ref[0]));
        } else {
          ctx.store_motion(mb_x, mb_y, p.x, p.y, p.w, p.h, m.ref[0], m.ref[0] < 0 ? Mv{9, 9} : m.mv[0],
                           m.ref[1], m.ref[1] < 0 ? Mv{-9, 9} : m.mv[1]);
        }
      }
      for (u64 j = 0; j < 4; ++j) {
        for (u64 i = 0; i < 4; ++i) {
          const Motion& want = stored[j * 4 + i];
          const u64 bx = 4 * mb_x + i, by = 4 * mb_y + j;
          const u64 b = by * 12 + bx;
          SCOPED_TRACE("block " + std::to_string(i) + "," + std::to_string(j));
          // The block is A of the block to its right and B of the block below it.
          const Neighbours right = neighbour_motion(ctx, bx + 1, by, 1);
          const Neighbours below = neighbour_motion(ctx, bx, by + 1, 1);
          for (u32 l = 0; l < 2; ++l) {
            for (const Neighbour& got : {right.abc[3 * l], below.abc[3 * l + 1]}) {
              EXPECT_TRUE(got.available);
              EXPECT_EQ(got.ref, want.ref[l]);
              EXPECT_EQ(got.mv, want.mv[l]);
            }
          }
          EXPECT_EQ(ctx.blk_decoded[b], 1);
          EXPECT_EQ(ctx.blk_inter[b], 1);
          // The test expects store_motion to set intra mode 2 on each block, and store_motion_l0
          // to keep the value written earlier.
          EXPECT_EQ(ctx.blk_intra_mode[b], l0_only ? 7 : 2);
          // POCs are looked up by stored index, and an unused list reads NO_POC. In list-0 mode
          // the list-1 POC must keep its earlier 555.
          EXPECT_EQ(ctx.blk_ref_poc_l0[b],
                    want.ref[0] < 0 ? NO_POC : POCS0[static_cast<size_t>(want.ref[0])]);
          EXPECT_EQ(ctx.blk_ref_poc_l1[b],
                    l0_only ? 555 : (want.ref[1] < 0 ? NO_POC : POCS1[static_cast<size_t>(want.ref[1])]));
        }
      }
      // Nothing outside the macroblock was written.
      for (u64 b = 0; b < ctx.blk_decoded.size(); ++b) {
        const u64 bx = b % 12, by = b / 12;
        if (bx / 4 == mb_x && by / 4 == mb_y) continue;
        EXPECT_EQ(ctx.blk_decoded[b], 0) << b;
        EXPECT_EQ(ctx.blk_ref[b], -1) << b;
      }
    }
  }
}

// Index 3 lies past the one-entry POCS0 and index 0 past the empty POCS1. Both record NO_POC,
// while the index and vector are still stored.
TEST(StoreMotion, ReferenceBeyondTheListHasNoPocAndPocsAreOptional) {
  PicCtx ctx = h264::Decoder::start_picture({}, 1, 1, 26, 0, {}, 1, false, false, true);
  ctx.ref_pocs0 = {10};
  ctx.ref_pocs1 = {};
  ctx.store_motion(0, 0, 0, 0, 16, 16, 3, {1, 2}, 0, {3, 4});
  EXPECT_EQ(ctx.blk_ref_poc_l0[5], NO_POC);
  EXPECT_EQ(ctx.blk_ref_poc_l1[5], NO_POC);
  EXPECT_EQ(ctx.blk_ref[5], 3);
  EXPECT_EQ(ctx.blk_mv_l1[5], (Mv{3, 4}));
  // Without kept motion the POC arrays are empty and stay so.
  PicCtx plain = h264::Decoder::start_picture({}, 1, 1, 26, 0, {}, 1, false, false, false);
  plain.ref_pocs0 = {10};
  // The 8x8 at (8,8) covers block 15, the bottom-right one; the 8x8 at (0,0) covers block 0.
  plain.store_motion(0, 0, 8, 8, 8, 8, 0, {1, 2}, -1, {3, 4});
  plain.store_motion_l0(0, 0, 0, 0, 8, 8, {5, 6}, 0);
  EXPECT_TRUE(plain.blk_ref_poc_l0.empty());
  EXPECT_EQ(plain.blk_mv[15], (Mv{1, 2}));
  EXPECT_EQ(plain.blk_mv[0], (Mv{5, 6}));
}

TEST(StoreMotionDeath, PartitionOutsideTheMacroblockStops) {
  PicCtx ctx = h264::Decoder::start_picture({}, 2, 1, 26, 0, {}, 1, false, false, false);
  // x=8 with width 16 reaches past the macroblock's right edge.
  EXPECT_DEATH(ctx.store_motion(0, 0, 8, 0, 16, 16, 0, {}, -1, {}), "outside its macroblock");
  // mb_x=2 lies past a picture two macroblocks wide.
  EXPECT_DEATH(ctx.store_motion_l0(2, 0, 0, 0, 16, 16, {}, 0), "outside its macroblock");
  // y=2 is off the 4-sample block grid. Each of these calls must end the process with the quoted
  // message.
  EXPECT_DEATH(ctx.store_motion_l0(0, 0, 0, 2, 4, 4, {}, 0), "outside its macroblock");
}

}  // namespace
}  // namespace tovrane::mb16
