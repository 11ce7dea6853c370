// Deblocking: boundary strengths of finished macroblock rows, the in-place edge filter, and the row
// services the slice loops call (end_row, drain_jobs, send_batch).
//
// Strengths are derived once per macroblock from compact records (coefficient bits, 16-bit vectors,
// reference identities) and stored per macroblock; the filter then only reads strengths, QPs and offsets.
// Every macroblock carries its own slice's settings: disable_deblocking_filter_idc 1 zeroes its strengths,
// idc 2 zeroes its edges to other slices, and its FilterOffsetA/B go beside its strengths.

#include "h264/mb16/deblock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "h264/mb16/pic_ctx.h"
#include "h264/mb16/recon_inl.h"
#include "h264/pipeline.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tovrane::mb16 {

namespace {

// Edge byte index in EdgeStrengths: vertical edges 0..3, then horizontal 0..3, four segments each.
constexpr u32 V = 0;
constexpr u32 H = 16;

static_assert(sizeof(BlockMotion) == 16, "block motion is compared as 16 bytes");

bool far_apart(const std::array<i16, 2>& a, const std::array<i16, 2>& b) {
  return std::abs(i32{a[0]} - b[0]) >= 4 || std::abs(i32{a[1]} - b[1]) >= 4;
}

bool same_motion(const BlockMotion& a, const BlockMotion& b) {
  return std::memcmp(&a, &b, sizeof(BlockMotion)) == 0;
}

// bS 1 or 0 from the motion of blocks p and q (frame macroblocks).
u8 motion_strength(const DeblockMbInfo& mp, u32 p, const DeblockMbInfo& mq, u32 q) {
  const bool p0 = mp.uses_l0 >> p & 1;
  const bool p1 = mp.uses_l1 >> p & 1;
  const bool q0 = mq.uses_l0 >> q & 1;
  const bool q1 = mq.uses_l1 >> q & 1;
  const BlockMotion& bp = mp.blocks[p];
  const BlockMotion& bq = mq.blocks[q];
  if (!p1 && !q1) {
    if (bp.ref_l0 != bq.ref_l0 || p0 != q0) return 1;
    return p0 && far_apart(bp.mv_l0, bq.mv_l0) ? 1 : 0;
  }
  if (p0 + p1 != q0 + q1) return 1;
  if (!(p0 && p1)) {
    // One vector each, possibly through different lists.
    const i32 rp = p0 ? bp.ref_l0 : bp.ref_l1;
    const i32 rq = q0 ? bq.ref_l0 : bq.ref_l1;
    if (rp != rq) return 1;
    return far_apart(p0 ? bp.mv_l0 : bp.mv_l1, q0 ? bq.mv_l0 : bq.mv_l1) ? 1 : 0;
  }
  const i32 pa = bp.ref_l0;
  const i32 pb = bp.ref_l1;
  const i32 qa = bq.ref_l0;
  const i32 qb = bq.ref_l1;
  if (!((pa == qa && pb == qb) || (pa == qb && pb == qa))) return 1;
  const bool straight_near = !far_apart(bp.mv_l0, bq.mv_l0) && !far_apart(bp.mv_l1, bq.mv_l1);
  const bool crossed_near = !far_apart(bp.mv_l0, bq.mv_l1) && !far_apart(bp.mv_l1, bq.mv_l0);
  if (pa != pb) return (pa == qa ? straight_near : crossed_near) ? 0 : 1;
  return straight_near || crossed_near ? 0 : 1;
}

// As motion_strength, which needs not be asked when both blocks use the same lists with the same identities
// and vectors: nothing differs then.
inline u8 pair_strength(const DeblockMbInfo& mp, u32 p, const DeblockMbInfo& mq, u32 q) {
  const bool same_lists =
      ((mp.uses_l0 >> p ^ mq.uses_l0 >> q) & 1) == 0 && ((mp.uses_l1 >> p ^ mq.uses_l1 >> q) & 1) == 0;
  if (same_lists && same_motion(mp.blocks[p], mq.blocks[q])) return 0;
  return motion_strength(mp, p, mq, q);
}

// Identity of reference index r through one slice list: its POC, the index itself for an empty list.
i32 identity(i32 r, const std::vector<i32>& pocs) {
  if (r < 0) return NO_POC;
  if (pocs.empty()) return r;
  return static_cast<u64>(r) < pocs.size() ? pocs[r] : NO_POC;
}

#if !defined(__SSE2__)
i16 low16(i32 v) {
  return static_cast<i16>(static_cast<u16>(static_cast<u32>(v)));
}
#endif

// Where one macroblock's block records come from: rows of four blocks `bpr` apart from `first`.
struct BlockSource {
  const u8* coeff;
  const i32* ref0;
  const Mv* mv0;
  const i32* ref1;  // null without list 1
  const Mv* mv1;
  u64 bpr;
};

// An inter macroblock's record from its blocks: coefficient and list bits, identities through the slice's
// lists (neighbouring blocks mostly share an index, so each run of one index is looked up once), vectors.
void fill_motion(DeblockMbInfo& m, const BlockSource& src, const SliceStart& s) {
  m.inter = 1;
  m.coeff_bits = 0;
  m.uses_l0 = 0;
  m.uses_l1 = 0;
  i32 last_r0 = -1, id0 = NO_POC, last_r1 = -1, id1 = NO_POC;
#if defined(__SSE2__)
  __m128i first = _mm_setzero_si128();
  __m128i all_same = _mm_set1_epi8(-1);
#endif
  for (u32 j = 0; j < 4; ++j) {
    const u64 i0 = j * src.bpr;
    i32 ids0[4];
    i32 ids1[4] = {NO_POC, NO_POC, NO_POC, NO_POC};
    auto look_up_row = [&] {
      for (u32 x = 0; x < 4; ++x) {
        const i32 r = src.ref0[i0 + x];
        if (r != last_r0) {
          last_r0 = r;
          id0 = identity(r, s.ref_pocs0);
        }
        ids0[x] = id0;
        if (!src.ref1) continue;
        const i32 r1 = src.ref1[i0 + x];
        if (r1 != last_r1) {
          last_r1 = r1;
          id1 = identity(r1, s.ref_pocs1);
        }
        ids1[x] = id1;
      }
    };
#if defined(__SSE2__)
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src.ref0 + i0));
    __m128i r1 = _mm_set1_epi32(-1);
    if (src.ref1) r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src.ref1 + i0));
    // A row that keeps the indices of the block before it keeps their identities.
    const __m128i kept = _mm_and_si128(_mm_cmpeq_epi32(r0, _mm_set1_epi32(last_r0)),
                                       _mm_cmpeq_epi32(r1, _mm_set1_epi32(last_r1)));
    if (_mm_movemask_epi8(kept) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(ids0), _mm_set1_epi32(id0));
      if (src.ref1) _mm_storeu_si128(reinterpret_cast<__m128i*>(ids1), _mm_set1_epi32(id1));
    } else {
      look_up_row();
    }
    m.uses_l0 |= static_cast<u16>((~_mm_movemask_ps(_mm_castsi128_ps(r0)) & 0xF) << 4 * j);
    // The low 16 bits of x and y side by side: 32 bits per block.
    auto low_halves = [](const Mv* mv) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mv));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mv + 2));
      const __m128i a16 = _mm_shuffle_epi32(
          _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0)),
          _MM_SHUFFLE(3, 1, 2, 0));
      const __m128i b16 = _mm_shuffle_epi32(
          _mm_shufflehi_epi16(_mm_shufflelo_epi16(b, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0)),
          _MM_SHUFFLE(3, 1, 2, 0));
      return _mm_unpacklo_epi64(a16, b16);
    };
    const __m128i mv0 = low_halves(src.mv0 + i0);
    __m128i mv1 = _mm_setzero_si128();
    if (src.ref1) {
      m.uses_l1 |= static_cast<u16>((~_mm_movemask_ps(_mm_castsi128_ps(r1)) & 0xF) << 4 * j);
      mv1 = low_halves(src.mv1 + i0);
    }
    // Four rows (identities 0, identities 1, vectors 0, vectors 1) transposed into four block records.
    const __m128i i0v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids0));
    const __m128i i1v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids1));
    const __m128i refs_lo = _mm_unpacklo_epi32(i0v, i1v);
    const __m128i refs_hi = _mm_unpackhi_epi32(i0v, i1v);
    const __m128i mvs_lo = _mm_unpacklo_epi32(mv0, mv1);
    const __m128i mvs_hi = _mm_unpackhi_epi32(mv0, mv1);
    const __m128i blocks[4] = {_mm_unpacklo_epi64(refs_lo, mvs_lo), _mm_unpackhi_epi64(refs_lo, mvs_lo),
                               _mm_unpacklo_epi64(refs_hi, mvs_hi), _mm_unpackhi_epi64(refs_hi, mvs_hi)};
    if (j == 0) first = blocks[0];
    for (u32 x = 0; x < 4; ++x) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&m.blocks[4 * j + x]), blocks[x]);
      all_same = _mm_and_si128(all_same, _mm_cmpeq_epi8(blocks[x], first));
    }
    i32 coeff4;
    std::memcpy(&coeff4, src.coeff + i0, 4);
    const __m128i zero = _mm_cmpeq_epi8(_mm_cvtsi32_si128(coeff4), _mm_setzero_si128());
    m.coeff_bits |= static_cast<u16>((~_mm_movemask_epi8(zero) & 0xF) << 4 * j);
