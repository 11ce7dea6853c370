/*
 * Reads a TOML file whole and formats the values a TOML writer emits: strings in the lightest
 * quoting that reads back unchanged, and integers limited to TOML's signed 64-bit range. read_text
 * collects the file with repeated reads and returns it only when it is valid UTF-8. string_value
 * first makes its input valid UTF-8, then picks double quotes, single quotes or an escaped
 * double-quoted form. create_folder and warn_ignoring name paths with files::display; the first
 * reports failure by throwing, the second by writing to stderr.
 */
#include "veskel-app/library/tomlio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>

#include "base/error.h"
#include "base/utf8.h"
#include "veskel-app/files.h"

namespace tovrane::library::tomlio {

namespace fs = std::filesystem;

std::optional<std::string> read_text(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor from passing into any process started while the file is open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A read cut short by a signal is retried rather than counted as a failure.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Text that is not valid UTF-8 gives the same empty result as a file that cannot be read.
  if (!utf8::is_valid(text)) return std::nullopt;
  return text;
}

std::string string_value(std::string_view raw) {
  const std::string text = utf8::is_valid(raw)
                               ? std::string(raw)
                               : utf8::from_lossy({reinterpret_cast<const u8*>(raw.data()), raw.size()});
  bool double_quote = false, single_quote = false, backslash = false, control = false;
  for (const char c : text) {
    const auto b = static_cast<u8>(c);
    double_quote |= c == '"';
    single_quote |= c == '\'';
    backslash |= c == '\\';
    // Tab is allowed unescaped in both TOML string forms, so it does not count as a control
    // character.
    control |= (b < 0x20 && c != '\t') || b == 0x7F;
  }
  // For example, it's becomes "it's", and C:\x becomes 'C:\x'.
  if (!double_quote && !backslash && !control) return "\"" + text + "\"";
  if (!single_quote && !control) return "'" + text + "'";
  // Reached for a control character, or for a single quote together with a double quote or
  // backslash, e.g. it's "x" becomes "it's \"x\"".
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<u8>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if ((b < 0x20 && c != '\t') || b == 0x7F) {
          static constexpr char kHex[] = "0123456789ABCDEF";
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 15]);
        } else {
          // Tab and the bytes of multi-byte UTF-8 sequences are copied unchanged.
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

std::string integer_value(u64 v) {
  constexpr u64 kMax = static_cast<u64>(std::numeric_limits<i64>::max());
  // For example, 2^64 - 1 is written as 9223372036854775807.
  return std::to_string(v > kMax ? kMax : v);
}

std::string integer_value(i64 v) {
  return std::to_string(v);
}

void create_folder(const fs::path& folder) {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing, so the system's
  // message can be wrapped in an Error that names the folder.
  fs::create_directories(folder, ec);
  if (ec) throw Error("creating " + files::display(folder), Error(ec.message()));
}

void warn_ignoring(const fs::path& path, std::string_view reason) {
  const std::string line = "warning: ignoring " + files::display(path) + ": " + std::string(reason) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace tovrane::library::tomlio
