#pragma once
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane {

/// A host-side failure: a message plus the chain of causes that led to it.
/// Printed as "message: cause: cause".
class Error : public std::exception {
 public:
  explicit Error(std::string message);
  /// Wraps a lower-level failure with the context it happened in.
  Error(std::string context, const Error& cause);

  /// The outermost message first, the root cause last.
  const std::vector<std::string>& chain() const { return chain_; }
  const std::string& message() const { return chain_.front(); }
  /// "message: cause: cause".
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::vector<std::string> chain_;
  std::string text_;
};

/// A broken internal invariant: prints the message and aborts.
[[noreturn]] void fatal(std::string_view message);

}  // namespace tovrane
