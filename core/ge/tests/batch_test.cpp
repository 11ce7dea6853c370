/*
 * Exercises the Ge's triangle batch: which offers try_batch queues and under what shared colour
 * and depth target, how textures are kept clear of the target's rows, how push opens entries and
 * takes CLUT snapshots, and that every way out of a list run and every other GE write flushes the
 * batch first. The last tests build a random scene and compare a flushed batch with the same
 * triangles drawn one by one through the span drawer, for several thread counts and wake
 * thresholds. Fixtures own a Memory and a Ge whose thread count decides whether a pool exists.
 */
#include "core/ge/batch.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "core/ge/ge.h"
#include "core/ge/regs.h"
#include "core/ge/span.h"
#include "core/mem.h"

namespace tovrane {
namespace {

// Guest address of VRAM; the reference drawer masks addresses with 0x1FFFFF to get back the offset
// into the 2 MB.
constexpr u32 VRAM = 0x04000000;

/// An 8888 target of 512 pixels per row at VRAM offset `fb`, every stage off, scissor 480 x 272.
RenderState target_at(u32 fb, u32 width = 512, u32 format = 3) {
  RenderState rs;
  rs.fb_address = VRAM + fb;
  rs.fb_width = width;
  rs.fb_format = format;
  // The depth address is set even though depth test and write stay off; with_depth turns them on.
  rs.depth_address = VRAM + 0x100000;
  rs.depth_width = 512;
  rs.scissor_x2 = 479;
  rs.scissor_y2 = 271;
  rs.depth_max = 65535;
  rs.through = 1;
  rs.cull = 2;
  return rs;
}

// The scissor's bottom row is inclusive, so the batch counts rows as scissor_y2 + 1: rows(a, 9)
// gives 10 rows and rows(a, 600) gives 601.
RenderState rows(RenderState rs, u32 scissor_y2) {
  rs.scissor_y2 = scissor_y2;
  return rs;
}

// Turning on depth test and write is what makes an offer's target COLOR_AND_DEPTH in the cases
// below.
RenderState with_depth(RenderState rs, u32 offset, u32 width) {
  rs.depth_test = 1;
  rs.depth_func = 7;
  rs.depth_write = 1;
  rs.depth_address = VRAM + offset;
  rs.depth_width = width;
  return rs;
}

/// A single-level 16 x 16 texture of `format` at `address`.
TexLevel texture_level(u32 address, u32 format = TexFormat::Rgba8888) {
  TexLevel t;
  t.base = {address, 16, 16, 16};
  t.levels[0] = t.base;
  t.format = format;
  t.bits_per_texel = TexLevel::format_bits(format);
  t.clut_mask = 0xFF;
  return t;
}

/// The binding of a single-level texture covering its whole extent.
TextureBinding bound(const TexLevel& t, u8 filter = 0) {
  TextureBinding b;
  b.base = t.base.address;
  // The binding's length is the texture's whole extent, the range the batch checks against the
  // target's rows.
  b.len = t.extent();
  b.texture = t;
  b.filter = filter;
  return b;
}

// One triangle offer: the render state it draws under and, when present, where its texture lives.
struct Offer {
  RenderState rs;
  std::optional<u32> texture;  ///< guest address of an 8888 texture
};

Offer plain(RenderState rs) {
  return {rs, std::nullopt};
}
Offer textured(RenderState rs, u32 address) {
  return {rs, address};
}

std::array<RasterVertex, 3> small_triangle() {
  std::array<RasterVertex, 3> v{};
  for (RasterVertex& p : v) p.r = p.g = p.b = p.a = 200;
  v[0].x = 10, v[0].y = 10;
  v[1].x = 20, v[1].y = 10;
  v[2].x = 10, v[2].y = 20;
  return v;
}

class BatchQueue : public ::testing::Test {
 protected:
  std::unique_ptr<Memory> owned = std::make_unique<Memory>();
  Memory& mem = *owned;
  Ge ge;

  // Three threads give try_batch a worker pool to queue for; with one thread nothing is queued.
  void SetUp() override { ge.threads = 3; }

