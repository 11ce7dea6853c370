#pragma once
// Games made of the guest programs of tests/guest, in every container the machine boots: the program
// as an ELF or a PRX, an EBOOT package, and ISO and CSO discs with more files beside it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/psp.h"
#include "core/tests/support/disc_fixture.h"

namespace tovrane::test {

enum class Container { Elf, Prx, Pbp, Iso, Cso };
inline constexpr Container ALL_CONTAINERS[] = {Container::Elf, Container::Prx, Container::Pbp, Container::Iso,
                                               Container::Cso};
/// "elf", "prx", "pbp", "iso" or "cso": also the file extension.
const char* container_name(Container c);

/// The program NAME of tests/guest linked in place (NAME.elf).
std::vector<u8> guest_elf(std::string_view name);
/// The program NAME of tests/guest as a relocatable PRX (from NAME.rel.elf).
std::vector<u8> guest_prx(std::string_view name);

/// What a game holds besides its executable.
struct GameFiles {
  std::vector<u8> param_sfo = fixture::write_psf({{"TITLE", 0x0204, {'T', 'e', 's', 't', 0, 0, 0, 0}}});
  std::vector<fixture::IsoNode> usrdir;  ///< files of PSP_GAME/USRDIR on a disc
};

/// Writes the program NAME as the container into `dir` as "game.<ext>" and returns its path. An ELF
/// or PBP game holds the program linked in place; a PRX the relocatable one; a disc holds the ELF as
/// PSP_GAME/SYSDIR/EBOOT.BIN.
std::filesystem::path write_game(const std::filesystem::path& dir, Container c, std::string_view name,
                                 const GameFiles& files = {});
/// A disc image holding the executable (and a BOOT.BIN when given), as bytes.
std::vector<u8> game_iso(const std::vector<u8>& eboot, const GameFiles& files,
                         const std::vector<u8>* boot_bin = nullptr);

/// Boots the program NAME of tests/guest (NAME.elf) in `psp` as a game's executable boots from
/// `guest_path`, by default the path a bare NAME.elf boots under: empty when it runs, else why not.
std::string boot_guest(Psp& psp, std::string_view name, const std::string& guest_path = {});
/// Boots the program NAME, runs it until it ends the game (at most `limit` frames) and returns its
/// console text; a program that does not boot, does not end the game or calls a missing import fails.
std::string run_guest(Psp& psp, std::string_view name, u32 limit = 60, const std::string& guest_path = {});

/// Runs frames until the machine stops or `limit` frames ran; the frames run.
u32 run_until_stop(Psp& psp, u32 limit);
/// The stop reason as text, "running" when the machine runs on.
std::string stop_text(const Psp& psp);

void write_bytes(const std::filesystem::path& path, const std::vector<u8>& bytes);

}  // namespace tovrane::test
