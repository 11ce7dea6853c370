/*
 * Hashes the 480x272 RGBA picture and encodes RGB pictures as PNG, either into memory or into a
 * file opened ahead of time. Both paths go through write_png, which drives libpng with a PngSink
 * as its error and I/O target. on_png_write appends to the buffer or writes to the file. Any
 * libpng or write failure records its reason in the sink and longjmps back into write_png, which
 * then returns false. encode_png and PngFile::write turn that false into an Error, using the
 * sink's errno or libpng's message.
 */
#include "frontend/picture.h"

#include <png.h>
#include <xxhash.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tovrane::main {

u64 frame_hash(std::span<const u8> rgba) {
  u8 header[8];
  // Width then height as little-endian u32, so the hash covers the dimensions as well as the pixel
  // bytes.
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<u8>(PICTURE_WIDTH >> (8 * i));
    header[4 + i] = static_cast<u8>(PICTURE_HEIGHT >> (8 * i));
  }
  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr) fatal("xxh3 state");
  XXH3_64bits_reset(state);
  XXH3_64bits_update(state, header, sizeof header);
  XXH3_64bits_update(state, rgba.data(), rgba.size());
  const u64 h = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return h;
}

namespace {

struct PngSink {
  std::FILE* file;  // null when the bytes go to `buffer`
  std::vector<u8>* buffer;
  int write_errno;    // errno of the failed write, 0 when libpng itself complained
  char message[256];  // libpng's own complaint
  std::jmp_buf jump;
};

void on_png_error(png_structp png, png_const_charp msg) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", msg);
  std::longjmp(sink->jump, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, size_t len) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->buffer != nullptr) {
    sink->buffer->insert(sink->buffer->end(), data, data + len);
    return;
  }
  if (std::fwrite(data, 1, len, sink->file) != len) {
    // A short fwrite may leave errno at 0. EIO then takes its place so that write reports a system
    // reason rather than libpng's text.
    sink->write_errno = errno != 0 ? errno : EIO;
    png_error(png, "write failed");
  }
}

void on_png_flush(png_structp png) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->file != nullptr && std::fflush(sink->file) != 0) {
    sink->write_errno = errno != 0 ? errno : EIO;
    png_error(png, "write failed");
  }
}

// libpng reports failures by longjmp: nothing in here owns a destructor.
bool write_png(PngSink* sink, const u8* rgb, u32 width, u32 height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, on_png_error, on_png_warning);
  if (png == nullptr) {
    std::snprintf(sink->message, sizeof sink->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // setjmp comes after both structs exist and before any libpng call that can fail. A longjmp
  // therefore lands here with png and info ready to destroy.
  if (info == nullptr || setjmp(sink->jump) != 0) {
    if (info == nullptr) std::snprintf(sink->message, sizeof sink->message, "out of memory");
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, sink, on_png_write, on_png_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are width*3 bytes apart, top row first.
  for (u32 y = 0; y < height; ++y) png_write_row(png, rgb + size_t{y} * width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::vector<u8> encode_png(std::span<const u8> rgb, u32 width, u32 height) {
  if (rgb.size() != size_t{width} * height * 3) fatal("an RGB picture has three bytes a pixel");
  std::vector<u8> out;
  // A null file sends every byte to `out` through on_png_write.
  PngSink sink{nullptr, &out, 0, {}, {}};
  if (!write_png(&sink, rgb.data(), width, height)) throw Error(sink.message);
  return out;
}

PngFile::PngFile(std::filesystem::path path) : path_(std::move(path)) {
  file_ = std::fopen(path_.c_str(), "wb");
  if (file_ == nullptr) throw Error(path_.native(), Error(std::strerror(errno)));
}

PngFile::~PngFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void PngFile::write(std::span<const u8> rgba) {
  const std::string& name = path_.native();
  if (rgba.size() != PICTURE_BYTES) fatal("a picture is 480x272 RGBA");
  if (file_ == nullptr) fatal("a PNG file is written once");
  std::vector<u8> rgb(size_t{PICTURE_WIDTH} * PICTURE_HEIGHT * 3);
  for (size_t i = 0, o = 0; i < rgba.size(); i += 4, o += 3) std::memcpy(&rgb[o], &rgba[i], 3);

  // file_ is cleared before writing, so a second write is fatal. The destructor also never closes
  // f again, even when this throws.
  std::FILE* f = std::exchange(file_, nullptr);
  PngSink sink{f, nullptr, 0, {}, {}};
  const bool ok = write_png(&sink, rgb.data(), PICTURE_WIDTH, PICTURE_HEIGHT);
  int close_errno = 0;
  if (ok && std::fflush(f) != 0) close_errno = errno;
  if (std::fclose(f) != 0 && close_errno == 0) close_errno = errno;
  // A write failure outranks a close failure, and a system errno outranks libpng's message.
  if (!ok) throw Error(name, Error(sink.write_errno != 0 ? std::strerror(sink.write_errno) : sink.message));
  if (close_errno != 0) throw Error(name, Error(std::strerror(close_errno)));
}

}  // namespace tovrane::main