  // Puts the texture in both the render state and the binding, then offers the fixed small
  // triangle with a white flat colour; answers whether it was queued.
  bool offer(Offer o) {
    TextureBinding b;
    if (o.texture) {
      o.rs.texture = texture_level(*o.texture);
      b = bound(*o.rs.texture);
    }
    return ge.try_batch(mem, o.rs, small_triangle(), {255, 255, 255, 255}, std::move(b));
  }
};

TEST_F(BatchQueue, JoinRules) {
  const RenderState a = target_at(0);  // colour [0, 0x88000)
  const RenderState d = with_depth(a, 0x100000, 512);
  const RenderState high = target_at(0x1F0000);  // 32 rows fit below 2 MB
  // Colour math for a: 512 pixels of 4 bytes over 272 rows is 0x88000 bytes; a depth row is 1024
  // bytes, so a depth buffer at 0x1F0000 fits 64 rows below 2 MB.
  const struct {
    const char* name;
    Offer first, second;
    bool queued;   // what the second offer answers
    size_t after;  // triangles queued after it
    u64 target, rows;
  } cases[] = {
      {"same colour region", plain(a), plain(a), true, 2, BatchTarget::COLOR, 272},
      {"other colour address", plain(a), plain(target_at(0x88000)), true, 1, BatchTarget::COLOR, 272},
      {"other colour width", plain(a), plain(target_at(0, 1024)), true, 1, BatchTarget::COLOR, 272},
      {"other pixel size", plain(a), plain(target_at(0, 512, 0)), true, 1, BatchTarget::COLOR, 272},
      {"same depth region", plain(d), plain(d), true, 2, BatchTarget::COLOR_AND_DEPTH, 272},
      {"other depth address", plain(d), plain(with_depth(a, 0x150000, 512)), true, 1,
       BatchTarget::COLOR_AND_DEPTH, 272},
      {"other depth width", plain(d), plain(with_depth(a, 0x100000, 1024)), true, 1,
       BatchTarget::COLOR_AND_DEPTH, 272},
      {"depth added to a colour batch", plain(a), plain(d), true, 2, BatchTarget::COLOR_AND_DEPTH, 272},
      {"depth kept for a colour triangle", plain(d), plain(a), true, 2, BatchTarget::COLOR_AND_DEPTH, 272},
      {"rows grow", plain(rows(a, 99)), plain(a), true, 2, BatchTarget::COLOR, 272},
      {"rows kept", plain(a), plain(rows(a, 99)), true, 2, BatchTarget::COLOR, 272},
      {"colour ends at 2 MB", plain(rows(high, 15)), plain(rows(high, 31)), true, 2, BatchTarget::COLOR, 32},
      {"colour past 2 MB", plain(rows(high, 15)), plain(rows(high, 32)), false, 0, BatchTarget::NONE, 0},
      {"depth ends at 2 MB", plain(rows(with_depth(a, 0x1F0000, 512), 31)),
       plain(rows(with_depth(a, 0x1F0000, 512), 63)), true, 2, BatchTarget::COLOR_AND_DEPTH, 64},
      {"depth past 2 MB", plain(rows(with_depth(a, 0x1F0000, 512), 31)),
       plain(rows(with_depth(a, 0x1F0000, 512), 64)), false, 0, BatchTarget::NONE, 0},
      // Apart from its own 10 colour rows, but inside the 272 rows of the batch.
      {"depth inside the merged colour rows", plain(a), plain(rows(with_depth(a, 0x80000, 512), 9)), true, 1,
       BatchTarget::COLOR_AND_DEPTH, 10},
      {"depth below the colour region", plain(target_at(0x100000)),
       plain(with_depth(target_at(0x100000), 0, 512)), true, 2, BatchTarget::COLOR_AND_DEPTH, 272},
      {"depth inside its own colour rows", plain(a), plain(with_depth(a, 0x40000, 512)), false, 0,
       BatchTarget::NONE, 0},
      {"texture in main RAM", plain(a), textured(a, 0x08100000), true, 2, BatchTarget::COLOR, 272},
      {"texture in the scratchpad", plain(a), textured(a, 0x00010000), true, 2, BatchTarget::COLOR, 272},
      {"texture in VRAM clear of the target", plain(a), textured(a, VRAM + 0x180000), true, 2,
       BatchTarget::COLOR, 272},
      {"texture in the colour rows", plain(a), textured(a, VRAM + 0x1000), false, 0, BatchTarget::NONE, 0},
      {"texture in a mirror of the colour rows", plain(a), textured(a, 0x04601000), false, 0,
       BatchTarget::NONE, 0},
      {"texture in another segment's VRAM window", plain(a), textured(a, 0x44001000), false, 0,
       BatchTarget::NONE, 0},
      {"texture in the depth rows", plain(d), textured(d, VRAM + 0x100800), false, 0, BatchTarget::NONE, 0},
      {"texture in the merged colour rows only", plain(a), textured(rows(a, 9), VRAM + 0x6000), true, 1,
       BatchTarget::COLOR, 10},
      {"texture past 2 MB", plain(a), textured(a, VRAM + 0x1FFF00), false, 0, BatchTarget::NONE, 0},
      // Handed back without a flush: the first triangle stays queued.
      {"texture outside memory", plain(a), textured(a, 0x00000100), false, 1, BatchTarget::COLOR, 272},
      {"texture past the end of main RAM", plain(a), textured(a, 0x09FFFF80), false, 1, BatchTarget::COLOR,
       272},
      {"scissor wider than the colour buffer", plain(a), plain(rows(target_at(0, 479), 271)), false, 1,
       BatchTarget::COLOR, 272},
      {"scissor wider than the depth buffer", plain(a), plain(with_depth(a, 0x100000, 256)), false, 1,
       BatchTarget::COLOR, 272},
      // Growth is checked against textures already queued.
      {"rows grow over a queued texture", textured(rows(a, 9), VRAM + 0x100000), plain(rows(a, 600)), true, 1,
       BatchTarget::COLOR, 601},
      {"depth added over a queued texture", textured(rows(a, 9), VRAM + 0x100000),
       plain(rows(with_depth(a, 0x100000, 512), 9)), true, 1, BatchTarget::COLOR_AND_DEPTH, 10},
  };
  // An offer the batch cannot join flushes it and starts over with only the newcomer (after 1);
  // one that cannot be batched at all answers false and either empties the batch (after 0, target
  // NONE) or leaves it as it was (after 1).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty batch.
    ge.flush_batch(mem);
    ASSERT_TRUE(offer(c.first));
    EXPECT_EQ(offer(c.second), c.queued);
    EXPECT_EQ(ge.batch.triangles.size(), c.after);
    EXPECT_EQ(ge.batch.target, c.target);
    EXPECT_EQ(ge.batch.rows, c.rows);
  }
}

// A joining triangle takes over the batch's offsets and widths and grows the rows to the larger
// count, here 10 then 100.
TEST_F(BatchQueue, JoinedTargetTakesTheNewcomersRegions) {
  ASSERT_TRUE(offer(plain(rows(target_at(0x1000), 9))));
  ASSERT_TRUE(offer(plain(rows(with_depth(target_at(0x1000), 0x180000, 640), 99))));
  EXPECT_EQ(ge.batch.color_offset, 0x1000u);
  EXPECT_EQ(ge.batch.color_width, 512u);
  EXPECT_EQ(ge.batch.color_bytes, 4u);
  EXPECT_EQ(ge.batch.depth_offset, 0x180000u);
  EXPECT_EQ(ge.batch.depth_width, 640u);
  EXPECT_EQ(ge.batch.rows, 100u);
  // Another colour address with 2-byte pixels cannot join, so the batch restarts as colour only
  // and drops the earlier depth.
  ASSERT_TRUE(offer(plain(target_at(0x100000, 512, 1))));
  EXPECT_EQ(ge.batch.target, BatchTarget::COLOR);
  EXPECT_EQ(ge.batch.color_offset, 0x100000u);
  EXPECT_EQ(ge.batch.color_bytes, 2u);
}

// All MAX_TRIANGLES offers share one render state and so one entry; the next offer flushes the
// full batch first and starts a fresh one with itself.
TEST_F(BatchQueue, FullBatchFlushesBeforeTheNextTriangle) {
  const RenderState rs = target_at(0);
  for (size_t i = 0; i < Batch::MAX_TRIANGLES; ++i) ASSERT_TRUE(offer(plain(rs))) << i;
  EXPECT_EQ(ge.batch.triangles.size(), 32768u);
  EXPECT_EQ(ge.batch.entries.size(), 1u);
  ASSERT_TRUE(offer(plain(rs)));
  EXPECT_EQ(ge.batch.triangles.size(), 1u);
}

TEST_F(BatchQueue, NothingIsQueuedWithoutAPool) {
  // A single thread means no pool, so the offer is refused and nothing is left queued.
  ge.threads = 1;
  EXPECT_FALSE(offer(plain(target_at(0))));
  EXPECT_TRUE(ge.batch.empty());
}

// Colour is 10 rows of 512 four-byte pixels from 0x1000, so 0x5000 bytes; depth is 10 rows of 512
// two-byte values from 0x100000, so 0x2800 bytes.
TEST(BatchTextureClear, RangesAreHalfOpen) {
  BatchTarget t;
  t.target = BatchTarget::COLOR_AND_DEPTH;
  t.color_offset = 0x1000;  // 10 rows: [0x1000, 0x6000)
  t.color_width = 512;
  t.color_bytes = 4;
  t.depth_offset = 0x100000;  // 10 rows: [0x100000, 0x102800)
  t.depth_width = 512;
  const struct {
    bool present;
    u32 address;
    u64 length;
    bool depth;
    bool clear;
  } cases[] = {
      {false, VRAM + 0x1000, 0x100, true, true},
      {true, 0x08001000, 0x100, true, true},
      {true, VRAM + 0xF00, 0x100, true, true},
      {true, VRAM + 0xF00, 0x101, true, false},
      {true, VRAM + 0x6000, 0x100, true, true},
      {true, VRAM + 0x5FFF, 0x100, true, false},
      {true, VRAM + 0xFFF00, 0x100, true, true},
      {true, VRAM + 0xFFF00, 0x101, true, false},
      {true, VRAM + 0x102800, 0x100, true, true},
      {true, VRAM + 0x1027FF, 0x100, true, false},
      {true, VRAM + 0x1027FF, 0x100, false, true},  // a colour-only target has no depth rows
      {true, VRAM + 0x1FFF00, 0x100, true, true},
      {true, VRAM + 0x1FFF00, 0x101, true, false},  // runs past the 2 MB
      {true, 0x04201000, 0x100, true, false},       // second copy of the window
  };
  // Each case is a texture range {present, address, length} tested against 10 target rows; an end
  // that only touches a region, like 0xF00 + 0x100 = 0x1000, stays clear, and one byte more
  // overlaps.
  for (const auto& c : cases) {
    BatchTarget target = t;
    if (!c.depth) target.target = BatchTarget::COLOR;
    EXPECT_EQ(batch::texture_clear_of_target(target, 10, {c.present, c.address, c.length}), c.clear)
        << std::hex << c.address << " + " << c.length << (c.depth ? "" : " colour only");
  }

  // The middle entry keeps a default binding with no texture, and the result still depends only on
  // the other two.
  std::vector<BatchEntry> entries(3);
  entries[0].binding = bound(texture_level(0x08000000));
  entries[2].binding = bound(texture_level(VRAM + 0x7000));
  EXPECT_TRUE(batch::target_clear_of_textures(entries, t, 12));  // the colour rows end at 0x7000
  // With 13 rows the colour ends at 0x1000 + 13 * 0x800 = 0x7800, over the texture at 0x7000.
  EXPECT_FALSE(batch::target_clear_of_textures(entries, t, 13));
}

/// Render states built by the Ge for a CLUT8 texture with an 8888 palette.
class BatchPush : public BatchQueue {
 protected:
  void SetUp() override {
    BatchQueue::SetUp();
    // These registers make build_render_state give a CLUT-textured state, so each push also has to
    // settle which palette snapshot its entry reads.
    ge.regs[ge_reg::TextureEnable] = 1;
    ge.regs[ge_reg::TexFormat] = TexFormat::Clut8;
    ge.regs[ge_reg::ClutFormat] = 3 | (0xFF << 8);
  }

