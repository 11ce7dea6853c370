/*
 * Turns a game file name into a shown title and subtitle. clean_title drops the folder part and a
 * short extension, then lifts out parenthesised groups, keeping as tags only those keep_group
 * accepts. It then collapses white space, splits the rest on " - " with front_article applied to
 * each part, and picks the title from the parts. The subtitle joins the other parts and then the
 * tags with " · ".
 */
#include "veskel-app/library/title.h"

#include <array>
#include <vector>

#include "base/utf8.h"
#include "veskel-ui/unicase.h"

namespace tovrane::library {

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_language_list(std::string_view text) {
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string_view piece = unicase::trim(text.substr(start, comma - start));
    // Each piece must be one capital and one small ASCII letter, so "En,Fr" and "En, De" are lists
    // but "EN" and "" are not.
    if (piece.size() != 2 || !(piece[0] >= 'A' && piece[0] <= 'Z') || !(piece[1] >= 'a' && piece[1] <= 'z')) {
      return false;
    }
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

bool is_revision(const std::string& lower) {
  if (!lower.starts_with("rev")) return false;
  // After "rev", only letters, digits and dots may follow once trimmed: "rev a" and "rev 1.1"
  // pass, but "rev a b" does not.
  for (const char c : unicase::trim(std::string_view(lower).substr(3))) {
    if (!is_ascii_alnum(c) && c != '.') return false;
  }
  return true;
}

bool is_version(const std::string& lower) {
  if (lower.size() < 2 || lower[0] != 'v') return false;
  for (size_t i = 1; i < lower.size(); ++i) {
    if (!is_digit(lower[i]) && lower[i] != '.') return false;
  }
  return true;
}

// Whether a closed group is kept as a tag (true) or dropped.
bool keep_group(std::string_view text) {
  if (text.empty()) return false;
  // So "USA" is kept, while "En,Fr", "Rev 1" and "v1.1" are dropped. The language test runs on the
  // original text because it depends on letter case.
  if (is_language_list(text)) return false;
  const std::string lower = ascii_lower(text);
  return !is_revision(lower) && !is_version(lower);
}

// Runs of White_Space become single spaces; the ends are trimmed.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool gap = false;
  for (const char32_t c : unicase::decode(text)) {
    if (unicase::is_white_space(c)) {
      gap = true;
      continue;
    }
    // A space is written only before a later character, so leading and trailing runs vanish.
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    unicase::append(out, c);
  }
  return out;
}

bool is_series_name(std::string_view part) {
  static constexpr std::array<std::string_view, 3> kSeries = {"famicom mini", "Classic NES Series",
                                                              "Game Boy Advance Video"};
  for (const std::string_view s : kSeries) {
    if (utf8::equal_ignoring_ascii_case(part, s)) return true;
  }
  return false;
}

}  // namespace

std::string front_article(std::string_view part) {
  static constexpr std::array<std::string_view, 3> kArticles = {"The", "A", "An"};
  for (const std::string_view article : kArticles) {
    const std::string ending = ", " + std::string(article);
    // Case matters and the first match wins, so "Quest, The" becomes "The Quest".
    if (part.ends_with(ending)) {
      return std::string(article) + " " + std::string(part.substr(0, part.size() - ending.size()));
    }
  }
  return std::string(part);
}

std::optional<CleanedTitle> clean_title(std::string_view name) {
  if (const size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name = name.substr(slash + 1);
  }
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    const std::string_view tail = name.substr(dot + 1);
    bool extension = !tail.empty() && tail.size() <= 4;
    for (const char c : tail) extension = extension && is_ascii_alnum(c);
    // Only a tail of one to four ASCII letters or digits counts as an extension, so "St. Ives"
    // keeps its dot.
    if (extension) name = name.substr(0, dot);
  }
  name = unicase::trim(name);
  if (name.empty()) return std::nullopt;

  std::string output, group;
  std::vector<std::string> tags;
  int depth = 0;
  for (const char c : name) {
    if (c == '(') {
      ++depth;
      // Inner parentheses stay in the group text; only a group closed at the outer level becomes a
      // tag.
      if (depth >= 2) group.push_back(c);
    } else if (c == ')' && depth >= 2) {
      --depth;
      group.push_back(c);
    } else if (c == ')' && depth == 1) {
      depth = 0;
      const std::string_view text = unicase::trim(group);
      if (keep_group(text)) tags.emplace_back(text);
      group.clear();
    } else if (depth > 0) {
      group.push_back(c);
    } else {
      // A ")" with no open group stays in the title text.
      output.push_back(c);
    }
  }
  // An unclosed group goes back into the text with its "(", so "Game (USA" keeps it.
  if (depth > 0) output += "(" + group;

  const std::string collapsed = collapse_white_space(output);
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t sep = collapsed.find(" - ", start);
    std::string part = front_article(unicase::trim(std::string_view(collapsed).substr(start, sep - start)));
    if (!part.empty()) parts.push_back(std::move(part));
    if (sep == std::string::npos) break;
    start = sep + 3;
  }
  if (parts.empty()) return std::nullopt;

  CleanedTitle out;
  std::vector<std::string> extra;
  if (parts.size() == 1) {
    out.title = parts[0];
  } else if (parts.size() == 2) {
    // With two parts, a leading series name moves to the subtitle; otherwise the second part does.
    const bool series = is_series_name(parts[0]);
    out.title = parts[series ? 1 : 0];
    extra.push_back(parts[series ? 0 : 1]);
  } else {
    // With three or more parts, "Maker - Quest - Deluxe - Gold" gives the title "Quest" and the
    // subtitle "Deluxe · Gold · Maker".
    out.title = parts[1];
    extra.assign(parts.begin() + 2, parts.end());
    extra.push_back(parts[0]);
  }
  extra.insert(extra.end(), tags.begin(), tags.end());
  for (size_t i = 0; i < extra.size(); ++i) {
    if (i > 0) out.subtitle += " \u00B7 ";
    out.subtitle += extra[i];
  }
  // Worked through, "Quest, The - Night (USA) (Rev 1).gb" gives the title "The Quest" and the
  // subtitle "Night · USA".
  return out;
}

}  // namespace tovrane::library
