#pragma once
// The savedata engine: a game's saves as folders of plain host files under PSP/SAVEDATA on the memory
// stick. A request is served whole and at once; where the console would ask the user, fixed rules choose.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"

namespace tovrane {

class Memory;
struct Kernel;

namespace savedata {

/// Offsets in the guest's savedata parameter block.
namespace param {
inline constexpr u32 MODE = 48, GAME_NAME = 60, SAVE_NAME = 76, NAME_LIST = 96, FILE_NAME = 100;
inline constexpr u32 DATA_BUF = 116, DATA_CAPACITY = 120, DATA_SIZE = 124;
inline constexpr u32 TITLE = 128, SAVE_TITLE = 256, DETAIL = 384, PARENTAL_LEVEL = 1408, FOCUS = 1480;
inline constexpr u32 FREE_SPACE = 1488, SAVE_SIZE = 1492, NEW_SAVE_SIZE = 1496;
inline constexpr u32 SAVE_LIST = 1524, FILE_LIST = 1528, SIZE_QUERY = 1532;
inline constexpr u32 GAME_NAME_MAX = 13, SAVE_NAME_MAX = 20, FILE_NAME_MAX = 13;
}  // namespace param

/// A picture or sound file of a save and the offset of its 16-byte record in the block.
struct SystemFile {
  u32 offset;
  const char* name;
};
inline constexpr SystemFile SYSTEM_FILES[] = {
    {1412, "ICON0.PNG"}, {1428, "ICON1.PMF"}, {1444, "PIC1.PNG"}, {1460, "SND0.AT3"}};

inline constexpr u32 CLUSTER = 32768;
/// What a new save is charged for its PARAM.SFO.
inline constexpr u64 PARAM_SFO_CHARGE = 4912;
inline constexpr u64 FREE_SPACE_CAP = u64{1} << 30;

/// Serves the request of the block at `block`; the PSP result code.
u32 run(Memory& mem, Kernel& k, u32 block);
/// Modes 0, 2, 4 (not_found ERR_SAVEDATA_LOAD_NOT_FOUND) and 15, 16 (ERR_SAVEDATA_DATA_NO_SAVE).
u32 load(Memory& mem, Kernel& k, u32 block, std::string_view game, std::string_view save, u32 not_found);
/// Modes 19 to 21.
u32 erase_data_file(Memory& mem, Kernel& k, u32 block, std::string_view game, std::string_view save);

/// The host folder of a save; none when a name is not one plain name or the stick path fails.
std::optional<std::filesystem::path> dir_path(const Kernel& k, std::string_view game, std::string_view save);
std::optional<std::filesystem::path> file_path(const Kernel& k, std::string_view game, std::string_view save,
                                               std::string_view file);
/// Writes the file under a temporary name beside it and renames it over the old one; a failed write
/// leaves the old file and no temporary behind.
bool write_file(const Kernel& k, std::string_view game, std::string_view save, std::string_view file,
                std::span<const u8> bytes);
std::optional<std::vector<u8>> read_file(const Kernel& k, std::string_view game, std::string_view save,
                                         std::string_view file);

/// The bytes free for the user on the volume of the memory-stick folder, at most 1 GiB (also when
/// there is no folder or the host cannot tell): never more free clusters than the stick has.
u64 free_space(const std::optional<std::filesystem::path>& ms_root);
/// Writes the 28-byte size record of `clusters` at `addr`.
void write_size_info(Memory& mem, u32 addr, u64 clusters);
/// Clusters of the sizes, each rounded up by itself.
u64 clusters_of(std::span<const u64> sizes);

u32 sizes(Memory& mem, Kernel& k, u32 block, std::string_view game, std::string_view save);
u32 list(Memory& mem, Kernel& k, u32 block, std::string_view game, std::string_view save);
u32 files(Memory& mem, Kernel& k, u32 block, std::string_view game, std::string_view save);
u32 get_size(Memory& mem, Kernel& k, u32 block, std::string_view game, std::string_view save);

}  // namespace savedata
}  // namespace tovrane