  /// A new palette value for entry 0, as a CLUT load leaves it: bytes in, table stale.
  void load_clut(u32 color) {
    // Low byte first, so entry 0 of the expanded table reads back as color.
    for (u32 k = 0; k < 4; ++k) ge.clut_raw[k] = static_cast<u8>(color >> (8 * k));
    ge.clut_key = 0xFFFFFFFF;
  }

  // Pushes straight to the batch, skipping try_batch's target checks, with an empty binding and
  // triangle, so only entries and CLUT snapshots are under test.
  void push(const RenderState& rs) { ge.batch.push(ge.clut, rs, TextureBinding{}, BatchTriangle{}); }

  std::vector<u32> entry_of_each() const {
    std::vector<u32> out;
    for (const BatchTriangle& t : ge.batch.triangles) out.push_back(t.entry);
    return out;
  }
};

// The two builds give generations 1 and 2; push opens a new entry for the new generation even
// though the two states compare equal.
TEST_F(BatchPush, OneEntryPerRenderStateBuild) {
  load_clut(0x11223344);
  const RenderState first = ge.build_render_state(true);
  push(first);
  push(first);
  const RenderState second = ge.build_render_state(true);
  ASSERT_EQ(first, second);
  push(second);
  EXPECT_EQ(entry_of_each(), (std::vector<u32>{0, 0, 1}));
  ASSERT_EQ(ge.batch.entries.size(), 2u);
  EXPECT_EQ(ge.batch.entries[0].generation, 1u);
  EXPECT_EQ(ge.batch.entries[1].generation, 2u);
  // The table was not expanded again, so both entries read the one snapshot.
  EXPECT_EQ(ge.batch.cluts.size(), 1u);
  EXPECT_EQ(ge.batch.entries[1].clut_index, 0u);
}

TEST_F(BatchPush, ClutChangeGivesTheNextEntryItsOwnSnapshot) {
  load_clut(0x11223344);
  push(ge.build_render_state(true));
  // Taking the snapshot clears the stale flag, so an unchanged table is not copied again.
  EXPECT_FALSE(ge.batch.clut_stale);
  load_clut(0x55667788);
  push(ge.build_render_state(true));
  ASSERT_EQ(ge.batch.cluts.size(), 2u);
  EXPECT_EQ(ge.batch.cluts[0][0], 0x11223344u);
  EXPECT_EQ(ge.batch.cluts[1][0], 0x55667788u);
  EXPECT_EQ(ge.batch.entries[0].clut_index, 0u);
  EXPECT_EQ(ge.batch.entries[1].clut_index, 1u);

  // The target the batch attempt would have set.
  static_cast<BatchTarget&>(ge.batch) = BatchTarget{BatchTarget::COLOR, 0, 0, 0, 512, 4};
  ge.batch.rows = 272;
  // A flush empties triangles, entries and snapshots, marks the CLUT stale and clears the target,
  // yet keeps the state generation.
  ge.flush_batch(mem);
  EXPECT_TRUE(ge.batch.empty());
  EXPECT_TRUE(ge.batch.cluts.empty());
  EXPECT_TRUE(ge.batch.clut_stale);
  EXPECT_EQ(ge.batch.target, BatchTarget::NONE);
  EXPECT_EQ(ge.batch.state_generation, 2u);

  // Unchanged CLUT, yet the first entry after a flush copies it afresh.
  push(ge.build_render_state(true));
  ASSERT_EQ(ge.batch.cluts.size(), 1u);
  EXPECT_EQ(ge.batch.cluts[0][0], 0x55667788u);
  EXPECT_EQ(ge.batch.entries[0].clut_index, 0u);
  EXPECT_FALSE(ge.batch.clut_stale);
}

/// Every way of leaving a list run, and every other GE write to memory, empties the batch first.
TEST_F(BatchQueue, FlushedBeforeOtherWritesAndAtTheEndOfEveryRun) {
  // The list lives in main RAM.
  constexpr u32 LIST = 0x08100000;
  const auto word = [](u32 cmd, u32 arg) { return (cmd << 24) | arg; };
  const struct {
    const char* name;
    std::vector<u32> words;
    // A stall address of LIST + 4 stops the run before the second word.
    u32 stall;  // offset into the list; 0 for none
  } runs[] = {
      {"end", {word(0x0C, 0)}, 0},
      {"finish", {word(0x0F, 0), word(0x0C, 0)}, 0},
      {"signal", {word(0x0E, 0x010000), word(0x0C, 0)}, 0},
      {"stall", {word(0x00, 0), word(0x0C, 0)}, 4},
  };
  // Each run writes its list, queues one triangle and runs; whichever way the run ends, nothing
  // may stay queued.
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    for (size_t i = 0; i < r.words.size(); ++i) mem.write_u32(LIST + 4 * static_cast<u32>(i), r.words[i]);
    ASSERT_TRUE(offer(plain(target_at(0))));
    ge.run_list(mem, LIST, r.stall ? LIST + r.stall : 0);
    EXPECT_TRUE(ge.batch.empty());
  }

