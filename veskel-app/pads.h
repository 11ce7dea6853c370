#pragma once
// Gamepad sticks and seats. The emulated handheld has one set of controls; every connected pad is read,
// and the seat each pad gets decides whether it drives the game.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "base/types.h"

namespace tovrane {

/// The 16-byte identifier the gamepad library gives a pad.
using PadGuid = std::array<u8, 16>;

enum class PadAxis : u8 { LeftX, LeftY, RightX, RightY };

/// The gamepad library's table of pads. Axis values are nominally in [-1, 1], x right and y up.
class PadTable {
 public:
  virtual ~PadTable() = default;
  /// Number of table positions, connected or not.
  virtual size_t size() const = 0;
  virtual bool connected(size_t index) const = 0;
  virtual PadGuid guid(size_t index) const = 0;
  /// None when the pad does not report the axis.
  virtual std::optional<float> axis(size_t index, PadAxis axis) const = 0;
};

/// One pad's sticks, each axis in [-32767, 32767] with y positive downwards.
struct StickReading {
  PadGuid guid{};
  size_t index = 0;  ///< position in the pad table, unique among the connected pads
  i16 left_x = 0;
  i16 left_y = 0;
  i16 right_x = 0;
  i16 right_y = 0;

  bool operator==(const StickReading&) const = default;
};

/// One pass over the connected pads, in table order.
class PadSticks {
 public:
  explicit PadSticks(const PadTable& table) : table_(&table) {}

  /// The next connected pad's reading, or none at the end.
  std::optional<StickReading> next();

 private:
  const PadTable* table_;
  size_t position_ = 0;
};

/// Remembered pad identifiers: seat j belongs to the j-th, for the first `seats` of them.
struct Seating {
  std::vector<PadGuid> remembered;
  size_t seats = 0;
};

namespace pads {

/// One stick axis as a reading: not a number or not reported gives 0; y is negated; clamped to [-1, 1],
/// times 32767, rounded half away from zero.
i16 stick_value(std::optional<float> value, bool y_axis);

/// The seat of each given pad, in the given order. Without a seating every pad gets seat 0.
std::vector<std::optional<size_t>> assign_players(const std::optional<Seating>& seating,
                                                  std::span<const PadGuid> pads);

}  // namespace pads

}  // namespace tovrane