#else
    look_up_row();
    for (u32 x = 0; x < 4; ++x) {
      const u32 b = 4 * j + x;
      BlockMotion& bm = m.blocks[b];
      if (src.coeff[i0 + x] != 0) m.coeff_bits |= static_cast<u16>(1u << b);
      if (src.ref0[i0 + x] >= 0) m.uses_l0 |= static_cast<u16>(1u << b);
      bm.ref_l0 = ids0[x];
      bm.ref_l1 = ids1[x];
      bm.mv_l0 = {low16(src.mv0[i0 + x].x), low16(src.mv0[i0 + x].y)};
      bm.mv_l1 = {};
      if (!src.ref1) continue;
      if (src.ref1[i0 + x] >= 0) m.uses_l1 |= static_cast<u16>(1u << b);
      bm.mv_l1 = {low16(src.mv1[i0 + x].x), low16(src.mv1[i0 + x].y)};
    }
#endif
  }
  const bool uniform_lists =
      (m.uses_l0 == 0 || m.uses_l0 == 0xFFFF) && (m.uses_l1 == 0 || m.uses_l1 == 0xFFFF);
#if defined(__SSE2__)
  m.one_motion = uniform_lists && _mm_movemask_epi8(all_same) == 0xFFFF;
#else
  bool same = uniform_lists;
  for (u32 b = 1; same && b < 16; ++b) same = same_motion(m.blocks[b], m.blocks[0]);
  m.one_motion = same;
