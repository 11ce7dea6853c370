#include "veskel-app/toml_guard.h"

#include <memory>

namespace tovrane::toml_guard {

namespace {

enum class Fault {
  Outside,    // outside every string and comment
  Escape,     // right after a backslash, or after the blanks following one, in a multi-line basic string
  LineStart,  // the first character after the line break and blanks a line-ending backslash trims
};

struct Refusal {
  size_t offset;
  Fault fault;
};

bool is_digit(u8 c) {
  return c >= '0' && c <= '9';
}

bool is_bare_key_char(u8 c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}

bool is_blank(u8 c) {
  return c == ' ' || c == '\t';
}

// "1979-05-27": a date that toml++ reads on over a space when a digit follows, for a time.
bool is_date(std::string_view s) {
  for (size_t k = 0; k < s.size(); ++k) {
    if (k == 4 || k == 7 ? s[k] != '-' : !is_digit(static_cast<u8>(s[k]))) return false;
  }
  return s.size() == 10;
}

// What toml++ takes as the end of a value when it reads ahead over a number or date: whitespace (line
// breaks, vertical tabs and form feeds included), ']', '}', ',' and '#'.
bool ends_value(u8 c) {
  return is_blank(c) || (c >= 0x0A && c <= 0x0D) || c == ']' || c == '}' || c == ',' || c == '#';
}

// Follows the text as toml++ reads it, far enough to know where its strings and comments are. Wherever the
// text breaks TOML's grammar toml++ stops with an error, possibly after reading ahead to the end of the
// value it was in; from such a point on the scan is "lost" and refuses every byte above 0x7F.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text), n_(text.size()) {}

  std::optional<Refusal> run(size_t start) {
    i_ = start;
    while (i_ < n_) {
      const u8 c = at(i_);
      if (c >= 0x80) return Refusal{i_, Fault::Outside};
      if (lost_) {
        ++i_;
        continue;
      }
      if (is_blank(c)) {
        ++i_;
      } else if (c == '\n' || (c == '\r' && next_is(i_, '\n'))) {
        line_break();
      } else if (c == '#') {
        comment();
      } else if (auto r = token(c)) {
        return r;
      }
    }
    return std::nullopt;
  }

  bool lost() const { return lost_; }

 private:
  enum class State {
    Line,         // the start of a line at the top level: a key, a table header or nothing
    Key,          // a key or one segment of a dotted key
    InlineStart,  // just after '{': a key or '}'
    AfterKey,     // '.', '=' or, in a table header, ']'
    Value,        // after '=', or where an array takes a value or ']'
    AfterValue,
    AfterHeader,  // after "[...]" or "[[...]]": only blanks and a comment up to the line break
  };

  u8 at(size_t k) const { return static_cast<u8>(t_[k]); }
  bool next_is(size_t k, char c) const { return k + 1 < n_ && t_[k + 1] == c; }
  bool in_array() const { return !nest_.empty() && nest_.back() == '['; }
  bool in_inline_table() const { return !nest_.empty() && nest_.back() == '{'; }

  void lose() { lost_ = true; }

  // Line breaks and comments go between the lines of the top level and between an array's elements.
  bool breaks_allowed() const {
    if (state_ == State::AfterHeader) return true;
    if (nest_.empty()) return header_ == 0 && (state_ == State::Line || state_ == State::AfterValue);
    return in_array() && (state_ == State::Value || state_ == State::AfterValue);
  }

  void line_break() {
    if (!breaks_allowed()) return lose();
    i_ += at(i_) == '\r' ? 2 : 1;
    if (nest_.empty()) state_ = State::Line;
  }

  // Any byte may stand in a comment; it ends before "\n" or "\r\n", and toml++ stops at a lone '\r'.
  void comment() {
    if (!breaks_allowed()) return lose();
    for (++i_; i_ < n_; ++i_) {
      if (t_[i_] == '\n') return;
      if (t_[i_] == '\r') {
        if (!next_is(i_, '\n')) lose();
        return;
      }
    }
  }

