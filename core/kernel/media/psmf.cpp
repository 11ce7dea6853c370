/*
 * Parses a movie header from guest memory into a PsmfHeader stored in the kernel's psmf_headers
 * map, keyed by the handle in a0, and answers queries about that record. scePsmfSetPsmf must run
 * first: every other handler looks the record up by the same key and returns
 * ERR_MPEG_INVALID_VALUE when there is none. scePsmfSpecifyStream stores an index that the
 * stream-type and video-info queries then read.
 */
#include "core/kernel/media/psmf.h"

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane::psmf {

namespace {

constexpr u32 MAGIC = 0x464D5350;  // "PSMF" read as a little-endian word
constexpr u32 STREAM_COUNT_OFFSET = 0x80;
constexpr u32 STREAM_TABLE_OFFSET = 0x82;
constexpr u32 ENTRY_SIZE = 16;

PsmfHeader* find_header(HleCtx& ctx) {
  const auto it = ctx.kernel.psmf_headers.find(ctx.arg(0));
  return it == ctx.kernel.psmf_headers.end() ? nullptr : &it->second;
}

const PsmfStream* current_stream(PsmfHeader& h) {
  // Null both when no stream has been chosen and when the stored index is past the end of the
  // table.
  return h.current && *h.current < h.streams.size() ? &h.streams[*h.current] : nullptr;
}

}  // namespace

u32 stream_type(const PsmfStream& s) {
  // Ids 0xE0..0xEF give 0. Id 0xBD is split by its private id: below 0x10 gives 1, 0x10..0x1F
  // gives 2, and higher gives 3. Any other id gives 3.
  if ((s.stream_id & 0xF0) == 0xE0) return 0;
  if (s.stream_id != 0xBD) return 3;
  if (s.private_id < 0x10) return 1;
  return s.private_id < 0x20 ? 2 : 3;
}

u32 stream_channel(const PsmfStream& s) {
  return (s.stream_id == 0xBD ? s.private_id : s.stream_id) & 0xF;
}

u32 parse_version(const u8 digits[4]) {
  // A leading '+' is skipped, so "+123" gives 123 and "0105" gives 105.
  int i = digits[0] == '+' ? 1 : 0;
  if (i == 4) return 0;
  u32 v = 0;
  for (; i < 4; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return 0;
    v = v * 10 + (digits[i] - '0');
  }
  return v;
}

void scePsmfSetPsmf(HleCtx& ctx) {
  const u32 addr = ctx.arg(1);
  const u64 bad_before = ctx.mem.bad_reads;
  // A read from unmapped memory is refused through the bad_reads counter rather than by the value
  // it returned.
  if (ctx.mem.read_u32(addr) != MAGIC || ctx.mem.bad_reads != bad_before)
    return ctx.ret(ERR_MPEG_INVALID_VALUE);
  // A header cut by the end of its region cannot give its stream count: refused, not read past.
  const std::vector<u8> fixed = ctx.mem.read_bytes(addr, FIXED_HEADER_SIZE);
  if (fixed.size() < FIXED_HEADER_SIZE) return ctx.ret(ERR_MPEG_INVALID_VALUE);
  PsmfHeader h;
  h.version = parse_version(&fixed[4]);
  // The stream count is a big-endian 16-bit word. For example, bytes 0x00 0x03 give 3 streams, so
  // 48 table bytes are read from offset 0x82.
  const u32 n = (u32{fixed[STREAM_COUNT_OFFSET]} << 8) | fixed[STREAM_COUNT_OFFSET + 1];
  const std::vector<u8> table = ctx.mem.read_bytes(addr + STREAM_TABLE_OFFSET, n * ENTRY_SIZE);
  // Only whole 16-byte entries are taken, so a table cut short by its region yields fewer streams
  // and never a partial one.
  for (size_t e = 0; e + ENTRY_SIZE <= table.size(); e += ENTRY_SIZE) {
    const u8* p = &table[e];
    // Byte 0 is the stream id and byte 1 the private id. Bytes 12 and 13 are width and height in
    // units of 16 pixels, so 30 and 17 give 480 by 272.
    h.streams.push_back({p[0], p[1], u32{p[12]} * 16, u32{p[13]} * 16});
  }
  // A second call with the same handle replaces the whole record, which also clears any chosen
  // stream.
  ctx.kernel.psmf_headers.insert_or_assign(ctx.arg(0), std::move(h));
  ctx.ret(0);
}

void scePsmfGetPsmfVersion(HleCtx& ctx) {
  const PsmfHeader* h = find_header(ctx);
  ctx.ret(h ? h->version : ERR_MPEG_INVALID_VALUE);
}

void scePsmfGetNumberOfStreams(HleCtx& ctx) {
  const PsmfHeader* h = find_header(ctx);
  ctx.ret(h ? static_cast<u32>(h->streams.size()) : ERR_MPEG_INVALID_VALUE);
}

void scePsmfGetNumberOfSpecificStreams(HleCtx& ctx) {
  const PsmfHeader* h = find_header(ctx);
  if (!h) return ctx.ret(ERR_MPEG_INVALID_VALUE);
  u32 n = 0;
  // The comparison adds 0 or 1 for each stream whose type equals a1.
  for (const PsmfStream& s : h->streams) n += stream_type(s) == ctx.arg(1);
  ctx.ret(n);
}

void scePsmfSpecifyStream(HleCtx& ctx) {
  PsmfHeader* h = find_header(ctx);
  if (!h || ctx.arg(1) >= h->streams.size()) return ctx.ret(ERR_MPEG_INVALID_VALUE);
  // Only the index is kept, and each query resolves the stream again through current_stream.
  h->current = ctx.arg(1);
  ctx.ret(0);
}

void scePsmfGetCurrentStreamType(HleCtx& ctx) {
  PsmfHeader* h = find_header(ctx);
  const PsmfStream* s = h ? current_stream(*h) : nullptr;
  if (!s) return ctx.ret(ERR_MPEG_INVALID_VALUE);
  // Type and channel are written to two separate guest words, at a1 and at a2.
  ctx.mem.write_u32(ctx.arg(1), stream_type(*s));
  ctx.mem.write_u32(ctx.arg(2), stream_channel(*s));
  ctx.ret(0);
}

void scePsmfGetVideoInfo(HleCtx& ctx) {
  PsmfHeader* h = find_header(ctx);
  const PsmfStream* s = h ? current_stream(*h) : nullptr;
  // Only a current stream of type 0 answers. Width and height then go to consecutive words at a1.
  if (!s || stream_type(*s) != 0) return ctx.ret(ERR_MPEG_INVALID_VALUE);
  ctx.mem.write_u32(ctx.arg(1), s->width);
  ctx.mem.write_u32(ctx.arg(1) + 4, s->height);
  ctx.ret(0);
}

}  // namespace tovrane::psmf
