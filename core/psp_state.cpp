// Saving the whole machine and loading it back. A load reads into a second machine beside the running
// one and swaps it in only once nothing can fail any more.

#include <memory>
#include <utility>

#include "base/error.h"
#include "core/psp.h"
#include "core/save_state.h"

namespace tovrane {

std::vector<u8> Psp::save_state() const {
  std::vector<u8> out;
  save_state(out);
  return out;
}

void Psp::save_state(std::vector<u8>& out) const {
  out.clear();
  if (out.capacity() < state::STATE_RESERVE) out.reserve(state::STATE_RESERVE);
  try {
    state::write_machine(out, cpu, mem, kernel, psf);
  } catch (const Error&) {
    out.clear();
    throw;
  }
}

void Psp::load_state(std::span<const u8> bytes) {
  // Not through the options constructor: the NID map and trampolines it builds would be thrown away.
  std::unique_ptr<Psp> next(new Psp(Blank{}));
  state::Regions regions;
  const std::string error =
      state::read_machine(bytes, next->cpu, next->mem, next->kernel, next->psf, &regions);
  if (!error.empty()) throw Error(error);
  next->kernel.reopen_host_file(kernel.fm.ms_root);
  // Nothing below fails.
  next->cpu.set_block_cache(cpu.block_cache != nullptr);
  next->carry_host_state(*this);
  // The running machine's regions, about to go, take the state's bytes for the new one: 34 MiB copied
  // into pages already there rather than into fresh ones.
  next->mem.ram = std::move(mem.ram);
  next->mem.vram = std::move(mem.vram);
  next->mem.scratchpad = std::move(mem.scratchpad);
  next->mem.ram.assign(regions.ram.begin(), regions.ram.end());
  next->mem.vram.assign(regions.vram.begin(), regions.vram.end());
  next->mem.scratchpad.assign(regions.scratchpad.begin(), regions.scratchpad.end());
  // Counted as a write to code, for whatever keys its caches on the count.
  ++next->mem.code_writes;
  *this = std::move(*next);
}

void Psp::carry_host_state(Psp& running) {
  Kernel& k = kernel;
  Kernel& from = running.kernel;
  k.fm.disc = std::move(from.fm.disc);
  k.fm.ms_root = from.fm.ms_root;
  k.nid_map = std::exchange(from.nid_map, {});
  k.trace = std::exchange(from.trace, std::nullopt);
  k.console_echo = from.console_echo;
  k.ge.fast_path_off = from.ge.fast_path_off;
  k.ge.threads = from.ge.threads;
  k.ge.parallel_threshold = from.ge.parallel_threshold;
  k.ge.pool = std::move(from.ge.pool);
  // The saved rows are not trusted: the dispatch indexes the tables by them unchecked.
  for (ImportEntry& entry : k.imports) {
    const auto found = k.nid_map.find(entry.nid);
    entry.row = found != k.nid_map.end() ? std::optional(found->second) : std::nullopt;
  }
}

}  // namespace tovrane