#endif
}

// Bit b of `right`: block b has the motion of block b + 1 (b % 4 < 3); of `below`: of block b + 4 (b < 12).
struct MotionPairs {
  u32 right = 0;
  u32 below = 0;
};

MotionPairs motion_pairs(const DeblockMbInfo& m) {
  MotionPairs r;
#if defined(__SSE2__)
  __m128i v[16];
  for (u32 b = 0; b < 16; ++b) v[b] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&m.blocks[b]));
  auto eq = [&](u32 a, u32 b) { return u32{_mm_movemask_epi8(_mm_cmpeq_epi8(v[a], v[b])) == 0xFFFF}; };
#else
  auto eq = [&](u32 a, u32 b) { return u32{same_motion(m.blocks[a], m.blocks[b])}; };
#endif
  for (u32 j = 0; j < 4; ++j) {
    for (u32 x = 0; x < 3; ++x) r.right |= eq(4 * j + x, 4 * j + x + 1) << (4 * j + x);
  }
  for (u32 b = 0; b < 12; ++b) r.below |= eq(b, b + 4) << b;
  return r;
}

// Byte k is 0xFF where bit k of the index is set.
constexpr std::array<std::array<u8, 4>, 16> BYTE_MASKS = [] {
  std::array<std::array<u8, 4>, 16> t{};
  for (u32 i = 0; i < 16; ++i) {
    for (u32 k = 0; k < 4; ++k) t[i][k] = (i >> k & 1) ? 0xFF : 0;
  }
  return t;
}();
constexpr std::array<u8, 4> ALL_TWOS = {2, 2, 2, 2};

