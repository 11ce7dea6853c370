#pragma once
// A library of games made up in the test, drawn off-screen.

#include <png.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frontend/screens/library.h"
#include "veskel-app/library/library.h"
#include "veskel-ui/canvas.h"

namespace tovrane::test {

/// A system that claims nothing; the tests put the games in themselves.
class NoSystem final : public System {
 public:
  std::vector<std::string> extensions() override { return {}; }
  Identity probe(const std::filesystem::path&) override { return {}; }
  Identity identify(const std::filesystem::path&) override { return {}; }
  std::optional<RgbImage> latest_state_picture(const std::filesystem::path&) override { return std::nullopt; }
  RgbImage capture_title_picture(const std::filesystem::path&, const std::filesystem::path&) override {
    return {};
  }
};

/// A library without folders whose (empty) scan has finished.
inline Library quiet_library() {
  Library library = Library::open({}, std::nullopt, std::make_shared<NoSystem>());
  for (int i = 0; i < 5000 && library.scanning; ++i) {
    library.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return library;
}

inline ScanResult game(std::string path, std::string title, std::string code, std::string subtitle = {},
                       std::optional<std::string> unreadable = std::nullopt) {
  ScanResult g;
  g.path = std::move(path);
  g.title = std::move(title);
  g.code = std::move(code);
  g.subtitle = std::move(subtitle);
  g.save = "stick";
  g.unreadable = std::move(unreadable);
  g.rom_len = 123'456'789;
  return g;
}

/// A slot file's bytes: a header whose thumbnail is all `pixel` (15-bit), and a short body unless
/// `body` is false.
inline std::string slot_file(u64 frames, i64 saved, u32 play, u16 pixel = 0, bool body = true) {
  const auto put = [](std::string& out, u64 v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  const std::string version = "1.0";
  std::string out = "TVRN";
  put(out, 1, 4);
  put(out, 38 + version.size() + 65280, 4);
  put(out, frames, 8);
  put(out, static_cast<u64>(saved), 8);
  put(out, play, 4);
  put(out, 1, 4);
  put(out, version.size(), 2);
  out += version;
  for (size_t i = 0; i < 240 * 136; ++i) put(out, pixel, 2);
  if (body) out += "body";
  return out;
}

/// The RGB bytes of the canvas pixel at (x, y), as 0xRRGGBB.
inline u32 pixel(const canvas::Canvas& c, u32 x, u32 y) {
  const u8* p = &c.pixmap()[(static_cast<size_t>(y) * c.width() + x) * 4];
  return u32{p[0]} << 16 | u32{p[1]} << 8 | p[2];
}

/// Writes the canvas as an RGB PNG; false when libpng refuses.
inline bool write_png(const canvas::Canvas& c, const std::filesystem::path& path) {
  std::vector<u8> rgb;
  rgb.reserve(c.pixmap().size() / 4 * 3);
  for (size_t i = 0; i < c.pixmap().size(); i += 4) rgb.insert(rgb.end(), &c.pixmap()[i], &c.pixmap()[i + 3]);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = c.width();
  image.height = c.height();
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

}  // namespace tovrane::test
