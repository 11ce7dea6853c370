/*
 * Tests loader::load_module on ELF executables and PRX modules built byte by byte with the
 * fixture's ElfSpec, write_elf, words and reloc helpers, and on programs built for the guest
 * runtime. LoaderTest owns a Psp and keeps a copy of its kernel taken at construction. Tests
 * assign that copy back to k between cases so allocations and imports restart, while guest memory
 * keeps what earlier cases wrote. Cases check relocation arithmetic, the error text for each
 * damaged input, where images are placed, and how import stubs and export tables are read. They
 * also check that damaged tables are walked only inside the image.
 */
#include "core/kernel/system/loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "base/fmt.h"
#include "core/kernel/nid.h"
#include "core/psp.h"
#include "core/tests/support/disc_fixture.h"
#include "core/tests/support/elf_fixture.h"

namespace tovrane {
namespace {

using namespace fixture;

// PRX tests expect their base here because it is the lowest free address of a fresh kernel.
constexpr u32 FIRST_FREE = 0x08804000;  // after the reserved "kernel" block
constexpr u32 INFO_AT = 0x200;          // module information inside the synthetic images

// Guest programs built for these tests are read from the directory TOVRANE_GUEST_DIR names.
std::string guest(const char* name) {
  return std::string(TOVRANE_GUEST_DIR) + "/" + name;
}

// Gives the syscall word a stub holds for import index k: code 0x1000 + k goes in bits 6 and up,
// and 0x0C is the MIPS syscall function field. For example, index 2 gives (0x1002 << 6) | 0x0C =
// 0x4008C.
u32 stub_syscall(u32 k) {
  return ((0x1000 + k) << 6) | 0x0C;
}

class LoaderTest : public ::testing::Test {
 protected:
  std::unique_ptr<Psp> owned = std::make_unique<Psp>();
  Psp& psp = *owned;
  Memory& mem = psp.mem;
  Kernel& k = psp.kernel;
  // Members initialize in declaration order, so owned exists before the references bind to it, and
  // fresh copies the kernel as constructed.
  const Kernel fresh = psp.kernel;

