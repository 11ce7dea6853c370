#pragma once
#include <png.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/types.h"

namespace tovrane::test {

/// The 8-bit RGB pixels of a PNG file, decoded by libpng; empty with `error` set when it is not one.
inline std::vector<u8> read_png_rgb(const std::filesystem::path& path, std::string* error = nullptr) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<u8> rgb;
  if (png_image_begin_read_from_file(&image, path.c_str())) {
    if (image.format == PNG_FORMAT_RGB) {
      rgb.resize(PNG_IMAGE_SIZE(image));
      if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) rgb.clear();
    } else {
      png_image_free(&image);
      if (error) *error = "not 8-bit RGB";
      return {};
    }
  }
  if (rgb.empty() && error && error->empty()) *error = image.message;
  return rgb;
}

/// The RGB bytes of an RGBA picture.
inline std::vector<u8> drop_alpha(const std::vector<u8>& rgba) {
  std::vector<u8> rgb;
  rgb.reserve(rgba.size() / 4 * 3);
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i + 3]);
  return rgb;
}

}  // namespace tovrane::test
