#include <cstdio>
#include <cstdlib>

#include "h264/base.h"

namespace tovrane::h264 {

void fatal(std::string_view message) {
  std::fprintf(stderr, "tovrane: h264: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace tovrane::h264