// bS of a macroblock edge towards an inter neighbour: pairs (p + k Step of mp, q + k Step of mq), k = 0..3.
template <u32 Step>
void neighbour_edge(u8* out, const DeblockMbInfo& mp, u32 p, const DeblockMbInfo& mq, u32 q) {
  // Bit k Step: a coefficient on either side of pair k.
  constexpr u32 PAIRS = Step == 4 ? 0x1111 : 0x000F;
  const u32 coeff = ((u32{mp.coeff_bits} >> p) | (u32{mq.coeff_bits} >> q)) & PAIRS;
  // Two macroblocks of one motion each: every pair compares the same two motions.
  if (mp.one_motion && mq.one_motion) {
    const u8 once = coeff == PAIRS ? u8{2} : pair_strength(mp, p, mq, q);
    // All four bytes at once: 2 where a coefficient decides, `once` elsewhere.
    const u32 nibble = Step == 4 ? (coeff | coeff >> 3 | coeff >> 6 | coeff >> 9) & 0xF : coeff;
    u32 sel, twos, rest;
    std::memcpy(&sel, BYTE_MASKS[nibble].data(), 4);
    std::memcpy(&twos, ALL_TWOS.data(), 4);
    const std::array<u8, 4> onces = {once, once, once, once};
    std::memcpy(&rest, onces.data(), 4);
    const u32 word = (sel & twos) | (~sel & rest);
    std::memcpy(out, &word, 4);
    return;
  }
  for (u32 k = 0; k < 4; ++k, p += Step, q += Step)
    out[k] = (coeff >> (k * Step) & 1) ? 2 : pair_strength(mp, p, mq, q);
}

