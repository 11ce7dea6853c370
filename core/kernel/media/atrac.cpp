/*
 * Implements the ATRAC audio library's HLE calls over the kernel's table of slots, where a slot's
 * index is the id the game holds. set_data parses a RIFF/WAVE header in guest memory into a slot.
 * DecodeData reads frames from the game's buffer, treated as a ring, and decodes them into
 * interleaved stereo PCM. Positions are kept both as sample numbers (sample_pos, loop points) and
 * as file byte offsets (read_pos, loaded_end, valid_start). The streaming calls move loaded_end
 * forward as the game refills the ring, and a loop back or a reset rebases these offsets. The last
 * decoded frame is kept, so a frame taken in pieces is decoded once.
 */
#include "core/kernel/media/atrac.h"

#include <algorithm>
#include <initializer_list>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane {

namespace {

using namespace atrac;

// Packs the characters little-endian, so a chunk id read with read_u32 compares equal; "RIFF" puts
// 'R' in the low byte.
constexpr u32 fourcc(const char (&s)[5]) {
  return u32{u8(s[0])} | u32{u8(s[1])} << 8 | u32{u8(s[2])} << 16 | u32{u8(s[3])} << 24;
}

// Subtraction clamped at zero, so a position past its bound gives 0 rather than wrapping to near
// 2^32.
u32 sub0(u32 a, u32 b) {
  return a > b ? a - b : 0;
}

// The decoders decode one or two channels, whatever the file says.
u32 decoded_channels(const Atrac& a) {
  // A file claiming 0 channels decodes as mono, one claiming 6 as stereo.
  return std::clamp<u32>(a.channels, 1, 2);
}

u32 frame_samples(const atrac3::Decoder&) {
  return atrac3::SAMPLES_PER_FRAME;
}
u32 frame_samples(const atrac3plus::Decoder&) {
  return atrac3plus::SAMPLES_PER_FRAME;
}

// A file whose buffer cannot hold it whole must be reloaded from a new position after a loop back or a
// reset, also when its tail has been loaded already: the ring no longer holds the frames there.
bool streamed(const Atrac& a) {
  return a.loaded_end < a.file_size || a.bs() < a.file_size;
}

// Byte offset of the frame holding `sample`; with spf 1024, block_align 384 and data_offset 100,
// sample 2500 lies in frame 2, at 2*384+100 = 868.
u32 frame_offset(const Atrac& a, u32 sample) {
  return (sample / a.spf()) * a.block_align + a.data_offset;
}

u32 remaining_frames(const Atrac& a) {
  // While the file is still streaming, this counts the whole frames loaded ahead of the read
  // position; once loaded_end reaches file_size, the all-ones word is reported instead.
  if (a.loaded_end < a.file_size) return sub0(a.loaded_end, a.read_pos) / a.ba();
  return 0xFFFFFFFF;
}

// Consecutive words at `addr`; none at a null pointer.
void write_words(Memory& mem, u32 addr, std::initializer_list<u32> words) {
  if (addr == 0) return;
  for (u32 w : words) {
    mem.write_u32(addr, w);
    addr += 4;
  }
}

Atrac* find_slot(Kernel& k, u32 id) {
  // An empty slot, or an id beyond the table, gives nullptr; before the first slot is taken the
  // table is empty, so every id does.
  return id < k.atrac_slots.size() && k.atrac_slots[id] ? &*k.atrac_slots[id] : nullptr;
}

// The slot named by a0, or nullptr with the error in v0.
Atrac* slot_arg(HleCtx& ctx) {
  Atrac* a = find_slot(ctx.kernel, ctx.arg(0));
  if (!a) ctx.ret(ERR_ATRAC_BAD_ID);
  return a;
}

// As slot_arg, for a slot that must have its data.
Atrac* data_slot_arg(HleCtx& ctx) {
  Atrac* a = slot_arg(ctx);
  if (a && !a->has_data) {
    ctx.ret(ERR_ATRAC_NO_DATA);
    return nullptr;
  }
  return a;
}

// The lowest free slot, made for `codec`; the table grows to its full size first.
std::optional<u32> take_slot(Kernel& k, u32 codec) {
  // The table grows to MAX_SLOTS once, so later ids keep naming the same slots.
  if (k.atrac_slots.size() < MAX_SLOTS) k.atrac_slots.resize(MAX_SLOTS);
  for (u32 i = 0; i < k.atrac_slots.size(); ++i) {
    if (k.atrac_slots[i]) continue;
    // The new slot has only its codec set; set_data later takes that codec as its starting value.
    k.atrac_slots[i].emplace().codec = codec;
    return i;
  }
  return std::nullopt;
}

// Takes a slot and sets its data; the id, or the error with the slot freed again.
u32 take_and_set(HleCtx& ctx, u32 addr, u32 loaded, u32 buffer_size) {
  Kernel& k = ctx.kernel;
  // The AndGetID calls start the slot as AT3+; set_data switches it to AT3 when the fmt chunk says
  // so.
  const std::optional<u32> id = take_slot(k, CODEC_AT3PLUS);
  if (!id) return ERR_ATRAC_NO_FREE_SLOT;
  if (set_data(k.atrac_slots, *id, ctx.mem, addr, loaded, buffer_size)) return *id;
  // A failed parse frees the slot again, so no id is left taken without data.
  k.atrac_slots[*id].reset();
  return ERR_ATRAC_SET_UP_FAILED;
}

// Decodes frame `index` into `pcm` (interleaved stereo, spf pairs, zeroed). Unless the frame follows the
// last one decoded, the decoder starts again from up to two frames before it, whose sound is dropped.
template <class D>
void decode_into(Atrac& a, D& dec, const Memory& mem, u32 index, bool follows, std::vector<i16>& pcm) {
  const u32 ch = dec.channels();
  // Sized by what the decoder writes, not by the file's channel count or a restored frame length.
  std::vector<i16> out(size_t{ch} * frame_samples(dec));
  // Decoding up to two earlier frames rebuilds the decoder state the target frame depends on; for
  // index 5 these are frames 3 and 4, for index 1 only frame 0.
  if (!follows) {
    dec.reset();
    for (u32 i = index >= 2 ? index - 2 : 0; i < index; ++i)
      if (const auto bytes = a.read_frame(mem, i)) dec.decode_frame(*bytes, out);
  }
  const auto bytes = a.read_frame(mem, index);
  // A frame outside the loaded window leaves pcm as the caller passed it, which DecodeData zeroes,
  // so it plays as silence.
  if (!bytes) return;
  std::fill(out.begin(), out.end(), i16{0});
  // A frame that fails to decode is counted in error_count and also leaves pcm untouched.
  if (dec.decode_frame(*bytes, out) != atrac3plus::STATUS_OK) {
    ++a.error_count;
    return;
  }
  // n is bounded by both the slot's frame length and the decoder's, so the copy never reads past
  // what the decoder wrote into out.
  const u32 n = std::min(a.spf(), frame_samples(dec));
  for (u32 i = 0; i < n; ++i) {
    // The left sample comes from channel 0 and the right from the last channel; with two channels,
    // this is the decoded pair as it stands.
    pcm[2 * size_t{i}] = out[size_t{i} * ch];
    pcm[2 * size_t{i} + 1] = out[size_t{i} * ch + ch - 1];  // a mono sample on both sides
  }
}

// decode_into compares either decoder's status with the AT3+ constant, which this check keeps
// right for AT3.
static_assert(atrac3::STATUS_OK == atrac3plus::STATUS_OK);

}  // namespace

