/*
 * Builds and runs test games from the prebuilt guest programs. guest_elf and guest_prx read them
 * from TOVRANE_GUEST_DIR. game_iso and write_game wrap them in each container with the disc and
 * ELF fixture writers. boot_guest, run_guest and run_until_stop drive a Psp through boot and
 * frames, reporting problems as gtest failures.
 */
#include "core/tests/support/game_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/tests/support/elf_fixture.h"

namespace tovrane::test {

using namespace fixture;

const char* container_name(Container c) {
  switch (c) {
    case Container::Elf:
      return "elf";
    case Container::Prx:
      return "prx";
    case Container::Pbp:
      return "pbp";
    case Container::Iso:
      return "iso";
    case Container::Cso:
      return "cso";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

std::vector<u8> guest_elf(std::string_view name) {
  return read_file(std::string(TOVRANE_GUEST_DIR) + "/" + std::string(name) + ".elf");
}

std::vector<u8> guest_prx(std::string_view name) {
  return prx_from_linked(read_file(std::string(TOVRANE_GUEST_DIR) + "/" + std::string(name) + ".rel.elf"));
}

void write_bytes(const std::filesystem::path& path, const std::vector<u8>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::vector<u8> game_iso(const std::vector<u8>& eboot, const GameFiles& files,
                         const std::vector<u8>* boot_bin) {
  std::vector<IsoNode> sysdir{iso_file("EBOOT.BIN;1", eboot)};
  // When given, BOOT.BIN goes before EBOOT.BIN in SYSDIR.
  if (boot_bin) sysdir.insert(sysdir.begin(), iso_file("BOOT.BIN;1", *boot_bin));
  std::vector<IsoNode> game{iso_dir("SYSDIR", sysdir), iso_dir("USRDIR", files.usrdir)};
  // An empty param_sfo leaves PARAM.SFO off the disc.
  if (!files.param_sfo.empty()) game.insert(game.begin(), iso_file("PARAM.SFO;1", files.param_sfo));
  return write_iso(iso_dir("", {iso_dir("PSP_GAME", game)}));
}

std::filesystem::path write_game(const std::filesystem::path& dir, Container c, std::string_view name,
                                 const GameFiles& files) {
  const std::filesystem::path path = dir / (std::string("game.") + container_name(c));
  switch (c) {
    case Container::Elf:
      write_bytes(path, guest_elf(name));
      break;
    case Container::Prx:
      write_bytes(path, guest_prx(name));
      break;
    case Container::Pbp:
      write_bytes(path, write_pbp(files.param_sfo, guest_elf(name)));
      break;
    case Container::Iso:
      write_bytes(path, game_iso(guest_elf(name), files));
      break;
    case Container::Cso:
      // Default CsoOptions: 0x800-byte blocks, shift 0, every block compressed.
      write_bytes(path, write_cso(game_iso(guest_elf(name), files), {}));
      break;
  }
  return path;
}

std::string boot_guest(Psp& psp, std::string_view name, const std::string& guest_path) {
  // An empty guest_path means the path a bare NAME.elf boots under.
  const std::string path = guest_path.empty() ? lib::boot_path(std::string(name) + ".elf") : guest_path;
  const std::optional<BootError> failed = psp.boot_module(guest_elf(name), path);
  return failed ? failed->fmt() : std::string();
}

std::string run_guest(Psp& psp, std::string_view name, u32 limit, const std::string& guest_path) {
  const std::string why = boot_guest(psp, name, guest_path);
  if (!why.empty()) {
    // A boot failure is recorded in the current test, and the call returns empty text without
    // running any frames.
    ADD_FAILURE() << name << ": " << why;
    return {};
  }
  run_until_stop(psp, limit);
  EXPECT_EQ(stop_text(psp), "Game") << name;
  // Each import called without a handler adds its own failure.
  for (const auto& [import, calls] : psp.kernel.missing_imports) ADD_FAILURE() << name << " calls " << import;
  return psp.kernel.console_log;
}

u32 run_until_stop(Psp& psp, u32 limit) {
  for (u32 n = 1; n <= limit; ++n) {
    psp.run_frame();
    // Returns the 1-based frame in which the stop happened. limit comes back both when the stop
    // came in the last frame and when it never came.
    if (psp.kernel.stop) return n;
  }
  return limit;
}

std::string stop_text(const Psp& psp) {
  return psp.kernel.stop ? psp.kernel.stop->fmt() : "running";
}

}  // namespace tovrane::test
