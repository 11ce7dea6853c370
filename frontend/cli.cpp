/*
 * Parses the command line in two layers. A generic Command holds ArgDefs (positional, flag, single
 * value, repeatable value). Its parse turns a word list either into ArgMatches, entries of value
 * strings keyed by id, or into a ParseExit with an exit code and the help, version or error text.
 * Cli::define_args declares Tovrane's options on such a Command, and Cli::from_matches reads the
 * matches into typed Cli fields, parsing again numbers that Command::parse has already accepted.
 * Cli::parse chains the two steps.
 */
#include "frontend/cli.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace tovrane {

namespace {

// The outcome of one number: value holds a signed result, uvalue an unsigned one, and reason the
// refusal text when ok is false.
struct Number {
  bool ok = false;
  i64 value = 0;
  u64 uvalue = 0;
  std::string reason;
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal integer with an optional sign, as the standard integer parsers of most languages take it.
Number parse_signed(std::string_view s) {
  Number n;
  if (s.empty()) {
    n.reason = "cannot parse integer from empty string";
    return n;
  }
  bool negative = false;
  std::string_view digits = s;
  // Only one sign is taken, so "--5" or "+-5" then fails the digit check.
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    digits.remove_prefix(1);
  }
  if (!all_digits(digits)) {
    n.reason = "invalid digit found in string";
    return n;
  }
  u64 mag = 0;
  const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
  (void)p;
  // The negative limit is one larger than the positive one, so -9223372036854775808 fits.
  const u64 limit = negative ? u64{1} << 63 : static_cast<u64>(std::numeric_limits<i64>::max());
  if (ec == std::errc::result_out_of_range || mag > limit) {
    n.reason = negative ? "number too small to fit in target type" : "number too large to fit in target type";
    return n;
  }
  n.ok = true;
  // Negating in u64 wraps, and the cast back yields the negative value, including i64's minimum
  // from a magnitude of 2^63.
  n.value = negative ? static_cast<i64>(0 - mag) : static_cast<i64>(mag);
  return n;
}

Number parse_unsigned(std::string_view s) {
  Number n;
  if (s.empty()) {
    n.reason = "cannot parse integer from empty string";
    return n;
  }
  std::string_view digits = s;
  // No minus sign is taken here, so "-1" is refused as an invalid digit.
  if (s.front() == '+') digits.remove_prefix(1);
  if (!all_digits(digits)) {
    n.reason = "invalid digit found in string";
    return n;
  }
  const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n.uvalue);
  (void)p;
  // Only values beyond u64 are refused; Unsigned arguments have no narrower range.
  if (ec == std::errc::result_out_of_range) {
    n.reason = "number too large to fit in target type";
    return n;
  }
  n.ok = true;
  return n;
}

// The reason a value is refused, or empty when it is good.
std::string check_value(const ArgDef& def, const std::string& v) {
  switch (def.value) {
    // Any text is a path here; parse has already refused an empty value before calling this.
    case ValueKind::Path:
      return {};
    case ValueKind::Unsigned: {
      const Number n = parse_unsigned(v);
      return n.ok ? std::string() : n.reason;
    }
    case ValueKind::Signed: {
      const Number n = parse_signed(v);
      if (!n.ok) return n.reason;
      // The range is inclusive: for --scale 11 the reason reads "11 is not in 1..=10".
      if (n.value < def.min || n.value > def.max) {
        return std::to_string(n.value) + " is not in " + std::to_string(def.min) +
               "..=" + std::to_string(def.max);
      }
      return {};
    }
  }
  return {};
}

// A command-line word that the parser takes for an option, never for a value.
bool looks_like_option(std::string_view s) {
  // A lone "-" is not an option but "-5" is. A negative number must therefore be given as
  // "--name=-5", since "--name -5" leaves the option without a value.
  return s.size() > 1 && s.front() == '-';
}

// Entries keep the order in which ids were first seen, and repeated values go to the same entry.
ArgMatches::Entry& entry_for(ArgMatches& m, const std::string& id) {
  for (auto& e : m.entries) {
    if (e.id == id) return e;
  }
  m.entries.push_back({id, {}});
  return m.entries.back();
}

}  // namespace

