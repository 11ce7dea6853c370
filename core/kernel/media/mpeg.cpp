/*
 * Keeps the host side of the movie ringbuffer: sizing, construction and teardown of ringbuffer
 * records, free-slot accounting, and the put that fills slots through the game's callback. A put
 * is a loop split across guest code. ringbuffer_put_step saves the caller's registers in a
 * GuestFrame on the current thread and jumps to the callback for one contiguous run of slots. When
 * the callback returns to GUEST_RETURN, guest_return pops that frame, restores the registers and
 * passes the callback's v0 to ringbuffer_put_resume, which counts the packets and either steps
 * again or ends with v0 set. Rings are keyed by the guest address of their record, and the PSMF
 * queries read the header's offset and size words.
 */
#include "core/kernel/media/mpeg.h"

#include <algorithm>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/kernel/media/mpeg_internal.h"
#include "core/kernel/trampoline.h"
#include "core/mem.h"

namespace tovrane {

// Copies only the fields that fields() serializes and leaves the decoders alone, so the
// copy-assignment operator resets them itself.
void MpegContext::copy_saved(const MpegContext& o) {
  ring_addr = o.ring_addr;
  video_registered = o.video_registered;
  audio_registered = o.audio_registered;
  pixel_mode = o.pixel_mode;
  video_au = o.video_au;
  video_errors = o.video_errors;
  audio_stream = o.audio_stream;
  audio_au = o.audio_au;
  audio_errors = o.audio_errors;
}

// Compares the same saved fields as copy_saved, so a context equals its copy or its restored state
// whatever its decoders hold.
bool MpegContext::operator==(const MpegContext& o) const {
  return ring_addr == o.ring_addr && video_registered == o.video_registered &&
         audio_registered == o.audio_registered && pixel_mode == o.pixel_mode && video_au == o.video_au &&
         video_errors == o.video_errors && audio_stream == o.audio_stream && audio_au == o.audio_au &&
         audio_errors == o.audio_errors;
}

namespace mpeg {

namespace {

constexpr u32 PSMF_MAGIC = 0x464D5350;  // "PSMF" read as a little-endian word
// Layout of the guest record written by sceMpegRingbufferConstruct: word 0 holds the slot count,
// then the data address, callback and callback argument at these offsets.
constexpr u32 RECORD_SIZE = 44;
constexpr u32 RECORD_DATA = 20, RECORD_CALLBACK = 24, RECORD_CALLBACK_ARG = 28;

// A ring of no slots cannot take packets (the slot arithmetic would divide by zero): the put ends
// there as if the stream had run dry.
bool at_end_of_data(Ringbuffer& rb) {
  if (rb.packets != 0) return false;
  rb.stream_end = true;
  return true;
}

// Computed in 64 bits and clamped. For example, 0x200000 packets times 2048 is 2^32, which would
// wrap to 0 in 32 bits; it gives 0xFFFFFFFF instead, so a wrapped size cannot satisfy Construct's
// size check.
u32 packets_size(u32 packets) {
  const u64 n = u64{packets} * Ringbuffer::PACKET_SIZE;
  return n > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<u32>(n);
}

}  // namespace

Ringbuffer* find_ring(Kernel& k, u32 address) {
  const auto it = k.mpeg_ringbuffers.find(address);
  return it == k.mpeg_ringbuffers.end() ? nullptr : &it->second;
}

MpegContext* find_context(HleCtx& ctx) {
  // The key is the word stored at the handle in a0, which is the work-area address sceMpegCreate
  // wrote there, not a0 itself.
  const auto it = ctx.kernel.mpeg_contexts.find(ctx.mem.read_u32(ctx.arg(0)));
  return it == ctx.kernel.mpeg_contexts.end() ? nullptr : &it->second;
}

std::optional<u32> pack_address(const Ringbuffer& rb, u64 w) {
  if (rb.packets == 0) return std::nullopt;
  // Running packet numbers keep growing and the slot is w modulo the slot count. With 10 slots at
  // 0x1000, packet 23 is in slot 3, at 0x1000 + 3 * 2048 = 0x2800.
  return rb.data_addr + static_cast<u32>(w % rb.packets) * Ringbuffer::PACKET_SIZE;
}

u64 oldest_packet(const Ringbuffer& rb) {
  // With 10 slots and 23 written, the slots hold packets 13 to 22, so this gives 13; before the
  // first lap it gives 0.
  return rb.written > rb.packets ? rb.written - rb.packets : 0;
}

std::optional<std::pair<u32, u32>> read_psmf_header(Memory& mem, u32 address) {
  const u64 bad_before = mem.bad_reads;
  // A rise in bad_reads across the magic read means the read failed, and that gives none whatever
  // word came back.
  if (mem.read_u32(address) != PSMF_MAGIC || mem.bad_reads != bad_before) return std::nullopt;
  // The offset and size words are stored big-endian, so each is byte-swapped after the
  // little-endian read.
  return std::pair{__builtin_bswap32(mem.read_u32(address + 8)),
                   __builtin_bswap32(mem.read_u32(address + 12))};
}

std::optional<u32> ringbuffer_free_packets(Kernel& k, u32 address) {
  const Ringbuffer* rb = find_ring(k, address);
  if (!rb) return std::nullopt;
  // Consumption is the video mark unless the first context on this ring in map order has audio
  // registered. In that case it is the audio mark, or the smaller of the two marks when video is
  // registered too.
  u64 consumed = rb->video_pos;
  for (const auto& [key, c] : k.mpeg_contexts) {
    if (c.ring_addr != address) continue;
    if (c.audio_registered)
      consumed = c.video_registered ? std::min(rb->video_pos, rb->audio_pos) : rb->audio_pos;
    break;
  }
  // Free slots are the slot count minus the packets written but not yet consumed. For example, 10
  // slots, 23 written and 20 consumed give 10 - 3 = 7.
  return rb->packets - (static_cast<u32>(rb->written) - static_cast<u32>(consumed));
}

void ringbuffer_put_step(Cpu& cpu, Kernel& k, u32 address, u32 total, u32 done) {
  Ringbuffer* rb = find_ring(k, address);
  // Ends the put with v0 = done when the ring is gone, when every requested packet is in, or when
  // the ring has no slots.
  if (!rb || total <= done || at_end_of_data(*rb)) {
    cpu.gpr[reg::V0] = done;
    return;
  }
  Thread* t = k.current_thread();
  if (!t) return;
  // The callback gets at most the run up to the ring's physical end. For example, 10 slots, 23
  // written, total 9 and done 0 give pos 3 and count min(7, 9) = 7; the other 2 come in a later
  // step starting at slot 0.
  const u32 pos = static_cast<u32>(rb->written % rb->packets);
  const u32 count = std::min(rb->packets - pos, total - done);
  GuestFrame frame;
  // Saved before the setup below overwrites a0 to a2, sp, ra and pc, so guest_return can restore
  // the caller.
  frame.ctx.save(cpu);
  frame.call = RingbufferPut{address, total, done};
  t->frames.push_back(frame);
  cpu.gpr[reg::A0] = rb->data_addr + pos * Ringbuffer::PACKET_SIZE;
  cpu.gpr[reg::A1] = count;
  cpu.gpr[reg::A2] = rb->callback_arg;
  // Aligns the stack down to 16 bytes and leaves 256 bytes below it for the callback.
  cpu.gpr[reg::SP] = (cpu.gpr[reg::SP] & ~15u) - 256;
  cpu.gpr[reg::RA] = GUEST_RETURN;
  cpu.pc = rb->callback;
  cpu.next_pc = rb->callback + 4;
}

void ringbuffer_put_resume(Cpu& cpu, Kernel& k, u32 address, u32 total, u32 done, u32 result) {
  if (static_cast<i32>(result) < 0) {
    // A negative result ends the put: v0 reports the packets already delivered, or the error
    // itself when none were.
    cpu.gpr[reg::V0] = done != 0 ? done : result;
    return;
  }
  Ringbuffer* rb = find_ring(k, address);
  if (!rb || at_end_of_data(*rb)) {
    cpu.gpr[reg::V0] = done;
    return;
  }
  // Recomputes the run that the step asked for from the unchanged written count, and credits no
  // more than that run even if the callback reports more.
  const u32 pos = static_cast<u32>(rb->written % rb->packets);
  const u32 asked = std::min(rb->packets - pos, total - done);
  const u32 got = std::min(asked, result);
  rb->written += got;
  done += got;
  // A full run goes on to the next step, such as the 2 slots after the wrap; a short one marks the
  // stream ended.
  if (result >= asked) return ringbuffer_put_step(cpu, k, address, total, done);
  rb->stream_end = true;
  cpu.gpr[reg::V0] = done;
}

void guest_return(Cpu& cpu, Kernel& k) {
  Thread* t = k.current_thread();
  if (!t || t->frames.empty()) {
    k.stop = Stop::kernel("guest return with no HLE call waiting");
    return;
  }
  const GuestFrame frame = std::move(t->frames.back());
  t->frames.pop_back();
  // Read before the saved registers are loaded, because loading them overwrites v0.
  const u32 result = cpu.gpr[reg::V0];
  frame.ctx.load(cpu);
  const RingbufferPut& put = std::get<RingbufferPut>(frame.call);
  ringbuffer_put_resume(cpu, k, put.ringbuffer, put.total, put.done, result);
}

void sceMpegQueryMemSize(HleCtx& ctx) {
  ctx.ret(WORK_AREA_SIZE);
}

void sceMpegRingbufferQueryMemSize(HleCtx& ctx) {
  ctx.ret(packets_size(ctx.arg(0)));
}

void sceMpegRingbufferConstruct(HleCtx& ctx) {
  const u32 addr = ctx.arg(0), packets = ctx.arg(1), data = ctx.arg(2), size = ctx.arg(3);
  // Refuses zero slots and a data area smaller than the clamped packets_size.
  if (packets == 0 || size < packets_size(packets)) return ctx.ret(ERR_MPEG_INVALID_VALUE);
  ctx.mem.fill(addr, 0, RECORD_SIZE);
  ctx.mem.write_u32(addr, packets);
  ctx.mem.write_u32(addr + RECORD_DATA, data);
  ctx.mem.write_u32(addr + RECORD_CALLBACK, ctx.arg(4));
  ctx.mem.write_u32(addr + RECORD_CALLBACK_ARG, ctx.arg(5));
  // Constructing again at the same address replaces the host record and resets every read
  // position.
  ctx.kernel.mpeg_ringbuffers.insert_or_assign(addr, Ringbuffer(packets, data, ctx.arg(4), ctx.arg(5)));
  ctx.ret(0);
}

void sceMpegRingbufferDestruct(HleCtx& ctx) {
  ctx.kernel.mpeg_ringbuffers.erase(ctx.arg(0));
  ctx.ret(0);
}

void sceMpegRingbufferAvailableSize(HleCtx& ctx) {
  ctx.ret(ringbuffer_free_packets(ctx.kernel, ctx.arg(0)).value_or(ERR_MPEG_INVALID_VALUE));
}

void sceMpegRingbufferPut(HleCtx& ctx) {
  const std::optional<u32> free = ringbuffer_free_packets(ctx.kernel, ctx.arg(0));
  if (!free) return ctx.ret(ERR_MPEG_INVALID_VALUE);
  // A count that is negative as a signed word asks for nothing.
  const u32 wanted = static_cast<i32>(ctx.arg(1)) < 0 ? 0 : ctx.arg(1);
  // The request is capped at the free slots as ringbuffer_free_packets counts them.
  ringbuffer_put_step(ctx.cpu, ctx.kernel, ctx.arg(0), std::min(*free, wanted), 0);
}

void sceMpegQueryStreamOffset(HleCtx& ctx) {
  const u32 addr = ctx.arg(1);
  if (ctx.kernel.trace) {
    std::string line = "  psmf header";
    for (u32 i = 0; i < 16; ++i) {
      const u8 b = ctx.mem.peek<u8>(addr + i);
      line += {' ', "0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15]};
    }
    ctx.kernel.trace->push_back(std::move(line));
  }
  const auto header = read_psmf_header(ctx.mem, addr);
  // The output word is written even on failure, as 0.
  ctx.mem.write_u32(ctx.arg(2), header ? header->first : 0);
  ctx.ret(header ? 0 : ERR_MPEG_INVALID_VALUE);
}

void sceMpegQueryStreamSize(HleCtx& ctx) {
  const auto header = read_psmf_header(ctx.mem, ctx.arg(0));
  ctx.mem.write_u32(ctx.arg(1), header ? header->second : 0);
  ctx.ret(header ? 0 : ERR_MPEG_INVALID_VALUE);
}

}  // namespace mpeg
}  // namespace tovrane
