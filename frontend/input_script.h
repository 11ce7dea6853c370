#pragma once
// Bench input scripts: TOML files whose "step" tables say which buttons are held on which frames.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"

namespace tovrane {

/// One "step" table: buttons held from frame index `at`, once or repeating.
struct Step {
  u32 at = 0;
  std::vector<std::string> buttons;
  u32 frames = 1;
  std::optional<u32> every;
  std::optional<u32> until;

  /// How a step is named in load errors.
  static constexpr std::string_view describe() { return "struct Step"; }
  /// Whether the step holds its buttons on the 0-based frame index `i`.
  bool active(u32 i) const;
};

struct ButtonName {
  std::string_view name;
  u32 bit;
};

/// The script's button names and their bits in the controller word.
inline constexpr std::array<ButtonName, 13> BUTTON_NAMES{{
    {"SELECT", 0x00001},
    {"START", 0x00008},
    {"UP", 0x00010},
    {"RIGHT", 0x00020},
    {"DOWN", 0x00040},
    {"LEFT", 0x00080},
    {"L", 0x00100},
    {"R", 0x00200},
    {"TRIANGLE", 0x01000},
    {"CIRCLE", 0x02000},
    {"CROSS", 0x04000},
    {"SQUARE", 0x08000},
    {"HOME", 0x10000},
}};

struct InputScript {
  std::vector<Step> step;

  /// Reads and parses a script file; throws `Error` naming the path.
  static InputScript load(const std::filesystem::path& path);
  /// Parses script text; throws `Error` with the line and column of the fault.
  static InputScript parse(std::string_view text);
  /// The buttons held on frame index `i`; throws `Error` ("unknown button X") for a name of an active step.
  u32 buttons_at(u32 i) const;
};

}  // namespace tovrane
