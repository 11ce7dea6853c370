#pragma once
// Test-side ELF writer for loader tests: small executables and PRX files described field by field, and
// the PRX made from a guest program linked at 0 with its relocations kept.

#include <string>
#include <vector>

#include "base/types.h"

namespace tovrane::fixture {

struct ElfSegment {
  u32 type = 1;
  u32 vaddr = 0;
  u32 paddr = 0;          ///< written as the segment's file offset + this: where the module information lies
  std::vector<u8> bytes;  ///< file contents
  u32 memsz = 0;          ///< 0: the size of `bytes`
};

struct ElfSection {
  std::string name;
  u32 type = 1;
  u32 addr = 0;
  std::vector<u8> bytes;
};

struct ElfSpec {
  u16 type = 2;  ///< 2 executable, 0xFFA0 PRX
  u32 entry = 0;
  std::vector<ElfSegment> segments;
  std::vector<ElfSection> sections;  ///< written with a name table after them when not empty
};

/// Header, program headers, segment bytes, section bytes, then the section table.
std::vector<u8> write_elf(const ElfSpec& spec);

/// Byte offsets in write_elf's output, for tests that damage one field.
inline constexpr size_t ELF_HEADER = 52, PHDR_SIZE = 32;

/// One 8-byte relocation entry.
std::vector<u8> reloc(u32 offset, u8 type, u8 offset_seg = 0, u8 value_seg = 0);

/// Little-endian words as bytes.
std::vector<u8> words(std::initializer_list<u32> w);

/// Reads a file whole.
std::vector<u8> read_file(const std::string& path);

/// Turns a guest program linked at 0 with --emit-relocs into a PRX: its loadable segments, the first one's
/// physical address pointing at the module information, and its absolute relocations in a relocation
/// segment (or, with `in_section`, in a relocation section and no such segment).
std::vector<u8> prx_from_linked(const std::vector<u8>& elf, bool in_section = false);

}  // namespace tovrane::fixture
