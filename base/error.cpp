/*
 * Builds an Error's printed text once at construction: the wrapping form copies the cause's whole
 * chain after its own context and joins every entry with ": ".
 */
#include "base/error.h"

#include <cstdio>
#include <cstdlib>

namespace tovrane {

Error::Error(std::string message) : chain_{std::move(message)}, text_(chain_.front()) {}

Error::Error(std::string context, const Error& cause) : chain_{std::move(context)} {
  chain_.insert(chain_.end(), cause.chain_.begin(), cause.chain_.end());
  text_ = chain_.front();
  for (size_t i = 1; i < chain_.size(); ++i) text_ += ": " + chain_[i];
}

void fatal(std::string_view message) {
  // %.*s prints exactly size() bytes, because a string_view need not end in a null byte.
  std::fprintf(stderr, "tovrane: fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tovrane
