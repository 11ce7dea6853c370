/*
 * Finds a picture for each requested game on the label-art thread and handles the capture PNG
 * files behind it. Worker answers a request from the system's newest state picture or an existing
 * capture file, and queues games that have neither. Those queued games are captured one at a time,
 * and only while no request is waiting. Captures are decoded from memory through libpng into
 * RgbImage, copied to a cover file beside the captures folder, and sent back over the result
 * channel.
 */
#include "veskel-app/library/capture.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <thread>

#include "base/error.h"
#include "veskel-app/library/paths.h"
#include "veskel-app/slots.h"

namespace tovrane::capture {

namespace fs = std::filesystem;

namespace {

void warn(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
}

const fs::path& path_of(const ArtRequest& r) {
  return std::visit([](const auto& v) -> const fs::path& { return v.path; }, r.request);
}

struct PngInput {
  std::span<const u8> bytes;
  size_t at = 0;
};

// libpng's error callback jumps back to the setjmp in decode_rows, which frees everything and
// reports failure; libpng does not allow this callback to return.
[[noreturn]] void png_fail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

// The subtraction comes before the comparison, and `at` only grows after a passed check, so it
// never exceeds the span size and cannot wrap. With 10 bytes, `at` at 8 and a request for 4, only
// 2 remain and libpng gets an error.
void png_read_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  if (in->bytes.size() - in->at < n) png_error(png, "cut short");
  std::memcpy(out, in->bytes.data() + in->at, n);
  in->at += n;
}

// Kept apart from any C++ object with a destructor, so that libpng's long jumps only leave C frames.
bool decode_rows(PngInput* input, std::vector<u8>* rows, png_uint_32* width, png_uint_32* height,
                 int* channels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // Marked volatile so that the value stored after setjmp is still seen when a long jump lands
  // here; before the buffer exists it is null, and freeing null does nothing.
  png_bytep* volatile row_pointers = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    std::free(row_pointers);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // libpng rejects larger headers itself inside png_read_info, before any row memory is sized.
  png_set_user_limits(png, kMaxCaptureSide, kMaxCaptureSide);
  png_set_read_fn(png, input, png_read_memory);
  png_read_info(png, info);
  int depth = 0, color = 0;
  png_get_IHDR(png, info, width, height, &depth, &color, nullptr, nullptr, nullptr);
  // Palette, gray-alpha and 16-bit files fail here rather than being converted.
  const bool usable = depth == 8 && (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_RGB ||
                                     color == PNG_COLOR_TYPE_RGB_ALPHA);
  if (!usable || *width == 0 || *height == 0 || *width > kMaxCaptureSide || *height > kMaxCaptureSide) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *channels = png_get_channels(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  // decode_capture indexes pixels as width times channels bytes per row, so any other layout is
  // refused; 3 RGB pixels give a stride of 9.
  if (stride != static_cast<size_t>(*width) * *channels) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  rows->resize(stride * *height);
  row_pointers = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * *height));
  if (row_pointers == nullptr) png_error(png, "out of memory");
  for (png_uint_32 y = 0; y < *height; ++y) row_pointers[y] = rows->data() + y * stride;
  png_read_image(png, row_pointers);
  std::free(row_pointers);
  row_pointers = nullptr;
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::optional<RgbImage> read_file(const fs::path& png) {
  std::ifstream in(png, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads the whole file into memory; bad() then tells a read error apart from a normal end of
  // file.
  std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return std::nullopt;
  return decode_capture(bytes);
}

class Worker {
 public:
  explicit Worker(ArtThreadState s) : s_(std::move(s)) {}

  // Blocks on the channel while nothing is deferred. With deferred games it only polls: a new
  // request is handled first, and when none is waiting one title capture runs, then the loop
  // sleeps 40 ms and polls again. Deferred games are abandoned once every sender is gone.
  void run() {
    for (;;) {
      std::optional<ArtRequest> request;
      if (deferred_.empty()) {
        request = s_.rx.recv();
        if (!request) return;
      } else {
        request = s_.rx.try_recv();
        if (!request) {
          if (s_.rx.disconnected()) return;
          if (!run_deferred()) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(40));
          continue;
        }
      }
      if (!handle(std::move(*request))) return;
    }
  }

 private:
  // False once results can no longer be delivered.
  bool handle(ArtRequest request) {
    const fs::path& path = path_of(request);
    // A state picture answers either request kind and is sent with false as its last field;
    // capture results below send true.
    if (std::optional<RgbImage> picture = s_.system->latest_state_picture(path)) {
      return s_.tx.send(ArtResult{path, std::move(*picture), false});
    }
    auto* game = std::get_if<ArtRequest::Game>(&request.request);
    // A state-picture request with no picture, or any request without a captures folder, ends here
    // with nothing sent.
    if (game == nullptr || !s_.captures) return true;
    const fs::path file = *s_.captures / capture_file_name(game->code, game->path);
    if (std::optional<RgbImage> picture = read_file(file)) {
      write_cover(*s_.captures, game->path, file);
      return s_.tx.send(ArtResult{game->path, std::move(*picture), true});
    }
    deferred_.push_back(std::move(*game));
    return true;
  }

  bool run_deferred() {
    ArtRequest::Game game = std::move(deferred_.front());
    deferred_.pop_front();
    if (!s_.captures) return true;
    const fs::path file = *s_.captures / capture_file_name(game.code, game.path);
    std::optional<RgbImage> picture;
    // A failed capture is only a warning; the game has already left the queue and the thread
    // carries on.
    try {
      picture = s_.system->capture_title_picture(game.path, file);
    } catch (const Error& e) {
      warn("warning: title capture for " + library::path_text(game.path) + ": " + e.text());
    } catch (...) {
      warn("warning: title capture for " + library::path_text(game.path) + " panicked");
    }
    if (!picture) return true;
    write_cover(*s_.captures, game.path, file);
    return s_.tx.send(ArtResult{game.path, std::move(*picture), true});
  }

  ArtThreadState s_;
  std::deque<ArtRequest::Game> deferred_;  ///< games waiting for a title capture, oldest first
};

}  // namespace

