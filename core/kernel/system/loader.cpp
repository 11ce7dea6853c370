/*
 * Turns an ELF or PRX file into a ModuleRecord in guest memory. load_module checks the headers,
 * then reserves one block spanning every PT_LOAD segment, copies and zero-fills the segments, and
 * for a PRX applies the relocations against the block's address. It then finds the module
 * information, links each import stub to a kernel import code and picks up module_start and its
 * thread parameters from the exports. Each failure returns a LoadError, which text() turns into a
 * log line.
 */
#include "core/kernel/system/loader.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/error.h"
#include "base/fmt.h"
#include "base/utf8.h"
#include "core/kernel/kernel.h"
#include "core/kernel/nid.h"
#include "core/mem.h"

namespace tovrane {

// Gives one phrase per kind, and the address kinds print their address in hex; the fatal call is
// reached only for a value outside the listed kinds.
std::string LoadError::text() const {
  switch (kind) {
    case Kind::NoMemory:
      return "no memory for the module";
    case Kind::Encrypted:
      return "encrypted executable (~PSP header)";
    case Kind::NotElf:
      return "not an ELF";
    case Kind::Truncated:
      return "truncated ELF";
    case Kind::Unsupported:
      return "unsupported ELF feature: " + feature;
    case Kind::DoesNotFit:
      return "image does not fit in memory at " + fmt::hex08(address);
    case Kind::TooManyImports:
      return "too many imports for the system-call codes";
    case Kind::InfoOutsideImage:
      return "module information at " + fmt::hex08(address) + " lies outside the image";
    case Kind::ImportsOutsideImage:
      return "import table at " + fmt::hex08(address) + " lies outside the image";
  }
  fatal("a load error has a kind");
}

namespace loader {
namespace {

// Section names longer than this are cut: none that the loader looks for comes close, and a damaged
// table of 65,535 entries must not copy the whole file once per entry.
constexpr size_t MAX_SECTION_NAME = 256;
constexpr u32 MODULE_INFO_SIZE = 52;
constexpr u32 IMPORT_ENTRY_SIZE = 20;
// These are the two words of each import stub: this return to the caller, then a syscall carrying
// the import's code in its delay slot.
constexpr u32 JR_RA = 0x03E00008;
constexpr u32 SYSCALL = 0x0C;

// Copies sizeof(T) bytes at `at` with no bounds check; every caller first makes sure that range
// lies in the span.
template <class T>
T le(std::span<const u8> f, u64 at) {
  T v;
  std::memcpy(&v, f.data() + at, sizeof v);
  return v;
}

struct ProgramHeader {
  u32 type, offset, vaddr, paddr, filesz, memsz;
};

LoadError unsupported(const char* what) {
  return {LoadError::Kind::Unsupported, what, 0};
}
LoadError error(LoadError::Kind k) {
  return {k, {}, 0};
}

// Applies the PRX relocations in place. The tables come from PT_PRX_RELOC program headers or, only
// when there are none, from SHT_PRX_RELOC sections. Type-B headers and out-of-file tables are
// refused before any write, so those failures leave memory untouched; an unsupported entry met
// during the walk returns after the earlier entries were applied.
std::optional<LoadError> relocate(Memory& mem, std::span<const u8> file, const std::vector<ProgramHeader>& ph,
                                  const std::vector<Section>& sections, u32 base) {
  for (const auto& p : ph) {
    if (p.type == PT_PRX_RELOC_B) return unsupported("type B relocations (PT 0x700000A1)");
  }
  std::vector<std::pair<u32, u32>> sources;
  for (const auto& p : ph) {
    if (p.type == PT_PRX_RELOC) sources.emplace_back(p.offset, p.filesz);
  }
  if (sources.empty()) {
    for (const auto& s : sections) {
      if (s.type == SHT_PRX_RELOC) sources.emplace_back(s.offset, s.size);
    }
  }
  for (const auto& [off, size] : sources) {
    if (u64{off} + size > 0xFFFFFFFF || u64{off} + size > file.size())
      return error(LoadError::Kind::Truncated);
  }

  // Holds the HI16 targets waiting for the LO16 that settles their carry; they never carry over
  // from one table to the next.
  std::vector<u32> pending_hi;
  for (const auto& [off, size] : sources) {
    pending_hi.clear();
    // Each entry is 8 bytes: a target offset, then a type byte, an offset-segment byte and a
    // value-segment byte. A trailing entry shorter than 8 bytes is ignored.
    for (u32 k = 0; k + 8 <= size; k += 8) {
      const u64 at = u64{off} + k;
      const u32 offset = le<u32>(file, at);
      const u8 type = file[at + 4], oseg = file[at + 5], vseg = file[at + 6];
      if (oseg >= ph.size() || vseg >= ph.size()) return unsupported("relocation segment index");
      // The word to patch lies at the offset within segment oseg, and s is where segment vseg was
      // placed; both are shifted by the block address `base`.
      const u32 target = offset + base + ph[oseg].vaddr;
      const u32 s = base + ph[vseg].vaddr;
      const u32 word = mem.read_u32(target);
      switch (type) {
        case 0:
        case 7:
          break;
        case 2:
          mem.write_u32(target, word + s);
          break;
        case 4:
          // Adds the segment address in words to the low 26 bits and keeps the top 6 bits; a carry
          // out of bit 25 is dropped.
          mem.write_u32(target, (word & 0xFC000000) | ((word + (s >> 2)) & 0x03FFFFFF));
          break;
        case 5:
          // A high half is patched only once the next low half in the same table is seen, because
          // its carry depends on that low half.
          pending_hi.push_back(target);
          break;
        case 6: {
          // The carry of the low half into the high half comes from the relocated low half.
          const u32 d = (static_cast<u32>(static_cast<i32>(static_cast<i16>(word))) + s + 0x8000) >> 16;
          // For example, with low half 0x7FF0 and s = 0x00020010, 0x7FF0 + s + 0x8000 =
          // 0x00030000, so d = 3. The new low half 0x8000 reads as negative, and the extra 1 over
          // s's high half of 2 makes up for it. Every pending high half gets the same d.
          for (const u32 hi : pending_hi) {
            const u32 h = mem.read_u32(hi);
            mem.write_u32(hi, (h & 0xFFFF0000) | ((h + d) & 0xFFFF));
          }
          pending_hi.clear();
          mem.write_u32(target, (word & 0xFFFF0000) | ((word + s) & 0xFFFF));
          break;
        }
        default:
          return unsupported("relocation type");
      }
    }
    if (!pending_hi.empty()) return unsupported("HI16 without a LO16");
  }
  return std::nullopt;
}

// The import and export walks read guest tables that a damaged module can make arbitrarily long or
// self-overlapping; they stay inside the module image, and in total handle no more stubs or export
// slots than the image has room for.
struct ImageBounds {
  u32 lo, hi;
  bool holds(u64 a, u64 len) const { return a >= lo && a + len <= hi; }
  // Gives how many `unit`-byte items fit in the image, or 0 for an empty range; a 0x1000-byte
  // image allows 512 stubs of 8 bytes across all import entries together.
  u64 room(u32 unit) const { return hi > lo ? (hi - lo) / unit : 0; }
};

// Writes a stub for every import in the table from stub_top to stub_end. A library and NID pair
// already in kernel.imports, from this or an earlier module, reuses its index; a new pair is
// appended, with its HLE row when nid_map has one. The walk stops at the first entry or stub
// outside the image, and only TooManyImports is an error.
std::optional<LoadError> link_imports(Kernel& kernel, Memory& mem, ModuleRecord& rec, ImageBounds image) {
  std::unordered_map<std::string, std::unordered_map<u32, u32>> known;
  for (u32 k = 0; k < kernel.imports.size(); ++k)
    known[kernel.imports[k].library].emplace(kernel.imports[k].nid, k);
  u64 stubs_left = image.room(8);
  for (u32 e = rec.stub_top; e < rec.stub_end;) {
    if (!image.holds(e, IMPORT_ENTRY_SIZE)) break;
    // The entry holds a library-name pointer at +0, its size in words at +8, a stub count at +10,
    // a NID table at +12 and a stub table at +16.
    const std::string library = mem.read_cstr(mem.read_u32(e), 64);
    const u8 words = mem.read_u8(e + 8);
    const u16 count = mem.read_u16(e + 10);
    const u32 nids = mem.read_u32(e + 12), stubs = mem.read_u32(e + 16);
    auto& by_nid = known[library];
    for (u32 i = 0; i < count; ++i) {
      const u32 nid_at = nids + 4 * i, stub_at = stubs + 8 * i;
      if (stubs_left == 0 || !image.holds(u64{nids} + 4 * i, 4) || !image.holds(u64{stubs} + 8 * i, 8)) break;
      --stubs_left;
      const u32 nid = mem.read_u32(nid_at);
      u32 k;
      if (auto it = by_nid.find(nid); it != by_nid.end()) {
        k = it->second;
      } else {
        k = static_cast<u32>(kernel.imports.size());
        // Codes from the trampolines up are the kernel's, and the code field has 20 bits.
        if (FIRST_IMPORT_CODE + u64{k} >= TRAMPOLINE_CODES) return error(LoadError::Kind::TooManyImports);
        ImportEntry entry;
        if (auto row = kernel.nid_map.find(nid); row != kernel.nid_map.end()) entry.row = row->second;
        entry.library = library;
        entry.nid = nid;
        kernel.imports.push_back(std::move(entry));
        by_nid.emplace(nid, k);
      }
      mem.write_u32(stub_at, JR_RA);
      // The import index goes in the syscall's code field from bit 6, offset by FIRST_IMPORT_CODE.
      mem.write_u32(stub_at + 4, ((FIRST_IMPORT_CODE + k) << 6) | SYSCALL);
      // An unresolved pair is recorded once per stub, so a pair imported twice is listed twice.
      if (!kernel.imports[k].row) rec.unresolved.push_back(library + "::" + fmt::hex010(nid));
      ++rec.import_count;
    }
    // The size byte sets the stride, never under 5 words, so a 0 still moves the walk forward; a
    // stride past the 32-bit range ends the walk.
    const u32 stride = std::max<u32>(words, 5) * 4;
    if (u64{e} + stride > 0xFFFFFFFF) break;
    e += stride;
  }
  return std::nullopt;
}

// Searches the export entries whose first word is 0. module_start among the functions replaces the
// ELF entry point, and module_start_thread_parameter among the variables gives the start thread's
// parameters. The two NIDs are computed once.
void find_exports(Memory& mem, ModuleRecord& rec, ImageBounds image) {
  static const u32 START = nid::nid_of("module_start");
  static const u32 THREAD_PARAMETER = nid::nid_of("module_start_thread_parameter");
  u64 slots_left = image.room(8);
  for (u32 e = rec.ent_top; e < rec.ent_end;) {
    if (!image.holds(e, 16)) break;
    const u8 words = mem.read_u8(e + 8);
    if (mem.read_u32(e) == 0) {
      const u32 vars = mem.read_u8(e + 9), funcs = mem.read_u16(e + 10);
      const u32 table = mem.read_u32(e + 12);
      // The table holds funcs + vars NIDs, functions first, then the same number of values in the
      // same order.
      const u32 total = funcs + vars;
      for (u32 i = 0; i < total; ++i) {
        const u64 nid_at = u64{table} + 4 * i, value_at = u64{table} + 4 * (total + i);
        if (slots_left == 0 || !image.holds(nid_at, 4) || !image.holds(value_at, 4)) break;
        --slots_left;
        const u32 nid = mem.read_u32(static_cast<u32>(nid_at));
        const u32 value = mem.read_u32(static_cast<u32>(value_at));
        if (i < funcs && nid == START) {
          rec.entry = value;
        } else if (i >= funcs && nid == THREAD_PARAMETER) {
          // The variable's value is an address; the three words after its first word give
          // priority, stack size and attributes.
          rec.thread_params =
              ThreadParams{mem.read_u32(value + 4), mem.read_u32(value + 8), mem.read_u32(value + 12)};
        }
      }
    }
    // Works as for imports, with a floor of 4 words, which are the 16 bytes this walk reads.
    const u32 stride = std::max<u32>(words, 4) * 4;
    if (u64{e} + stride > 0xFFFFFFFF) break;
    e += stride;
  }
}

}  // namespace

// Reads each entry's name, type, addr, offset and size words, then resolves the names. A name ends
// at its first NUL or after 256 bytes, so a 300-byte run without a NUL well inside the file keeps
// its first 256 bytes. An offset outside the file, or a name running unterminated to the end of
// the file, gives an empty name.
std::vector<Section> section_headers(std::span<const u8> file, u32 shoff, u32 shentsize, u32 count,
                                     u32 shstrndx) {
  struct Raw {
    u32 name, type, addr, offset, size;
  };
  std::vector<Raw> raw;
  raw.reserve(count);
  for (u32 i = 0; i < count; ++i) {
    const u64 at = u64{shoff} + u64{i} * shentsize;
    raw.push_back({le<u32>(file, at), le<u32>(file, at + 4), le<u32>(file, at + 12), le<u32>(file, at + 16),
                   le<u32>(file, at + 20)});
  }
  const u64 strings = shstrndx < count ? raw[shstrndx].offset : 0;
  std::vector<Section> out;
  out.reserve(count);
  for (const Raw& r : raw) {
    Section s{{}, r.type, r.addr, r.offset, r.size};
    const u64 at = strings + r.name;
    if (at < file.size()) {
      const auto rest = file.subspan(at, std::min<u64>(file.size() - at, MAX_SECTION_NAME + 1));
      const auto nul = std::find(rest.begin(), rest.end(), u8{0});
      // Without a NUL before the end of the file the name is empty.
      const bool ends_file = nul == rest.end() && rest.size() == file.size() - at;
      if (!ends_file)
        s.name = utf8::from_lossy(std::span(rest.begin(), std::min(nul, rest.begin() + MAX_SECTION_NAME)));
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::variant<ModuleRecord, LoadError> load_module(Kernel& kernel, Memory& mem, std::span<const u8> file,
                                                  const std::string& path) {
  const u64 size = file.size();
  // The ~PSP test comes first so that an encrypted file is reported as such and not as a non-ELF.
  if (size >= 4 && std::memcmp(file.data(), "~PSP", 4) == 0) return error(LoadError::Kind::Encrypted);
  // Requires a full 52-byte ELF32 header with the ELF magic, the 32-bit class byte and the
  // little-endian data byte.
  if (size < 52 ||
      std::memcmp(file.data(),
                  "\x7F"
                  "ELF",
                  4) != 0 ||
      file[4] != 1 || file[5] != 1) {
    return error(LoadError::Kind::NotElf);
  }
  const bool prx = le<u16>(file, 16) == ET_PRX;
  const u32 e_entry = le<u32>(file, 24), phoff = le<u32>(file, 28), shoff = le<u32>(file, 32);
  const u16 phentsize = le<u16>(file, 42), phnum = le<u16>(file, 44);
  const u16 shentsize = le<u16>(file, 46), shnum = le<u16>(file, 48), shstrndx = le<u16>(file, 50);

  std::vector<ProgramHeader> ph;
  for (u32 i = 0; i < phnum; ++i) {
    const u64 at = u64{phoff} + u64{i} * phentsize;
    // Each entry must have 32 bytes in the file at its phentsize step.
    if (at + 32 > size) return error(LoadError::Kind::Truncated);
    ph.push_back({le<u32>(file, at), le<u32>(file, at + 4), le<u32>(file, at + 8), le<u32>(file, at + 12),
                  le<u32>(file, at + 16), le<u32>(file, at + 20)});
  }

  std::vector<Section> sections;
  // The second bound matters when shentsize is under 24, because the table's end then falls before
  // the last entry's fields do. A table failing either bound is ignored, not refused.
  if (shnum != 0 && shoff != 0 && u64{shoff} + u64{shentsize} * shnum <= size &&
      u64{shoff} + u64{shentsize} * (shnum - 1) + 24 <= size) {
    sections = section_headers(file, shoff, shentsize, shnum, shstrndx);
  }

  // lowest and highest span every PT_LOAD segment's memory range. With no such segment image_size
  // is 0 and the load fails below with NoMemory, which also guarantees that ph[0] exists further
  // down.
  u32 lowest = 0, highest = 0;
  bool any = false;
  for (const auto& p : ph) {
    if (p.type != PT_LOAD) continue;
    const u32 end = p.vaddr + p.memsz;
    lowest = any ? std::min(lowest, p.vaddr) : p.vaddr;
    highest = any ? std::max(highest, end) : end;
    any = true;
  }
  const u32 image_size = highest - lowest;

  const u32 block_uid = kernel.take_uid();
  u32 base = 0;
  // A PRX takes the lowest free block and is relocated to it. An executable must sit at its own
  // lowest address, and base stays 0.
  const std::optional<u32> at =
      image_size == 0 ? std::nullopt
      : prx           ? kernel.sysmem.alloc(block_uid, path, AllocKind::Low, 0, image_size, 256)
                      : kernel.sysmem.alloc(block_uid, path, AllocKind::Addr, lowest, image_size, 256);
  if (!at) return error(LoadError::Kind::NoMemory);
  if (prx) base = *at;

  for (const auto& p : ph) {
    if (p.type != PT_LOAD) continue;
    const u64 end = u64{p.offset} + p.filesz;
    if (end > 0xFFFFFFFF || end > size) return error(LoadError::Kind::Truncated);
    const u32 dest = p.vaddr + base;
    u32 room = 0;
    // The segment's whole memory size must fit in one mapped region at its destination; a
    // zero-sized segment still needs its address mapped.
    if (!mem.locate(dest, room) || room < std::max<u32>(p.memsz, 1)) {
      return LoadError{LoadError::Kind::DoesNotFit, {}, dest};
    }
    mem.write_bytes(dest, file.subspan(p.offset, p.filesz));
    mem.fill(dest + p.filesz, 0, p.memsz - p.filesz);
  }

  if (prx) {
    if (auto err = relocate(mem, file, ph, sections, base)) return *err;
  }

  u32 info_at;
  const auto named = std::find_if(sections.begin(), sections.end(),
                                  [](const Section& s) { return s.name == ".rodata.sceModuleInfo"; });
  if (!prx && named != sections.end()) {
    info_at = named->addr;
  } else {
    // Takes the low 31 bits of the first segment's paddr as the information's file offset and maps
    // that offset through the segment. For example, vaddr 0, offset 0x60 and paddr 0x8000A000 give
    // base + 0x9FA0.
    info_at = base + ph[0].vaddr + (ph[0].paddr & 0x7FFFFFFF) - ph[0].offset;
  }

  // An information address outside the image (as when the section table is cut off) would leave the
  // module without imports, running into unlinked stubs; that is a broken file, not a module.
  const ImageBounds image{base + lowest, base + highest};
  if (!image.holds(info_at, MODULE_INFO_SIZE))
    return LoadError{LoadError::Kind::InfoOutsideImage, {}, info_at};

  ModuleRecord rec;
  rec.uid = kernel.take_uid();
  rec.path = path;
  const std::vector<u8> info = mem.read_bytes(info_at, MODULE_INFO_SIZE);
  // The name is bytes 4 to 31 up to the first NUL; the attributes are at offset 0, and gp and the
  // export and import ranges are at 32 to 48.
  if (info.size() == MODULE_INFO_SIZE) {
    const auto name = std::span(info).subspan(4, 28);
    rec.info_name = utf8::from_lossy(std::span(name.begin(), std::find(name.begin(), name.end(), u8{0})));
    rec.attr = le<u32>(info, 0);
    rec.gp = le<u32>(info, 32);
    rec.ent_top = le<u32>(info, 36);
    rec.ent_end = le<u32>(info, 40);
    rec.stub_top = le<u32>(info, 44);
    rec.stub_end = le<u32>(info, 48);
  }
  rec.name = rec.info_name;
  rec.base = base;
  rec.image_start = base + lowest;
  rec.image_end = base + highest;
  // find_exports replaces this with module_start's address when the exports name one.
  rec.entry = base + e_entry;
  rec.block_uid = block_uid;

  // An empty import range, with stub_top not below stub_end, needs no check.
  if (rec.stub_top < rec.stub_end && !image.holds(rec.stub_top, IMPORT_ENTRY_SIZE))
    return LoadError{LoadError::Kind::ImportsOutsideImage, {}, rec.stub_top};
  if (auto err = link_imports(kernel, mem, rec, image)) return *err;
  find_exports(mem, rec, image);
  return rec;
}

}  // namespace loader
}  // namespace tovrane