  // With no budget the run stops at once, which is also a way out that has to flush.
  ge.budget = 0;
  ASSERT_TRUE(offer(plain(target_at(0))));
  ge.run_list(mem, LIST, 0);
  EXPECT_TRUE(ge.batch.empty()) << "budget used up";

  ASSERT_TRUE(offer(plain(target_at(0))));
  // Points and lines write VRAM directly, so the queued triangle must be drawn first to keep the
  // order of writes.
  ge.draw_point(mem, target_at(0), ScreenVertex{});
  EXPECT_TRUE(ge.batch.empty()) << "point";

  ASSERT_TRUE(offer(plain(target_at(0))));
  ge.draw_line(mem, target_at(0), ScreenVertex{}, ScreenVertex{});
  EXPECT_TRUE(ge.batch.empty()) << "line";
}

TEST_F(BatchQueue, BlockTransferSeesTheQueuedTriangles) {
  constexpr u32 LIST = 0x08100000;
  const u32 words[] = {
      0xB2u << 24,  // source: VRAM 0x04000000, 512 pixels per row
      (0xB3u << 24) | 0x040000 | 512,
      (0xB4u << 24) | 0x180000,  // destination: VRAM 0x04180000
      (0xB5u << 24) | 0x040000 | 512,
      (0xEBu << 24) | 12 | (10 << 10),  // from pixel (12, 10), inside the triangle
      0xECu << 24,
      0xEEu << 24,        // one pixel
      (0xEAu << 24) | 1,  // 32-bit pixels
      0x0Cu << 24,
  };
  for (u32 i = 0; i < std::size(words); ++i) mem.write_u32(LIST + 4 * i, words[i]);
  ASSERT_TRUE(offer(plain(target_at(0))));
  // The transfer copies one pixel from inside the triangle; on a zeroed Memory it reads non-zero
  // only if the batch was flushed before the copy.
  ge.run_list(mem, LIST, 0);
  // Pixel (12, 10) at 512 pixels per row and 4 bytes per pixel sits at offset (10 * 512 + 12) * 4
  // = 0x5030.
  const u32 drawn = mem.peek<u32>(VRAM + (10 * 512 + 12) * 4);
  EXPECT_NE(drawn, 0u);
  EXPECT_EQ(mem.peek<u32>(VRAM + 0x180000), drawn);
}

