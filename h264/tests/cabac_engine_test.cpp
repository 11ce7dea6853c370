/*
 * Checks the CABAC tables against the standard's data in JSON files beside the checkout, and
 * checks the windowed CabacEngine against the bit-serial RefDecoder and RefEncoder models step by
 * step. The table tests skip when json_numbers finds no data. The engine tests compare bins,
 * range, offset (value shifted down by OFFSET_SHIFT), consumed bit position and all context
 * states, and cover reads past the end of the buffer, I_PCM restarts at pcm_offset() plus 384
 * bytes, and the capped bypass suffix.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "h264/tests/cabac_model.h"

namespace tovrane::mb16 {
namespace {

using namespace test;

// CABAC_INIT_MN has 460 rows of 8 entries, one (m, n) pair per init type t at columns 2t and 2t +
// 1.
TEST(CabacTables, InitTableEqualsTheStandardsData) {
  const auto mn = json_numbers("cabac_init.json", "mn");
  if (mn.empty()) GTEST_SKIP() << "the standard's data is not beside the checkout";
  // The JSON list is flat and row-major, so entry i of ctxIdx ctx sits at 8 * ctx + i.
  ASSERT_EQ(mn.size(), 460u * 8);
  for (u32 ctx = 0; ctx < 460; ++ctx) {
    for (u32 i = 0; i < 8; ++i)
      ASSERT_EQ(CABAC_INIT_MN[ctx][i], mn[8 * ctx + i]) << "ctxIdx " << ctx << " entry " << i;
  }
  // Rows shared by all slice types, rows without I-slice values, and the terminate bin.
  for (u32 t = 0; t < 4; ++t) {
    EXPECT_EQ(CABAC_INIT_MN[0][2 * t], 20);
    EXPECT_EQ(CABAC_INIT_MN[0][2 * t + 1], -15);
    EXPECT_EQ(CABAC_INIT_MN[276][2 * t], 0);
    EXPECT_EQ(CABAC_INIT_MN[276][2 * t + 1], 0);
  }
  // ctxIdx 11 to 59 hold a zero pair in column pair 0, the I-slice column.
  for (u32 ctx = 11; ctx <= 59; ++ctx) {
    EXPECT_EQ(CABAC_INIT_MN[ctx][0], 0) << ctx;
    EXPECT_EQ(CABAC_INIT_MN[ctx][1], 0) << ctx;
  }
  // These ctxIdx carry one pair for all four init types, so columns 2..7 repeat columns 0 and 1.
  for (u32 ctx : {0u, 10u, 60u, 69u}) {
    for (u32 t = 1; t < 4; ++t) {
      EXPECT_EQ(CABAC_INIT_MN[ctx][2 * t], CABAC_INIT_MN[ctx][0]) << ctx;
      EXPECT_EQ(CABAC_INIT_MN[ctx][2 * t + 1], CABAC_INIT_MN[ctx][1]) << ctx;
    }
  }
}

// Each entry packs, for q = (range >> 6) & 3 and s = 2 * pStateIdx + valMPS, rangeLPS in bits
// 0..7, the packed state after an MPS in bits 8..15 and after an LPS in bits 16..23, with the top
// byte zero; rows s >= 128 are zero.
TEST(CabacTables, StateTableFusesTheStandardsTables) {
  const auto lps = json_numbers("cabac_engine.json", "rangeTabLPS");
  const auto t_lps = json_numbers("cabac_engine.json", "transIdxLPS");
  const auto t_mps = json_numbers("cabac_engine.json", "transIdxMPS");
  const auto fused = json_numbers("cabac_engine.json", "CABAC_STATE_TABLE");
  if (lps.empty()) GTEST_SKIP() << "the standard's data is not beside the checkout";
  ASSERT_EQ(lps.size(), 256u);
  ASSERT_EQ(t_lps.size(), 64u);
  ASSERT_EQ(t_mps.size(), 64u);
  ASSERT_EQ(fused.size(), 1024u);
  for (u32 q = 0; q < 4; ++q) {
    for (u32 s = 0; s < 256; ++s) {
      const u32 e = CABAC_STATE_TABLE[q][s];
      ASSERT_EQ(e, static_cast<u32>(fused[256 * q + s])) << q << " " << s;
      if (s >= 128) {
        ASSERT_EQ(e, 0u) << q << " " << s;
        continue;
      }
      // For example s = 5 gives pStateIdx 2 and valMPS 1, and its rangeLPS is lps[8 + q].
      const u32 p = s >> 1, mps = s & 1;
      ASSERT_EQ(e & 0xFF, static_cast<u32>(lps[4 * p + q])) << q << " " << s;
      ASSERT_EQ((e >> 8) & 0xFF, 2 * t_mps[p] + mps) << q << " " << s;
      // Only an LPS taken in pStateIdx 0 flips valMPS; every other LPS keeps it.
      const u32 mps_after_lps = p == 0 ? 1 - mps : mps;
      ASSERT_EQ((e >> 16) & 0xFF, 2 * t_lps[p] + mps_after_lps) << q << " " << s;
      ASSERT_EQ(e >> 24, 0u);
    }
  }
  for (u32 q = 0; q < 4; ++q) {
    EXPECT_EQ((CABAC_STATE_TABLE[q][0] >> 16) & 0xFF, 1u) << "an LPS in state 0 flips valMPS";
    EXPECT_EQ((CABAC_STATE_TABLE[q][1] >> 16) & 0xFF, 0u);
    EXPECT_EQ((CABAC_STATE_TABLE[q][124] >> 8) & 0xFF, 124u) << "pStateIdx 62 stays after an MPS";
    // pStateIdx 63 keeps its state after either bin and gives rangeLPS 2.
    EXPECT_EQ(CABAC_STATE_TABLE[q][126], 2u | (126u << 8) | (126u << 16));
    EXPECT_EQ(CABAC_STATE_TABLE[q][127], 2u | (127u << 8) | (127u << 16));
  }
  // The smallest rangeLPS any reachable state (pStateIdx 0..62) can give.
  u32 smallest = 255;
  // States 0..125 cover pStateIdx 0..62 with both valMPS values.
  for (u32 q = 0; q < 4; ++q) {
    for (u32 s = 0; s < 126; ++s) smallest = std::min(smallest, CABAC_STATE_TABLE[q][s] & 0xFF);
  }
  EXPECT_EQ(smallest, 6u);
}

// Both tables have 63 entries, one per 8x8 scan position 0..62; the last position never gets a map
// flag.
TEST(CabacTables, EightByEightIncrementsEqualTheStandardsData) {
  const auto sig = json_numbers("other.json", "significant_coeff_flag_ctxIdxInc_8x8_frame");
  const auto last = json_numbers("other.json", "last_significant_coeff_flag_ctxIdxInc_8x8");
  if (sig.empty()) GTEST_SKIP() << "the standard's data is not beside the checkout";
  ASSERT_EQ(sig.size(), 63u);
  ASSERT_EQ(last.size(), 63u);
  for (u32 k = 0; k < 63; ++k) {
    EXPECT_EQ(SIG_8X8_CTX_INC[k], sig[k]) << k;
    EXPECT_EQ(LAST_8X8_CTX_INC[k], last[k]) << k;
  }
}

// preCtxState with a floor division, as the standard writes it.
u8 expected_state(i32 m, i32 n, i32 qp) {
  // QP is clamped to 0..51 before the product, so QPs above 51 act as 51.
  const i32 prod = m * std::clamp(qp, 0, 51);
  // C++ division truncates toward zero; this rounds negative products down instead, e.g. prod -15
  // gives -1 where -15 / 16 would give 0.
  const i32 floor_div = prod >= 0 ? prod / 16 : -((-prod + 15) / 16);
  const i32 pre = std::clamp(floor_div + n, 1, 126);
  // pre 1..63 maps to valMPS 0 with pStateIdx 63 - pre, pre 64..126 to valMPS 1 with pStateIdx pre
  // - 64; pre 1 gives packed state 124, pre 126 gives 125.
  return static_cast<u8>(pre <= 63 ? 2 * (63 - pre) : 2 * (pre - 64) + 1);
}

TEST(CabacEngine, ContextInitialisationForEveryQpAndInitType) {
  CabacEngine e;
  // Pre-filling every entry makes the zero check of entries 460..511 show that init_contexts
  // writes them too.
  e.states.fill(0xEE);
  for (u32 t = 0; t < 4; ++t) {
    // QPs up to 60 also exercise the clamp above 51.
    for (u32 qp = 0; qp <= 60; ++qp) {
      e.init_contexts(static_cast<u8>(qp), t);
      for (u32 ctx = 0; ctx < 460; ++ctx) {
        ASSERT_EQ(e.states[ctx], expected_state(CABAC_INIT_MN[ctx][2 * t], CABAC_INIT_MN[ctx][2 * t + 1],
                                                static_cast<i32>(qp)))
            << "init type " << t << " qp " << qp << " ctxIdx " << ctx;
      }
      for (u32 ctx = 460; ctx < 512; ++ctx) ASSERT_EQ(e.states[ctx], 0) << ctx;
    }
  }
  // Clipping: (20, -15) at QP 0 gives pre -15, clipped to 1; ctxIdx 6 of I slices gives 127 at QP 0, clipped.
  e.init_contexts(0, 0);
  // (20, -15) at QP 0 gives pre -15, clipped to 1, so pStateIdx 62 with valMPS 0, packed 124.
  EXPECT_EQ(e.states[0], 124);
  // A pre of 127 clips to 126, giving pStateIdx 62 with valMPS 1, packed 125.
  EXPECT_EQ(e.states[6], 125);
  CabacEngine high;
  // A QP of 255 must produce exactly the states of QP 51.
  high.init_contexts(255, 2);
  e.init_contexts(51, 2);
  EXPECT_EQ(high.states, e.states) << "QPs above 51 initialise as 51";
}

// An encoder never starts with codIOffset 510 or 511; keep random data to streams an encoder can make.
void keep_offset_below_range(std::vector<u8>& data, u64 at) {
  // A first byte of 0xFF would put the 9-bit initial offset at 510 or 511; clearing its top bit
  // keeps the offset below the initial range of 510.
  if (at < data.size() && data[at] == 0xFF) data[at] = 0x7F;
}

// Compares the engine with the bit-serial decoder after every step: bin, range, offset and bit position.
void expect_same(const CabacEngine& e, const RefDecoder& r, const char* what, int step) {
  ASSERT_EQ(e.range, r.range) << what << " at step " << step;
  // value keeps the 9-bit offset from OFFSET_SHIFT upward, with the look-ahead bits under it.
  ASSERT_EQ(e.value >> CabacEngine::OFFSET_SHIFT, r.offset) << what << " at step " << step;
  // pos counts bytes loaded and bits_left counts loaded bits not yet consumed, so their difference
  // is the reference's bit position.
  ASSERT_EQ(8 * e.pos - static_cast<u64>(e.bits_left), r.bit) << what << " at step " << step;
  // After every step the window must still hold at least 8 look-ahead bits.
  ASSERT_GE(e.bits_left, 8) << what << " at step " << step;
  // The bits_left look-ahead bits sit just under bit 41; every bit below them must be clear.
  ASSERT_EQ(e.value & ((u64{1} << (41 - e.bits_left)) - 1), 0u) << "bits below the look-ahead must be zero";
}

TEST(CabacEngine, MatchesBitSerialDecodingOnRandomStreams) {
  std::mt19937 rng(20261215);
  int pcm_restarts = 0, terminates = 0;
  for (int round = 0; round < 400; ++round) {
    // Short buffers run past the end (zero bits); long ones leave room for I_PCM restarts.
    const size_t len = round % 4 == 0 ? rng() % 6 : 16 + rng() % 1200;
    std::vector<u8> data(len);
    for (auto& b : data) b = static_cast<u8>(rng());
    // The start may equal len, in which case every bit read is a zero past the end.
    const u64 start = len == 0 ? 0 : rng() % (len + 1);
    keep_offset_below_range(data, start);

    CabacEngine e;
    e.init_contexts(static_cast<u8>(rng() % 52), rng() % 4);
    RefDecoder r;
    r.data = data;
    // The reference takes its contexts from the engine's freshly initialised states, so both start
    // alike.
    r.ctx = unpack_states(e.states);
    e.start(data.data(), data.size(), start);
    r.init(start);
    expect_same(e, r, "start", 0);

    // Skewed contexts make long MPS runs and LPS renormalisations of up to six bits.
    const u32 hot = rng() % 460;
    for (int step = 1; step < 3000; ++step) {
      // The mix is 70% decisions, 18% bypass bins, 6% bypass suffixes and 6% terminate bins.
      const u32 op = rng() % 100;
      if (op < 70) {
        const u32 ctx = op < 20 ? hot : rng() % 460;
        ASSERT_EQ(e.decode_decision(ctx), r.decision(ctx)) << "decision at step " << step;
        expect_same(e, r, "decision", step);
      } else if (op < 88) {
        ASSERT_EQ(e.decode_bypass(), r.bypass()) << "bypass at step " << step;
        expect_same(e, r, "bypass", step);
      } else if (op < 94) {
        // Even op values in 88..93 give k 0, odd ones k 3.
        const u32 k = op % 2 == 0 ? 0 : 3;
        ASSERT_EQ(e.decode_bypass_suffix(k), r.bypass_suffix(k)) << "suffix at step " << step;
        expect_same(e, r, "suffix", step);
      } else {
        const u32 bin = e.decode_terminate();
        ASSERT_EQ(bin, r.terminate()) << "terminate at step " << step;
        ++terminates;
        if (bin == 0) {
          expect_same(e, r, "terminate", step);
          // A terminate bin of 0 renormalises like any bin, so decoding just continues.
          continue;
        }
        // I_PCM: the samples start at the byte boundary after the consumed bits; both restart after them.
        ASSERT_EQ(e.range, r.range);
        ASSERT_EQ(e.value >> CabacEngine::OFFSET_SHIFT, r.offset);
        // The I_PCM samples start at the reference bit position rounded up to whole bytes.
        const u64 pcm = (r.bit + 7) / 8;
        ASSERT_EQ(e.pcm_offset(), pcm) << "at step " << step;
        // Decoding restarts 384 bytes after the PCM start; the guard is applied to the restart
        // byte and the reference gets the changed data.
        keep_offset_below_range(data, pcm + 384);
        r.data = data;
        e.start(data.data(), data.size(), pcm + 384);
        r.init(pcm + 384);
        expect_same(e, r, "restart", step);
        ++pcm_restarts;
      }
    }
    // After each round the engine's packed states must equal the reference contexts.
    ASSERT_EQ(e.states, pack_states(r.ctx)) << "round " << round;
  }
  EXPECT_GT(terminates, 1000);
  // These counts confirm that the random mix really reached terminate bins and I_PCM restarts.
  EXPECT_GT(pcm_restarts, 3) << "the random streams should reach a few I_PCM restarts";
}

TEST(CabacEngine, StartNearTheEndReadsZeroBytes) {
  const std::vector<u8> data = {0x00, 0x00, 0xAB, 0xCD};
  CabacEngine e;
  e.start(data.data(), data.size(), 2);
  EXPECT_EQ(e.range, 510u);
  // 32 bits are loaded (bytes 2..5, two past the end) and 9 go to the offset, leaving 23
  // look-ahead bits at bits 18..40.
  EXPECT_EQ(e.bits_left, 23);
  EXPECT_EQ(e.pos, 6u);
  EXPECT_EQ(e.value, u64{0xABCD0000} << 18);
  EXPECT_EQ(e.value >> 41, 0xABCDu >> 7);
  // Bypass bins past the end are the zero bits of the missing bytes.
  RefDecoder r;
  r.data = data;
  r.init(2);
  for (int i = 0; i < 80; ++i) ASSERT_EQ(e.decode_bypass(), r.bypass()) << i;
  // pos is not clamped to the buffer size; missing bytes just read as zero.
  EXPECT_GT(e.pos, data.size()) << "the position keeps counting past the end";
}

// Encodes bins, a terminate bin of 1, zero alignment, 384 raw bytes, then a fresh arithmetic
// segment; the engine must find the PCM start, skip the samples and continue with the same
// contexts.
TEST(CabacEngine, PcmSamplesAndRestartFromEncodedStream) {
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    const auto states = random_states(round);
    RefEncoder enc;
    enc.ctx = unpack_states(states);
    Bins before, after;
    const int n_before = static_cast<int>(rng() % 200), n_after = static_cast<int>(rng() % 200);
    for (int i = 0; i < n_before; ++i)
      before.push_back(
          {rng() % 3 == 0 ? BYPASS : static_cast<i32>(rng() % 460), static_cast<u32>(rng() % 2)});
    for (int i = 0; i < n_after; ++i)
      after.push_back({static_cast<i32>(rng() % 460), static_cast<u32>(rng() % 2)});
    encode(enc, before);
    enc.terminate(1);
    enc.align_zero();
    const u64 pcm_at = enc.bits.size() / 8;
    for (int i = 0; i < 384; ++i) enc.raw_byte(static_cast<u8>(i * 7 + round));
    // init resets low, range and the bit state but not ctx, so the contexts carry across the
    // restart.
    enc.init();
    encode(enc, after);
    enc.terminate(1);
    // round % 3 adds 0..2 zero bytes after the stream.
    const auto data = enc.bytes(round % 3);

    CabacEngine e;
    e.states = states;
    e.start(data.data(), data.size(), 0);
    for (const Bin& b : before) {
      ASSERT_EQ(b.ctx == BYPASS ? e.decode_bypass() : e.decode_decision(static_cast<u32>(b.ctx)), b.value);
    }
    ASSERT_EQ(e.decode_terminate(), 1u);
    ASSERT_EQ(e.pcm_offset(), pcm_at) << "round " << round;
    for (int i = 0; i < 384; ++i) ASSERT_EQ(data[pcm_at + i], static_cast<u8>(i * 7 + round));
    e.start(data.data(), data.size(), pcm_at + 384);
    for (const Bin& b : after) ASSERT_EQ(e.decode_decision(static_cast<u32>(b.ctx)), b.value);
    ASSERT_EQ(e.decode_terminate(), 1u);
    EXPECT_EQ(e.states, pack_states(enc.ctx)) << "contexts survive the restart";
  }
}

// The suffix adds 2^k per prefix 1 and raises k, up to k 16 where no stop bin follows, then reads
// k bits; e.g. k 0 with three ones gives 1 + 2 + 4, plus suffix 5, 12, and k 3 with 13 ones
// reaches k 16 with a prefix sum of 65528.
TEST(CabacEngine, BypassSuffixLengthsAndCap) {
  struct Case {
    u32 k;
    u32 ones;        // prefix bins of 1
    bool stop_zero;  // a terminating 0 is written
    u32 suffix_bits;
    u32 suffix;
    u32 expected;
  };
  const Case cases[] = {
      {0, 0, true, 0, 0, 0},
      {0, 1, true, 1, 1, 2},
      {0, 3, true, 3, 5, 1 + 2 + 4 + 5},
      {3, 0, true, 3, 6, 6},
      {3, 1, true, 4, 9, 8 + 9},
      {0, 16, false, 16, 0, 65535},
      {0, 16, false, 16, 0xFFFF, 65535 + 0xFFFF},
      {3, 13, false, 16, 0x1234, 65528 + 0x1234},
      {3, 13, false, 16, 0xFFFF, 65528 + 65535},
  };
  for (const Case& c : cases) {
    Bins bins;
    for (u32 i = 0; i < c.ones; ++i) bins.push_back({BYPASS, 1});
    if (c.stop_zero) bins.push_back({BYPASS, 0});
    // Suffix bits are written most significant first.
    for (u32 i = c.suffix_bits; i-- > 0;) bins.push_back({BYPASS, (c.suffix >> i) & 1});
    // The decision in ctx 5 after the suffix fails unless exactly the written bypass bins were
    // consumed.
    bins.push_back({5, 1});  // a decision after it must still line up
    const u32 got = decode_bins(bins, [&](CabacEngine& e) {
      const u32 v = e.decode_bypass_suffix(c.k);
      EXPECT_EQ(e.decode_decision(5), 1u);
      return v;
    });
    EXPECT_EQ(got, c.expected) << "k " << c.k << " ones " << c.ones;
  }
}

}  // namespace
}  // namespace tovrane::mb16