std::string ArgDef::long_name() const {
  std::string s = "--" + id;
  // Ids use underscores and options use dashes: "exit_on_quit" becomes "--exit-on-quit".
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

std::string ArgDef::display() const {
  switch (kind) {
    case ArgKind::Positional:
      // E.g. "[IMAGE]" for a positional and "--scale <SCALE>" for a value option.
      return "[" + value_name + "]";
    case ArgKind::Flag:
      return long_name();
    case ArgKind::Value:
    case ArgKind::Append:
      return long_name() + " <" + value_name + ">";
  }
  return id;
}

const ArgMatches::Entry* ArgMatches::find(std::string_view id) const {
  for (const auto& e : entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

Command& Command::arg(ArgDef def) {
  args_.push_back(std::move(def));
  return *this;
}

Command& Command::version(std::string v) {
  version_ = std::move(v);
  return *this;
}

Command& Command::about(std::string text) {
  about_ = std::move(text);
  return *this;
}

const ArgDef* Command::find_long(std::string_view name) const {
  for (const auto& a : args_) {
    // Positionals have no long form, so they never match a "--" word.
    if (a.kind != ArgKind::Positional && a.long_name() == name) return &a;
  }
  return nullptr;
}

const ArgDef* Command::positional() const {
  for (const auto& a : args_) {
    if (a.kind == ArgKind::Positional) return &a;
  }
  return nullptr;
}

std::string Command::usage_line() const {
  std::string s = "Usage: " + name_ + " [OPTIONS]";
  if (const ArgDef* p = positional()) s += " [" + p->value_name + "]";
  return s;
}

std::string Command::version_text() const {
  return name_ + " " + version_ + "\n";
}

std::string Command::help_text() const {
  struct Row {
    std::string spec;
    std::string help;
  };
  std::vector<Row> arguments, options;
  for (const auto& a : args_) {
    // Hidden arguments, such as exit_after, still parse but are left out of the help.
    if (a.hidden) continue;
    std::string help = a.help;
    if (a.default_value) help += " [default: " + *a.default_value + "]";
    if (a.kind == ArgKind::Positional) {
      arguments.push_back({"  " + a.display(), help});
    } else {
      // Options are indented six spaces so their names line up after the "-h, " of the built-in
      // rows.
      options.push_back({"      " + a.display(), help});
    }
  }
  options.push_back({"  -h, --help", "Print help"});
  options.push_back({"  -V, --version", "Print version"});

  // width is the widest spec, so every help text starts two spaces after it and the padding never
  // drops below 2.
  size_t width = 0;
  for (const auto* rows : {&arguments, &options}) {
    for (const auto& r : *rows) width = std::max(width, r.spec.size());
  }
  auto section = [&](const char* title, const std::vector<Row>& rows) {
    std::string s = std::string(title) + ":\n";
    for (const auto& r : rows) s += r.spec + std::string(width + 2 - r.spec.size(), ' ') + r.help + "\n";
    return s;
  };

  std::string s = about_ + "\n\n" + usage_line() + "\n\n";
  if (!arguments.empty()) s += section("Arguments", arguments) + "\n";
  s += section("Options", options);
  return s;
}

std::string Command::error_text(std::string_view message) const {
  return "error: " + std::string(message) + "\n\n" + usage_line() +
         "\n\nFor more information, try '--help'.\n";
}

std::variant<ArgMatches, ParseExit> Command::parse(const std::vector<std::string>& args) const {
  // Help and version win wherever they stand, before any other complaint.
  for (const auto& a : args) {
    // Words after "--" are values, so a later "--help" there is a positional, not a request for
    // help.
    if (a == "--") break;
    // Help and version give code 0 with their text; fail below gives code 2 with the error text in
    // the other field.
    if (a == "-h" || a == "--help") return ParseExit{0, help_text(), {}};
    if (a == "-V" || a == "--version") return ParseExit{0, version_text(), {}};
  }

  auto fail = [&](const std::string& message) { return ParseExit{2, {}, error_text(message)}; };

  ArgMatches m;
  bool only_positional = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!only_positional && a == "--") {
      only_positional = true;
      continue;
    }
    if (!only_positional && a.starts_with("--")) {
      // "--scale=3" splits at the first "="; without one the whole word is the name.
      const size_t eq = a.find('=');
      const std::string name = a.substr(0, eq);
      const ArgDef* def = find_long(name);
      if (def == nullptr) return fail("unexpected argument '" + name + "' found");
      // Only Append options may repeat; a second --scale is refused even with the same value.
      if (def->kind != ArgKind::Append && m.find(def->id) != nullptr) {
        return fail("the argument '" + def->display() + "' cannot be used multiple times");
      }
      if (def->kind == ArgKind::Flag) {
        // A flag given a value, as in "--fullscreen=yes", is refused.
        if (eq != std::string::npos) {
          return fail("unexpected value '" + a.substr(eq + 1) + "' for '" + def->display() +
                      "' found; no more were expected");
        }
        entry_for(m, def->id);
        continue;
      }
      std::string value;
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
      } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
        value = args[++i];
      }
      // An explicit empty value such as "--dump=" is refused like a missing one.
      if (value.empty())
        return fail("a value is required for '" + def->display() + "' but none was supplied");
      if (const std::string why = check_value(*def, value); !why.empty()) {
        return fail("invalid value '" + value + "' for '" + def->display() + "': " + why);
      }
      entry_for(m, def->id).values.push_back(value);
      continue;
    }
    // Any other word is the positional. Before "--" it must not look like an option, one must be
    // defined, and it may appear only once.
    const ArgDef* pos = positional();
    if ((!only_positional && looks_like_option(a)) || pos == nullptr || m.find(pos->id) != nullptr) {
      return fail("unexpected argument '" + a + "' found");
    }
    entry_for(m, pos->id).values.push_back(a);
  }

  // Dependencies are checked on what was given, before defaults are added, so a default never
  // meets one; "--slot 2" without an image fails here.
  for (const auto& def : args_) {
    if (def.requires_id && m.find(def.id) != nullptr && m.find(*def.requires_id) == nullptr) {
      const auto need =
          std::find_if(args_.begin(), args_.end(), [&](const ArgDef& d) { return d.id == *def.requires_id; });
      // In this message a positional is shown as "<IMAGE>", not as the help's "[IMAGE]".
      const std::string shown =
          need->kind == ArgKind::Positional ? "<" + need->value_name + ">" : need->display();
      return fail("the following required arguments were not provided:\n  " + shown);
    }
  }
  for (const auto& def : args_) {
    // Defaults fill only ids left out, so from_matches always sees frames, as "60" unless given.
    if (def.default_value && m.find(def.id) == nullptr) m.entries.push_back({def.id, {*def.default_value}});
  }
  return m;
}

