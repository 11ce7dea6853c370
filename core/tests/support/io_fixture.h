#pragma once
// A machine with a disc (the small game tree, its system area filled with a pattern so that every
// sector differs) and a memory-stick folder, with helpers that call the file manager as a game does.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/tests/support/disc_fixture.h"
#include "core/tests/support/hle_fixture.h"
#include "core/tests/support/scratch_dir.h"

namespace tovrane::test {

inline constexpr u32 PATH = 0x08900000;   // guest path strings
inline constexpr u32 PATH2 = 0x08900800;  // a second path
inline constexpr u32 BUF = 0x08A00000;    // guest data buffers
inline constexpr u32 BAD_ADDR = 0x01000000;

class IoTest : public HleTest {
 protected:
  std::vector<u8> iso = with_system_area(fixture::write_iso(fixture::game_tree()));
  fixture::MemReader* reader = nullptr;
  ScratchDir scratch;
  std::filesystem::path stick = scratch.path() / "ms0";

  void SetUp() override {
    auto r = std::make_unique<fixture::MemReader>(iso);
    reader = r.get();
    k.fm.disc = std::make_shared<Disc>(image::make_disc("mem", std::move(r)));
    std::filesystem::create_directories(stick / "PSP");
    k.fm.ms_root = stick;
  }

  static std::vector<u8> with_system_area(std::vector<u8> image) {
    const std::vector<u8> p = fixture::pattern(16 * SECTOR_SIZE, 9);
    std::copy(p.begin(), p.end(), image.begin());
    return image;
  }

  u32 open(std::string_view path, u32 flags = 1) {
    return call("sceIoOpen", {put_str(PATH, path), flags, 0777});
  }
  u32 read(u32 fd, u32 len, u32 buf = BUF) { return call("sceIoRead", {fd, buf, len}); }
  u32 write(u32 fd, std::string_view text) {
    mem.write_bytes(BUF, std::span(reinterpret_cast<const u8*>(text.data()), text.size()));
    return call("sceIoWrite", {fd, BUF, static_cast<u32>(text.size())});
  }
  u32 lseek32(u32 fd, i32 offset, u32 whence) {
    return call("sceIoLseek32", {fd, static_cast<u32>(offset), whence});
  }
  std::vector<u8> guest(u32 n, u32 at = BUF) { return mem.read_bytes(at, n); }
  std::vector<u8> image_bytes(u64 from, u64 n) { return {iso.begin() + from, iso.begin() + from + n}; }
  std::vector<u8> disc_file(const char* path) { return *k.fm.disc->read_file(path); }

 public:
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

}  // namespace tovrane::test
