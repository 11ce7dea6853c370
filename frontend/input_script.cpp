/*
 * Loads a bench input script: it reads the file, checks that it is UTF-8, parses it as TOML and
 * turns each "step" table into a Step. Faults throw Error with their line and column, and from
 * load also the path. During a run, buttons_at combines the steps active on a frame into one
 * controller word. Button names are matched against BUTTON_NAMES case-insensitively only at that
 * point, so an unknown name fails on its first active frame, not at load.
 */
#include "frontend/input_script.h"

#include <fcntl.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/error.h"
#include "base/utf8.h"
#include "veskel-app/toml_guard.h"

namespace tovrane {

namespace {

std::string position(const toml::source_position& p) {
  return "line " + std::to_string(p.line) + ", column " + std::to_string(p.column);
}

[[noreturn]] void fail_at(const toml::node& node, const std::string& message) {
  throw Error(position(node.source().begin) + ": " + message);
}

// Wraps the text in double quotes, backslash-escaping quotes, backslashes, newlines, carriage
// returns and tabs.
std::string in_quotes(std::string_view s) {
  std::string q = "\"";
  for (const char c : s) {
    switch (c) {
      case '"':
        q += "\\\"";
        break;
      case '\\':
        q += "\\\\";
        break;
      case '\n':
        q += "\\n";
        break;
      case '\r':
        q += "\\r";
        break;
      case '\t':
        q += "\\t";
        break;
      default:
        q += c;
    }
  }
  return q + "\"";
}

// What a value is, as type and value errors describe it.
std::string unexpected(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + in_quotes(node.as_string()->get());
    case toml::node_type::integer:
      return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point: {
      const double v = node.as_floating_point()->get();
      char buf[64];
      // to_chars writes the shortest form, so 3.0 prints as "3". ".0" is added unless the text
      // already has a point or an exponent, or spells inf or nan.
      const auto r = std::to_chars(buf, buf + sizeof buf, v);
      std::string s(buf, r.ptr);
      if (s.find_first_of(".eina") == std::string::npos) s += ".0";
      return "floating point `" + s + "`";
    }
    case toml::node_type::boolean:
      return std::string("boolean `") + (node.as_boolean()->get() ? "true" : "false") + "`";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    default:
      return "date-time";
  }
}

u32 read_u32(const toml::node& node) {
  if (!node.is_integer()) fail_at(node, "invalid type: " + unexpected(node) + ", expected u32");
  const i64 v = node.as_integer()->get();
  // A negative value or one above 0xFFFFFFFF is a value error; a non-integer, even 1.0, is a type
  // error.
  if (v < 0 || v > 0xFFFFFFFF) fail_at(node, "invalid value: " + unexpected(node) + ", expected u32");
  return static_cast<u32>(v);
}

// The entries of a table in the order they stand in the file, so the first fault found is the first one
// written.
std::vector<std::pair<std::string_view, const toml::node*>> in_file_order(const toml::table& t) {
  std::vector<std::pair<std::string_view, const toml::node*>> entries;
  for (const auto& [key, value] : t) entries.emplace_back(key.str(), &value);
  // Stable sort by the line, then the column, of each value's start.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto pa = a.second->source().begin, pb = b.second->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return entries;
}

Step read_step(const toml::node& node) {
  const toml::table* t = node.as_table();
  if (t == nullptr)
    fail_at(node, "invalid type: " + unexpected(node) + ", expected " + std::string(Step::describe()));
  Step s;
  bool has_at = false;
  // Keys other than the five known ones are ignored.
  for (const auto& [key, value] : in_file_order(*t)) {
    if (key == "at") {
      s.at = read_u32(*value);
      has_at = true;
    } else if (key == "frames") {
      s.frames = read_u32(*value);
    } else if (key == "every") {
      s.every = read_u32(*value);
    } else if (key == "until") {
      s.until = read_u32(*value);
    } else if (key == "buttons") {
      const toml::array* list = value->as_array();
      if (list == nullptr) fail_at(*value, "invalid type: " + unexpected(*value) + ", expected a sequence");
      for (const toml::node& name : *list) {
        // Button names are only checked to be strings here; whether they are known is checked by
        // buttons_at.
        if (!name.is_string()) fail_at(name, "invalid type: " + unexpected(name) + ", expected a string");
        s.buttons.push_back(name.as_string()->get());
      }
    }
  }
  // Only `at` is required; frames defaults to 1, and every and until default to none.
  if (!has_at) fail_at(node, "missing field `at`");
  return s;
}

bool same_name(std::string_view a, std::string_view b) {
  // ASCII-only case folding, so "cross" matches "CROSS".
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

bool Step::active(u32 i) const {
  // A step repeats only with both `every` and `until` set and every nonzero. It is then active
  // from at to until-1 wherever the offset into each period is below frames: at=10, frames=2,
  // every=5, until=22 gives 10, 11, 15, 16, 20, 21. at <= i is tested first, so i - at never
  // wraps.
  if (every && until && *every != 0) return at <= i && i < *until && (i - at) % *every < frames;
  // Otherwise a step is a single run of `frames` frames starting at `at`; with frames=0 it is
  // never active.
  return at <= i && i - at < frames;
}

u32 InputScript::buttons_at(u32 i) const {
  u32 bits = 0;
  for (const Step& s : step) {
    if (!s.active(i)) continue;
    for (const std::string& name : s.buttons) {
      const auto* b = std::find_if(BUTTON_NAMES.begin(), BUTTON_NAMES.end(),
                                   [&](const ButtonName& e) { return same_name(e.name, name); });
      // Steps not active on this frame are never looked at, so a bad name throws only on frames
      // where its step holds.
      if (b == BUTTON_NAMES.end()) throw Error("unknown button " + name);
      bits |= b->bit;
    }
  }
  return bits;
}

InputScript InputScript::parse(std::string_view text) {
  toml::table doc;
  try {
    doc = toml_guard::parse(text);
  } catch (const toml::parse_error& e) {
    // A TOML syntax error is rethrown with its position, like the type errors raised later.
    throw Error(position(e.source().begin) + ": " + std::string(e.description()));
  }
  InputScript script;
  const toml::node* steps = doc.get("step");
  // A script with no step key holds no buttons on any frame.
  if (steps == nullptr) return script;
  const toml::array* list = steps->as_array();
  if (list == nullptr) fail_at(*steps, "invalid type: " + unexpected(*steps) + ", expected a sequence");
  for (const toml::node& n : *list) script.step.push_back(read_step(n));
  return script;
}

InputScript InputScript::load(const std::filesystem::path& path) {
  const std::string& name = path.native();
  auto os_error = [&](int err) { return Error(name, Error(std::strerror(err))); };
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw os_error(errno);
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read is retried; any other read error closes the file and throws with the
    // errno text.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw os_error(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const std::span<const u8> bytes(reinterpret_cast<const u8*>(text.data()), text.size());
  // Any replacement made by the lossy conversion makes it differ from the raw text, which rejects
  // input that is not UTF-8.
  if (utf8::from_lossy(bytes) != text) throw Error(name, Error("stream did not contain valid UTF-8"));
  try {
    return parse(text);
  } catch (const Error& e) {
    // Parse errors are wrapped with the path so the message names the file.
    throw Error(name, e);
  }
}

}  // namespace tovrane