void filter_mb(const FilterPlanes& f, u64 mb_x, u64 mb_y) {
  const u64 w = f.width_mbs;
  const u64 addr = mb_y * w + mb_x;
  const EdgeStrengths& bs = f.mb_strengths[addr];
  u64 words[4];
  std::memcpy(words, bs.data(), sizeof words);
  if ((words[0] | words[1] | words[2] | words[3]) == 0) return;
  const bool t8 = f.mb_transform_8x8[addr] != 0;
  const i32 off_a = f.mb_offsets[addr][0];
  const i32 off_b = f.mb_offsets[addr][1];
  const i32 qp_q = f.mb_qp[addr];
  const i32 qpc_q = chroma_qp(static_cast<u8>(qp_q), f.chroma_qp_offset);
  const std::ptrdiff_t ls = static_cast<std::ptrdiff_t>(16 * w);
  const std::ptrdiff_t cs = static_cast<std::ptrdiff_t>(8 * w);
  u8* luma = f.luma + mb_y * 16 * ls + mb_x * 16;
  u8* cb = f.cb + mb_y * 8 * cs + mb_x * 8;
  u8* cr = f.cr + mb_y * 8 * cs + mb_x * 8;

  // Vertical edges, then horizontal; edge 0 pairs with the left (top) neighbour's QP.
  for (u32 dir = 0; dir < 2; ++dir) {
    const u32 base = dir == 0 ? V : H;
    const bool vertical = dir == 0;
    const bool has_neighbour = vertical ? mb_x > 0 : mb_y > 0;
    const std::ptrdiff_t l_across = vertical ? 1 : ls;
    const std::ptrdiff_t c_across = vertical ? 1 : cs;
    for (u32 e = 0; e < 4; ++e) {
      if (e == 0 && !has_neighbour) continue;
      if (t8 && (e & 1)) continue;
      const u8* seg = bs.data() + base + 4 * e;
      if ((seg[0] | seg[1] | seg[2] | seg[3]) == 0) continue;
      i32 qp_p = qp_q;
      i32 qpc_p = qpc_q;
      if (e == 0) {
        const u64 p_addr = vertical ? addr - 1 : addr - w;
        qp_p = f.mb_qp[p_addr];
        qpc_p = chroma_qp(static_cast<u8>(qp_p), f.chroma_qp_offset);
      }
      filter_luma_edge(luma + 4 * e * l_across, ls, vertical, seg,
                       edge_thresholds((qp_p + qp_q + 1) >> 1, off_a, off_b));
      if (e & 1) continue;
      // Chroma edges 0 and 4 follow luma edges 0 and 8.
      filter_chroma_edges(cb + 2 * e * c_across, cr + 2 * e * c_across, cs, vertical, seg,
                          edge_thresholds((qpc_p + qpc_q + 1) >> 1, off_a, off_b));
    }
  }
}

}  // namespace

void filter_rows(const FilterPlanes& f, u64 first_row, u64 end_row) {
  for (u64 y = first_row; y < end_row; ++y) {
    for (u64 x = 0; x < f.width_mbs; ++x) filter_mb(f, x, y);
  }
}

// ---- Strength derivation ----

void PicCtx::record_slice_start(u64 first_mb) {
  SliceStart s;
  s.first_mb = first_mb;
  s.slice_limits_filter = slice_limits_filter;
  s.filter_on = slice_filter_on;
  s.filter_offset_a = filter_offset_a;
  s.filter_offset_b = filter_offset_b;
  s.ref_pocs0 = ref_pocs0;
  s.ref_pocs1 = is_b_slice ? ref_pocs1 : std::vector<i32>{};
  // A slice that restarts at an earlier address (a repeated slice) replaces the records from there on, so the
  // list stays sorted for the search.
  while (!slice_starts.empty() && slice_starts.back().first_mb >= first_mb) slice_starts.pop_back();
  slice_starts.push_back(std::move(s));
  any_slice_limits_filter |= slice_limits_filter;
}

FilterPlanes PicCtx::filter_planes() {
  FilterPlanes f;
  f.luma = luma_plane.data();
  f.cb = cb_plane.data();
  f.cr = cr_plane.data();
  f.width_mbs = width_mbs;
  f.mb_qp = mb_qp.data();
  f.mb_transform_8x8 = mb_transform_8x8.data();
  f.mb_strengths = mb_strengths.data();
  if (mb_filter_offsets.size() < mb_count()) mb_filter_offsets.resize(mb_count(), {0, 0});
  f.mb_offsets = mb_filter_offsets.data();
  f.chroma_qp_offset = chroma_qp_offset;
  return f;
}

