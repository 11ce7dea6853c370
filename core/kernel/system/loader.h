#pragma once
// The ELF and PRX loader: checks an executable, places its image in user memory, relocates a PRX, binds
// every import to an HLE row through a `jr ra; syscall` stub, and finds module_start among the exports.
// It neither starts the module nor lists it with the kernel. Encrypted ("~PSP") files are refused, and so
// are modules whose information or import table lies outside their image: they could not be linked.

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/types.h"

namespace tovrane {

class Memory;
struct Kernel;

/// Priority, stack size and attributes of a module's start thread.
struct ThreadParams {
  u32 priority = 0;
  u32 stack_size = 0;
  u32 attr = 0;
  bool operator==(const ThreadParams&) const = default;
};

template <class Ar>
void fields(Ar& ar, ThreadParams& p) {
  ar(p.priority, p.stack_size, p.attr);
}

/// One module of the kernel's module list.
struct ModuleRecord {
  u32 uid = 0;
  std::string name;
  std::string path;
  std::string info_name;
  u32 gp = 0;
  u32 ent_top = 0, ent_end = 0, stub_top = 0, stub_end = 0;
  u32 attr = 0;
  std::vector<std::string> unresolved;  ///< "library::0xnid" per import without an HLE row
  std::optional<ThreadParams> thread_params;
  u64 import_count = 0;
  u32 base = 0;  ///< the block's address for a PRX, 0 for an executable
  u32 image_start = 0, image_end = 0;
  u32 entry = 0;
  u32 block_uid = 0;
  bool operator==(const ModuleRecord&) const = default;
};

/// `attr` holds the attribute half-word and the version bytes above it, saved as the two u16 in turn.
template <class Ar>
void fields(Ar& ar, ModuleRecord& m) {
  ar(m.uid, m.name, m.path, m.attr, m.info_name, m.gp, m.ent_top, m.ent_end, m.stub_top, m.stub_end, m.base);
  ar(m.image_start, m.image_end, m.entry, m.thread_params, m.import_count, m.unresolved, m.block_uid);
}

/// Why a load failed.
struct LoadError {
  enum class Kind {
    NoMemory,
    Encrypted,
    NotElf,
    Truncated,
    Unsupported,
    DoesNotFit,
    TooManyImports,
    InfoOutsideImage,
    ImportsOutsideImage
  };
  Kind kind;
  std::string feature;  ///< Unsupported only
  u32 address = 0;      ///< DoesNotFit, InfoOutsideImage, ImportsOutsideImage

  /// The text used in log lines.
  std::string text() const;
  bool operator==(const LoadError&) const = default;
};

namespace loader {

inline constexpr u16 ET_PRX = 0xFFA0;
inline constexpr u32 PT_LOAD = 1;
inline constexpr u32 PT_PRX_RELOC = 0x700000A0;
inline constexpr u32 PT_PRX_RELOC_B = 0x700000A1;
inline constexpr u32 SHT_PRX_RELOC = 0x700000A0;

/// A section header as the loader keeps it: the name is resolved in the section-name table.
struct Section {
  std::string name;
  u32 type = 0, addr = 0, offset = 0, size = 0;
  bool operator==(const Section&) const = default;
};

/// The sections of entries [0, count): e_shoff + i * e_shentsize, names resolved through the section
/// at `shstrndx` (offset 0 when there is none). The caller checks that the entries lie in the file.
std::vector<Section> section_headers(std::span<const u8> file, u32 shoff, u32 shentsize, u32 count,
                                     u32 shstrndx);

/// Loads an executable or PRX into guest memory and links its imports; the record, or why it failed.
/// A failed load keeps what it took (ids, the image block, copied bytes, appended imports).
std::variant<ModuleRecord, LoadError> load_module(Kernel& kernel, Memory& mem, std::span<const u8> file,
                                                  const std::string& path);

}  // namespace loader
}  // namespace tovrane
