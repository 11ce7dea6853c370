/*
 * Frames a machine state: writing puts the magic, then the version and the four records through
 * one Writer. Reading checks length, magic and version before walking the same records, and can
 * defer guest memory's byte arrays instead of copying them.
 */
#include "core/save_state.h"

#include <algorithm>
#include <cstring>

#include "core/state/archive.h"

namespace tovrane::state {

void write_machine(std::vector<u8>& out, const Cpu& cpu, const Memory& mem, const Kernel& kernel,
                   const std::optional<Psf>& psf) {
  Writer w(out);
  out.insert(out.end(), MAGIC.begin(), MAGIC.end());
  w(VERSION, cpu, mem, kernel, psf);
}

std::string read_machine(std::span<const u8> bytes, Cpu& cpu, Memory& mem, Kernel& kernel,
                         std::optional<Psf>& psf, Regions* regions) {
  if (bytes.size() < HEADER_SIZE || !std::equal(MAGIC.begin(), MAGIC.end(), bytes.begin()))
    return "not a Tovrane save state";
  u32 version = 0;
  std::memcpy(&version, bytes.data() + MAGIC.size(), sizeof version);
  if (version != VERSION)
    return "save state version " + std::to_string(version) + ", this build reads " + std::to_string(VERSION);
  Reader r(bytes, HEADER_SIZE);
  std::vector<std::span<const u8>> deferred;
  if (regions) r.defer_byte_arrays(&deferred);
  r(cpu, mem, kernel, psf);
  // Guest memory holds no other array of bytes with a fixed length.
  if (regions && r.ok()) *regions = {deferred.at(0), deferred.at(1), deferred.at(2)};
  return r.error();
}

}  // namespace tovrane::state
