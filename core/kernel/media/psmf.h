#pragma once
// PSMF movie headers: the big-endian header at the start of a movie file and its table of streams,
// parsed into a record kept by the guest's PSMF handle (the address of its work record).

#include <optional>
#include <vector>

#include "base/types.h"

namespace tovrane {

struct HleCtx;

/// One entry of the header's stream table.
struct PsmfStream {
  u8 stream_id = 0;
  u8 private_id = 0;  ///< sub-stream number of a 0xBD stream
  u32 width = 0;      ///< pixels
  u32 height = 0;
  bool operator==(const PsmfStream&) const = default;
};

template <class Ar>
void fields(Ar& ar, PsmfStream& s) {
  ar(s.stream_id, s.private_id, s.width, s.height);
}

/// A parsed header.
struct PsmfHeader {
  u32 version = 0;
  std::vector<PsmfStream> streams;  ///< in table order
  std::optional<u64> current;       ///< the stream chosen by scePsmfSpecifyStream
  bool operator==(const PsmfHeader&) const = default;
};

template <class Ar>
void fields(Ar& ar, PsmfHeader& h) {
  ar(h.version, h.streams, h.current);
}

namespace psmf {

/// The header up to and including the stream count.
inline constexpr u32 FIXED_HEADER_SIZE = 130;

/// 0 video, 1 ATRAC audio, 2 and 3 other private data.
u32 stream_type(const PsmfStream& s);
/// The low four bits of the private id for stream 0xBD, else of the stream id.
u32 stream_channel(const PsmfStream& s);
/// The version bytes as a decimal number: an optional "+", then only digits; anything else gives 0.
u32 parse_version(const u8 digits[4]);

void scePsmfSetPsmf(HleCtx& ctx);
void scePsmfGetPsmfVersion(HleCtx& ctx);
void scePsmfGetNumberOfStreams(HleCtx& ctx);
void scePsmfGetNumberOfSpecificStreams(HleCtx& ctx);
void scePsmfSpecifyStream(HleCtx& ctx);
void scePsmfGetCurrentStreamType(HleCtx& ctx);
void scePsmfGetVideoInfo(HleCtx& ctx);

}  // namespace psmf
}  // namespace tovrane
