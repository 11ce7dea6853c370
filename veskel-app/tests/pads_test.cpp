/*
 * Tests pads::stick_value, the PadSticks walk over a PadTable, and pads::assign_players. They use
 * a FakePadTable scripted per pad with a connection flag, a guid and four optional axes.
 */
#include "veskel-app/pads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace tovrane {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Sets the first and last byte, so each tag gives a distinct guid.
PadGuid guid(u8 tag) {
  PadGuid g{};
  g[0] = tag;
  g[15] = tag;
  return g;
}

struct FakePad {
  bool connected = true;
  PadGuid guid{};
  std::optional<float> axes[4];
};

class FakePadTable : public PadTable {
 public:
  std::vector<FakePad> pads;

  size_t size() const override { return pads.size(); }
  bool connected(size_t index) const override { return pads[index].connected; }
  PadGuid guid(size_t index) const override { return pads[index].guid; }
  std::optional<float> axis(size_t index, PadAxis axis) const override {
    return pads[index].axes[static_cast<size_t>(axis)];
  }
};

TEST(PadSticks, AxisValuesBecomeSignedReadingsWithYDown) {
  struct Case {
    std::optional<float> value;
    bool y;
    i16 want;
  };
  // Values are scaled by 32767 and clamped, Y is negated, and NaN or a missing axis reads 0. For
  // example, 0.5 × 32767 = 16383.5 rounds to 16384.
  for (const Case& c : {Case{1.0f, false, 32767}, Case{1.0f, true, -32767}, Case{1.5f, false, 32767},
                        Case{-1.5f, true, 32767}, Case{0.5f, false, 16384}, Case{-0.5f, false, -16384},
                        Case{0.5f, true, -16384}, Case{-1.0f, false, -32767}, Case{nan, false, 0},
                        Case{std::nullopt, true, 0}}) {
    EXPECT_EQ(pads::stick_value(c.value, c.y), c.want) << (c.value ? *c.value : 99.0f) << " y=" << c.y;
  }
}

TEST(PadSticks, YieldsTheConnectedPadsInTableOrder) {
  FakePadTable table;
  table.pads.push_back({true, guid(1), {1.0f, 1.0f, 0.5f, nan}});
  table.pads.push_back({false, guid(2), {1.0f, 1.0f, 1.0f, 1.0f}});
  table.pads.push_back({true, guid(3), {-0.25f, -1.0f, std::nullopt, std::nullopt}});  // no right stick
  table.pads.push_back({false, guid(4), {}});

  PadSticks sticks(table);
  // Disconnected pads are skipped, but the second reading still carries 2, guid(3)'s place in the
  // table. Here -0.25 gives -8192, and the missing right stick reads 0, 0.
  EXPECT_EQ(sticks.next(), (StickReading{guid(1), 0, 32767, -32767, 16384, 0}));
  EXPECT_EQ(sticks.next(), (StickReading{guid(3), 2, -8192, 32767, 0, 0}));
  EXPECT_FALSE(sticks.next());
  EXPECT_FALSE(sticks.next());

  FakePadTable empty;
  EXPECT_FALSE(PadSticks(empty).next());
}

TEST(Pads, AssignPlayersSeatsRememberedPadsFirst) {
  using Seats = std::vector<std::optional<size_t>>;
  const PadGuid A = guid(0xA), B = guid(0xB), C = guid(0xC);
  constexpr std::nullopt_t none = std::nullopt;
  struct Case {
    const char* what;
    std::optional<Seating> seating;
    std::vector<PadGuid> pads;
    Seats want;
  };
  // A pad's place in the remembered list is its seat if it is under the seat count. Other pads
  // take the lowest free seat in pad order, a repeated guid included, or none once the seats run
  // out. With no seating at all every pad gets seat 0.
  const Case cases[] = {
      {"no pads", std::nullopt, {}, {}},
      {"no seating", std::nullopt, {A, B, C}, {0, 0, 0}},
      {"remembered taken first", Seating{{A, B}, 2}, {B, C, A}, {1, none, 0}},
      {"remembered beyond the seats", Seating{{B, A}, 1}, {A, B}, {none, 0}},
      {"new pads take the lowest free seat", Seating{{A}, 3}, {C, B, A}, {1, 2, 0}},
      {"same identifier twice", Seating{{A}, 2}, {A, A}, {0, 1}},
      {"no seats", Seating{{A}, 0}, {A, B}, {none, none}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pads::assign_players(c.seating, c.pads), c.want) << c.what;
  }
}

}  // namespace
}  // namespace tovrane