void PicCtx::deblock_rows(u64 row) {
  if (skip_run_kind != 255) flush_skip_run();
  if (zero_run_kind != 2) flush_zero_run();
  const u64 w = width_mbs;
  if (w == 0 || row >= height_mbs) return;
  if (mb_filter_offsets.size() < mb_count()) mb_filter_offsets.resize(mb_count(), {0, 0});

  // Macroblocks outside every recorded slice (or a context that recorded none) take the current settings.
  SliceStart current;
  if (slice_starts.empty() || slice_starts.front().first_mb > row * w) {
    current.filter_on = slice_filter_on;
    current.filter_offset_a = filter_offset_a;
    current.filter_offset_b = filter_offset_b;
    current.ref_pocs0 = ref_pocs0;
    if (is_b_slice) current.ref_pocs1 = ref_pocs1;
  }
  auto slice_index = [&](u64 addr) -> i64 {
    auto it = std::upper_bound(slice_starts.begin(), slice_starts.end(), addr,
                               [](u64 a, const SliceStart& s) { return a < s.first_mb; });
    return static_cast<i64>(it - slice_starts.begin()) - 1;
  };
  auto settings = [&](i64 idx) -> const SliceStart& { return idx < 0 ? current : slice_starts[idx]; };

  std::swap(deblock_row_current, deblock_row_above);
  deblock_row_current.resize(w);
  const u64 bpr = 4 * w;
  const u64 n_slices = slice_starts.size();
  // The macroblocks' slices: a cursor that only moves forward along the row.
  i64 sidx = slice_index(row * w);
  for (u64 c = 0; c < w; ++c) {
    const u64 addr = row * w + c;
    while (static_cast<u64>(sidx + 1) < n_slices && slice_starts[static_cast<u64>(sidx + 1)].first_mb <= addr)
      ++sidx;
    const SliceStart& s = settings(sidx);

    DeblockMbInfo& m = deblock_row_current[c];
    const bool t8 = mb_transform_8x8[addr] != 0;
    const u8 inter = blk_inter[(4 * row) * bpr + 4 * c];
    // Only an inter record is ever compared: intra and undecoded neighbours give bS 4 whatever they hold.
    if (inter != 1) {
      m = DeblockMbInfo{};
      m.inter = inter;
    } else {
      const u64 first = (4 * row) * bpr + 4 * c;
      const bool has_l1 = !s.ref_pocs1.empty();
      const BlockSource src{blk_total_coeff.data() + first,
                            blk_ref.data() + first,
                            blk_mv.data() + first,
                            has_l1 ? blk_ref_l1.data() + first : nullptr,
                            has_l1 ? blk_mv_l1.data() + first : nullptr,
                            bpr};
      fill_motion(m, src, s);
      if (t8) {
        // With the 8x8 transform the 8x8 block decides: CAVLC keeps one count per interleaved 4x4 part.
        for (u32 q = 0; q < 4; ++q) {
          const u16 quad = static_cast<u16>(0x33u << ((q & 1) * 2 + (q >> 1) * 8));
          if (m.coeff_bits & quad) m.coeff_bits |= quad;
        }
      }
    }

    EdgeStrengths st{};
    const bool has_left = c > 0;
    const bool has_top = row > 0;
    if (mb_motion_class[addr] == 0 || m.inter != 1) {
      const bool by_class = mb_motion_class[addr] == 0;
      for (u32 k = 0; k < 4; ++k) {
        st[V + k] = has_left ? 4 : 0;
        st[H + k] = has_top ? 4 : 0;
        for (u32 e = 1; e < 4; ++e) {
          const u8 v = (!by_class && t8 && (e & 1)) ? 0 : 3;
          st[V + 4 * e + k] = v;
          st[H + 4 * e + k] = v;
        }
      }
    } else {
      const DeblockMbInfo* left = has_left ? &deblock_row_current[c - 1] : nullptr;
      const DeblockMbInfo* top = has_top ? &deblock_row_above[c] : nullptr;
      if (left) {
        if (left->inter == 0) {
          std::fill_n(st.begin() + V, 4, u8{4});
        } else {
          neighbour_edge<4>(st.data() + V, *left, 3, m, 0);
        }
      }
      if (top) {
        if (top->inter == 0) {
          std::fill_n(st.begin() + H, 4, u8{4});
        } else {
          neighbour_edge<1>(st.data() + H, *top, 12, m, 0);
        }
      }
      // Pairs inside the macroblock with the same lists, identities and vectors have no motion edge.
      const bool one_motion = m.one_motion != 0;
      u32 same_v = 0x7777;
      u32 same_h = 0x0FFF;
      if (!one_motion) {
        const MotionPairs pairs = motion_pairs(m);
        const u32 u0 = m.uses_l0;
        const u32 u1 = m.uses_l1;
        same_v = pairs.right & ~((u0 ^ u0 >> 1) | (u1 ^ u1 >> 1));
        same_h = pairs.below & ~((u0 ^ u0 >> 4) | (u1 ^ u1 >> 4));
      }
      if (!(one_motion && m.coeff_bits == 0)) {
        // Bit 4k + e - 1 (vertical edge e) and 4(e - 1) + k (horizontal): a coefficient on either side.
        const u32 cv = m.coeff_bits | m.coeff_bits >> 1;
        const u32 ch = m.coeff_bits | m.coeff_bits >> 4;
        for (u32 e = 1; e < 4; ++e) {
          if (t8 && (e & 1)) continue;
          for (u32 k = 0; k < 4; ++k) {
            const u32 vp = 4 * k + e - 1;
            const u32 hp = 4 * (e - 1) + k;
            st[V + 4 * e + k] = (cv >> vp & 1)       ? 2
                                : (same_v >> vp & 1) ? 0
                                                     : motion_strength(m, vp, m, vp + 1);
            st[H + 4 * e + k] = (ch >> hp & 1)       ? 2
                                : (same_h >> hp & 1) ? 0
                                                     : motion_strength(m, hp, m, hp + 4);
          }
        }
      }
    }

    // The macroblock's own slice decides: idc 1 filters none of its edges, idc 2 none towards other slices.
    if (!s.filter_on) {
      st.fill(0);
    } else if (any_slice_limits_filter && n_slices >= 2 && sidx >= 0 && s.slice_limits_filter) {
      if (has_left && slice_index(addr - 1) != sidx) std::fill_n(st.begin() + V, 4, u8{0});
      if (has_top && slice_index(addr - w) != sidx) std::fill_n(st.begin() + H, 4, u8{0});
    }
    mb_strengths[addr] = st;
    const i32 lim = 64;
    mb_filter_offsets[addr] = {static_cast<i8>(std::clamp(s.filter_offset_a, -lim, lim)),
                               static_cast<i8>(std::clamp(s.filter_offset_b, -lim, lim))};
  }
}

