// The save-states screen's drawing: layout arithmetic, the scroll that reveals a row, the strip cache and
// its keys, the loupe's focus, and whole frames against committed pictures in data/screens/ (recorded
// and compared as in screens_test.cpp).

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "frontend/screens/states.h"
#include "veskel-ui/text.h"

namespace tovrane::screens {
namespace {

using canvas::Canvas;

// Reads the pixel at (x, y) from the pixmap, four bytes a pixel in rows of width, and packs its
// first three bytes high to low, dropping the fourth: bytes 12 34 56 xx give 0x123456.
u32 at(const Canvas& c, u32 x, u32 y) {
  const u8* p = c.pixmap().data() + (size_t{y} * c.width() + x) * 4;
  return u32{p[0]} << 16 | u32{p[1]} << 8 | p[2];
}

// Pins TZ to UTC for each test and restores it afterwards, so drawn timestamps come out the same
// on any machine; tzset makes the C library re-read TZ after each change.
class StatesScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remembered only when set, so TearDown can unset a TZ that was absent rather than leave UTC
    // behind.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_tz_;
};

// A thumbnail of bands: red rising to the right, green downwards, so the loupe's window shows where it
// looks.
std::vector<u16> ramp_thumbnail(u16 blue) {
  // Packs x·31/239 into bits 0–4, y·31/135 into bits 5–9 and blue from bit 10; the centre pixel
  // (120, 68) gives 15 | 15 << 5 | blue << 10.
  std::vector<u16> t(240 * 136);
  for (u32 y = 0; y < 136; ++y) {
    for (u32 x = 0; x < 240; ++x)
      t[y * 240 + x] = static_cast<u16>((x * 31 / 239) | (y * 31 / 135) << 5 | blue << 10);
  }
  return t;
}

constexpr i64 kMarch2020 = 1583416020;  // 2020-03-05 13:47 UTC

// Three present slots: 2 usable, 4 damaged with no frames or play time, 8 with 95 seconds played.
SlotList sample_slots() {
  SlotList slots(8);
  Slot a;
  a.number = 2;
  a.path = "/games/Sample Racer.s2.state";
  a.thumbnail = ramp_thumbnail(12);
  a.frames = 123456;
  a.play_secs = 4000;
  // 2,397,152 bytes; with slot 8 sharing it and slot 4's 5000, the header total is 4,799,304
  // bytes, about 4.58 MiB, shown as 4.6 MB.
  a.size = 2 * 1048576 + 300000;
  a.modified = kMarch2020;
  slots[1] = a;
  Slot b = a;
  b.number = 4;
  b.path = "/games/Sample Racer.s4.state";
  b.thumbnail = ramp_thumbnail(28);
  b.frames = 0;
  b.play_secs = 0;
  b.size = 5000;
  b.problem = "corrupt state: bad magic";
  slots[3] = b;
  Slot c = a;
  c.number = 8;
  c.path = "/games/Sample Racer.s8.state";
  c.play_secs = 95;
  c.thumbnail = ramp_thumbnail(3);
  slots[7] = c;
  return slots;
}

// The cases follow (width - 124 - side) / 768 held between 0.3 and 1, with side 300 up to width
// 1251 and 360 from 1252: 1000 gives 576 / 768 = 0.75, and 1252 gives exactly 768 / 768.
TEST(StatesLayout, ColumnAndScaleByWidth) {
  struct Case {
    float width, side, k;
  };
  const Case cases[] = {
      {1000, 300, (1000 - 124 - 300) / 768.0f},
      {1251, 300, 1.0f},
      {1252, 360, 1.0f},
      {640, 300, 0.3f},   // (640 - 424) / 768 is below 0.3
      {2400, 360, 1.0f},  // never above 1
  };
  for (const Case& k : cases) {
    const states::Layout l = states::layout(k.width);
    EXPECT_EQ(l.side, k.side) << k.width;
    EXPECT_FLOAT_EQ(l.k, k.k) << k.width;
  }
}

// State is 0 for a usable slot and 1 for a damaged one; stamp is the modified time shifted left 17
// bits XOR the size, here 1583416020 << 17 ^ 2397152.
TEST(SlotKeys, EqualOnlyWhenTheFrameWouldDrawTheSame) {
  const SlotList slots = sample_slots();
  const SlotKey a = SlotKey::of(slots[1]);
  EXPECT_EQ(a.state, 0);
  EXPECT_EQ(a.stamp, static_cast<u64>(kMarch2020) << 17 ^ slots[1]->size);
  EXPECT_EQ(SlotKey::of(slots[3]).state, 1);
  // For an empty slot's key, equality ignores fields such as frames.
  EXPECT_EQ(SlotKey::of(std::nullopt), SlotKey{});
  SlotKey empty_with_numbers;
  empty_with_numbers.frames = 9;
  EXPECT_EQ(empty_with_numbers, SlotKey{});  // two empty slots are equal whatever they hold

  Slot changed = *slots[1];
  // Index 291 (row 1, column 51) is a sampled pixel and index 98 is not, so only sampled pixels
  // change the key.
  changed.thumbnail[97 * 3] ^= 1;  // a sampled pixel
  EXPECT_NE(SlotKey::of(changed), a);
  changed = *slots[1];
  changed.thumbnail[98] ^= 1;  // between samples: not seen, by design
  EXPECT_EQ(SlotKey::of(changed), a);
  changed = *slots[1];
  changed.modified += 1;
  EXPECT_NE(SlotKey::of(changed), a);
}

StatesView view_of(const SlotList& slots, bool in_game) {
  return StatesView{slots, "Sample Racer", in_game};
}

// The address of a strip's pixel buffer shows identity: it stays the same only while the strip is
// not rebuilt.
TEST_F(StatesScreenTest, StripsAreRebuiltOnlyWhenASlotChanges) {
  SlotList slots = sample_slots();
  StatesScreen screen = StatesScreen::open(2);
  Canvas c(1280, 800);
  states::draw(screen, c, view_of(slots, true));
  // Three strips are built for the eight slots.
  ASSERT_EQ(screen.strips.size(), 3u);
  const u8* first = screen.strips[0].rgba.data();
  // A new size and a new scroll keep the strips.
  c.resize(1000, 700);
  screen.scroll = 40;
  screen.reveal = false;
  states::draw(screen, c, view_of(slots, true));
  EXPECT_EQ(screen.strips[0].rgba.data(), first);
  // A deleted slot rebuilds them.
  slots::clear(slots, 2);
  states::draw(screen, c, view_of(slots, true));
  EXPECT_NE(screen.strips[0].rgba.data(), first);
  EXPECT_EQ(screen.strip_keys[1], SlotKey{});
}

TEST_F(StatesScreenTest, RevealScrollsTheSelectedRowIntoView) {
  const SlotList slots = sample_slots();
  StatesScreen screen = StatesScreen::open(8);
  Canvas c(1280, 600);  // strip area 500 high
  // At width 1280 the value read here is 1 by the width cases, so the expected scroll below works
  // out to 28 + 440 + 194 + 24 - 500 = 186.
  const float k = states::layout(1280).k;
  states::draw(screen, c, view_of(slots, true));
  // The third row's bottom ends 24 px above the area's bottom edge.
  EXPECT_FLOAT_EQ(screen.scroll, 28 + 440 * k + 194 * k + 24 - 500);
  // Selecting slot 1 brings the first row back, so scroll returns to 0.
  screen.selected = 1;
  states::draw(screen, c, view_of(slots, true));
  EXPECT_EQ(screen.scroll, 0);
  // Frames of the same row are side by side; the slot rectangles follow the scroll.
  EXPECT_NEAR(screen.slot_rects[1].x - screen.slot_rects[0].x, 252 * k, 1);
  EXPECT_NEAR(screen.slot_rects[0].w, 240 * k, 1e-3);
}

TEST_F(StatesScreenTest, LoupeLooksAtTheCentreUnlessTheMouseIsOnTheFrame) {
  const SlotList slots = sample_slots();
  StatesScreen screen = StatesScreen::open(2);
  Canvas c(1280, 800);
  states::draw(screen, c, view_of(slots, true));
  const states::Layout l = states::layout(1280);
  // The clamp of 700 - 15 - 268 = 417 into 180..276 gives 276, so the radius is 138; with side 360
  // the loupe centre is at x 1280 - 40 - 360 + 180 = 1060, y 71 + 138 = 209.
  const float radius = std::min(std::max(700 - 15 - 268.0f, 180.0f), 276.0f) / 2;
  const u32 lx = static_cast<u32>(1280 - 40 - l.side + l.side / 2), ly = static_cast<u32>(71 + radius);
  // Magnified three times around thumbnail pixel (120, 68).
  const std::span<const u32> table = rgb15_table();
  // rgb15_table maps a 15-bit thumbnail pixel to the packed colour that at() reads back.
  const u32 centre = table[slots[1]->thumbnail[68 * 240 + 120]];
  EXPECT_EQ(at(c, lx + 1, ly + 1), centre);
  // The mouse on the frame's top-left corner: the window stops at the thumbnail's edge.
  const Rect frame = screen.slot_rects[1];
  screen.mouse = {frame.x + 1, frame.y + 1};
  states::draw(screen, c, view_of(slots, true));
  // 138 - 13 = 125, and 125 / 3 truncates to 41, so the expected pixel is thumbnail (41, 41): the
  // window cannot move past the thumbnail's top-left.
  const float rho = radius - 13;
  const u32 corner =
      table[slots[1]->thumbnail[static_cast<size_t>(rho / 3) * 240 + static_cast<size_t>(rho / 3)]];
  EXPECT_EQ(at(c, lx + 1, ly + 1), corner);
}

TEST_F(StatesScreenTest, AGameWithoutSlotsHasNoDeleteLink) {
  const SlotList slots(8);
  StatesScreen screen = StatesScreen::open(1);
  Canvas c(1280, 800);
  states::draw(screen, c, view_of(slots, false));
  EXPECT_FALSE(screen.delete_rect);
  EXPECT_FALSE(screen.save_over_rect);
  ASSERT_TRUE(screen.load_rect);
  // With no game running, neither save over nor delete is drawn, so Load takes the full column
  // width of 360.
  EXPECT_EQ(screen.load_rect->w, 360);  // the whole column
  EXPECT_EQ(states::header_text(slots), "0 of 8 slots \u00b7 1 KB");
  EXPECT_EQ(states::header_text(sample_slots()), "3 of 8 slots \u00b7 4.6 MB");
}

// Tightly packed, three bytes a pixel, rows from top to bottom, as libpng's simplified API writes
// and reads PNG_FORMAT_RGB.
struct Picture {
  u32 width = 0, height = 0;
  std::vector<u8> rgb;
};

bool write_png(const std::string& path, const Picture& p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = p.width;
  image.height = p.height;
  image.format = PNG_FORMAT_RGB;
  // A row stride of 0 lets libpng derive the row length from width and format; a nonzero return
  // means the file was written.
  return png_image_write_to_file(&image, path.c_str(), 0, p.rgb.data(), 0, nullptr) != 0;
}

std::optional<Picture> read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
  // Set after begin_read so libpng converts whatever the file stores to RGB, and PNG_IMAGE_SIZE
  // then sizes the buffer for that format.
  image.format = PNG_FORMAT_RGB;
  Picture p{image.width, image.height, std::vector<u8>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr) == 0) return std::nullopt;
  return p;
}

