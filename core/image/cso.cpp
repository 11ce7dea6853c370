#include "core/image/cso.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/error.h"

namespace tovrane {
namespace {

constexpr u32 HEADER_SIZE = 24;
constexpr u64 MIN_BLOCK = 0x800, MAX_BLOCK = 0x100000;
constexpr u32 STORED = 0x80000000;
constexpr char UNEXPECTED_EOF[] = "unexpected end of file";

u32 le32(const u8* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | u32{p[3]} << 24;
}

CsoError io_error(bool short_read) {
  return CsoError(CsoError::Kind::Io, short_read ? UNEXPECTED_EOF : std::strerror(errno));
}

}  // namespace

std::string CsoError::debug() const {
  return std::string(kind == Kind::Bad ? "Bad" : "Io") + "(\"" + text + "\")";
}

CsoReader::CsoReader(std::unique_ptr<HostFile> file) : file_(std::move(file)) {
  u8 h[HEADER_SIZE];
  const i64 got = file_->read_some(0, h);
  if (got != HEADER_SIZE) throw io_error(got >= 0);
  if (std::memcmp(h, "CISO", 4) != 0) throw CsoError(CsoError::Kind::Bad, "not a CSO");
  total_size_ = le32(h + 8) | u64{le32(h + 12)} << 32;
  block_size_ = le32(h + 16);
  const u8 version = h[20];
  shift_ = h[21];
  // A shift of 32 or more leaves no offset bits; such a header is damaged, not a format to guess at.
  if (block_size_ > MAX_BLOCK || block_size_ < MIN_BLOCK || version > 1 || block_size_ % MIN_BLOCK != 0 ||
      shift_ > 31) {
    throw CsoError(CsoError::Kind::Bad, "unsupported CSO header");
  }

  try {
    file_size_ = file_->size();
  } catch (const Error& e) {
    throw CsoError(CsoError::Kind::Io, e.text());
  }
  const u64 blocks = total_size_ / block_size_ + (total_size_ % block_size_ != 0);
  // The index is sized by a header number: refuse one the file cannot hold before allocating it.
  if (blocks >= (file_size_ - HEADER_SIZE) / 4) {
    throw CsoError(CsoError::Kind::Bad, "CSO index runs past the end of the file");
  }
  index_.resize(blocks + 1);
  std::vector<u8> raw(index_.size() * 4);
  const i64 read = file_->read_some(HEADER_SIZE, raw);
  if (read != static_cast<i64>(raw.size())) throw io_error(read >= 0);
  for (size_t i = 0; i < index_.size(); ++i) index_[i] = le32(&raw[i * 4]);
  // The first block starts right after the index; a shift that moves it past the file is damaged.
  if ((u64{index_[0] & ~STORED} << shift_) > file_size_) {
    throw CsoError(CsoError::Kind::Bad, "CSO index shift puts the data past the end of the file");
  }
  block_.assign(block_size_, 0);
}

u32 CsoReader::sector_count() {
  return static_cast<u32>(std::min<u64>(total_size_ >> 11, 0xFFFFFFFF));
}

bool CsoReader::read_sector(u32 n, SectorBuf out) {
  const u64 offset = u64{n} * SECTOR_SIZE;
  if (offset + SECTOR_SIZE > total_size_) return false;
  const u64 b = offset / block_size_;
  if (b != cached_block_) {
    cached_block_ = NO_BLOCK;
    if (b >= NO_BLOCK || !load_block(static_cast<u32>(b))) return false;
    cached_block_ = static_cast<u32>(b);
  }
  std::memcpy(out.data(), block_.data() + offset % block_size_, SECTOR_SIZE);
  return true;
}

bool CsoReader::load_block(u32 b) {
  if (u64{b} + 1 >= index_.size()) return false;
  const u64 start = u64{index_[b] & ~STORED} << shift_;
  const u64 end = u64{index_[b + 1] & ~STORED} << shift_;
  if (end < start) return false;
  if (index_[b] & STORED) return file_->read_exact(start, block_);
  // The compressed length comes from the index: never allocate for bytes the file does not hold.
  if (start > file_size_ || end - start > file_size_ - start) return false;
  scratch_.resize(end - start);
  return file_->read_exact(start, scratch_) && cso::inflate_block(scratch_, block_);
}

namespace cso {

bool inflate_block(std::span<const u8> compressed, std::span<u8> block) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(compressed.data());
  // Input past the end of the stream is ignored, so a clamp to zlib's counter width loses nothing usable.
  z.avail_in = static_cast<uInt>(std::min<size_t>(compressed.size(), UINT_MAX));
  z.next_out = block.data();
  z.avail_out = static_cast<uInt>(block.size());
  const int r = inflate(&z, Z_FINISH);
  const bool full = z.avail_out == 0;
  inflateEnd(&z);
  return (r == Z_STREAM_END || r == Z_OK || r == Z_BUF_ERROR) && full;
}

}  // namespace cso
}  // namespace tovrane