TEST_F(BatchQueue, BrokenInvariantsStopTheProgram) {
  // The threadsafe style re-runs the test binary for each death check instead of forking a process
  // that may hold pool threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Pushes past try_batch's checks and then forces a target, so each broken state is caught by
  // flush_batch alone.
  const auto queue = [&](RenderState rs, TextureBinding b) {
    ge.batch.push(ge.clut, rs, std::move(b), BatchTriangle{});
    static_cast<BatchTarget&>(ge.batch) = BatchTarget{BatchTarget::COLOR_AND_DEPTH, 0x100000, 512, 0, 512, 4};
    ge.batch.rows = 272;
  };
  const RenderState rs = target_at(0);
  queue(rs, TextureBinding{});
  ge.threads = 1;
  EXPECT_DEATH(ge.flush_batch(mem), "a batch is queued only with a worker pool");
  ge.threads = 3;
  ge.batch.target = BatchTarget::NONE;
  EXPECT_DEATH(ge.flush_batch(mem), "a batch with jobs has a target");
  ge.batch.target = BatchTarget::COLOR_AND_DEPTH;
  // Depth at 0x80000 lands inside the colour rows [0, 0x88000).
  ge.batch.depth_offset = 0x80000;
  EXPECT_DEATH(ge.flush_batch(mem), "queue keeps the regions inside VRAM and apart");
  // 272 depth rows of 1024 bytes from 0x1F0000 run past the 2 MB.
  ge.batch.depth_offset = 0x1F0000;
  EXPECT_DEATH(ge.flush_batch(mem), "queue keeps the regions inside VRAM and apart");
  ge.batch.depth_offset = 0x100000;
  // A new generation gives the textured triangle its own entry and binding, with the texture
  // inside the colour rows.
  ++ge.batch.state_generation;
  queue(rs, bound(texture_level(VRAM + 0x80000)));
  EXPECT_DEATH(ge.flush_batch(mem), "queue keeps textures clear of the target");
}

