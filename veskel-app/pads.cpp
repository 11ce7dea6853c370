/*
 * Turns the gamepad library's axis values into signed 16-bit stick readings and gives each pad a
 * seat. PadSticks walks the PadTable once, skipping unconnected positions. assign_players first
 * gives each pad its remembered seat when that seat is in range and free, then fills the rest from
 * the lowest free seat.
 */
#include "veskel-app/pads.h"

#include <algorithm>
#include <cmath>

namespace tovrane {

i16 pads::stick_value(std::optional<float> value, bool y_axis) {
  if (!value || std::isnan(*value)) return 0;
  const float v = std::clamp(y_axis ? -*value : *value, -1.0f, 1.0f);
  // For example, 0.5 × 32767 = 16383.5 rounds to 16384, and -1 gives -32767, so -32768 is never
  // produced.
  return static_cast<i16>(std::round(v * 32767.0f));
}

std::optional<StickReading> PadSticks::next() {
  const size_t size = table_->size();
  while (position_ < size && !table_->connected(position_)) ++position_;
  if (position_ >= size) return std::nullopt;
  const size_t index = position_++;
  StickReading reading;
  reading.guid = table_->guid(index);
  reading.index = index;
  reading.left_x = pads::stick_value(table_->axis(index, PadAxis::LeftX), false);
  reading.left_y = pads::stick_value(table_->axis(index, PadAxis::LeftY), true);
  reading.right_x = pads::stick_value(table_->axis(index, PadAxis::RightX), false);
  reading.right_y = pads::stick_value(table_->axis(index, PadAxis::RightY), true);
  return reading;
}

std::vector<std::optional<size_t>> pads::assign_players(const std::optional<Seating>& seating,
                                                        std::span<const PadGuid> pads) {
  if (!seating) return std::vector<std::optional<size_t>>(pads.size(), size_t{0});

  const size_t n = seating->seats;
  std::vector<std::optional<size_t>> seats(pads.size());
  std::vector<bool> taken(n, false);
  // Remembered seats first; a pad whose seat is taken or out of range waits for a free one.
  for (size_t p = 0; p < pads.size(); ++p) {
    const auto& remembered = seating->remembered;
    const auto it = std::find(remembered.begin(), remembered.end(), pads[p]);
    if (it == remembered.end()) continue;
    const auto j = static_cast<size_t>(it - remembered.begin());
    // find returns only the first matching entry. A second pad with the same identifier therefore
    // finds that seat taken and waits for a free one.
    if (j < n && !taken[j]) {
      seats[p] = j;
      taken[j] = true;
    }
  }
  for (size_t p = 0; p < pads.size(); ++p) {
    if (seats[p]) continue;
    const auto free = std::find(taken.begin(), taken.end(), false);
    // Once every seat is taken, the remaining pads keep no seat. For example, 2 seats with none
    // remembered and pads A, B, C give 0, 1 and none.
    if (free == taken.end()) break;
    const auto j = static_cast<size_t>(free - taken.begin());
    seats[p] = j;
    taken[j] = true;
  }
  return seats;
}

}  // namespace tovrane
