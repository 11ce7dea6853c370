#pragma once
// Catalogue-style file names ("Legend of Pixels, The (Europe) (En,Fr) (Rev 1).iso") become a display title
// and a subtitle: language, revision and version tags go, other tags and extra name parts form the
// subtitle, and a trailing article moves back to the front.

#include <optional>
#include <string>
#include <string_view>

namespace tovrane {

struct CleanedTitle {
  std::string title;     ///< never empty
  std::string subtitle;  ///< extra parts and kept tags joined with " · "; may be empty

  bool operator==(const CleanedTitle&) const = default;
};

namespace library {

/// The title and subtitle of a file name or whole path, or nothing when no title is left.
std::optional<CleanedTitle> clean_title(std::string_view name);
/// The part with a trailing ", The", ", A" or ", An" moved to the front.
std::string front_article(std::string_view part);

}  // namespace library
}  // namespace tovrane
