#pragma once
// The program's command line: a small parser of our own (help and error texts are fixed to the
// letter, which no library gives without fighting it) and the `Cli` record it fills.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/types.h"

namespace tovrane {

/// How one argument of the command line takes its value.
enum class ArgKind {
  Positional,  // the single positional argument
  Flag,        // no value; given at most once
  Value,       // exactly one value; given at most once
  Append,      // exactly one value per occurrence; repeatable
};

/// How a value is checked and converted.
enum class ValueKind {
  Path,      // kept as given
  Signed,    // a decimal integer checked against [min, max]
  Unsigned,  // any unsigned 64-bit decimal integer
};

struct ArgDef {
  std::string id;
  ArgKind kind = ArgKind::Flag;
  std::string value_name;
  std::string help;
  ValueKind value = ValueKind::Path;
  i64 min = 0;
  i64 max = 0;
  std::optional<std::string> default_value;
  std::optional<std::string> requires_id;  // another argument that must be present with this one
  bool hidden = false;

  /// "--no-resume" for the id "no_resume".
  std::string long_name() const;
  /// How the argument is named in messages: "--scale <SCALE>", "--mute", "[IMAGE]".
  std::string display() const;
};

/// What a successful parse found: the raw values per argument id, in command-line order.
struct ArgMatches {
  struct Entry {
    std::string id;
    std::vector<std::string> values;
  };
  std::vector<Entry> entries;

  const Entry* find(std::string_view id) const;
};

/// The parser's own exit: help, version or a usage error, with what it prints and its exit code.
struct ParseExit {
  int code = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

/// A command definition: name, about, version and its arguments in listing order.
class Command {
 public:
  explicit Command(std::string name) : name_(std::move(name)) {}

  Command& arg(ArgDef def);
  Command& version(std::string v);
  Command& about(std::string text);

  /// Parses the arguments after the program name.
  std::variant<ArgMatches, ParseExit> parse(const std::vector<std::string>& args) const;

  std::string help_text() const;
  std::string version_text() const;
  std::string usage_line() const;
  /// The error display: "error: " + message, the usage line and the pointer to --help.
  std::string error_text(std::string_view message) const;

  const std::vector<ArgDef>& args() const { return args_; }

 private:
  const ArgDef* find_long(std::string_view name) const;
  const ArgDef* positional() const;

  std::string name_;
  std::string version_;
  std::string about_;
  std::vector<ArgDef> args_;
};

/// The parsed command line, handed whole to the window frontend.
struct Cli {
  std::optional<std::filesystem::path> rom;
  std::optional<u32> scale;
  std::optional<u8> slot;
  bool no_resume = false;
  bool fullscreen = false;
  bool exit_on_quit = false;
  std::vector<std::filesystem::path> library;
  bool no_audio = false;
  bool mute = false;
  std::optional<u32> bench;
  bool fullspeed = false;
  std::optional<u64> exit_after;
  bool headless = false;
  u32 frames = 60;
  std::optional<std::filesystem::path> dump;
  std::optional<std::filesystem::path> input;
  std::optional<std::filesystem::path> ms;

  /// The whole command: name, the arguments, version and about text.
  static Command command();
  /// Adds the seventeen arguments, in listing order.
  static void define_args(Command& cmd);
  /// Parses the arguments after the program name into a record, or the parser's exit.
  static std::variant<Cli, ParseExit> parse(const std::vector<std::string>& args);
  /// Fills a record from a successful parse of `command()`.
  static Cli from_matches(const ArgMatches& m);
};

}  // namespace tovrane