// AT3 needs block_align and joint_stereo from the header, AT3+ only the channel count.
AtracDecoder Atrac::make_decoder() const {
  if (codec == CODEC_AT3)
    return std::make_unique<atrac3::Decoder>(decoded_channels(*this), block_align, joint_stereo);
  return std::make_unique<atrac3plus::Decoder>(decoded_channels(*this));
}

std::optional<std::vector<u8>> Atrac::read_frame(const Memory& mem, u32 index) const {
  // 64 bits: a frame past the 4 GiB a file can span is never loaded, rather than wrapping onto another.
  const u64 offset = u64{index} * block_align + data_offset;
  // Only the last bs() bytes before loaded_end are still in the ring, and nothing before
  // valid_start belongs to the current pass; with loaded_end 10000 and bs() 4096, frames must
  // start at 5904 or later.
  const u64 lowest = std::max(valid_start, sub0(loaded_end, bs()));
  if (offset + block_align > loaded_end || offset < lowest) return std::nullopt;
  std::vector<u8> frame(block_align);
  const u32 size = bs();
  // The file offset modulo the ring size is the frame's place in the ring; a frame that crosses
  // the ring's end continues from its start, byte by byte.
  u32 pos = static_cast<u32>(offset % size);
  for (u8& b : frame) {
    b = mem.peek<u8>(buffer_addr + pos);
    if (++pos == size) pos = 0;
  }
  return frame;
}