// ---- Row services ----

void PicCtx::end_row(u64 row) {
  if (rows_ended >= row) return;
  // With a reconstruction thread the jobs and the row's side information go to it in a row message.
  if (job_sender) return end_row_pipelined(*this, row);
  if (!jobs.empty()) run_pending_jobs();
  const u64 end = std::min(row, height_mbs);
  for (u64 r = rows_ended; r < end; ++r) {
    deblock_rows(r);
    rows_ended = r + 1;
    if (!deblock_enabled) continue;
    std::memcpy(saved_luma_row.data(), luma_plane.data() + (16 * r + 15) * luma_stride, luma_stride);
    std::memcpy(saved_cb_row.data(), cb_plane.data() + (8 * r + 7) * chroma_stride, chroma_stride);
    std::memcpy(saved_cr_row.data(), cr_plane.data() + (8 * r + 7) * chroma_stride, chroma_stride);
    // Rows left unfiltered while filtering was off go first, so that rows are filtered in order.
    filter_rows(filter_planes(), rows_deblocked, r + 1);
    rows_deblocked = r + 1;
  }
}

void PicCtx::drain_jobs() {
  if (job_sender) return drain_jobs_pipelined(*this);
  if (!jobs.empty()) run_pending_jobs();
}

void PicCtx::send_batch() {
  // Without a reconstruction thread the planes never leave this thread.
  if (job_sender) send_batch_pipelined(*this);
}

}  // namespace tovrane::mb16