  std::variant<ModuleRecord, LoadError> load(const std::vector<u8>& file, const std::string& path = "m.prx") {
    return loader::load_module(k, mem, file, path);
  }
  // On a load error the test is marked failed and a default record comes back, instead of std::get
  // throwing.
  ModuleRecord loaded(const std::vector<u8>& file, const std::string& path = "m.prx") {
    auto r = load(file, path);
    if (auto* e = std::get_if<LoadError>(&r)) {
      ADD_FAILURE() << e->text();
      return {};
    }
    return std::get<ModuleRecord>(r);
  }
  // Returns the error text, or 'loaded' on success, so both outcomes compare as strings.
  std::string failure(const std::vector<u8>& file) {
    auto r = load(file);
    if (auto* e = std::get_if<LoadError>(&r)) return e->text();
    return "loaded";
  }
  std::vector<u32> words_at(u32 addr, u32 n) {
    std::vector<u32> out;
    for (u32 i = 0; i < n; ++i) out.push_back(mem.read_u32(addr + 4 * i));
    return out;
  }
};

// A PRX of two segments (0 and 0x400) with a relocation segment; zeroed module information at INFO_AT.
std::vector<u8> small_prx(std::vector<u8> seg0, std::vector<u8> seg1, std::vector<std::vector<u8>> sources,
                          u32 extra_type = 0) {
  // Segment fields are type, virtual address, physical address, bytes and memory size. Segment 0
  // spans 0x300 bytes from 0 with physical address INFO_AT, and segment 1 spans 0x100 from 0x400.
  // Each source becomes its own relocation segment, and extra_type adds an empty segment of that
  // type.
  ElfSpec spec;
  spec.type = loader::ET_PRX;
  spec.segments.push_back({1, 0, INFO_AT, std::move(seg0), 0x300});
  spec.segments.push_back({1, 0x400, 0, std::move(seg1), 0x100});
  for (auto& s : sources) spec.segments.push_back({loader::PT_PRX_RELOC, 0, 0, std::move(s), 0});
  if (extra_type) spec.segments.push_back({extra_type, 0, 0, {}, 0});
  return write_elf(spec);
}

std::vector<u8> cat(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// reloc takes an offset, a type, the segment holding the offset and the segment whose base is
// added, the last two defaulting to 0. Segment 0 lands at B and segment 1 at B + 0x400. Types 2,
// 4, 5 and 6 move a word, a jump target, a high half and a low half.
TEST_F(LoaderTest, RelocationsMoveEveryKindOfReference) {
  constexpr u32 B = FIRST_FREE;
  struct Case {
    const char* name;
    std::vector<u8> seg0, seg1, relocs;
    std::vector<u32> want0, want1;
  };
  // Jump: field 0x40 plus B >> 2 = 0x2201000 gives 0x2201040 under the kept top bits 0x0C000000,
  // so 0x0E201040. A full field 0x3FFFFFF keeps only the low 26 bits of the sum, 0x2200FFF. The
  // high and low halves first combine into one address. 0x7FF0 + B = 0x0880BFF0, whose low half
  // 0xBFF0 is negative as a signed 16-bit value, so the high half becomes 0x0881. The second high
  // half 0x0001 shares that low half and gives 0x0882.
  const Case cases[] = {
      {"word", words({0x10}), {}, reloc(0, 2), {B + 0x10}, {}},
      {"word against segment 1", words({0x10}), {}, reloc(0, 2, 0, 1), {B + 0x410}, {}},
      {"word in segment 1", {}, words({0x20}), reloc(0, 2, 1, 0), {}, {B + 0x20}},
      {"jump", words({0x0C000040}), {}, reloc(0, 4), {0x0E201040}, {}},
      {"jump field wraps inside its 26 bits", words({0x0FFFFFFF}), {}, reloc(0, 4), {0x0E200FFF}, {}},
      {"two high halves, then the low half with a carry",
       words({0x3C010000, 0x3C020001, 0x24217FF0}),
       {},
       cat({reloc(0, 5), reloc(4, 5), reloc(8, 6)}),
       {0x3C010881, 0x3C020882, 0x2421BFF0},
       {}},
      {"negative low half",
       words({0x3C010001, 0x2421C000}),
       {},
       cat({reloc(0, 5), reloc(4, 6)}),
       {0x3C010881, 0x24210000},
       {}},
      {"a second low half changes only itself",
       words({0x3C010000, 0x24210010, 0x24220020}),
       {},
       cat({reloc(0, 5), reloc(4, 6), reloc(8, 6)}),
       {0x3C010880, 0x24214010, 0x24224020},
       {}},
      {"high half in segment 1, low half in segment 0",
       words({0x24218010}),
       words({0x3C010000}),
       cat({reloc(0, 5, 1), reloc(0, 6)}),
       {0x2421C010},
       {0x3C010880}},
      {"types 0 and 7 change nothing",
       words({0x12345678, 0x9ABCDEF0}),
       {},
       cat({reloc(0, 0), reloc(4, 7)}),
       {0x12345678, 0x9ABCDEF0},
       {}},
  };
  // Low half 0xC000 counts as -0x4000, so 0x10000 - 0x4000 + B = 0x08810000 and the low half
  // becomes 0. Across segments, B - 0x7FF0 = 0x087FC010 needs its high half raised to 0x0880.
  // Resetting k each case puts every image at B.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    k = fresh;
    const ModuleRecord rec = loaded(small_prx(c.seg0, c.seg1, {c.relocs}));
    ASSERT_EQ(rec.base, B);
    EXPECT_EQ(words_at(B, static_cast<u32>(c.want0.size())), c.want0);
    EXPECT_EQ(words_at(B + 0x400, static_cast<u32>(c.want1.size())), c.want1);
  }
}

TEST_F(LoaderTest, DamagedFilesGiveTheirErrorTexts) {
  auto bytes = [](const char* s, size_t n) { return std::vector<u8>(s, s + n); };
  const auto good = small_prx(words({0x10}), {}, {reloc(0, 2)});
  auto patched = [&](std::vector<u8> b, size_t at, u32 v) {
    put_u32(b, at, v);
    return b;
  };
  auto patched8 = [&](std::vector<u8> b, size_t at, u8 v) {
    b[at] = v;
    return b;
  };
  // no_load has only a type-4 segment, so nothing is placed. huge needs 0x2000000 bytes, more than
  // user memory holds. Both fail allocation with the same text.
  ElfSpec no_load;
  no_load.segments.push_back({4, 0, 0, words({1}), 0});
  ElfSpec wraps;  // the second segment's end wraps to 0, so the extent is only the first one
  wraps.entry = 0x08804000;
  wraps.segments.push_back({1, 0x08804000, 0, words({1}), 0x100});
  wraps.segments.push_back({1, 0xFFFFFF00, 0, words({2}), 0x100});
  ElfSpec huge;
  huge.type = loader::ET_PRX;
  huge.segments.push_back({1, 0, 0, words({1}), 0x2000000});
  // This is the third program header, good's relocation segment; as in any 32-bit ELF program
  // header, its file offset sits at +4 and its file size at +16.
  const size_t ph2 = ELF_HEADER + 2 * PHDR_SIZE;

  struct Case {
    const char* name;
    std::vector<u8> file;
    std::string text;
  };
  // The ELF32 header is 52 bytes, so 51 is too short. Byte 4 or byte 5 set to 2 asks for 64-bit
  // class or big-endian data, and both are refused. Offset 28 is e_phoff, moved so the headers end
  // past the file, and ELF_HEADER + 16 is the first segment's file size. The last case puts the
  // relocation bytes at 0xFFFFFFF8, so offset plus size wraps.
  const Case cases[] = {
      {"three bytes",
       bytes("\x7F"
             "EL",
             3),
       "not an ELF"},
      {"encrypted header alone", bytes("~PSP", 4), "encrypted executable (~PSP header)"},
      {"encrypted header before an ELF", cat({bytes("~PSP", 4), good}), "encrypted executable (~PSP header)"},
      {"51 bytes", std::vector<u8>(good.begin(), good.begin() + 51), "not an ELF"},
      {"class 2", patched8(good, 4, 2), "not an ELF"},
      {"big-endian", patched8(good, 5, 2), "not an ELF"},
      {"magic", patched8(good, 1, 'e'), "not an ELF"},
      {"program headers past the file", patched(good, 28, static_cast<u32>(good.size() - 31)),
       "truncated ELF"},
      {"no loadable segment", write_elf(no_load), "no memory for the module"},
      {"image larger than user memory", write_elf(huge), "no memory for the module"},
      {"segment bytes past the file", patched(good, ELF_HEADER + 16, static_cast<u32>(good.size())),
       "truncated ELF"},
      {"segment outside guest memory", write_elf(wraps), "image does not fit in memory at ffffff00"},
      {"relocation type 1", small_prx(words({0}), {}, {reloc(0, 1)}),
       "unsupported ELF feature: relocation type"},
      {"relocation type 3", small_prx(words({0}), {}, {reloc(0, 3)}),
       "unsupported ELF feature: relocation type"},
      {"relocation type 8", small_prx(words({0}), {}, {reloc(0, 8)}),
       "unsupported ELF feature: relocation type"},
      {"offset segment index", small_prx(words({0}), {}, {reloc(0, 2, 3, 0)}),
       "unsupported ELF feature: relocation segment index"},
      {"value segment index", small_prx(words({0}), {}, {reloc(0, 2, 0, 3)}),
       "unsupported ELF feature: relocation segment index"},
      {"high half at the end", small_prx(words({0, 0}), {}, {cat({reloc(0, 5), reloc(4, 2), reloc(0, 5)})}),
       "unsupported ELF feature: HI16 without a LO16"},
      {"low half in the next source", small_prx(words({0, 0}), {}, {reloc(0, 5), reloc(4, 6)}),
       "unsupported ELF feature: HI16 without a LO16"},
      {"type B relocations", small_prx(words({0}), {}, {reloc(0, 2)}, loader::PT_PRX_RELOC_B),
       "unsupported ELF feature: type B relocations (PT 0x700000A1)"},
      {"relocations past the file", patched(good, ph2 + 16, 0x100), "truncated ELF"},
      {"relocation range wraps 32 bits", patched(good, ph2 + 4, 0xFFFFFFF8), "truncated ELF"},
  };
  // A HI16 must meet a LO16 later in the same relocation source: one followed only by other types,
  // or left in a previous segment, is refused. Index 3 names no segment of the two-segment image.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    k = fresh;
    EXPECT_EQ(failure(c.file), c.text);
  }
}

// An executable is placed at its own addresses with base 0, in a block named after the path that
// covers exactly its segments. A second load of the same file finds that range taken. The record's
// uid is pinned at two above the block's.
TEST_F(LoaderTest, ExecutableTakesItsOwnAddressOnce) {
  ElfSpec spec;
  spec.entry = 0x08804010;
  spec.segments.push_back({1, 0x08804000, 0x80, words({1, 2, 3}), 0x100});
  const auto file = write_elf(spec);
  const ModuleRecord rec = loaded(file, "ms0:/game.elf");
  EXPECT_EQ(rec.base, 0u);
  EXPECT_EQ(rec.image_start, 0x08804000u);
  EXPECT_EQ(rec.image_end, 0x08804100u);
  EXPECT_EQ(rec.entry, 0x08804010u);
  const MemBlock* block = k.sysmem.find(rec.block_uid);
  ASSERT_TRUE(block);
  EXPECT_EQ(*block, (MemBlock{"ms0:/game.elf", rec.block_uid, 0x08804000, 0x100}));
  EXPECT_EQ(rec.uid, rec.block_uid + 2);
  EXPECT_EQ(failure(file), "no memory for the module");
}

// 0x1234 bytes of memory get a block rounded up to a multiple of 0x100, which is 0x1300. The entry
// is offset by the base, and a second copy takes the gap right after.
TEST_F(LoaderTest, PrxBlockIsTheLowestFreeGapRoundedUp) {
  ElfSpec spec;
  spec.type = loader::ET_PRX;
  spec.entry = 0x20;
  spec.segments.push_back({1, 0, 0, words({7}), 0x1234});
  const ModuleRecord rec = loaded(write_elf(spec));
  EXPECT_EQ(rec.base, FIRST_FREE);
  EXPECT_EQ(rec.entry, FIRST_FREE + 0x20);
  EXPECT_EQ(rec.image_end, FIRST_FREE + 0x1234);
  EXPECT_EQ(k.sysmem.find(rec.block_uid)->size, 0x1300u);
  const ModuleRecord second = loaded(write_elf(spec));
  EXPECT_EQ(second.base, FIRST_FREE + 0x1300);
}

// Bytes 0x80 to 0xFF lie past the file data but inside the memory size and are zeroed, while 0x100
// keeps the 0xAA written first.
TEST_F(LoaderTest, SegmentZeroFillStopsAtMemorySize) {
  for (u32 i = 0; i < 0x200; ++i) mem.write_u8(0x08804000 + i, 0xAA);
  ElfSpec spec;
  spec.segments.push_back({1, 0x08804000, 0, std::vector<u8>(0x80, 0x11), 0x100});
  loaded(write_elf(spec));
  EXPECT_EQ(mem.read_u8(0x0880407F), 0x11);
  EXPECT_EQ(mem.read_u8(0x08804080), 0x00);
  EXPECT_EQ(mem.read_u8(0x088040FF), 0x00);
  EXPECT_EQ(mem.read_u8(0x08804100), 0xAA);
}

// A module whose information, import table and export table are laid out by hand at known offsets.
struct TableModule {
  // The module information is 52 bytes at INFO. Import entries are 20 bytes, stubs 8 bytes and
  // export entries 16 bytes.
  static constexpr u32 INFO = 0x000, LIBS = 0x040, IMPORTS = 0x080, NIDS = 0x0C0, STUBS = 0x100,
                       EXPORTS = 0x180, EXPORT_TABLE = 0x1C0, PARAMS = 0x200, SIZE = 0x400;
  std::vector<u8> image = std::vector<u8>(SIZE, 0);

