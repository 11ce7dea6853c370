#pragma once
// The PSP behind the game library: which files are games, what they are called, and their label art
// from a save state's thumbnail or a short headless run of the game.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "veskel-app/library/model.h"

namespace tovrane {

/// Holds no state: its calls may run on the library's scan and label-art threads at once.
class PspSystem final : public System {
 public:
  /// "iso", "cso", "chd", "pbp", "elf".
  std::vector<std::string> extensions() override;
  Identity probe(const std::filesystem::path& game) override;
  /// A file that cannot be used comes back with its reason, its other fields empty.
  Identity identify(const std::filesystem::path& game) override;
  /// The thumbnail of the newest usable save state of slots 1 to 8.
  std::optional<RgbImage> latest_state_picture(const std::filesystem::path& game) override;
  /// Runs the game without a memory stick for up to 1,200 frames, writes the last picture's thumbnail as
  /// a PNG at `png` through "png.tmp" and a rename, and returns it. Throws Error.
  RgbImage capture_title_picture(const std::filesystem::path& game,
                                 const std::filesystem::path& png) override;
};

}  // namespace tovrane
