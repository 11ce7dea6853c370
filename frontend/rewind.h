#pragma once
// The recent past of a running game, for playing it backwards: the newest whole machine state, and for
// each older one only how it differs from the state after it.
//
// A record turns the state after it into the state before it: the older state's length, then runs of
// (bytes skipped, byte count, that many bytes XORed in), all counts unsigned LEB128. A position beyond
// the end of either state reads as 0; the runs cover every position below the longer length, and a run
// absorbs gaps of up to three equal bytes.

#include <deque>
#include <optional>
#include <vector>

#include "base/types.h"

namespace tovrane {

struct RewindRing {
  std::deque<std::vector<u8>> records;  ///< oldest at the front
  std::optional<std::vector<u8>> base;  ///< the newest state
  u64 capacity = 0;                     ///< states kept, the base included

  /// Makes `state` the newest. Returns the previous base emptied, or an empty vector, so that the next
  /// capture can serialise into its storage.
  std::vector<u8> push_state(std::vector<u8> state);
  /// The newest state, stepping the base one record back; none when the ring is empty.
  std::optional<std::vector<u8>> pop();
  /// pop without handing the newest state out: the base becomes the state before it where it lies, so a
  /// caller that only reads the newest (`base`) first copies nothing.
  void step_back();
  /// Drops everything; the capacity stays.
  void clear();
};

namespace rewind {

/// The record that turns `newer` into `older`, appended to `out`.
void diff(const std::vector<u8>& older, const std::vector<u8>& newer, std::vector<u8>& out);
/// The state a record makes of `newer`; a record cut short stops where it ends.
std::vector<u8> apply(const std::vector<u8>& newer, const std::vector<u8>& record);
/// The same, turning `state` itself into the older state.
void apply_in_place(std::vector<u8>& state, const std::vector<u8>& record);

}  // namespace rewind
}  // namespace tovrane