  // Writes the attribute word and the name, then gp at base + 0x300, then the export bounds and
  // import bounds at +36 to +48, all as absolute addresses.
  void info(u32 base, u32 ent_top, u32 ent_end, u32 stub_top, u32 stub_end) {
    put_u32(image, INFO, 0x01010000);
    std::memcpy(&image[INFO + 4], "tables", 6);
    put_u32(image, INFO + 32, base + 0x300);
    put_u32(image, INFO + 36, ent_top);
    put_u32(image, INFO + 40, ent_end);
    put_u32(image, INFO + 44, stub_top);
    put_u32(image, INFO + 48, stub_end);
  }
  /// A stub-table entry at offset `at`; the other offsets are made absolute with `base`.
  void import(u32 at, u32 base, u32 lib, u8 words, u16 count, u32 nids, u32 stubs) {
    // The library name pointer is at +0, the stride in words at +8, the function count at +10, and
    // the NID and stub arrays at +12 and +16.
    put_u32(image, at, base + lib);
    image[at + 8] = words;
    put_u16(image, at + 10, count);
    put_u32(image, at + 12, base + nids);
    put_u32(image, at + 16, base + stubs);
  }
  // One segment at FIRST_FREE; its physical address INFO is read as the information's offset from
  // the segment start.
  std::vector<u8> exe(u32 entry) {
    ElfSpec spec;
    spec.entry = entry;
    spec.segments.push_back({1, FIRST_FREE, INFO, image, 0});
    return write_elf(spec);
  }
};

TEST_F(LoaderTest, ImportsGetSyscallStubsAndShareEntries) {
  constexpr u32 B = FIRST_FREE;
  const u32 create_thread = nid::nid_of("sceKernelCreateThread");
  ASSERT_EQ(create_thread, 0x446D8DE6u);
  TableModule m;
  // stub_end = IMPORTS + 40 covers two 20-byte entries. 'ThreadManForUser' is 16 bytes, so 'Other'
  // starts at LIBS + 17 after its NUL.
  m.info(B, 0, 0, B + TableModule::IMPORTS, B + TableModule::IMPORTS + 40);
  std::memcpy(&m.image[TableModule::LIBS], "ThreadManForUser\0Other", 22);
  // ThreadManForUser: a known NID and an unknown one; Other: the known NID again, under another library.
  m.import(TableModule::IMPORTS, B, TableModule::LIBS, 5, 2, TableModule::NIDS, TableModule::STUBS);
  // A stride byte of 0 acts as 5 words.
  m.import(TableModule::IMPORTS + 20, B, TableModule::LIBS + 17, 0, 1, TableModule::NIDS + 8,
           TableModule::STUBS + 16);
  put_u32(m.image, TableModule::NIDS, create_thread);
  put_u32(m.image, TableModule::NIDS + 4, 0xDEADBEEF);
  put_u32(m.image, TableModule::NIDS + 8, create_thread);

  // Each import takes the next index and a two-word stub: jr $ra (0x03E00008), then the syscall
  // for that index. Three imports fill six words from STUBS, since the second entry's stubs start
  // at STUBS + 16. The unknown NID still gets an index and a stub, but no row.
  const ModuleRecord rec = loaded(m.exe(B));
  EXPECT_EQ(rec.info_name, "tables");
  EXPECT_EQ(rec.name, "tables");
  EXPECT_EQ(rec.attr, 0x01010000u);
  EXPECT_EQ(rec.gp, B + 0x300);
  EXPECT_EQ(rec.import_count, 3u);
  EXPECT_EQ(rec.unresolved, (std::vector<std::string>{"ThreadManForUser::0xdeadbeef"}));
  ASSERT_EQ(k.imports.size(), 3u);
  EXPECT_EQ(k.imports[0].library, "ThreadManForUser");
  EXPECT_EQ(k.imports[0].row, k.nid_map.at(create_thread));
  EXPECT_EQ(k.imports[1].nid, 0xDEADBEEFu);
  EXPECT_FALSE(k.imports[1].row);
  EXPECT_EQ(k.imports[2].library, "Other");
  EXPECT_EQ(k.imports[2].row, k.nid_map.at(create_thread));
  EXPECT_EQ(words_at(B + TableModule::STUBS, 6),
            (std::vector<u32>{0x03E00008, stub_syscall(0), 0x03E00008, stub_syscall(1), 0x03E00008,
                              stub_syscall(2)}));

  // The same imports from a second module reuse the entries and their codes.
  psp.kernel.sysmem.free(rec.block_uid);
  for (u32 i = 0; i < 6; ++i) mem.write_u32(B + TableModule::STUBS + 4 * i, 0);
  const ModuleRecord again = loaded(m.exe(B));
  EXPECT_EQ(k.imports.size(), 3u);
  EXPECT_EQ(again.unresolved, rec.unresolved);
  EXPECT_EQ(mem.read_u32(B + TableModule::STUBS + 20), stub_syscall(2));
}

TEST_F(LoaderTest, ImportCodesStopBeforeTheKernelTrampolines) {
  constexpr u32 B = FIRST_FREE;
  TableModule m;
  m.info(B, 0, 0, B + TableModule::IMPORTS, B + TableModule::IMPORTS + 20);
  std::memcpy(&m.image[TableModule::LIBS], "Lib", 3);
  m.import(TableModule::IMPORTS, B, TableModule::LIBS, 5, 2, TableModule::NIDS, TableModule::STUBS);
  put_u32(m.image, TableModule::NIDS, 0x11111111);
  put_u32(m.image, TableModule::NIDS + 4, 0x22222222);
  // Import 0xEEFFF gets code 0xEFFFF, the last below the trampolines; the next one has none left.
  k.imports.resize(0xEF000 - 1, ImportEntry{std::nullopt, "Filler", 0});
  auto r = load(m.exe(B));
  ASSERT_TRUE(std::holds_alternative<LoadError>(r));
  EXPECT_EQ(std::get<LoadError>(r).text(), "too many imports for the system-call codes");
  // The first import was added and its syscall written at STUBS + 4; the second fails the whole
  // load and is not added.
  EXPECT_EQ(k.imports.size(), 0xEF000u);
  EXPECT_EQ(mem.read_u32(B + TableModule::STUBS + 4), (0xEFFFFu << 6) | 0x0C);
}

TEST_F(LoaderTest, ExportsGiveTheStartFunctionAndThreadParameters) {
  constexpr u32 B = FIRST_FREE;
  TableModule m;
  const u32 start = nid::nid_of("module_start"), params = nid::nid_of("module_start_thread_parameter");
  ASSERT_EQ(start, 0xD632ACDBu);
  ASSERT_EQ(params, 0x0F7C276Cu);
  // ent_end = EXPORTS + 48 spans three entries. Each has a name pointer, a stride byte at +8,
  // variable and function counts at +9 and +10, and a table pointer at +12.
  m.info(B, B + TableModule::EXPORTS, B + TableModule::EXPORTS + 48, 0, 0);
  auto entry = [&](u32 at, u32 name, u8 len, u8 vars, u16 funcs, u32 table) {
    put_u32(m.image, at, name);
    m.image[at + 8] = len;
    m.image[at + 9] = vars;
    put_u16(m.image, at + 10, funcs);
    put_u32(m.image, at + 12, table);
  };
  const u32 t = TableModule::EXPORT_TABLE;
  // A named library exporting module_start is not the module's own table and is ignored.
  entry(TableModule::EXPORTS, B + TableModule::LIBS, 4, 0, 1, B + t);
  // Own table (stride byte 0 acts as 4 words): module_start, then the parameters variable.
  entry(TableModule::EXPORTS + 16, 0, 0, 1, 1, B + t + 8);
  // A later own table whose module_start replaces the earlier one; a variable named module_start is not it.
  entry(TableModule::EXPORTS + 32, 0, 4, 1, 1, B + t + 24);
  // A table lists the function NIDs, then the variable NIDs, then their values in the same order.
  // The table at t + 8 gives module_start at B + 0x111 and the parameters at B + PARAMS. The one
  // at t + 24 gives module_start at B + 0x222 and a variable named module_start at B + 0x333.
  put_u32(m.image, t, start);
  put_u32(m.image, t + 4, 0x11111111);
  put_u32(m.image, t + 8, start);
  put_u32(m.image, t + 12, params);
  put_u32(m.image, t + 16, B + 0x111);
  put_u32(m.image, t + 20, B + TableModule::PARAMS);
  put_u32(m.image, t + 24, start);
  put_u32(m.image, t + 28, start);
  put_u32(m.image, t + 32, B + 0x222);
  put_u32(m.image, t + 36, B + 0x333);
  // The first word at PARAMS is not part of the result; the next three become the ThreadParams.
  put_u32(m.image, TableModule::PARAMS, 16);
  put_u32(m.image, TableModule::PARAMS + 4, 0x20);
  put_u32(m.image, TableModule::PARAMS + 8, 0x40000);
  put_u32(m.image, TableModule::PARAMS + 12, 0x80000000);

  // The entry is the last own table's function, not the header's B + 4 nor the variable's 0x333.
  // The parameters survive from the earlier table because the later one has none.
  const ModuleRecord rec = loaded(m.exe(B + 4));
  EXPECT_EQ(rec.entry, B + 0x222);
  EXPECT_EQ(rec.thread_params, (ThreadParams{0x20, 0x40000, 0x80000000}));

  // Without exports the entry is the header's and there are no parameters.
  TableModule bare;
  bare.info(B, 0, 0, 0, 0);
  // The reset frees B, which the first image's block still holds.
  k = fresh;
  const ModuleRecord plain = loaded(bare.exe(B + 4));
  EXPECT_EQ(plain.entry, B + 4);
  EXPECT_FALSE(plain.thread_params);
}

TEST_F(LoaderTest, DamagedTablesAreWalkedOnlyInsideTheImage) {
  constexpr u32 B = FIRST_FREE;
  TableModule m;
  // Tables that claim the whole address space: zero strides, 65,535 functions per entry, stubs that
  // overlap and run past the image.
  m.info(B, B, 0xFFFFFFFF, B + TableModule::IMPORTS, 0xFFFFFFFF);
  for (u32 e = TableModule::IMPORTS; e < TableModule::IMPORTS + 0x40; e += 20) {
    m.import(e, B, TableModule::LIBS, 0, 0xFFFF, TableModule::NIDS, TableModule::SIZE - 0x40);
  }
  // The export start then moves to EXPORTS, where one entry claims 0xFFFF functions and 0xFF
  // variables with its table at B.
  put_u32(m.image, TableModule::INFO + 36, B + TableModule::EXPORTS);
  put_u16(m.image, TableModule::EXPORTS + 10, 0xFFFF);
  m.image[TableModule::EXPORTS + 9] = 0xFF;
  put_u32(m.image, TableModule::EXPORTS + 12, B);
  // A marker just past the image must survive, showing that no stub was written beyond the end.
  mem.write_u32(B + TableModule::SIZE, 0x5A5A5A5A);

  const ModuleRecord rec = loaded(m.exe(B));
  // This allows at most one import per 8 bytes of image, far below the 65,535 per entry the tables
  // claim.
  EXPECT_LE(rec.import_count, TableModule::SIZE / 8);
  EXPECT_EQ(mem.read_u32(B + TableModule::SIZE), 0x5A5A5A5Au);
}

// Module information or an import table outside the image means the module cannot be linked; running it
// would call unlinked stubs. A program whose section table is cut off is the common case: without
// .rodata.sceModuleInfo, its first segment's physical address does not lead to the information.
TEST_F(LoaderTest, TablesOutsideTheImageFailTheLoad) {
  constexpr u32 B = FIRST_FREE;
  std::vector<u8> cut = read_file(guest("hello.elf"));
  cut.pop_back();
  const u32 ph = get_u32(cut, 28);
  // The information address the cut program's first header leads to: the physical address with its
  // top bit cleared, plus the segment's virtual address, minus its file offset.
  const u32 cut_info = (get_u32(cut, ph + 12) & 0x7FFFFFFF) + get_u32(cut, ph + 8) - get_u32(cut, ph + 4);

  auto table_exe = [&](u32 info_paddr, u32 stub_top, u32 stub_end) {
    TableModule m;
    m.info(B, 0, 0, stub_top, stub_end);
    ElfSpec spec;
    spec.entry = B;
    spec.segments.push_back({1, B, info_paddr, m.image, 0});
    return write_elf(spec);
  };
  constexpr u32 END = B + TableModule::SIZE;
  struct Case {
    const char* name;
    std::vector<u8> file;
    std::string text;
  };
  // The 52-byte information loads at SIZE - 52, ending exactly at the image end, while SIZE - 51
  // runs one byte over. An import table is checked only when non-empty, so top equal to or above
  // end loads wherever it points. A first entry at END - 19 ends one byte past END.
  const Case cases[] = {
      {"section table cut by one byte", cut,
       "module information at " + fmt::hex08(cut_info) + " lies outside the image"},
      {"information runs past the image end", table_exe(TableModule::SIZE - 51, 0, 0),
       "module information at " + fmt::hex08(END - 51) + " lies outside the image"},
      {"information before the image", table_exe(-4u, 0, 0),
       "module information at " + fmt::hex08(B - 4) + " lies outside the image"},
      {"import table after the image", table_exe(0, END, END + 20),
       "import table at " + fmt::hex08(END) + " lies outside the image"},
      {"import table's first entry passes the end", table_exe(0, END - 19, END + 20),
       "import table at " + fmt::hex08(END - 19) + " lies outside the image"},
      {"import table at 0", table_exe(0, 0, B + 40), "import table at 00000000 lies outside the image"},
      {"information at the image end, empty tables", table_exe(TableModule::SIZE - 52, 0, 0), "loaded"},
      {"empty import table anywhere", table_exe(0, 0x12345678, 0x12345678), "loaded"},
      {"import table ending before it starts", table_exe(0, 0xFFFFFF00, 0x100), "loaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    k = fresh;
    EXPECT_EQ(failure(c.file), c.text);
  }
  // The intact program loads.
  k = fresh;
  EXPECT_EQ(failure(read_file(guest("hello.elf"))), "loaded");
}

// The guest program linked at 0 and made into a PRX must load into exactly the bytes that the linker
// produced for the same program placed at that base, stubs included.
TEST_F(LoaderTest, PrxLoadsAsTheProgramLinkedInPlace) {
  const auto linked = read_file(guest("loader_rel.elf"));
  struct Case {
    const char* name;
    u32 base;
    const char* in_place;
    bool in_section;
  };
  const Case cases[] = {
      {"relocation segment", 0x08804000, "loader_at_08804000.elf", false},
      {"relocation section", 0x08804000, "loader_at_08804000.elf", true},
      {"second base", 0x08900000, "loader_at_08900000.elf", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prx_psp = std::make_unique<Psp>();
    // A filler block from FIRST_FREE up to the wanted base leaves that base as the lowest free
    // gap, so the PRX lands there.
    if (c.base != FIRST_FREE) {
      prx_psp->kernel.sysmem.alloc(prx_psp->kernel.take_uid(), "filler", AllocKind::Addr, FIRST_FREE,
                                   c.base - FIRST_FREE, 256);
    }
    auto r =
        loader::load_module(prx_psp->kernel, prx_psp->mem, prx_from_linked(linked, c.in_section), "p.prx");
    ASSERT_TRUE(std::holds_alternative<ModuleRecord>(r)) << std::get<LoadError>(r).text();
    const ModuleRecord prx = std::get<ModuleRecord>(r);

    // The in-place executable loads into the fixture's own Psp after a reset, so the two machines
    // can be compared.
    k = fresh;
    const ModuleRecord exe = loaded(read_file(guest(c.in_place)), "e.elf");

    EXPECT_EQ(prx.base, c.base);
    EXPECT_EQ(exe.base, 0u);
    EXPECT_EQ(prx.image_start, exe.image_start);
    EXPECT_EQ(prx.image_end, exe.image_end);
    EXPECT_EQ(prx.info_name, "loader_fixture");
    EXPECT_EQ(prx.attr, 0x02030007u);
    EXPECT_EQ(prx.thread_params, (ThreadParams{0x20, 0x4000, 0x80000000}));
    EXPECT_GT(prx.import_count, 0u);
    EXPECT_EQ(prx.unresolved, exe.unresolved);
    // Pointers to members let one loop compare the fields read from both headers.
    for (auto field : {&ModuleRecord::gp, &ModuleRecord::ent_top, &ModuleRecord::ent_end,
                       &ModuleRecord::stub_top, &ModuleRecord::stub_end, &ModuleRecord::entry}) {
      EXPECT_EQ(prx.*field, exe.*field);
    }
    EXPECT_EQ(prx.import_count, exe.import_count);
    EXPECT_EQ(prx_psp->kernel.imports, k.imports);
    const u32 len = prx.image_end - prx.image_start;
    const auto got = prx_psp->mem.read_bytes(prx.image_start, len);
    const auto want = mem.read_bytes(exe.image_start, len);
    ASSERT_EQ(got.size(), want.size());
    // Comparing 4-byte words lets a mismatch report its offset; relocated words and stub words
    // must both match.
    for (u32 i = 0; i < len; i += 4) {
      ASSERT_EQ(get_u32(got, i), get_u32(want, i)) << "at +" << std::hex << i;
    }
  }
}

TEST_F(LoaderTest, ExecutableFindsItsModuleInformationBySection) {
  // The runtime's programs keep the information in .rodata.sceModuleInfo; their first segment's
  // physical address does not point at it.
  const ModuleRecord rec = loaded(read_file(guest("hello.elf")), "hello.elf");
  EXPECT_EQ(rec.info_name, "tovrane_guest");
  EXPECT_EQ(rec.attr, 0x01010000u);
  EXPECT_GT(rec.import_count, 0u);
  EXPECT_EQ(rec.entry, 0x08804000u);
  // One 20-byte entry per library of the runtime.
  EXPECT_GT(rec.stub_end, rec.stub_top);
  EXPECT_EQ((rec.stub_end - rec.stub_top) % 20, 0u);
}

TEST(LoaderSections, NamesComeFromTheNameTable) {
  ElfSpec spec;
  spec.sections.push_back({".text", 1, 0x100, words({0})});
  spec.sections.push_back({".rodata.sceModuleInfo", 1, 0x200, {}});
  const auto file = write_elf(spec);
  // e_shoff sits at 32 and e_shnum at 48 in the 32-bit ELF header, and 40 below is the size of one
  // section header.
  const u32 shoff = get_u32(file, 32);
  const u16 shnum = static_cast<u16>(file[48] | file[49] << 8);
  auto names = [&](const std::vector<u8>& f, u32 strndx) {
    std::vector<std::string> out;
    for (const auto& s : loader::section_headers(f, shoff, 40, shnum, strndx)) out.push_back(s.name);
    return out;
  };
  // The expected names show a null section first and the name table last, at index shnum - 1.
  EXPECT_EQ(names(file, shnum - 1),
            (std::vector<std::string>{"", ".text", ".rodata.sceModuleInfo", ".shstrtab"}));
  const auto s = loader::section_headers(file, shoff, 40, shnum, shnum - 1)[1];
  // A Section holds name, type, address, file offset and size; .text's offset is read from its own
  // header at +16.
  EXPECT_EQ(s, (loader::Section{".text", 1, 0x100, get_u32(file, shoff + 40 + 16), 4}));

  // Without a name table the offsets count from the start of the file: offset 0 reads the ident bytes
  // up to their first NUL.
  const auto from_file = names(file, shnum);
  EXPECT_EQ(from_file[0],
            "\x7F"
            "ELF\x01\x01\x01");

  // A name at the last byte without a NUL, or past the end, is empty.
  auto tail = file;
  tail.push_back('x');
  // Section 1's name offset becomes the file size minus one minus the name table's offset, so it
  // points at the appended byte. Section 2's offset 0x7FFFFFFF lies past the end.
  put_u32(tail, shoff + 40, static_cast<u32>(tail.size() - 1 - get_u32(tail, shoff + 40 * (shnum - 1) + 16)));
  put_u32(tail, shoff + 80, 0x7FFFFFFF);
  const auto cut = names(tail, shnum - 1);
  EXPECT_EQ(cut[1], "");
  EXPECT_EQ(cut[2], "");

  // Names are cut at 256 bytes, so a damaged table cannot copy the file once per entry.
  ElfSpec longer;
  longer.sections.push_back({std::string(300, 'a'), 1, 0, {}});
  const auto lf = write_elf(longer);
  // Three sections with the name table at index 2; the 300-character name meets the 256-byte cut.
  const auto ls = loader::section_headers(lf, get_u32(lf, 32), 40, 3, 2);
  EXPECT_EQ(ls[1].name, std::string(256, 'a'));
}

TEST(LoaderFuzz, DamagedModulesLoadOrFail) {
  const auto prx = prx_from_linked(read_file(guest("loader_rel.elf")));
  const auto exe = read_file(guest("loader_at_08804000.elf"));
  auto psp = std::make_unique<Psp>();
  const Kernel fresh = psp->kernel;
  // The fixed seed repeats the same damage on every run. There are no expectations, so the test
  // passes when every load returns.
  std::mt19937 rng(0x10AD);
  for (int round = 0; round < 300; ++round) {
    // Rounds alternate between the PRX and the executable, and two in three damage only the first
    // 0x800 bytes. Each round flips 1 to 6 bits, and about one round in eight also cuts the file
    // to a random length, possibly empty.
    auto file = round % 2 ? prx : exe;
    // Most damage falls on the headers and the tables at the front, where the numbers are.
    const size_t span = round % 3 ? std::min<size_t>(file.size(), 0x800) : file.size();
    for (int i = 1 + static_cast<int>(rng() % 6); i > 0; --i)
      file[rng() % span] ^= static_cast<u8>(1u << (rng() % 8));
    if (rng() % 8 == 0) file.resize(rng() % (file.size() + 1));
    // Only the kernel is reset; memory keeps what earlier rounds wrote.
    psp->kernel = fresh;
    (void)loader::load_module(psp->kernel, psp->mem, file, "fuzz");
  }
}

}  // namespace
}  // namespace tovrane