void expect_matches(const Canvas& c, const std::string& name) {
  Picture drawn{c.width(), c.height(), {}};
  // Copies the first three of every four bytes, dropping the fourth, to match the RGB picture on
  // disk.
  for (size_t i = 0; i < c.pixmap().size(); i += 4) {
    drawn.rgb.insert(drawn.rgb.end(), c.pixmap().begin() + i, c.pixmap().begin() + i + 3);
  }
  const std::string base = std::string(SCREENS_TEST_DATA) + "/" + name;
  // With TOVRANE_RECORD_SCREENS set, the frame becomes the new committed picture and nothing is
  // compared.
  if (std::getenv("TOVRANE_RECORD_SCREENS")) {
    ASSERT_TRUE(write_png(base + ".png", drawn));
    return;
  }
  const std::optional<Picture> want = read_png(base + ".png");
  ASSERT_TRUE(want) << base << ".png";
  const bool same = want->width == drawn.width && want->height == drawn.height && want->rgb == drawn.rgb;
  // A differing frame is saved beside the expected one so the two can be compared by eye.
  if (!same) write_png(base + ".actual.png", drawn);
  EXPECT_TRUE(same) << name << " differs; see " << base << ".actual.png";
}

TEST_F(StatesScreenTest, FrameOfARunningGame) {
  const SlotList slots = sample_slots();
  StatesScreen screen = StatesScreen::open(2);
  Canvas c(1280, 800);
  // The first draw only lays out the frames; the second puts the mouse 70% across and 30% down
  // slot 2's frame, so the loupe follows the mouse.
  states::draw(screen, c, view_of(slots, true));
  const Rect frame = screen.slot_rects[1];
  screen.mouse = {frame.x + frame.w * 0.7f, frame.y + frame.h * 0.3f};
  states::draw(screen, c, view_of(slots, true));
  expect_matches(c, "states");
}

TEST_F(StatesScreenTest, DeleteDialog) {
  const SlotList slots = sample_slots();
  StatesScreen screen = StatesScreen::open(4);
  // 1 draws the dialog with Keep focused, as the control tests read it.
  screen.confirm = 1;
  screen.confirm_slot = 4;
  Canvas c(1000, 640);
  states::draw(screen, c, view_of(slots, false));
  expect_matches(c, "states_delete");
}

}  // namespace
}  // namespace tovrane::screens
