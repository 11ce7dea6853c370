#include "frontend/glue.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "veskel-app/library/paths.h"
#include "veskel-app/library/title.h"
#include "veskel-app/slots.h"
#include "veskel-ui/unicase.h"

namespace tovrane::glue {

namespace fs = std::filesystem;

std::string game_title(const fs::path& path) {
  const std::string name = library::file_name_string(path);
  // A path ending in ".." names a folder, not a file.
  if (name.empty() || name == "..") return "PlayStation Portable";
  if (std::optional<CleanedTitle> cleaned = library::clean_title(name)) return std::move(cleaned->title);
  return slots::game_key(path);
}

std::string disc_key(const std::optional<std::string>& disc_id, std::string_view fallback) {
  if (!disc_id) return std::string(fallback);
  const std::string_view trimmed = unicase::trim(*disc_id);
  if (trimmed.empty()) return std::string(fallback);
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  bool shaped = trimmed.size() == 9;
  for (size_t i = 0; shaped && i < 9; ++i) shaped = i < 4 ? letter(trimmed[i]) : digit(trimmed[i]);
  if (!shaped) return std::string(trimmed);
  std::string key;
  for (size_t i = 0; i < 4; ++i) key += static_cast<char>(trimmed[i] & ~0x20);
  return key + "-" + std::string(trimmed.substr(4));
}

std::string image_kind(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "UMD";
  std::array<u8, 8> head{};
  [[maybe_unused]] const ssize_t got = ::read(fd, head.data(), head.size());  // a folder reads nothing
  ::close(fd);
  if (std::memcmp(head.data(), "\0PBP", 4) == 0) return "PBP";
  if (std::memcmp(head.data(),
                  "\x7F"
                  "ELF",
                  4) == 0)
    return "ELF";
  return "UMD";
}

std::pair<std::optional<SfoRecords>, std::string> read_param_sfo(const fs::path& path) {
  return {game_file::disc_sfo(path.string()), "UMD"};
}

}  // namespace tovrane::glue