void Cli::define_args(Command& cmd) {
  // Builders for the kinds; integer turns a value option into a Signed one with an inclusive
  // range.
  auto make = [](ArgKind kind, std::string id, std::string value_name, std::string help) {
    ArgDef d;
    d.id = std::move(id);
    d.kind = kind;
    d.value_name = std::move(value_name);
    d.help = std::move(help);
    return d;
  };
  auto positional = [&](std::string id, std::string value_name, std::string help) {
    return make(ArgKind::Positional, std::move(id), std::move(value_name), std::move(help));
  };
  auto flag = [&](std::string id, std::string help) {
    return make(ArgKind::Flag, std::move(id), "", std::move(help));
  };
  auto path = [&](std::string id, std::string value_name, std::string help) {
    return make(ArgKind::Value, std::move(id), std::move(value_name), std::move(help));
  };
  auto integer = [&](std::string id, std::string value_name, i64 min, i64 max, std::string help) {
    ArgDef d = path(std::move(id), std::move(value_name), std::move(help));
    d.value = ValueKind::Signed;
    d.min = min;
    d.max = max;
    return d;
  };
  // u32's maximum as i64, so bench and frames accept every u32 and their casts in from_matches
  // cannot truncate.
  constexpr i64 kU32Max = std::numeric_limits<u32>::max();

  cmd.arg(positional(
      "rom", "IMAGE",
      "The game: .iso, .cso, .chd (a UMD), .pbp, or a bare .elf/.prx. Without it the library opens"));
  cmd.arg(
      integer("scale", "SCALE", 1, 10,
              "Fixed picture scale (272 lines * N) and a window that fits it exactly; default: the 1280x800 "
              "design size with the largest whole-number picture that fits"));
  ArgDef slot =
      integer("slot", "N", 1, 8,
              "Start the game from save-state slot N (1-8); an empty or unreadable slot boots normally");
  // slot and no_resume need the image, which parse checks through requires_id after the words are
  // read.
  slot.requires_id = "rom";
  cmd.arg(std::move(slot));
  ArgDef no_resume = flag("no_resume",
                          "Start the game from power-on, without the resume point. The resume point is kept; "
                          "quitting this run replaces it as usual");
  no_resume.requires_id = "rom";
  cmd.arg(std::move(no_resume));
  cmd.arg(flag("fullscreen", "Borderless window covering the display, for this run only (nothing is saved)"));
  cmd.arg(flag("exit_on_quit",
               "The pause menu's Quit exits the program (code 0) instead of returning to the library"));
  ArgDef library =
      path("library", "DIR",
           "Extra library folder (repeatable). The folder of a game given on the command line is "
           "always included");
  // Append lets --library repeat, with each value kept in order.
  library.kind = ArgKind::Append;
  cmd.arg(std::move(library));
  cmd.arg(flag("no_audio", "Do not open an audio device; pacing uses the wall clock only"));
  cmd.arg(flag("mute", "Open the audio device but output silence (pacing still follows the audio clock)"));
  cmd.arg(integer("bench", "N", 0, kU32Max,
                  "Run N frames as fast as possible (the picture taken each frame), print the speed and the "
                  "frame hash, then exit"));
  cmd.arg(flag("fullspeed", "Disable frame pacing: run as fast as the host allows"));
  ArgDef exit_after = path("exit_after", "N", "Quit after N emulated frames (automated smoke tests)");
  // Unsigned takes the whole u64 range with no bounds.
  exit_after.value = ValueKind::Unsigned;
  exit_after.hidden = true;
  cmd.arg(std::move(exit_after));
  cmd.arg(
      flag("headless", "Run without a window: `--frames` frames, then `--dump` the picture; prints the TTY"));
  ArgDef frames = integer("frames", "FRAMES", 0, kU32Max, "Frames to run headless");
  frames.default_value = "60";
  cmd.arg(std::move(frames));
  cmd.arg(path("dump", "PNG", "Headless: write the picture of the last frame as a 480x272 PNG"));
  cmd.arg(path("input", "TOML",
               "Bench: an input script (TOML [[step]] tables of held buttons; samples/input.toml shows the "
               "format)"));
  cmd.arg(path("ms", "DIR",
               "Bench: back ms0: with this host directory (an empty scratch directory: games may write into "
               "it). The window always uses the memory stick in Tovrane's data folder"));
}