// Only the saved fields are copied; the copy gets a new decoder of its own, so its next decode
// starts from a fresh decoder state.
Atrac& Atrac::operator=(const Atrac& o) {
  if (this == &o) return *this;
  saved(*this) = saved(o);
  decoder.reset();
  if (has_data) decoder = make_decoder();
  return *this;
}

namespace atrac {

bool set_data(std::vector<std::optional<Atrac>>& slots, u32 index, Memory& mem, u32 addr, u32 loaded,
              u32 buffer_size) {
  // The record is built apart and stored only on success, so a failed parse leaves the slot as it
  // was.
  Atrac a;
  a.codec = slots[index] ? slots[index]->codec : CODEC_AT3PLUS;
  if (loaded < 12) return false;
  if (mem.read_u32(addr) != fourcc("RIFF") || mem.read_u32(addr + 8) != fourcc("WAVE")) return false;
  // The RIFF size counts the bytes after the 8-byte RIFF header, hence the +8.
  a.file_size = mem.read_u32(addr + 4) + 8;
  // At least the first chunk header after the 12-byte RIFF/WAVE head must be loaded.
  if (loaded < 20) return false;

  u32 fact_count = 0, fact_first = 0;
  u64 header = 12;  // 64 bits: a chunk size near 2^32 must not wrap the walk back onto a chunk already read
  // The walk goes chunk by chunk from offset 12 and stops at the data chunk; every chunk header
  // must lie within the loaded bytes.
  for (;;) {
    const u64 payload = header + 8;
    const u32 h = addr + static_cast<u32>(header), p = addr + static_cast<u32>(payload);
    const u32 id = mem.read_u32(h), size = mem.read_u32(h + 4);
    if (id == fourcc("data")) break;
    if (id == fourcc("fact")) {
      fact_count = mem.read_u32(p);
      // The fact chunk's first word becomes the sample count, and its last word, when the chunk
      // holds at least two words, becomes the first sample.
      if (size >= 8) fact_first = mem.read_u32(p + size - 4);
    } else if (id == fourcc("fmt ")) {
      // Format tag 0x0270 selects AT3 and any other tag selects AT3+; the joint-stereo word at
      // payload offset 24 is read only when the chunk reaches it.
      if (mem.read_u16(p) == 0x0270) {
        a.codec = CODEC_AT3;
        a.joint_stereo = size >= 26 && mem.read_u16(p + 24) != 0;
      } else {
        a.codec = CODEC_AT3PLUS;
        a.joint_stereo = false;
      }
      a.channels = mem.read_u16(p + 2);
      a.block_align = mem.read_u16(p + 12);
    } else if (id == fourcc("smpl") && size >= 44) {
      // When the loop count is nonzero, the first loop's start and end, at payload offsets 44 and
      // 48, become the loop points.
      if (mem.read_u32(p + 28) != 0) a.loop_points = std::pair{mem.read_u32(p + 44), mem.read_u32(p + 48)};
    }
    // A chunk of size 5 is followed by a pad byte, so the next header starts 6 bytes after its
    // payload.
    const u64 next = payload + (u64{size} + 1) / 2 * 2;  // an odd chunk is followed by a pad byte
    // The next chunk's 8-byte header must end within `loaded`, so a file whose data chunk header
    // is not yet loaded fails to set up.
    if (next + 8 <= payload || next + 8 > loaded) return false;
    header = next;
  }

  if (a.channels == 0 || a.block_align == 0) return false;
  // data_offset points just past the data chunk's header, at the first frame.
  a.data_offset = static_cast<u32>(header + 8);
  a.samples_per_frame = a.codec == CODEC_AT3 ? atrac3::SAMPLES_PER_FRAME : atrac3plus::SAMPLES_PER_FRAME;
  // Without a fact count, the count is the whole frames after data_offset times spf; a file of
  // 100000 bytes with data_offset 100 and block_align 384 holds 260 frames.
  a.sample_count =
      fact_count != 0 ? fact_count : sub0(a.file_size, a.data_offset) / a.block_align * a.samples_per_frame;
  a.first_sample = a.sample_pos = fact_first;
  a.buffer_addr = addr;
  // A buffer size of 0 becomes 1, so it always stays a valid divisor.
  a.buffer_size = buffer_size != 0 ? buffer_size : 1;
  a.loaded_end = std::min(a.file_size, loaded);
  // read_pos starts at the frame that holds first_sample.
  a.read_pos = a.data_offset + a.block_align * (a.first_sample / a.samples_per_frame);
  a.has_data = true;
  a.decoder = a.make_decoder();
  slots[index] = std::move(a);
  return true;
}

void sceAtracGetAtracID(HleCtx& ctx) {
  const u32 codec = ctx.arg(0);
  // Only the two codec ids are accepted; the new slot holds no data until a SetData call.
  if (codec != CODEC_AT3PLUS && codec != CODEC_AT3) return ctx.ret(ERR_ATRAC_BAD_CODEC);
  const std::optional<u32> id = take_slot(ctx.kernel, codec);
  ctx.ret(id ? *id : ERR_ATRAC_NO_FREE_SLOT);
}

void sceAtracReleaseAtracID(HleCtx& ctx) {
  if (!slot_arg(ctx)) return;
  // slot_arg has already checked that a0 names a taken slot, so the index is in range.
  ctx.kernel.atrac_slots[ctx.arg(0)].reset();
  ctx.ret(0);
}

void sceAtracSetData(HleCtx& ctx) {
  if (!slot_arg(ctx)) return;
  // SetData passes the loaded size as the buffer size too, so the ring is exactly the loaded
  // bytes.
  const bool ok = set_data(ctx.kernel.atrac_slots, ctx.arg(0), ctx.mem, ctx.arg(1), ctx.arg(2), ctx.arg(2));
  ctx.ret(ok ? 0 : ERR_ATRAC_SET_UP_FAILED);
}

void sceAtracSetDataAndGetID(HleCtx& ctx) {
  ctx.ret(take_and_set(ctx, ctx.arg(0), ctx.arg(1), ctx.arg(1)));
}

void sceAtracSetHalfwayBuffer(HleCtx& ctx) {
  if (!slot_arg(ctx)) return;
  // The loaded byte count (a2) may not exceed the buffer size (a3).
  if (ctx.arg(2) > ctx.arg(3)) return ctx.ret(ERR_ATRAC_LOADED_ABOVE_BUFFER);
  const bool ok = set_data(ctx.kernel.atrac_slots, ctx.arg(0), ctx.mem, ctx.arg(1), ctx.arg(2), ctx.arg(3));
  ctx.ret(ok ? 0 : ERR_ATRAC_SET_UP_FAILED);
}

void sceAtracSetHalfwayBufferAndGetID(HleCtx& ctx) {
  if (ctx.arg(1) > ctx.arg(2)) return ctx.ret(ERR_ATRAC_LOADED_ABOVE_BUFFER);
  ctx.ret(take_and_set(ctx, ctx.arg(0), ctx.arg(1), ctx.arg(2)));
}

void sceAtracDecodeData(HleCtx& ctx) {
  Atrac* a = data_slot_arg(ctx);
  if (!a) return;
  Memory& mem = ctx.mem;
  const u32 out = ctx.arg(1), count_word = ctx.arg(2), end_word = ctx.arg(3), remain_word = ctx.arg(4);
  // Looping needs loop points and a loop_num other than 0; a negative loop_num never counts down,
  // because only a positive one is decremented below.
  const bool looping = a->loop_points && a->loop_num != 0;
  // While looping, decoding runs through the loop end's own sample, hence the +1.
  const u32 limit = looping ? a->loop_points->second + 1 : a->end_pos();
  // At or past the limit nothing is written to the output; the count word gets 0 and the end word
  // gets 1.
  if (a->sample_pos >= limit) {
    mem.write_u32_opt(count_word, 0);
    mem.write_u32_opt(end_word, 1);
    return ctx.ret(ERR_ATRAC_NO_MORE_SAMPLES);
  }

  const u32 spf = a->spf();
  const u32 frame = a->sample_pos / spf;
  const u32 within = a->sample_pos % spf;
  // One call gives at most the rest of the current frame; with spf 1024 and sample_pos 1500, that
  // is frame 1 from offset 476, up to 548 samples.
  const u32 n = std::min(limit - a->sample_pos, spf - within);
  const size_t values = 2 * size_t{spf};
  // A frame taken in several pieces is decoded once.
  const bool cached =
      a->last_frame && a->last_frame->first == frame && a->last_frame->second.size() == values;
  if (!cached) {
    std::vector<i16> pcm(values, 0);
    if (a->decoder) {
      // When frames are taken in order, decode_into can skip the priming decodes.
      const bool follows = a->last_frame && frame == a->last_frame->first + 1;
      std::visit([&](auto& dec) { decode_into(*a, *dec, mem, frame, follows, pcm); }, *a->decoder);
    }
    a->last_frame = std::pair{frame, std::move(pcm)};
  }

  a->sample_pos += n;
  // read_pos follows the new position's frame but is capped at loaded_end, or at data_offset when
  // that is larger.
  a->read_pos = std::min(std::max(a->loaded_end, a->data_offset), frame_offset(*a, a->sample_pos));
  bool end = false;
  if (looping) {
    const auto [loop_start, loop_end] = *a->loop_points;
    // Passing the loop end jumps back to the loop start; the samples copied below still come from
    // the frame decoded before the jump.
    if (a->sample_pos > loop_end) {
      a->sample_pos = loop_start;
      if (a->loop_num > 0) --a->loop_num;
      // The game reloads from the loop's first frame.
      if (streamed(*a)) a->read_pos = a->loaded_end = a->valid_start = frame_offset(*a, loop_start);
      // After the last loop, the end is reported only if the loop start itself lies at or past
      // end_pos.
      if (a->loop_num == 0) end = loop_start >= a->end_pos();
    }
  } else {
    end = a->sample_pos >= a->end_pos();
  }

  if (out != 0) {
    // within and n were fixed before the position moved, so the copy comes from the frame just
    // decoded, 4 bytes per stereo pair.
    const i16* pairs = a->last_frame->second.data() + 2 * size_t{within};
    mem.write_bytes(out, std::span(reinterpret_cast<const u8*>(pairs), 4 * size_t{n}));
  }
  mem.write_u32_opt(count_word, n);
  mem.write_u32_opt(end_word, end ? 1 : 0);
  mem.write_u32_opt(remain_word, remaining_frames(*a));
  ctx.ret(0);
}

void sceAtracGetRemainFrame(HleCtx& ctx) {
  const Atrac* a = data_slot_arg(ctx);
  if (!a) return;
  ctx.mem.write_u32_opt(ctx.arg(1), remaining_frames(*a));
  ctx.ret(0);
}

void sceAtracGetStreamDataInfo(HleCtx& ctx) {
  const Atrac* a = data_slot_arg(ctx);
  if (!a) return;
  u32 addr = a->buffer_addr, bytes = 0, from = a->file_size;
  if (a->loaded_end < a->file_size) {
    // This reports where in the ring the game should write next: at loaded_end's place, up to the
    // ring's end, into space not holding undecoded bytes, and no further than the file's end. With
    // bs() 8192, loaded_end 10000 and read_pos 6000, that is 4192 bytes at ring offset 1808.
    const u32 ahead = sub0(a->loaded_end, a->read_pos);  // loaded but not yet decoded
    const u32 free = sub0(a->bs(), ahead);
    const u32 at = a->loaded_end % a->bs();
    addr = a->buffer_addr + at;
    bytes = std::min({a->bs() - at, free, a->file_size - a->loaded_end});
    from = a->loaded_end;
  }
  ctx.mem.write_u32_opt(ctx.arg(1), addr);
  ctx.mem.write_u32_opt(ctx.arg(2), bytes);
  ctx.mem.write_u32_opt(ctx.arg(3), from);
  ctx.ret(0);
}

void sceAtracAddStreamData(HleCtx& ctx) {
  Atrac* a = data_slot_arg(ctx);
  if (!a) return;
  // Once the whole file has been loaded, every further add fails.
  if (a->loaded_end >= a->file_size) return ctx.ret(ERR_ATRAC_ALL_DATA_LOADED);
  // 64 bits: a count near 2^32 is more than the file holds, not a step back.
  const u64 end = u64{a->loaded_end} + ctx.arg(1);
  if (end > a->file_size) return ctx.ret(ERR_ATRAC_ADDED_TOO_MUCH);
  a->loaded_end = static_cast<u32>(end);
  ctx.ret(0);
}

void sceAtracGetBitrate(HleCtx& ctx) {
  const Atrac* a = data_slot_arg(ctx);
  if (!a) return;
  // With block_align 384 and spf 1024, this gives 384*352800/1024/1000 = 132.
  ctx.mem.write_u32_opt(ctx.arg(1), a->block_align * 352800u / a->spf() / 1000u);
  ctx.ret(0);
}

void sceAtracGetChannel(HleCtx& ctx) {
  const Atrac* a = data_slot_arg(ctx);
  if (!a) return;
  ctx.mem.write_u32_opt(ctx.arg(1), a->channels);
  ctx.ret(0);
}

void sceAtracGetOutputChannel(HleCtx& ctx) {
  if (!data_slot_arg(ctx)) return;
  // The decode output is always stereo pairs, whatever the file holds.
  ctx.mem.write_u32_opt(ctx.arg(1), 2);
  ctx.ret(0);
}

void sceAtracSetLoopNum(HleCtx& ctx) {
  Atrac* a = data_slot_arg(ctx);
  if (!a) return;
  // The word is taken as signed, so a negative count keeps DecodeData looping without counting
  // down.
  a->loop_num = static_cast<i32>(ctx.arg(1));
  ctx.ret(0);
}

void sceAtracGetLoopStatus(HleCtx& ctx) {
  const Atrac* a = data_slot_arg(ctx);
  if (!a) return;
  ctx.mem.write_u32_opt(ctx.arg(1), static_cast<u32>(a->loop_num));
  ctx.mem.write_u32_opt(ctx.arg(2), a->loop_points ? 1 : 0);
  ctx.ret(0);
}

void sceAtracGetNextSample(HleCtx& ctx) {
  const Atrac* a = data_slot_arg(ctx);
  if (!a) return;
  // The next decode gives the rest of the current frame, capped by the samples left before
  // end_pos.
  const u32 rest_of_frame = a->samples_per_frame - a->sample_pos % a->spf();
  ctx.mem.write_u32_opt(ctx.arg(1), std::min(sub0(a->end_pos(), a->sample_pos), rest_of_frame));
  ctx.ret(0);
}

void sceAtracGetMaxSample(HleCtx& ctx) {
  const Atrac* a = data_slot_arg(ctx);
  if (!a) return;
  ctx.mem.write_u32_opt(ctx.arg(1), a->samples_per_frame);
  ctx.ret(0);
}

void sceAtracGetNextDecodePosition(HleCtx& ctx) {
  const Atrac* a = data_slot_arg(ctx);
  if (!a) return;
  if (a->sample_pos >= a->end_pos()) return ctx.ret(ERR_ATRAC_NO_MORE_SAMPLES);
  ctx.mem.write_u32_opt(ctx.arg(1), a->sample_pos);
  ctx.ret(0);
}

void sceAtracGetSoundSample(HleCtx& ctx) {
  const Atrac* a = data_slot_arg(ctx);
  if (!a) return;
  const u32 end = a->end_pos();
  ctx.mem.write_u32_opt(ctx.arg(1), end != 0 ? end - 1 : 0);
  ctx.mem.write_u32_opt(ctx.arg(2), a->loop_points ? a->loop_points->first : 0xFFFFFFFF);
  ctx.mem.write_u32_opt(ctx.arg(3), a->loop_points ? a->loop_points->second : 0xFFFFFFFF);
  ctx.ret(0);
}

void sceAtracGetBufferInfoForReseting(HleCtx& ctx) {
  const Atrac* a = data_slot_arg(ctx);
  if (!a) return;
  // For a target sample, this gives the ring address of the sample's frame, the bytes that fit
  // before the ring's end or the file's end, block_align, and the frame's file offset, followed by
  // four zero words.
  const u32 offset = frame_offset(*a, ctx.arg(1));
  const u32 at = offset % a->bs();
  write_words(ctx.mem, ctx.arg(2),
              {a->buffer_addr + at, std::min(sub0(a->file_size, offset), a->bs() - at), a->block_align,
               offset, 0, 0, 0, 0});
  ctx.ret(0);
}

void sceAtracResetPlayPosition(HleCtx& ctx) {
  Atrac* a = data_slot_arg(ctx);
  if (!a) return;
  const u32 sample = ctx.arg(1), bytes = ctx.arg(2);
  a->sample_pos = sample;
  // Dropping the cached frame forces a new decode, primed at the new position.
  a->last_frame.reset();
  // A streamed file forgets its loaded bytes: the ring refills from the target frame, and the
  // `bytes` the game already wrote count as loaded, capped at the file size.
  if (streamed(*a)) {
    a->read_pos = frame_offset(*a, sample);
    a->loaded_end = static_cast<u32>(std::min<u64>(a->file_size, u64{a->read_pos} + bytes));
    a->valid_start = a->read_pos;
  }
  ctx.ret(0);
}

void sceAtracGetSecondBufferInfo(HleCtx& ctx) {
  // Both output words are zeroed before the id is checked, so they are written even when the id is
  // bad.
  ctx.mem.write_u32_opt(ctx.arg(1), 0);
  ctx.mem.write_u32_opt(ctx.arg(2), 0);
  const Atrac* a = slot_arg(ctx);
  if (!a) return;
  // No second buffer is ever kept, so a slot with data reports that none exists.
  ctx.ret(a->has_data ? ERR_ATRAC_NO_SECOND_BUFFER : ERR_ATRAC_NO_DATA);
}

void sceAtracSetSecondBuffer(HleCtx& ctx) {
  if (!data_slot_arg(ctx)) return;
  ctx.ret(0);
}

void sceAtracGetInternalErrorInfo(HleCtx& ctx) {
  ctx.mem.write_u32_opt(ctx.arg(1), 0);
  ctx.ret(0);
}

}  // namespace atrac
}  // namespace tovrane
