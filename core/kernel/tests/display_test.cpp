#include "core/kernel/system/display.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "core/mem.h"
#include "core/psp.h"
#include "core/tests/support/hle_fixture.h"

namespace tovrane {
namespace {

struct Rgb {
  u8 r, g, b;
};

class PictureTest : public ::testing::Test {
 protected:
  std::unique_ptr<Memory> owned = std::make_unique<Memory>();
  Memory& mem = *owned;
  DisplayState display;

  void show(u32 addr, u32 width, u32 format) { display.framebuffer = {addr, width, format}; }

  void expect_pixel(const std::vector<u8>& pic, u32 x, u32 y, Rgb want) {
    const size_t i = (size_t{y} * PICTURE_WIDTH + x) * 4;
    EXPECT_EQ(pic[i], want.r) << "x " << x << " y " << y;
    EXPECT_EQ(pic[i + 1], want.g) << "x " << x << " y " << y;
    EXPECT_EQ(pic[i + 2], want.b) << "x " << x << " y " << y;
    EXPECT_EQ(pic[i + 3], 255) << "x " << x << " y " << y;
  }

  void expect_black_from_row(const std::vector<u8>& pic, u32 row) {
    for (u32 y = row; y < PICTURE_HEIGHT; ++y)
      for (u32 x = 0; x < PICTURE_WIDTH; ++x) expect_pixel(pic, x, y, {0, 0, 0});
  }
};

// 16-bit samples with their RGB in each format, worked out by hand from the channel layouts.
struct Sample16 {
  u16 value;
  Rgb rgb565, rgb5551, rgb4444;
};
constexpr Sample16 SAMPLES16[] = {
    {0xFFFF, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
    {0x001F, {255, 0, 0}, {255, 0, 0}, {255, 17, 0}},
    {0x07E0, {0, 255, 0}, {0, 255, 8}, {0, 238, 119}},
    {0xF800, {0, 0, 255}, {0, 0, 247}, {0, 0, 136}},
    {0x0421, {8, 134, 0}, {8, 8, 8}, {17, 34, 68}},
    {0x8000, {0, 0, 132}, {0, 0, 0}, {0, 0, 0}},
    {0x1234, {165, 69, 16}, {165, 140, 33}, {68, 51, 34}},
    {0xABCD, {107, 121, 173}, {107, 247, 82}, {221, 204, 187}},
};
constexpr size_t N16 = std::size(SAMPLES16);

TEST_F(PictureTest, SixteenBitFormatsConvertEveryPixel) {
  // A 512-wide buffer in VRAM filled by the CPU; pixel (x, y) holds sample (x + 3y) mod N, and the 32
  // columns past 480 hold white, which must not show.
  const u32 addr = 0x04000000;
  for (u32 y = 0; y < PICTURE_HEIGHT; ++y)
    for (u32 x = 0; x < 512; ++x)
      mem.write_u16(addr + (y * 512 + x) * 2, x < 480 ? SAMPLES16[(x + 3 * y) % N16].value : 0xFFFF);
  for (u32 format : {0u, 1u, 2u, 7u}) {  // an unknown format reads as 4444
    SCOPED_TRACE(format);
    show(addr, 512, format);
    const auto pic = framebuffer_rgba(display, mem);
    ASSERT_EQ(pic.size(), 522240u);
    for (u32 y = 0; y < PICTURE_HEIGHT; ++y)
      for (u32 x = 0; x < PICTURE_WIDTH; ++x) {
        const Sample16& s = SAMPLES16[(x + 3 * y) % N16];
        expect_pixel(pic, x, y, format == 0 ? s.rgb565 : format == 1 ? s.rgb5551 : s.rgb4444);
      }
  }
}

TEST_F(PictureTest, Rgba8888TakesBytesAndIgnoresAlpha) {
  const u32 addr = 0x08100000;  // main RAM, width 576 (above 512)
  for (u32 y = 0; y < PICTURE_HEIGHT; ++y)
    for (u32 x = 0; x < 576; ++x)
      mem.write_u32(addr + (y * 576 + x) * 4,
                    ((x * 7) & 0xFF) | ((y & 0xFF) << 8) | (((x ^ y) & 0xFF) << 16) | 0x12000000);
  show(addr, 576, 3);
  const auto pic = framebuffer_rgba(display, mem);
  for (u32 y = 0; y < PICTURE_HEIGHT; ++y)
    for (u32 x = 0; x < PICTURE_WIDTH; ++x)
      expect_pixel(pic, x, y, {static_cast<u8>(x * 7), static_cast<u8>(y), static_cast<u8>(x ^ y)});
}

TEST_F(PictureTest, RegionEndStopsTheConversion) {
  // 4096 bytes before the end of VRAM hold two 512-pixel rows of 8888; the third row would pass the end.
  const u32 addr = 0x04000000 + Memory::VRAM_SIZE - 4096;
  for (u32 i = 0; i < 1024; ++i) mem.write_u32(addr + i * 4, 0x00FFFFFF);
  mem.vram[0] = 0x55;  // the start of VRAM must not appear as a wrapped third row
  show(addr, 512, 3);
  const auto pic = framebuffer_rgba(display, mem);
  expect_pixel(pic, 0, 0, {255, 255, 255});
  expect_pixel(pic, 479, 1, {255, 255, 255});
  expect_black_from_row(pic, 2);
}

TEST_F(PictureTest, HugeBufferWidthDoesNotWrap) {
  // Row 1 starts 2^32 bytes in: a 32-bit offset would wrap to row 0.
  const u32 addr = 0x08000000;
  for (u32 x = 0; x < PICTURE_WIDTH; ++x) mem.write_u32(addr + x * 4, 0x00FF00FF);
  show(addr, 0x40000000, 3);
  const auto pic = framebuffer_rgba(display, mem);
  expect_pixel(pic, 0, 0, {255, 0, 255});
  expect_pixel(pic, 479, 0, {255, 0, 255});
  expect_black_from_row(pic, 1);
}

TEST_F(PictureTest, NothingToShowGivesBlack) {
  mem.fill(0x04000000, 0xFF, Memory::VRAM_SIZE);
  mem.fill(0x00010000, 0xFF, Memory::SCRATCHPAD_SIZE);
  struct Case {
    u32 addr, width, format;
    u32 black_from;  // first black row
  };
  const Case cases[] = {
      {0, 512, 3, 0},           // no address
      {0x04000000, 0, 3, 0},    // no width
      {0x00000100, 512, 3, 0},  // unmapped
      {0x10000000, 512, 0, 0},  // unmapped
      // scratchpad: 16 KB holds 16 rows of 512 16-bit pixels
      {0x00010000, 512, 1, 16},
      // mirrored VRAM window, cached/uncached bits masked off
      {0x44600000, 512, 0, PICTURE_HEIGHT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.addr << " width " << c.width);
    show(c.addr, c.width, c.format);
    const auto pic = framebuffer_rgba(display, mem);
    ASSERT_EQ(pic.size(), PICTURE_BYTES);
    if (c.black_from > 0) {
      expect_pixel(pic, 0, 0, {255, 255, 255});
      expect_pixel(pic, 479, c.black_from - 1, {255, 255, 255});
    }
    if (c.black_from < PICTURE_HEIGHT) expect_black_from_row(pic, c.black_from);
  }
}

class DisplayTest : public test::HleTest {
 protected:
  /// A thread at `entry`, created, started and given the CPU as booting does.
  u32 run_thread(u32 entry) {
    const u32 uid = call("sceKernelCreateThread", {put_str(0x08000100, "t"), entry, 32, 0x1000, 0, 0});
    EXPECT_EQ(call("sceKernelStartThread", {uid, 0, 0}), 0u);
    k.reschedule(cpu);
    return uid;
  }
  u32 syscall_of(const char* fn) {
    const auto row = k.nid_map.at(nid::nid_of(fn));
    return (import(HLE_MODULES[row.module].name, fn) << 6) | 0x0C;
  }
};

TEST_F(DisplayTest, SetModeAcceptsOnlyModeZeroInsideTheScreen) {
  struct Case {
    u32 mode, width, height;
    u32 v0;
  };
  const Case cases[] = {
      {0, 480, 272, 0},          {0, 1, 1, 0},
      {1, 480, 272, 0x80000107}, {0, 0, 272, 0x80000107},
      {0, 481, 272, 0x80000107}, {0, 480, 0, 0x80000107},
      {0, 480, 273, 0x80000107}, {0, 0xFFFFFFFF, 272, 0x80000107},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << " " << c.width << " " << c.height);
    k.display.width = k.display.height = 7;
    EXPECT_EQ(call("sceDisplaySetMode", {c.mode, c.width, c.height}), c.v0);
    EXPECT_EQ(k.display.width, c.v0 ? 7 : c.width);
    EXPECT_EQ(k.display.height, c.v0 ? 7 : c.height);
  }
  EXPECT_EQ(call("sceDisplayGetMode", {0x08100000, 0, 0x08100008}), 0u);
  EXPECT_EQ(mem.read_u32(0x08100000), 0u);
  EXPECT_EQ(mem.read_u32(0x08100008), 7u);
  EXPECT_EQ(mem.bad_writes, 0u);  // address 0 means "not wanted"
}

TEST_F(DisplayTest, SetFrameBufChecksAndLatches) {
  struct Case {
    u32 addr, width, format, sync;
    u32 v0;
  };
  const Case cases[] = {
      {0x04000000, 512, 3, 0, 0},
      {0x04000000, 576, 0, 0, 0},
      {0, 0, 2, 0, 0},  // nothing shown: any width
      {0x04000000, 480, 3, 0, 0x80000104},
      {0x04000000, 0, 3, 0, 0x80000104},
      {0x04000000, 448, 3, 0, 0x80000104},
      {0x04000000, 520, 3, 0, 0x80000104},
      {0x04000000, 480, 4, 0, 0x80000108},  // the format is checked first
      {0x04000000, 512, 0xFFFFFFFF, 1, 0x80000108},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.addr << " " << std::dec << c.width << " " << c.format);
    const DisplayFrameBuf before{0x08400000, 1024, 1};
    k.display.framebuffer = before;
    k.display.pending = before;
    EXPECT_EQ(call("sceDisplaySetFrameBuf", {c.addr, c.width, c.format, c.sync}), c.v0);
    if (c.v0) {
      EXPECT_EQ(k.display.framebuffer, before);
      EXPECT_EQ(k.display.pending, before);
    } else {
      EXPECT_EQ(k.display.framebuffer, (DisplayFrameBuf{c.addr, c.width, c.format}));
      EXPECT_EQ(k.display.pending, std::nullopt);  // a change at once drops a pending one
    }
  }

