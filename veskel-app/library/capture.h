#pragma once
// The label-art thread: finds a picture for each requested game. The newest save-state picture comes
// first; otherwise a title capture kept as a PNG in the captures folder, made by booting the game only
// when no usable capture is there. Captures wait behind every cheap request.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veskel-app/library/channel.h"
#include "veskel-app/library/model.h"

namespace tovrane {

/// Everything the label-art thread works with, owned by it.
struct ArtThreadState {
  Receiver<ArtRequest> rx;
  Sender<ArtResult> tx;
  std::optional<std::filesystem::path>
      captures;  ///< where title captures are kept; none without a data folder
  std::shared_ptr<System> system;
};

namespace capture {

/// Sides above this make a capture unusable: a damaged or hostile file must not make the thread allocate
/// without bound.
constexpr size_t kMaxCaptureSide = 4096;

/// Answers requests until the request channel closes or the results can no longer be delivered.
void label_art_thread(ArtThreadState state);

/// "{code}-{hash}.png": the code with every character but ASCII letters and digits as one "_" ("XXXX"
/// when empty), and the 64-bit FNV-1a hash of the image path's text in 16 hex digits.
std::string capture_file_name(std::string_view code, const std::filesystem::path& image);
/// The FNV-1a hash of the path's text, as used in capture file names.
u64 path_hash(const std::filesystem::path& image);

/// An 8-bit gray, RGB or RGBA PNG file as RGB with a new picture id; nothing for anything else.
std::optional<RgbImage> read_capture(const std::filesystem::path& png);
/// The same for bytes in memory.
std::optional<RgbImage> decode_capture(std::span<const u8> bytes);

/// The cover file of the game: "{key}.png" in "covers" beside the captures folder.
std::filesystem::path cover_path(const std::filesystem::path& captures, const std::filesystem::path& image);
/// Copies the capture file to the game's cover unless a cover of the same size is there. Never fails;
/// a failure is a warning line.
void write_cover(const std::filesystem::path& captures, const std::filesystem::path& image,
                 const std::filesystem::path& capture_file);

/// A `width` x `height` RGB picture that the source covers, cut equally on both sides of the overflowing
/// direction. Both sizes must be at least 1; an empty source gives black.
std::vector<u8> scale_cover(const RgbImage& source, size_t width, size_t height);

}  // namespace capture
}  // namespace tovrane
