#include "kernel/media/mpeg.h"

#include <algorithm>

#include "kernel/hle.h"
#include "kernel/kernel.h"
#include "kernel/trampoline.h"

namespace tovrane::mpeg {

namespace {

Ringbuffer* find_ring(Kernel& k, u32 address) {
  const auto it = k.mpeg_ringbuffers.find(address);
  return it == k.mpeg_ringbuffers.end() ? nullptr : &it->second;
}

// A ring of no slots cannot take packets (the slot arithmetic would divide by zero): the put ends
// there as if the stream had run dry.
bool at_end_of_data(Ringbuffer& rb) {
  if (rb.packets != 0) return false;
  rb.stream_end = true;
  return true;
}

}  // namespace

void ringbuffer_put_step(Cpu& cpu, Kernel& k, u32 address, u32 total, u32 done) {
  Ringbuffer* rb = find_ring(k, address);
  if (!rb || total <= done || at_end_of_data(*rb)) {
    cpu.gpr[reg::V0] = done;
    return;
  }
  Thread* t = k.current_thread();
  if (!t) return;
  const u32 pos = static_cast<u32>(rb->written % rb->packets);
  const u32 count = std::min(rb->packets - pos, total - done);
  GuestFrame frame;
  frame.ctx.save(cpu);
  frame.call = RingbufferPut{address, total, done};
  t->frames.push_back(frame);
  cpu.gpr[reg::A0] = rb->data_addr + pos * Ringbuffer::PACKET_SIZE;
  cpu.gpr[reg::A1] = count;
  cpu.gpr[reg::A2] = rb->callback_arg;
  cpu.gpr[reg::SP] = (cpu.gpr[reg::SP] & ~15u) - 256;
  cpu.gpr[reg::RA] = GUEST_RETURN;
  cpu.pc = rb->callback;
  cpu.next_pc = rb->callback + 4;
}

namespace {

// The callback returned `result`: counts what it delivered and goes on with the next step, or ends the put.
void ringbuffer_put_resume(Cpu& cpu, Kernel& k, u32 address, u32 total, u32 done, u32 result) {
  if (static_cast<i32>(result) < 0) {
    cpu.gpr[reg::V0] = done != 0 ? done : result;
    return;
  }
  Ringbuffer* rb = find_ring(k, address);
  if (!rb || at_end_of_data(*rb)) {
    cpu.gpr[reg::V0] = done;
    return;
  }
  const u32 pos = static_cast<u32>(rb->written % rb->packets);
  const u32 asked = std::min(rb->packets - pos, total - done);
  const u32 got = std::min(asked, result);
  rb->written += got;
  done += got;
  if (result >= asked) return ringbuffer_put_step(cpu, k, address, total, done);
  rb->stream_end = true;
  cpu.gpr[reg::V0] = done;
}

}  // namespace

void guest_return(Cpu& cpu, Kernel& k) {
  Thread* t = k.current_thread();
  if (!t || t->frames.empty()) {
    k.stop = Stop::kernel("guest return with no HLE call waiting");
    return;
  }
  const GuestFrame frame = std::move(t->frames.back());
  t->frames.pop_back();
  const u32 result = cpu.gpr[reg::V0];
  frame.ctx.load(cpu);
  const RingbufferPut& put = std::get<RingbufferPut>(frame.call);
  ringbuffer_put_resume(cpu, k, put.ringbuffer, put.total, put.done, result);
}

}  // namespace tovrane::mpeg
