#pragma once
// CSO images: the disc cut into equal blocks, each raw deflate or stored, behind a u32 block index whose
// entries (bit 31: stored) give byte offsets in units of 2^shift.

#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/image/image.h"

namespace tovrane {

/// Why a CSO image did not open; thrown by CsoReader's constructor.
struct CsoError : std::exception {
  enum class Kind { Bad, Io };
  Kind kind;
  std::string text;  ///< the fixed text for Bad, the host's error text for Io

  CsoError(Kind k, std::string t) : kind(k), text(std::move(t)) {}
  /// Debug form: Bad("not a CSO"), Io("...").
  std::string debug() const;
  const char* what() const noexcept override { return text.c_str(); }
};

class CsoReader final : public SectorReader {
 public:
  static constexpr u32 NO_BLOCK = 0xFFFFFFFF;

  /// Reads and checks the header and the whole index; throws the CsoError on failure.
  explicit CsoReader(std::unique_ptr<HostFile> file);

  u32 sector_count() override;
  bool read_sector(u32 n, SectorBuf out) override;
  void prefetch(u32, u32) override {}

  u64 block_size() const { return block_size_; }
  u64 total_size() const { return total_size_; }
  u8 shift() const { return shift_; }
  u32 cached_block() const { return cached_block_; }

 private:
  bool load_block(u32 b);

  std::vector<u32> index_;
  std::vector<u8> block_;
  std::vector<u8> scratch_;
  std::unique_ptr<HostFile> file_;
  u64 file_size_ = 0;
  u64 block_size_ = 0;
  u64 total_size_ = 0;
  u8 shift_ = 0;
  u32 cached_block_ = NO_BLOCK;
};

namespace cso {

/// Raw-deflate decompression of one whole block: true when exactly block.size() bytes came out, either
/// at the end of the stream or because the block was full.
bool inflate_block(std::span<const u8> compressed, std::span<u8> block);

}  // namespace cso
}  // namespace tovrane
