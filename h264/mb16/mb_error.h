#pragma once
// The error value of the macroblock layer's decoders.

#include <string_view>

namespace tovrane::mb16 {

/// A refused stream feature or value (static text), or no message when the data ran out or a value was out
/// of range.
struct MbError {
  std::string_view message;
};

}  // namespace tovrane::mb16
