#pragma once
// What the library, its two worker threads and the per-system interface hand each other.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/types.h"

namespace tovrane {

/// What a system found out about one game file.
struct Identity {
  std::string code;
  std::string save;                       ///< where the game keeps its own saves, as a word
  std::string title;                      ///< the game's own title; may be empty
  std::optional<std::string> unreadable;  ///< why the file cannot be used
  u64 rom_len = 0;
  u8 version = 0;
  std::string system;  ///< the system's tag; empty for an unreadable file
};

/// A picture of RGB bytes, rows top to bottom. The id is unique for the run, so screens can tell a new
/// picture from one already drawn.
struct RgbImage {
  std::vector<u8> pixels;
  size_t width = 0;
  size_t height = 0;
  u64 id = 0;
};

namespace capture {
/// The next picture id of the run (1 first).
u64 next_picture_id();
}  // namespace capture

/// The emulated system behind the library. Its operations may run on the scan and label-art threads at
/// the same time.
class System {
 public:
  virtual ~System() = default;
  /// The file extensions the system claims, without the dot.
  virtual std::vector<std::string> extensions() = 0;
  /// As `identify`, with `system` left empty.
  virtual Identity probe(const std::filesystem::path& game) = 0;
  /// Never fails as a call: a file the system cannot use comes back with `unreadable` set.
  virtual Identity identify(const std::filesystem::path& game) = 0;
  /// The newest save-state picture of the game, if it has a usable one.
  virtual std::optional<RgbImage> latest_state_picture(const std::filesystem::path& game) = 0;
  /// Boots the game, writes its title picture as a PNG at `png` and returns it; throws Error on failure.
  virtual RgbImage capture_title_picture(const std::filesystem::path& game,
                                         const std::filesystem::path& png) = 0;
};

/// One game file as the library shows it.
struct ScanResult {
  std::filesystem::path path;
  std::string title;
  std::string subtitle;
  std::string code;
  std::string save;
  std::optional<std::string> unreadable;
  u64 size = 0;
  i64 mtime = 0;
  u64 rom_len = 0;
  u8 version = 0;

  /// All fields equal, paths by component.
  bool operator==(const ScanResult& o) const;
};

/// A message of the scan thread: any number of Found, then one Finished.
struct ScanMessage {
  struct Found {
    ScanResult result;
    /// The system tag when the file was identified in this scan (empty when unreadable); nothing when
    /// the result was taken over from the index.
    std::optional<std::string> system;
  };
  struct Finished {
    std::vector<std::filesystem::path> found;  ///< every game file listed, in listing order
    /// Folders that could not be listed (missing, not a folder, no access, a failed listing): their
    /// index entries are not known to be gone.
    std::vector<std::filesystem::path> unlisted;
  };
  std::variant<Found, Finished> message;
};

/// A request to the label-art thread.
struct ArtRequest {
  /// The newest save-state picture, else the title capture.
  struct Game {
    std::filesystem::path path;
    std::string code;
  };
  /// The newest save-state picture only.
  struct StatePicture {
    std::filesystem::path path;
  };
  std::variant<Game, StatePicture> request;
};

/// A picture from the label-art thread.
struct ArtResult {
  std::filesystem::path path;
  RgbImage image;
  bool title_art = false;  ///< a title capture rather than a save-state picture
};

}  // namespace tovrane