// The version and about texts only feed version_text and help_text.
Command Cli::command() {
  Command cmd("tovrane");
  define_args(cmd);
  cmd.version("1.0.0");
  cmd.about("Tovrane, a PlayStation Portable emulator (a veskel program)");
  return cmd;
}

Cli Cli::from_matches(const ArgMatches& m) {
  // The last value of an entry. Append options are read in full separately below.
  auto value = [&](std::string_view id) -> const std::string* {
    const ArgMatches::Entry* e = m.find(id);
    return e != nullptr && !e->values.empty() ? &e->values.back() : nullptr;
  };
  auto present = [&](std::string_view id) { return m.find(id) != nullptr; };
  // Needs value(id) to be non-null, and every use below checks that first; the text was already
  // accepted by parse.
  auto signed_value = [&](std::string_view id) { return parse_signed(*value(id)).value; };
  auto opt_path = [&](std::string_view id) -> std::optional<std::filesystem::path> {
    if (const std::string* v = value(id)) return std::filesystem::path(*v);
    return std::nullopt;
  };

  Cli cli;
  cli.rom = opt_path("rom");
  // The casts stay in range because parse checked each integer against its declared range.
  if (value("scale")) cli.scale = static_cast<u32>(signed_value("scale"));
  if (value("slot")) cli.slot = static_cast<u8>(signed_value("slot"));
  cli.no_resume = present("no_resume");
  cli.fullscreen = present("fullscreen");
  cli.exit_on_quit = present("exit_on_quit");
  if (const ArgMatches::Entry* e = m.find("library")) {
    for (const auto& v : e->values) cli.library.emplace_back(v);
  }
  cli.no_audio = present("no_audio");
  cli.mute = present("mute");
  if (value("bench")) cli.bench = static_cast<u32>(signed_value("bench"));
  cli.fullspeed = present("fullspeed");
  if (const std::string* v = value("exit_after")) cli.exit_after = parse_unsigned(*v).uvalue;
  cli.headless = present("headless");
  if (value("frames")) cli.frames = static_cast<u32>(signed_value("frames"));
  cli.dump = opt_path("dump");
  cli.input = opt_path("input");
  cli.ms = opt_path("ms");
  return cli;
}

std::variant<Cli, ParseExit> Cli::parse(const std::vector<std::string>& args) {
  auto result = command().parse(args);
  // Help, version and errors pass through for the caller to print and exit with.
  if (auto* exit = std::get_if<ParseExit>(&result)) return std::move(*exit);
  return from_matches(std::get<ArgMatches>(result));
}

}  // namespace tovrane