/// One primitive command: its render state, texture binding and CLUT, and the triangles it draws.
struct Command {
  RenderState rs;
  TextureBinding binding;
  std::vector<u32> clut;
  // Set when this command loaded a new palette; the batched run then marks the CLUT stale so the
  // next entry takes a fresh snapshot.
  bool clut_changed = false;
  float lod = 0;  ///< the Ge's level of detail while the command draws
  // Each triangle's three vertices and its four-channel flat colour.
  std::vector<std::pair<std::array<RasterVertex, 3>, std::array<float, 4>>> triangles;
};

// Texture address in main RAM; the reference drawer finds its bytes by subtracting RAM_BASE, and
// the test fills 0x1000 random bytes there.
constexpr u32 TEXTURE = 0x08200000;

float uniform(std::mt19937& rng, float lo, float hi) {
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

/// Overlapping triangles under random blending, depth, alpha and stencil tests, culling, shading and
/// CLUT textures, all into one 512-pixel target with its depth buffer.
std::vector<Command> random_scene(std::mt19937& rng, u32 format, size_t commands) {
  std::vector<Command> out;
  // One palette carries over from command to command and changes only when a textured command
  // rerolls it.
  std::vector<u32> clut(512);
  for (u32& c : clut) c = rng();
  for (size_t k = 0; k < commands; ++k) {
    Command cmd;
    RenderState& rs = cmd.rs;
    rs = target_at(0, 512, format);
    rs.depth_address = VRAM + 0x100000;
    // The scissor stays inside 480 x 272: x2 falls in 300..479 and y2 in 150..271.
    rs.scissor_x1 = rng() % 40;
    rs.scissor_y1 = rng() % 40;
    rs.scissor_x2 = 300 + rng() % 180;
    rs.scissor_y2 = 150 + rng() % 122;
    rs.through = rng() % 2;
    rs.cull = static_cast<u8>(rng() % 3);
    rs.flat = rng() % 4 == 0;
    if (rng() % 2) {
      rs.blend = 1;
      rs.blend_src = rng() % 11;
      rs.blend_dst = rng() % 11;
      rs.blend_op = rng() % 6;
      rs.blend_fix_src = rng() & 0xFFFFFF;
      rs.blend_fix_dst = rng() & 0xFFFFFF;
    }
    if (rng() % 3) {
      rs.depth_test = 1;
      rs.depth_func = rng() % 8;
      rs.depth_write = rng() % 4 != 0;
    }
    if (rng() % 4 == 0) {
      rs.alpha_test = 1;
      rs.alpha_func = rng() % 8;
      rs.alpha_ref = rng() % 256;
      rs.alpha_mask = 0xFF;
    }
    if (rng() % 5 == 0) {
      rs.stencil_test = 1;
      rs.stencil_func = rng() % 8;
      rs.stencil_ref = rng() % 256;
      rs.stencil_mask = rng() % 256;
      rs.stencil_ops = (rng() % 8) | ((rng() % 8) << 8) | ((rng() % 8) << 16);
    }
    // Dither is only tried on the 16-bit formats.
    if (format != 3 && rng() % 2) {
      rs.dither = 1;
      for (auto& row : rs.dither_matrix) {
        for (i32& d : row) d = static_cast<i32>(rng() % 16) - 8;
      }
    }
    // Fog is only turned on outside through mode.
    if (!rs.through && rng() % 2) {
      rs.fog = 1;
      rs.fog_r = rng() % 256, rs.fog_g = rng() % 256, rs.fog_b = rng() % 256;
    }
    rs.write_mask = rng() % 4 == 0 ? rng() : 0;
    cmd.lod = uniform(rng, -2, 3);
    // Kind 0 is a CLUT8 texture, kind 1 a 4444 one, and the other three of five draw untextured.
    const u32 kind = rng() % 5;
    if (kind < 2) {
      TexLevel t = texture_level(TEXTURE, kind == 0 ? TexFormat::Clut8 : TexFormat::Rgba4444);
      if (rng() % 2) {
        // Three levels of 16, 8 and 4 texels; the binding shares one level table.
        for (u32 i = 1; i < 8; ++i)
          t.levels[i] = {TEXTURE + 0x400 * std::min(i, 2u), 16, 16u >> std::min(i, 2u),
                         16u >> std::min(i, 2u)};
        t.max_level = 2;
        t.min_filter = 4 | (rng() % 4);
        t.level_mode = rng() % 3;
        t.lod_bias = uniform(rng, -1, 1);
        t.slope = uniform(rng, 0, 8);
      } else {
        t.min_filter = rng() % 2;
      }
      t.mag_linear = static_cast<u8>(rng() % 2);
      t.clamp_u = rng() % 2;
      t.clamp_v = rng() % 2;
      rs.texture = t;
      rs.tex_func = (rng() % 5) | ((rng() % 2) << 8) | ((rng() % 2) << 16);
      rs.tex_env_r = rng() % 256, rs.tex_env_g = rng() % 256, rs.tex_env_b = rng() % 256;
      // Captured from a default Ge here; the reference drawer captures again per triangle with the
      // setup's lod.
      cmd.binding = TextureBinding::capture(Ge{}, rs);
      if (rng() % 2) {
        for (u32& c : clut) c = rng();
        cmd.clut_changed = true;
      }
    }
    // Every command records the palette current when it draws, changed or not.
    cmd.clut = clut;
    const size_t n = 1 + rng() % 40;
    for (size_t i = 0; i < n; ++i) {
      // Mostly small triangles, some across most of the target.
      const float size = rng() % 8 == 0 ? 400.0f : 40.0f;
      const float cx = uniform(rng, -20, 500), cy = uniform(rng, -20, 290);
      std::array<RasterVertex, 3> v{};
      for (RasterVertex& p : v) {
        // Through-mode vertices keep q at 1; otherwise colour, u, v and fog are each multiplied by
        // the vertex's q.
        const float q = rs.through ? 1.0f : uniform(rng, 0.25f, 2.0f);
        p.x = cx + uniform(rng, -size / 2, size / 2);
        p.y = cy + uniform(rng, -size / 2, size / 2);
        p.z = uniform(rng, 0, 65535);
        p.q = q;
        p.r = uniform(rng, 0, 255) * q, p.g = uniform(rng, 0, 255) * q;
        p.b = uniform(rng, 0, 255) * q, p.a = uniform(rng, 0, 255) * q;
        p.u = uniform(rng, -8, 24) * q, p.v = uniform(rng, -8, 24) * q;
        p.fog = uniform(rng, 0, 1) * q;
      }
      cmd.triangles.push_back({v, {uniform(rng, 0, 255), uniform(rng, 0, 255), uniform(rng, 0, 255), 200}});
    }
    out.push_back(std::move(cmd));
  }
  return out;
}

/// The scene drawn one triangle after the other, row by row with the span drawer; gives the pixels drawn.
u64 draw_one_by_one(Memory& mem, const std::vector<Command>& scene) {
  u64 drawn = 0;
  std::span<u8> vram(mem.vram);
  Ge lod_source;
  for (const Command& cmd : scene) {
    const RenderState& rs = cmd.rs;
    // Format 3 is the 4-byte 8888 layout; every other format uses 2 bytes per pixel.
    const u64 bpp = rs.fb_format == 3 ? 4 : 2;
    // A depth span is only cut when the state tests or writes depth, like the COLOR_AND_DEPTH
    // choice of a batch.
    const bool depth = rs.depth_test || rs.depth_write;
    const std::span<const u8> texture =
        cmd.binding.textured()
            ? std::span<const u8>(mem.ram).subspan(cmd.binding.base - Memory::RAM_BASE, cmd.binding.len)
            : std::span<const u8>{};
    for (const auto& [v, flat] : cmd.triangles) {
      const std::optional<Triangle::Setup> s = Triangle::setup(rs, v, flat, cmd.lod);
      // A rejected setup (culled, degenerate or outside the scissor) draws nothing.
      if (!s) continue;
      const Triangle& t = s->triangle;
      // As drawn at once: the Ge's lod and lod_scale take the setup's before the binding.
      lod_source.lod = s->lod;
      lod_source.lod_scale = s->mean_w;
      const TextureBinding binding =
          cmd.binding.textured() ? TextureBinding::capture(lod_source, rs) : cmd.binding;
      const fast::SpanSource src{binding, binding.filter, s->mean_w, cmd.clut, texture, rs};
      const TriangleEdges edges = triangle_edges(t);
      for (i32 y = t.y_start; y < t.y_end; ++y) {
        // Edges are sampled at the pixel row's centre, y + 0.5.
        const float center = static_cast<float>(y) + 0.5f;
        const auto [x0, x1] = fast::triangle_row_span(edges, t.x_start, t.x_end, center);
        if (x1 <= x0) continue;
        const u64 n = static_cast<u64>(x1 - x0);
        // The masked address is the VRAM offset of the row start, then x0 pixels of bpp bytes
        // further.
        const std::span<u8> color =
            vram.subspan((rs.fb_address & 0x1FFFFF) + (u64{rs.fb_width} * y + x0) * bpp, n * bpp);
        const std::span<u8> zs =
            depth ? vram.subspan((rs.depth_address & 0x1FFFFF) + (u64{rs.depth_width} * y + x0) * 2, n * 2)
                  : std::span<u8>{};
        drawn += fast::draw_span(src, color, zs, Span{y, x0, x1}, t, center);
      }
    }
  }
  return drawn;
}

TEST(BatchFlush, SameBytesAsDrawingOneByOneOnAnyNumberOfThreads) {
  // A fixed seed keeps the scene and starting bytes the same on every run.
  std::mt19937 rng(2024);
  for (u32 format : {3u, 0u, 1u, 2u}) {
    const std::vector<Command> scene = random_scene(rng, format, 30);
    size_t total = 0;
    for (const Command& c : scene) total += c.triangles.size();
    ASSERT_GT(total, 2 * Batch::SETUP_CHUNK);  // several setup chunks

    // Random VRAM and texture bytes, so blending, depth and stencil read real prior values; both
    // sides start from copies of them.
    Memory start;
    for (u8& b : start.vram) b = static_cast<u8>(rng());
    for (u32 i = 0; i < 0x1000; ++i) start.ram[TEXTURE - Memory::RAM_BASE + i] = static_cast<u8>(rng());
    auto expect = std::make_unique<Memory>(start);
    const u64 expect_pixels = draw_one_by_one(*expect, scene);
    ASSERT_GT(expect_pixels, 0u);

    // With one thread there is no pool and nothing is queued; the serial drawing above stands for it.
    // The pool always woken, or only when the work outweighs waking it.
    for (const auto& [threads, threshold] :
         {std::pair<u64, u64>{2, 0}, {3, 0}, {8, 0}, {8, Ge{}.parallel_threshold}, {3, 1u << 30}}) {
      SCOPED_TRACE(testing::Message()
                   << "format " << format << ", " << threads << " threads, threshold " << threshold);
      auto mem = std::make_unique<Memory>(start);
      Ge ge;
      ge.threads = threads;
      ge.parallel_threshold = threshold;
      for (const Command& cmd : scene) {
        // A new generation per command gives each command its own entry, like a fresh render-state
        // build.
        ++ge.batch.state_generation;
        std::copy(cmd.clut.begin(), cmd.clut.end(), ge.clut.begin());
        if (cmd.clut_changed) ge.batch.clut_stale = true;
        ge.lod = cmd.lod;
        for (const auto& [v, flat] : cmd.triangles) {
          // All triangles share one target with depth at 0x100000 and a main-RAM texture, so every
          // offer must queue.
          ASSERT_TRUE(ge.try_batch(*mem, cmd.rs, v, flat, TextureBinding(cmd.binding)));
        }
      }
      // No triangle was flushed early, so the whole scene is drawn by the single flush.
      ASSERT_EQ(ge.batch.triangles.size(), total);
      ge.flush_batch(*mem);
      EXPECT_TRUE(ge.batch.empty());
      // Both the pixel count and every VRAM byte must match the serial drawing.
      EXPECT_EQ(ge.pixels, expect_pixels);
      EXPECT_TRUE(mem->vram == expect->vram);
    }
  }
}

TEST(BatchFlush, RejectedTrianglesTakeAPlaceButDrawNothing) {
  auto mem = std::make_unique<Memory>();
  for (u8& b : mem->vram) b = 0x5A;
  const std::vector<u8> before = mem->vram;
  Ge ge;
  ge.threads = 3;
  RenderState rs = target_at(0);
  rs.cull = 0;
  std::array<RasterVertex, 3> v = small_triangle();
  // Of the two windings, the one the render state culls.
  if (Triangle::setup(rs, v, {}, 0.0f)) std::swap(v[1], v[2]);
  ASSERT_FALSE(Triangle::setup(rs, v, {}, 0.0f));
  std::array<RasterVertex, 3> line = small_triangle();
  line[2].x = 30, line[2].y = 10;  // three points on one row
  std::array<RasterVertex, 3> outside = small_triangle();
  for (RasterVertex& p : outside) p.y += 300;  // below the scissor
  // try_batch queues all three without setting them up; the rejection only happens during the
  // flush.
  for (const auto& t : {v, line, outside}) ASSERT_TRUE(ge.try_batch(*mem, rs, t, {}, TextureBinding{}));
  EXPECT_EQ(ge.batch.triangles.size(), 3u);
  ge.flush_batch(*mem);
  // None of the three draws a pixel, and VRAM keeps its 0x5A fill.
  EXPECT_EQ(ge.pixels, 0u);
  EXPECT_TRUE(mem->vram == before);
}

}  // namespace
}  // namespace tovrane
