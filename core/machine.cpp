/*
 * Forwards every Machine call to the Psp it owns. open builds that Psp on the heap, the move
 * operations hand the one pointer over, and the destructor deletes it. A moved-from Machine holds
 * null, so it must only be destroyed or assigned to.
 */
#include "core/machine.h"

#include "core/psp.h"

namespace tovrane {

Machine Machine::open(const std::string& path, const MachineOptions& options) {
  return Machine(new Psp(Psp::open(path, options)));
}

Machine& Machine::operator=(Machine&& other) noexcept {
  // Without the self-check, a self-move would delete the Psp and then keep the dangling pointer.
  if (this != &other) {
    delete psp_;
    psp_ = other.psp_;
    other.psp_ = nullptr;
  }
  return *this;
}

Machine::~Machine() {
  delete psp_;
}

void Machine::run_frame() {
  psp_->run_frame();
}

void Machine::set_buttons(u32 buttons) {
  psp_->set_buttons(buttons);
}

void Machine::set_stick(u8 x, u8 y) {
  psp_->set_stick(x, y);
}

const std::optional<Stop>& Machine::stop_reason() const {
  return psp_->stop_reason();
}

const std::string& Machine::console_text() const {
  return psp_->console_text();
}

u64 Machine::instructions_executed() const {
  return psp_->instructions_executed();
}

u64 Machine::ge_prims() const {
  return psp_->ge_prims();
}

u64 Machine::ge_pixels() const {
  return psp_->ge_pixels();
}

u64 Machine::vblank_count() const {
  return psp_->kernel.vblank_count;
}

u64 Machine::clock_ps() const {
  return psp_->kernel.clock_ps;
}

std::optional<BlockCacheStats> Machine::block_cache_stats() const {
  return psp_->block_cache_stats();
}

const std::vector<u8>& Machine::framebuffer_rgba() const {
  return psp_->framebuffer_rgba();
}

void Machine::drain_audio(std::vector<i16>& sink) {
  // Audio is drained up to the kernel's current clock, so the amount appended follows emulated
  // time, not host time.
  psp_->kernel.audio.drain(psp_->kernel.clock_ps, sink);
}

}  // namespace tovrane