  // Sync 1 waits for the next vertical blank; GetFrameBuf with mode 1 reports the pending one while
  // there is one, else the one shown.
  const u32 out = 0x08100000;
  const auto get = [&](u32 mode) {
    EXPECT_EQ(call("sceDisplayGetFrameBuf", {out, out + 4, out + 8, mode}), 0u);
    return DisplayFrameBuf{mem.read_u32(out), mem.read_u32(out + 4), mem.read_u32(out + 8)};
  };
  EXPECT_EQ(call("sceDisplaySetFrameBuf", {0x04000000, 512, 3, 0}), 0u);
  EXPECT_EQ(get(1), (DisplayFrameBuf{0x04000000, 512, 3}));
  EXPECT_EQ(call("sceDisplaySetFrameBuf", {0x04088000, 512, 1, 1}), 0u);
  EXPECT_EQ(k.display.framebuffer, (DisplayFrameBuf{0x04000000, 512, 3}));
  EXPECT_EQ(get(1), (DisplayFrameBuf{0x04088000, 512, 1}));
  EXPECT_EQ(get(0), (DisplayFrameBuf{0x04000000, 512, 3}));
  EXPECT_EQ(get(2), (DisplayFrameBuf{0x04000000, 512, 3}));
  EXPECT_EQ(call("sceDisplaySetFrameBuf", {0x04044000, 1024, 2, 1}), 0u);  // replaces the pending one
  EXPECT_EQ(get(1), (DisplayFrameBuf{0x04044000, 1024, 2}));
}

TEST_F(DisplayTest, Counters) {
  struct Case {
    u64 clock_ps, vblanks;
    u32 hcount, accumulated, vcount;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {58'333'390, 1, 0, 0, 1},
      {58'333'391ull * 287, 2, 1, 287, 2},
      {16'683'350'016ull, 3, 0, 286, 3},  // a frame is 190 ps longer than 286 lines
      // counts above 32 bits are truncated
      {58'333'391ull * ((1ull << 32) + 290), (1ull << 32) + 5, static_cast<u32>(((1ull << 32) + 290) % 286),
       290, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clock_ps);
    k.clock_ps = c.clock_ps;
    k.vblank_count = c.vblanks;
    EXPECT_EQ(call("sceDisplayGetCurrentHcount"), c.hcount);
    EXPECT_EQ(call("sceDisplayGetAccumulatedHcount"), c.accumulated);
    EXPECT_EQ(call("sceDisplayGetVcount"), c.vcount);
  }
  EXPECT_EQ(call("sceDisplayIsVblank"), 0u);
  cpu.gpr[reg::V0] = 5;
  EXPECT_EQ(call("sceDisplayGetFramePerSec"), 0u);
  EXPECT_EQ(cpu.fpu.fpr[0], 0x426FC29Fu);  // the nearest single to 59.94006, printed "59.940060"
}

TEST_F(DisplayTest, VblankWaitsPutTheCurrentThreadToSleep) {
  const char* names[] = {"sceDisplayWaitVblankStart", "sceDisplayWaitVblankStartCB", "sceDisplayWaitVblank",
                         "sceDisplayWaitVblankCB"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    k.current.reset();
    k.resched = false;
    const u64 seq = k.seq;
    EXPECT_EQ(call(name), 0u);  // no thread: nothing waits
    EXPECT_EQ(k.seq, seq);
    EXPECT_FALSE(k.resched);

    const u32 uid = call("sceKernelCreateThread", {put_str(0x08000100, "t"), 0x08804100, 32, 0x1000, 0, 0});
    Thread& t = *k.find_thread(uid);
    t.status = ThreadStatus::Running;
    t.callbacks = true;
    t.timeout = 5;
    t.timeout_addr = 0x08100000;
    k.current = uid;
    EXPECT_EQ(call(name), 0u);
    EXPECT_EQ(t.status, ThreadStatus::Waiting);
    EXPECT_EQ(t.wait.kind, WaitKind::Vblank);
    EXPECT_EQ(t.timeout, std::nullopt);
    EXPECT_EQ(t.timeout_addr, 0u);
    EXPECT_FALSE(t.callbacks);  // the CB forms take no callbacks either
    EXPECT_EQ(t.seq, seq + 1);
    EXPECT_EQ(k.seq, seq + 1);
    EXPECT_TRUE(k.resched);
  }
}
TEST_F(DisplayTest, GuestFramebufferSwapsTakeEffectAtTheBlank) {
  // Two 8888 buffers in VRAM: A red at 0x04000000, B green right after it.
  constexpr u32 A = 0x04000000, B = 0x04088000, DATA = 0x08110000;
  for (u32 i = 0; i < 512 * 272; ++i) {
    mem.write_u32(A + 4 * i, 0xFF0000FF);
    mem.write_u32(B + 4 * i, 0xFF00FF00);
  }
  const u32 set = syscall_of("sceDisplaySetFrameBuf"), get = syscall_of("sceDisplayGetFrameBuf"),
            wait = syscall_of("sceDisplayWaitVblankStart");
  // Shows A at once, then forever: B at the next blank, note what is shown, wait; A at the next blank,
  // note, count, wait. Words from llvm-mc --triple=mipsel.
  const u32 program[] = {
      0x3C080811, 0x3C040400, 0x34050200, 0x34060003, 0x34070000, set,   // t0 = DATA; A, sync 0
      0x3C040408, 0x34848000, 0x34050200, 0x34060003, 0x34070001, set,   // B, sync 1
      0x01002025, 0x34050000, 0x34060000, 0x34070000, get,        wait,  // shown -> DATA
      0x3C040400, 0x34050200, 0x34060003, 0x34070001, set,               // A, sync 1
      0x25040004, 0x34050000, 0x34060000, 0x34070000, get,               // shown -> DATA + 4
      0x8D090008, 0x25290001, 0xAD090008, wait,                          // ++count at DATA + 8
      0x1000FFE5, 0x00000000,                                            // b to the B step
  };
  constexpr u32 CODE = 0x08804000;
  for (u32 i = 0; i < std::size(program); ++i) mem.write_u32(CODE + 4 * i, program[i]);
  run_thread(CODE);

  const auto shown_colour = [&] {
    const auto pic = psp.framebuffer_rgba();
    EXPECT_EQ(std::vector<u8>(pic.end() - 4, pic.end()), std::vector<u8>(pic.begin(), pic.begin() + 4));
    return u32{pic[0]} | u32{pic[1]} << 8 | u32{pic[2]} << 16;
  };
  EXPECT_EQ(shown_colour(), 0u);  // nothing set yet
  for (u32 frame = 1; frame <= 4; ++frame) {
    SCOPED_TRACE(frame);
    psp.run_frame();
    ASSERT_FALSE(k.stop) << k.stop->fmt();
    EXPECT_EQ(k.vblank_count, frame);
    EXPECT_FALSE(k.display.pending);
    // Odd frames asked for B and saw A shown until the blank; even frames the other way round.
    EXPECT_EQ(shown_colour(), frame % 2 ? 0x00FF00u : 0x0000FFu);
    EXPECT_EQ(mem.read_u32(DATA), A);
    if (frame >= 2) {
      EXPECT_EQ(mem.read_u32(DATA + 4), B);
    }
    EXPECT_EQ(mem.read_u32(DATA + 8), frame / 2);  // one pass per blank: the waits held the thread
  }
}

}  // namespace
}  // namespace tovrane
