// The hunk codecs of CHD images. CD codecs split each hunk of frames into the sector bytes and the
// subchannel bytes, compressed separately, and may drop the sync header and parity of Mode 1 sectors,
// which the decoder then regenerates.
#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/image/chd.h"
#include "core/image/chd_huffman.h"

namespace tovrane::chd {
namespace {

class ZlibDecompressor final : public Decompressor {
 public:
  explicit ZlibDecompressor(u32 /*hunk_bytes*/ = 0) { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
  ~ZlibDecompressor() override {
    if (ok_) inflateEnd(&z_);
  }
  bool decompress(std::span<const u8> src, std::span<u8> dst) override {
    if (!ok_ || inflateReset(&z_) != Z_OK) return false;
    z_.next_in = const_cast<Bytef*>(src.data());
    z_.avail_in = static_cast<uInt>(src.size());
    z_.next_out = dst.data();
    z_.avail_out = static_cast<uInt>(dst.size());
    int r = inflate(&z_, Z_FINISH);
    return (r == Z_STREAM_END || r == Z_OK || r == Z_BUF_ERROR) && z_.avail_out == 0;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

// Raw LZMA1 without an end marker: the size of the hunk ends the stream.
class LzmaDecompressor final : public Decompressor {
 public:
  explicit LzmaDecompressor(u32 hunk_bytes) {
    options_.dict_size = std::max<u32>(hunk_bytes, LZMA_DICT_SIZE_MIN);
    options_.lc = 3;
    options_.lp = 0;
    options_.pb = 2;
    filters_[0] = {LZMA_FILTER_LZMA1EXT, &options_};
    filters_[1] = {LZMA_VLI_UNKNOWN, nullptr};
  }
  ~LzmaDecompressor() override { lzma_end(&stream_); }
  bool decompress(std::span<const u8> src, std::span<u8> dst) override {
    options_.ext_size_low = static_cast<u32>(dst.size());
    options_.ext_size_high = 0;
    // Re-initialising the same filter keeps the dictionary allocation.
    if (lzma_raw_decoder(&stream_, filters_) != LZMA_OK) return false;
    stream_.next_in = src.data();
    stream_.avail_in = src.size();
    stream_.next_out = dst.data();
    stream_.avail_out = dst.size();
    lzma_ret r = lzma_code(&stream_, LZMA_FINISH);
    return (r == LZMA_STREAM_END || r == LZMA_OK) && stream_.avail_out == 0;
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  lzma_options_lzma options_{};
  lzma_filter filters_[2];
};

class ZstdDecompressor final : public Decompressor {
 public:
  explicit ZstdDecompressor(u32 /*hunk_bytes*/ = 0) : ctx_(ZSTD_createDCtx()) {}
  ~ZstdDecompressor() override { ZSTD_freeDCtx(ctx_); }
  bool decompress(std::span<const u8> src, std::span<u8> dst) override {
    if (!ctx_) return false;
    std::size_t n = ZSTD_decompressDCtx(ctx_, dst.data(), dst.size(), src.data(), src.size());
    return !ZSTD_isError(n) && n == dst.size();
  }

 private:
  ZSTD_DCtx* ctx_;
};

class HuffDecompressor final : public Decompressor {
 public:
  bool decompress(std::span<const u8> src, std::span<u8> dst) override {
    BitReader in(src.data(), src.size());
    if (!decoder_.import_tree_huffman(in)) return false;
    for (u8& b : dst) b = static_cast<u8>(decoder_.decode_one(in));
    return !in.overrun();
  }

 private:
  HuffmanDecoder decoder_{256, 16};
};

// FLAC frames of 16-bit stereo at 44.1 kHz without a stream header: the decoder is fed a made-up
// STREAMINFO block first.
class FlacSamples {
 public:
  FlacSamples() : dec_(FLAC__stream_decoder_new()) {}
  ~FlacSamples() {
    if (dec_) FLAC__stream_decoder_delete(dec_);
  }
  FlacSamples(const FlacSamples&) = delete;
  FlacSamples& operator=(const FlacSamples&) = delete;

  /// Fills `out` (4 bytes a sample pair) from the frames in `src`; returns the bytes of `src` used.
  std::optional<std::size_t> decode(std::span<const u8> src, u32 block_size, std::span<u8> out,
                                    bool big_endian) {
    if (!dec_) return std::nullopt;
    static constexpr u8 kTemplate[kHeaderBytes] = {
        'f',  'L',  'a',  'C',  0x80, 0x00, 0x00, 0x22,  // last metadata block: STREAMINFO, 34 bytes
        0,    0,    0,    0,                             // block sizes, filled in
        0,    0,    0,    0,    0,    0,                 // frame sizes unknown
        0x0a, 0xc4, 0x42, 0xf0, 0,    0,    0,    0,     // 44100 Hz, 2 channels, 16 bits, length unknown
        0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  // no MD5
    };
    std::memcpy(header_, kTemplate, kHeaderBytes);
    header_[8] = header_[10] = static_cast<u8>(block_size >> 8);
    header_[9] = header_[11] = static_cast<u8>(block_size);
    src_ = src;
    pos_ = 0;
    out_ = out;
    written_ = 0;
    big_endian_ = big_endian;
    failed_ = false;
    if (FLAC__stream_decoder_init_stream(dec_, &read_cb, nullptr, &tell_cb, nullptr, nullptr, &write_cb,
                                         nullptr, &error_cb, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
      return std::nullopt;
    }
    bool ok = true;
    while (ok && written_ < out_.size()) {
      ok = FLAC__stream_decoder_process_single(dec_) && !failed_ &&
           FLAC__stream_decoder_get_state(dec_) != FLAC__STREAM_DECODER_END_OF_STREAM;
    }
    FLAC__uint64 position = 0;
    ok = ok && FLAC__stream_decoder_get_decode_position(dec_, &position) && position >= kHeaderBytes;
    FLAC__stream_decoder_finish(dec_);
    if (!ok) return std::nullopt;
    return static_cast<std::size_t>(position - kHeaderBytes);
  }

 private:
  static constexpr std::size_t kHeaderBytes = 0x2a;

  static FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                               void* data) {
    auto* self = static_cast<FlacSamples*>(data);
    const std::size_t total = kHeaderBytes + self->src_.size();
    std::size_t n = 0;
    while (n < *bytes && self->pos_ < total) {
      buffer[n++] =
          self->pos_ < kHeaderBytes ? self->header_[self->pos_] : self->src_[self->pos_ - kHeaderBytes];
      ++self->pos_;
    }
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                  : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }

  static FLAC__StreamDecoderTellStatus tell_cb(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
    *offset = static_cast<FlacSamples*>(data)->pos_;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }

  static FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* data) {
    auto* self = static_cast<FlacSamples*>(data);
    // Frames carry their own channel count and sample size; anything but 16-bit stereo would not fit.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
      self->failed_ = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    for (u32 i = 0; i < frame->header.blocksize && self->written_ < self->out_.size(); ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        const u16 v = static_cast<u16>(buffer[ch][i]);
        u8* p = &self->out_[self->written_ + 2 * ch];
        p[0] = static_cast<u8>(self->big_endian_ ? v >> 8 : v);
        p[1] = static_cast<u8>(self->big_endian_ ? v : v >> 8);
      }
      self->written_ += 4;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  static void error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
    static_cast<FlacSamples*>(data)->failed_ = true;
  }

  FLAC__StreamDecoder* dec_;
  u8 header_[kHeaderBytes];
  std::span<const u8> src_;
  std::size_t pos_ = 0;
  std::span<u8> out_;
  std::size_t written_ = 0;
  bool big_endian_ = false;
  bool failed_ = false;
};

// FLAC block size the encoder picks for a number of bytes of samples: a quarter, halved down to 2048.
u32 flac_block_size(u32 bytes) {
  u32 n = bytes / 4;
  while (n > 2048) n /= 2;
  return n;
}

class FlacDecompressor final : public Decompressor {
 public:
  bool decompress(std::span<const u8> src, std::span<u8> dst) override {
    // The first byte names the byte order of the samples.
    if (src.empty() || (src[0] != 'L' && src[0] != 'B')) return false;
    const u32 bytes = static_cast<u32>(dst.size() & ~std::size_t{3});
    return samples_.decode(src.subspan(1), flac_block_size(bytes), dst.first(bytes), src[0] == 'B')
        .has_value();
  }

 private:
  FlacSamples samples_;
};

// From all sector parts followed by all subchannel parts to whole frames; bytes after the last frame are 0.
void interleave_frames(std::span<const u8> parts, std::span<u8> dst, u32 frames) {
  const u8* subcode = parts.data() + std::size_t{frames} * kCdSectorBytes;
  for (u32 f = 0; f < frames; ++f) {
    u8* frame = &dst[std::size_t{f} * kCdFrameBytes];
    std::memcpy(frame, &parts[std::size_t{f} * kCdSectorBytes], kCdSectorBytes);
    std::memcpy(frame + kCdSectorBytes, subcode + std::size_t{f} * kCdSubcodeBytes, kCdSubcodeBytes);
  }
  std::fill(dst.begin() + std::size_t{frames} * kCdFrameBytes, dst.end(), u8{0});
}

constexpr u8 kSyncHeader[12] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};

// Hunks of CD frames: the sector bytes of all frames, then the subchannel bytes of all frames, each with
// its own codec. The header holds one bit per frame (sync and parity to regenerate) and the length of
// the sector part.
template <class Sectors, class Subcode>
class CdDecompressor final : public Decompressor {
 public:
  explicit CdDecompressor(u32 hunk_bytes)
      : frames_(hunk_bytes / kCdFrameBytes),
        sectors_(frames_ * kCdSectorBytes),
        subcode_(frames_ * kCdSubcodeBytes),
        buffer_(std::size_t{frames_} * kCdFrameBytes) {}

  bool decompress(std::span<const u8> src, std::span<u8> dst) override {
    if (dst.size() / kCdFrameBytes != frames_) return false;
    const std::size_t ecc_bytes = (frames_ + 7) / 8;
    const std::size_t length_bytes = dst.size() < 65536 ? 2 : 3;
    const std::size_t header_bytes = ecc_bytes + length_bytes;
    if (src.size() < header_bytes) return false;
    std::size_t sector_len = 0;
    for (std::size_t i = 0; i < length_bytes; ++i) sector_len = sector_len << 8 | src[ecc_bytes + i];
    if (sector_len > src.size() - header_bytes) return false;

    std::span<u8> sector_part = std::span(buffer_).first(std::size_t{frames_} * kCdSectorBytes);
    std::span<u8> subcode_part = std::span(buffer_).subspan(sector_part.size());
    if (!sectors_.decompress(src.subspan(header_bytes, sector_len), sector_part)) return false;
    if (!subcode_.decompress(src.subspan(header_bytes + sector_len), subcode_part)) return false;

    interleave_frames(buffer_, dst, frames_);
    for (u32 f = 0; f < frames_; ++f) {
      if (src[f / 8] & (1u << (f % 8))) cd_regenerate_ecc(&dst[std::size_t{f} * kCdFrameBytes]);
    }
    return true;
  }

 private:
  u32 frames_;
  Sectors sectors_;
  Subcode subcode_;
  std::vector<u8> buffer_;
};

// CD audio in FLAC (sector bytes as big-endian samples), then the subchannel bytes deflated.
class CdFlacDecompressor final : public Decompressor {
 public:
  explicit CdFlacDecompressor(u32 hunk_bytes)
      : frames_(hunk_bytes / kCdFrameBytes), buffer_(std::size_t{frames_} * kCdFrameBytes) {}

  bool decompress(std::span<const u8> src, std::span<u8> dst) override {
    if (dst.size() / kCdFrameBytes != frames_) return false;
    std::span<u8> sector_part = std::span(buffer_).first(std::size_t{frames_} * kCdSectorBytes);
    std::span<u8> subcode_part = std::span(buffer_).subspan(sector_part.size());
    auto used =
        samples_.decode(src, flac_block_size(static_cast<u32>(sector_part.size())), sector_part, true);
    if (!used || *used > src.size()) return false;
    if (!subcode_.decompress(src.subspan(*used), subcode_part)) return false;
    interleave_frames(buffer_, dst, frames_);
    return true;
  }

 private:
  u32 frames_;
  FlacSamples samples_;
  ZlibDecompressor subcode_;
  std::vector<u8> buffer_;
};

}  // namespace

std::unique_ptr<Decompressor> make_decompressor(u32 tag, u32 hunk_bytes) {
  switch (tag) {
    case kCodecZlib:
      return std::make_unique<ZlibDecompressor>();
    case kCodecLzma:
      return std::make_unique<LzmaDecompressor>(hunk_bytes);
    case kCodecZstd:
      return std::make_unique<ZstdDecompressor>();
    case kCodecHuff:
      return std::make_unique<HuffDecompressor>();
    case kCodecFlac:
      return std::make_unique<FlacDecompressor>();
    case kCodecCdZlib:
      return std::make_unique<CdDecompressor<ZlibDecompressor, ZlibDecompressor>>(hunk_bytes);
    case kCodecCdLzma:
      return std::make_unique<CdDecompressor<LzmaDecompressor, ZlibDecompressor>>(hunk_bytes);
    case kCodecCdZstd:
      return std::make_unique<CdDecompressor<ZstdDecompressor, ZstdDecompressor>>(hunk_bytes);
    case kCodecCdFlac:
      return std::make_unique<CdFlacDecompressor>(hunk_bytes);
    default:
      return nullptr;
  }
}

// Reed-Solomon parity of a Mode 1 sector over GF(2^8) (polynomial 0x11d): P covers 86 columns of 24
// bytes, Q 52 diagonals of 43 bytes, both over the sector from its header on.
void cd_regenerate_ecc(u8* sector) {
  struct Tables {
    u8 f[256], b[256];
  };
  static const Tables t = [] {
    Tables x{};
    for (u32 i = 0; i < 256; ++i) {
      u32 j = (i << 1) ^ ((i & 0x80) ? 0x11d : 0);
      x.f[i] = static_cast<u8>(j);
      x.b[i ^ j] = static_cast<u8>(i);
    }
    return x;
  }();
  auto parity = [&](u32 major_count, u32 minor_count, u32 major_mult, u32 minor_inc, u8* dest) {
    const u8* src = sector + 12;
    const u32 size = major_count * minor_count;
    for (u32 major = 0; major < major_count; ++major) {
      u32 index = (major >> 1) * major_mult + (major & 1);
      u8 a = 0, b = 0;
      for (u32 minor = 0; minor < minor_count; ++minor) {
        u8 v = src[index];
        index += minor_inc;
        if (index >= size) index -= size;
        a ^= v;
        b ^= v;
        a = t.f[a];
      }
      a = t.b[t.f[a] ^ b];
      dest[major] = a;
      dest[major + major_count] = a ^ b;
    }
  };
  std::memcpy(sector, kSyncHeader, sizeof kSyncHeader);
  parity(86, 24, 2, 86, sector + 0x81c);
  parity(52, 43, 86, 88, sector + 0x8c8);
}

}  // namespace tovrane::chd
