#pragma once
// A whole machine as bytes: "TVST", the u32 version, then the records of the CPU, guest memory, the
// kernel and the booted game's PARAM.SFO, in that order and with nothing between or after them.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/types.h"
#include "core/cpu/cpu.h"
#include "core/kernel/files/psf.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane::state {

inline constexpr std::array<u8, 4> MAGIC = {'T', 'V', 'S', 'T'};
inline constexpr u32 VERSION = 1;
inline constexpr size_t HEADER_SIZE = 8;
/// Room a whole state fits in (guest memory alone is 34 MiB), so that writing one never grows the buffer.
inline constexpr size_t STATE_RESERVE = 40 << 20;

/// Appends the header and the four records to `out`. Throws Error when the host cannot tell where an open
/// memory-stick file stands; `out` then ends in an incomplete state.
void write_machine(std::vector<u8>& out, const Cpu& cpu, const Memory& mem, const Kernel& kernel,
                   const std::optional<Psf>& psf);

/// The bytes of guest memory's three regions inside a state, of the lengths the machine has.
struct Regions {
  std::span<const u8> ram, vram, scratchpad;
};

/// Checks the header, then reads the four records into the given ones (best fresh ones: a failed read
/// leaves them half filled). The one-line error, empty on success; bytes after the last record are not
/// examined. Only a header of another version gives a text holding "save state version".
/// With `regions`, the three regions of `mem` are left as they are and their bytes given there instead,
/// so that a refused state never costs a copy of guest memory.
std::string read_machine(std::span<const u8> bytes, Cpu& cpu, Memory& mem, Kernel& kernel,
                         std::optional<Psf>& psf, Regions* regions = nullptr);

}  // namespace tovrane::state
