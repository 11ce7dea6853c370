/*
 * Writes little-endian ELF32 files from an ElfSpec, and rebuilds a linked guest program as a PRX.
 * write_elf emits the header and program headers, then each segment's bytes on 4-byte boundaries,
 * then any sections, their name table and the section header table. prx_from_linked reads a linked
 * file's loadable segments, module information address and relocation sections into an ElfSpec,
 * then hands it to write_elf.
 */
#include "core/tests/support/elf_fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/tests/support/disc_fixture.h"

namespace tovrane::fixture {
namespace {

void append(std::vector<u8>& out, const std::vector<u8>& b) {
  out.insert(out.end(), b.begin(), b.end());
}
void align4(std::vector<u8>& out) {
  out.resize((out.size() + 3) & ~size_t{3}, 0);
}

}  // namespace

std::vector<u8> write_elf(const ElfSpec& spec) {
  std::vector<u8> out(ELF_HEADER + PHDR_SIZE * spec.segments.size(), 0);
  // e_ident: magic, 32-bit class, little-endian data, version 1; the remaining bytes up to 16 stay
  // zero.
  std::memcpy(out.data(),
              "\x7F"
              "ELF\x01\x01\x01",
              7);
  put_u16(out, 16, spec.type);
  put_u16(out, 18, 8);  // MIPS
  put_u32(out, 20, 1);
  put_u32(out, 24, spec.entry);
  // e_phoff is 0 without program headers. e_shoff at 32 stays 0 unless sections follow.
  put_u32(out, 28, spec.segments.empty() ? 0 : ELF_HEADER);
  put_u16(out, 40, ELF_HEADER);
  put_u16(out, 42, PHDR_SIZE);
  put_u16(out, 44, static_cast<u16>(spec.segments.size()));
  put_u16(out, 46, 40);
  for (size_t i = 0; i < spec.segments.size(); ++i) {
    const auto& s = spec.segments[i];
    align4(out);
    const size_t ph = ELF_HEADER + PHDR_SIZE * i;
    // Taken after align4, so each segment starts on a 4-byte boundary. E.g. one segment sits at
    // 0x54, and a paddr of 0x20 is written as 0x74.
    const u32 offset = static_cast<u32>(out.size());
    put_u32(out, ph, s.type);
    put_u32(out, ph + 4, offset);
    put_u32(out, ph + 8, s.vaddr);
    put_u32(out, ph + 12, offset + s.paddr);
    put_u32(out, ph + 16, static_cast<u32>(s.bytes.size()));
    put_u32(out, ph + 20, s.memsz ? s.memsz : static_cast<u32>(s.bytes.size()));
    put_u32(out, ph + 28, 4);
    append(out, s.bytes);
  }
  if (spec.sections.empty()) return out;

  // Name offset 0 is the empty name, and header 0 is the all-zero null section that ELF reserves.
  std::vector<u8> names{0};
  std::vector<std::vector<u8>> headers(1, std::vector<u8>(40, 0));
  auto header = [&](const std::string& name, u32 type, u32 addr, u32 offset, u32 size) {
    std::vector<u8> h(40, 0);
    put_u32(h, 0, static_cast<u32>(names.size()));
    names.insert(names.end(), name.begin(), name.end());
    names.push_back(0);
    put_u32(h, 4, type);
    put_u32(h, 12, addr);
    put_u32(h, 16, offset);
    put_u32(h, 20, size);
    headers.push_back(h);
  };
  for (const auto& s : spec.sections) {
    align4(out);
    header(s.name, s.type, s.addr, static_cast<u32>(out.size()), static_cast<u32>(s.bytes.size()));
    append(out, s.bytes);
  }
  const u32 names_at = static_cast<u32>(out.size());
  // The name table's size is known only once its own name is appended, so it is written as 0 and
  // patched on the next line.
  header(".shstrtab", 3, 0, names_at, 0);
  put_u32(headers.back(), 20, static_cast<u32>(names.size()));
  append(out, names);
  align4(out);
  put_u32(out, 32, static_cast<u32>(out.size()));
  put_u16(out, 48, static_cast<u16>(headers.size()));
  // The name table's header is the last one, so its index is the count minus one.
  put_u16(out, 50, static_cast<u16>(headers.size() - 1));
  for (const auto& h : headers) append(out, h);
  return out;
}

// Bytes 0..3 hold the offset, 4 the type, 5 the offset's segment, 6 the value's segment; byte 7
// stays zero.
std::vector<u8> reloc(u32 offset, u8 type, u8 offset_seg, u8 value_seg) {
  std::vector<u8> r(8, 0);
  put_u32(r, 0, offset);
  r[4] = type;
  r[5] = offset_seg;
  r[6] = value_seg;
  return r;
}

std::vector<u8> words(std::initializer_list<u32> w) {
  std::vector<u8> out(w.size() * 4);
  size_t i = 0;
  for (u32 v : w) put_u32(out, 4 * i++, v);
  return out;
}

std::vector<u8> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

// Reads ELF32 header, program header and section header fields at their standard offsets, without
// bounds checks.
std::vector<u8> prx_from_linked(const std::vector<u8>& elf, bool in_section) {
  auto u16_at = [&](size_t at) { return static_cast<u16>(elf[at] | elf[at + 1] << 8); };
  ElfSpec spec;
  spec.type = 0xFFA0;
  spec.entry = get_u32(elf, 24);
  const u32 phoff = get_u32(elf, 28), shoff = get_u32(elf, 32);
  const u16 phnum = u16_at(44), shnum = u16_at(48), shstrndx = u16_at(50);
  const u32 strings = get_u32(elf, shoff + 40 * shstrndx + 16);
  auto section_name = [&](size_t sh) {
    return std::string(reinterpret_cast<const char*>(&elf[strings + get_u32(elf, sh)]));
  };

  u32 info_vaddr = 0;
  for (u16 i = 0; i < shnum; ++i) {
    const size_t sh = shoff + 40 * i;
    // Without this section info_vaddr stays 0; if several sections share the name, the last one
    // wins.
    if (section_name(sh) == ".rodata.sceModuleInfo") info_vaddr = get_u32(elf, sh + 12);
  }
  for (u16 i = 0; i < phnum; ++i) {
    const size_t ph = phoff + 32 * i;
    if (get_u32(elf, ph) != 1) continue;
    ElfSegment s;
    s.vaddr = get_u32(elf, ph + 8);
    const u32 off = get_u32(elf, ph + 4), filesz = get_u32(elf, ph + 16);
    s.bytes.assign(elf.begin() + off, elf.begin() + off + filesz);
    s.memsz = get_u32(elf, ph + 20);
    // Only the first loadable segment gets this, so write_elf stores its file offset plus (info
    // address − vaddr). E.g. info at 0x1230 in a segment at vaddr 0 gives paddr 0x1230.
    if (spec.segments.empty()) s.paddr = info_vaddr - s.vaddr;
    spec.segments.push_back(std::move(s));
  }

  // Absolute relocations of loaded sections; PC-relative ones do not change with the base.
  std::vector<u8> relocs;
  for (u16 i = 0; i < shnum; ++i) {
    const size_t sh = shoff + 40 * i;
    if (get_u32(elf, sh + 4) != 9) continue;  // SHT_REL
    // A SHT_REL section's sh_info names the section it patches; flag bit 2 of that section is
    // SHF_ALLOC.
    const size_t target = shoff + 40 * get_u32(elf, sh + 28);
    if ((get_u32(elf, target + 8) & 2) == 0) continue;  // not allocated
    const u32 off = get_u32(elf, sh + 16), size = get_u32(elf, sh + 20);
    for (u32 k = 0; k + 8 <= size; k += 8) {
      const u32 where = get_u32(elf, off + k);
      const u8 type = elf[off + k + 4];
      // Keeps R_MIPS_32, R_MIPS_26, R_MIPS_HI16 and R_MIPS_LO16.
      if (type != 2 && type != 4 && type != 5 && type != 6) continue;
      u8 seg = 0;
      // The last segment whose memory range holds the address wins; an address in none counts
      // against segment 0.
      for (u8 j = 0; j < spec.segments.size(); ++j) {
        const auto& s = spec.segments[j];
        if (where >= s.vaddr && where < s.vaddr + s.memsz) seg = j;
      }
      append(relocs, reloc(where - spec.segments[seg].vaddr, type, seg, 0));
    }
  }
  if (in_section) {
    spec.sections.push_back({".rel.prx", 0x700000A0, 0, relocs});
  } else {
    // Fields in order: type, vaddr, paddr, bytes, memsz. A memsz of 0 makes write_elf use the byte
    // count.
    spec.segments.push_back({0x700000A0, 0, 0, relocs, 0});
  }
  return write_elf(spec);
}

}  // namespace tovrane::fixture