  std::optional<Refusal> token(u8 c) {
    switch (state_) {
      case State::Line:
        if (c == '[') {
          header_ = next_is(i_, '[') ? 2 : 1;
          i_ += header_;
          state_ = State::Key;
          return std::nullopt;
        }
        if (!is_bare_key_char(c) && c != '"' && c != '\'') return lose(), std::nullopt;
        state_ = State::Key;
        return token(c);

      case State::InlineStart:
        if (c == '}') {
          nest_.pop_back();
          ++i_;
          state_ = State::AfterValue;
          return std::nullopt;
        }
        [[fallthrough]];
      case State::Key:
        if (is_bare_key_char(c)) {
          while (i_ < n_ && is_bare_key_char(at(i_))) ++i_;
        } else if (c == '"' || c == '\'') {
          if (string()) {
            // toml++ reads a multi-line string whole before it says that keys may not be one.
            if (auto r = multi_line_string()) return r;
            lose();
          }
        } else {
          lose();
        }
        state_ = State::AfterKey;
        return std::nullopt;

      case State::AfterKey:
        if (c == '.') {
          state_ = State::Key;
          ++i_;
        } else if (c == '=' && header_ == 0) {
          state_ = State::Value;
          ++i_;
        } else if (c == ']' && header_ != 0) {
          if (header_ == 2 && !next_is(i_, ']')) return lose(), std::nullopt;
          i_ += header_;
          header_ = 0;
          state_ = State::AfterHeader;
        } else {
          lose();
        }
        return std::nullopt;

      case State::Value:
        state_ = State::AfterValue;
        if (c == '"' || c == '\'') {
          if (string()) return multi_line_string();
        } else if (c == '[') {
          nest_.push_back('[');
          ++i_;
          state_ = State::Value;
        } else if (c == '{') {
          nest_.push_back('{');
          ++i_;
          state_ = State::InlineStart;
        } else if (c == ']' && in_array()) {  // an empty array, or a comma before the end
          nest_.pop_back();
          ++i_;
        } else if (ends_value(c)) {
          lose();
        } else {
          return bare_value();
        }
        return std::nullopt;

      case State::AfterValue:
        if (c == ',' && !nest_.empty()) {
          state_ = in_array() ? State::Value : State::Key;
          ++i_;
        } else if ((c == ']' && in_array()) || (c == '}' && in_inline_table())) {
          nest_.pop_back();
          ++i_;
        } else {
          lose();
        }
        return std::nullopt;

      case State::AfterHeader:
        lose();
        return std::nullopt;
    }
    return std::nullopt;
  }

  // A number, date, time, boolean, inf or nan, or anything else that is no string, array or table: toml++
  // reads ahead over it to the next byte that ends a value (up to 127 characters, and past the space
  // between a date and a time), so a byte above 0x7F anywhere in that run reaches it.
  std::optional<Refusal> bare_value() {
    const size_t start = i_;
    const auto run = [&]() -> std::optional<Refusal> {
      for (; i_ < n_ && !ends_value(at(i_)); ++i_) {
        if (at(i_) >= 0x80) return Refusal{i_, Fault::Outside};
      }
      return std::nullopt;
    };
    if (auto r = run()) return r;
    if (i_ - start == 10 && is_date(t_.substr(start, 10)) && i_ + 1 < n_ && at(i_) == ' ' &&
        is_digit(at(i_ + 1))) {
      ++i_;
      if (auto r = run()) return r;
    }
    state_ = State::AfterValue;
    return std::nullopt;
  }

  // At a quote. Steps over a one-line string and returns false, or over the three quotes that open a
  // multi-line one and returns true, for multi_line_string to read.
  bool string() {
    const char q = t_[i_];
    if (i_ + 2 < n_ && t_[i_ + 1] == q && t_[i_ + 2] == q) {
      quote_ = q;
      i_ += 3;
      return true;
    }
    for (++i_; i_ < n_; ++i_) {
      const char c = t_[i_];
      if (c == q) {
        ++i_;
        return false;
      }
      // toml++ stops at a line break inside a one-line string.
      if (c == '\n' || c == '\r') return lose(), false;
      // An escape: toml++ takes the byte after the backslash as its letter and stops there if it is none.
      if (c == '\\' && q == '"' && i_ + 1 < n_) ++i_;
    }
    return false;  // not closed: toml++ says so
  }

  // Inside a multi-line string after its opening quotes, up to and over its closing ones. One or two
  // quotes are text; three to five close the string, the last two of five being its text.
  std::optional<Refusal> multi_line_string() {
    const char q = quote_;
    while (i_ < n_) {
      const char c = t_[i_];
      if (c == q) {
        size_t k = 1;
        while (k < 5 && i_ + k < n_ && t_[i_ + k] == q) ++k;
        i_ += k;
        if (k >= 3) return std::nullopt;
      } else if (c == '\r') {
        if (!next_is(i_, '\n')) return lose(), std::nullopt;
        i_ += 2;
      } else if (c == '\\' && q == '"') {
        if (auto r = escape()) return r;
        if (lost_) return std::nullopt;
      } else {
        ++i_;
      }
    }
    return std::nullopt;  // not closed: toml++ says so
  }