u64 next_picture_id() {
  // Relaxed order is enough because only uniqueness matters; starting at 1 means no picture is
  // given id 0.
  static std::atomic<u64> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

void label_art_thread(ArtThreadState state) {
  Worker(std::move(state)).run();
}

u64 path_hash(const fs::path& image) {
  u64 h = 0xcbf29ce484222325ull;
  for (const char c : library::path_text(image)) {
    h ^= static_cast<u8>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string capture_file_name(std::string_view code, const fs::path& image) {
  std::string cleaned;
  for (size_t i = 0; i < code.size(); ++i) {
    const u8 c = static_cast<u8>(code[i]);
    // Only ASCII letters and digits survive, so "AB-C 1" becomes "AB_C_1".
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    cleaned.push_back(keep ? static_cast<char>(c) : '_');
    // One "_" for a whole character: skip its continuation bytes.
    if (c >= 0x80) {
      while (i + 1 < code.size() && (static_cast<u8>(code[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  if (cleaned.empty()) cleaned = "XXXX";
  // Room for 16 hex digits plus the terminating NUL; %016llx pads with zeros, so every hash part
  // has the same length.
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(path_hash(image)));
  return cleaned + "-" + hash + ".png";
}

std::optional<RgbImage> decode_capture(std::span<const u8> bytes) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return std::nullopt;
  PngInput input{bytes, 0};
  std::vector<u8> rows;
  png_uint_32 width = 0, height = 0;
  int channels = 0;
  if (!decode_rows(&input, &rows, &width, &height, &channels)) return std::nullopt;
  RgbImage out;
  out.width = width;
  out.height = height;
  const size_t count = static_cast<size_t>(width) * height;
  out.pixels.resize(count * 3);
  // Gray has one channel, and that byte is copied into all three: 0x40 becomes 40 40 40. RGBA has
  // four channels, and its alpha byte is skipped.
  for (size_t i = 0; i < count; ++i) {
    const u8* p = rows.data() + i * channels;
    for (int k = 0; k < 3; ++k) out.pixels[i * 3 + k] = channels == 1 ? p[0] : p[k];
  }
  out.id = next_picture_id();
  return out;
}

std::optional<RgbImage> read_capture(const fs::path& png) {
  return read_file(png);
}

fs::path cover_path(const fs::path& captures, const fs::path& image) {
  // "/data/captures" gives "/data/covers/{key}.png"; a path with no parent, such as "captures",
  // puts "covers" inside it.
  const fs::path base = captures.has_parent_path() ? captures.parent_path() : captures;
  return base / "covers" / (slots::game_key(image) + ".png");
}

void write_cover(const fs::path& captures, const fs::path& image, const fs::path& capture_file) {
  const fs::path cover = cover_path(captures, image);
  std::error_code ec;
  // Equal sizes are taken to mean the cover is current, so nothing is copied; if either size
  // cannot be read, the copy goes ahead.
  const auto have = fs::file_size(cover, ec);
  if (!ec) {
    const auto want = fs::file_size(capture_file, ec);
    if (!ec && have == want) return;
  }
  // The copy goes to "{key}.png.tmp" and is renamed over the cover, so the cover is replaced by
  // one rename rather than written in place. Any failed step removes the temporary file and only
  // warns.
  const fs::path tmp = fs::path(cover).replace_extension("png.tmp");
  ec.clear();
  fs::create_directories(cover.parent_path(), ec);
  if (!ec) fs::copy_file(capture_file, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(tmp, cover, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    warn("warning: cover " + library::path_text(cover) + ": " + ec.message());
  }
}

std::vector<u8> scale_cover(const RgbImage& src, size_t width, size_t height) {
  std::vector<u8> out(width * height * 3, 0);
  if (src.width == 0 || src.height == 0 || src.pixels.size() < src.width * src.height * 3) return out;
  const float sw = static_cast<float>(src.width), sh = static_cast<float>(src.height);
  // The larger ratio makes the source cover the whole target, and x0 and y0 centre the cut. For a
  // 200x100 source and a 50x50 target, s is 0.5, x0 is 50 and y0 is 0, so source columns 50 to 149
  // are used.
  const float s = std::max(static_cast<float>(width) / sw, static_cast<float>(height) / sh);
  const float x0 = (sw - static_cast<float>(width) / s) * 0.5f;
  const float y0 = (sh - static_cast<float>(height) / s) * 0.5f;
  const auto pick = [](float v, size_t last) {
    // The negated test sends negative values and NaN to 0; larger values are capped at the last
    // index.
    if (!(v > 0.0f)) return size_t{0};
    return std::min(static_cast<size_t>(v), last);
  };
  for (size_t r = 0; r < height; ++r) {
    // Nearest neighbour sampled from pixel centres: target row r reads source row floor((r + 0.5)
    // / s + y0).
    const size_t sy = pick((static_cast<float>(r) + 0.5f) / s + y0, src.height - 1);
    for (size_t c = 0; c < width; ++c) {
      const size_t sx = pick((static_cast<float>(c) + 0.5f) / s + x0, src.width - 1);
      std::memcpy(&out[(r * width + c) * 3], &src.pixels[(sy * src.width + sx) * 3], 3);
    }
  }
  return out;
}

}  // namespace tovrane::capture