  // At a backslash in a multi-line basic string. toml++ asks whether the next character is whitespace; if
  // it is, it skips blanks, one line break, and then blanks and line breaks up to a character it again
  // asks about.
  std::optional<Refusal> escape() {
    size_t j = i_ + 1;
    if (j >= n_) {
      i_ = n_;
      return std::nullopt;
    }
    const u8 e = at(j);
    if (e >= 0x80) return Refusal{j, Fault::Escape};
    if (!is_blank(e) && (e < 0x0A || e > 0x0D)) {
      i_ = j + 1;  // the escape's letter; a \u escape's digits are read as text
      return std::nullopt;
    }
    while (j < n_ && is_blank(at(j))) ++j;
    if (j < n_ && at(j) >= 0x80) return Refusal{j, Fault::Escape};
    if (j < n_ && at(j) == '\n') {
      ++j;
    } else if (j < n_ && at(j) == '\r' && next_is(j, '\n')) {
      j += 2;
    } else {
      i_ = j;
      if (j < n_) lose();  // toml++ stops: the backslash was not the last thing on its line
      return std::nullopt;
    }
    for (;;) {
      if (j < n_ && (is_blank(at(j)) || at(j) == '\n')) {
        ++j;
      } else if (j < n_ && at(j) == '\r' && next_is(j, '\n')) {
        j += 2;
      } else {
        break;
      }
    }
    i_ = j;
    if (j < n_ && at(j) >= 0x80) return Refusal{j, Fault::LineStart};
    return std::nullopt;
  }

  std::string_view t_;
  size_t n_;
  size_t i_ = 0;
  State state_ = State::Line;
  int header_ = 0;    // 1 inside "[...]", 2 inside "[[...]]"
  std::string nest_;  // the open arrays '[' and inline tables '{', innermost last
  char quote_ = '"';  // of the multi-line string being read
  bool lost_ = false;
};

// The code point of the UTF-8 sequence at the offset, when it is a valid one.
std::optional<u32> code_point(std::string_view text, size_t offset) {
  const auto byte = [&](size_t k) { return k < text.size() ? static_cast<u8>(text[k]) : u8{0}; };
  const u8 b0 = byte(offset);
  const auto more = [&](size_t count, u8 lo, u8 hi, u32 first) -> std::optional<u32> {
    u32 cp = first;
    for (size_t k = 1; k <= count; ++k) {
      const u8 b = byte(offset + k);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return std::nullopt;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    return cp;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return more(1, 0x80, 0xBF, b0 & 0x1Fu);
  if (b0 == 0xE0) return more(2, 0xA0, 0xBF, 0);
  if (b0 == 0xED) return more(2, 0x80, 0x9F, 0xD);
  if (b0 >= 0xE1 && b0 <= 0xEF) return more(2, 0x80, 0xBF, b0 & 0x0Fu);
  if (b0 == 0xF0) return more(3, 0x90, 0xBF, 0);
  if (b0 >= 0xF1 && b0 <= 0xF3) return more(3, 0x80, 0xBF, b0 & 0x07u);
  if (b0 == 0xF4) return more(3, 0x80, 0x8F, 4);
  return std::nullopt;
}

std::string hex(u32 v, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s(static_cast<size_t>(digits), '0');
  for (int k = digits - 1; k >= 0; --k, v >>= 4) s[static_cast<size_t>(k)] = kHex[v & 15];
  return s;
}

std::string describe(Fault fault, std::optional<u32> cp) {
  if (fault == Fault::LineStart) {
    std::string escape = "a \\u escape";
    if (cp) escape = *cp > 0xFFFF ? "\\U" + hex(*cp, 8) : "\\u" + hex(*cp, 4);
    return "a character above U+007F right after a line-ending backslash (write it as " + escape + ")";
  }
  std::string text = fault == Fault::Outside ? "a character above U+007F outside a string or comment"
                                             : "a character above U+007F after a backslash";
  if (cp) text += " (U+" + hex(*cp, *cp > 0xFFFFF ? 6 : *cp > 0xFFFF ? 5 : 4) + ")";
  return text;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::optional<Stray> find_stray(std::string_view text) {
  const size_t start = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  Scanner scanner(text);
  const std::optional<Refusal> r = scanner.run(start);
  if (!r) return std::nullopt;

  Stray s;
  s.offset = r->offset;
  s.after_syntax_error = scanner.lost();
  size_t line = 1, line_start = start;
  for (size_t k = start; k < r->offset; ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  size_t column = 1;
  for (size_t k = line_start; k < r->offset; ++k) column += (static_cast<u8>(text[k]) & 0xC0) != 0x80;
  s.line = static_cast<u32>(line);
  s.column = static_cast<u32>(column);
  s.description = describe(r->fault, code_point(text, r->offset));
  return s;
}

toml::table parse(std::string_view text, std::string_view source_path) {
  const std::optional<Stray> stray = find_stray(text);
  if (!stray) return toml::parse(text, source_path);
  if (stray->after_syntax_error) {
    // The part before the stray character holds nothing toml++ could stumble on, and its fault comes first.
    static_cast<void>(toml::parse(text.substr(0, stray->offset), source_path));
  }
  const toml::source_path_ptr path =
      source_path.empty() ? nullptr : std::make_shared<const std::string>(source_path);
  throw toml::parse_error(stray->description.c_str(), toml::source_position{stray->line, stray->column},
                          path);
}

}  // namespace tovrane::toml_guard
