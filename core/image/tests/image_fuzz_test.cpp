// Random damage to well-formed fixtures: every parser must answer (a value, none, false or an Error) without
// crashing, hanging or touching memory it does not own. Run under the sanitizer build to mean anything.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "base/error.h"
#include "core/image/cso.h"
#include "core/image/pbp.h"
#include "core/kernel/files/psf.h"
#include "core/tests/support/chd_fixtures.h"
#include "core/tests/support/disc_fixture.h"

namespace tovrane {
namespace {

using namespace fixture;

constexpr int ROUNDS = 300;

std::vector<u8> damaged(std::vector<u8> bytes, std::mt19937& rng, size_t focus_from = 0,
                        size_t focus_len = 0) {
  if (focus_len == 0) focus_len = bytes.size() - focus_from;
  const int flips = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < flips; ++i) {
    const size_t at = focus_from + rng() % focus_len;
    switch (rng() % 3) {
      case 0:
        bytes[at] ^= static_cast<u8>(1u << (rng() % 8));
        break;
      case 1:
        bytes[at] = static_cast<u8>(rng());
        break;
      default:
        bytes[at] = (rng() & 1) ? 0xFF : 0x00;
        break;
    }
  }
  if (rng() % 8 == 0) bytes.resize(rng() % (bytes.size() + 1));
  return bytes;
}

// Walks every directory reachable from the root (bounded: a damaged tree may loop) and reads every file.
void walk(Disc& disc, const IsoEntry& dir, const std::string& path, int depth) {
  if (depth > 4) return;
  for (const auto& e : disc.read_dir(dir.lba, dir.size)) {
    const std::string p = path + "/" + e.name;
    if (e.is_dir) {
      walk(disc, e, p, depth + 1);
    } else {
      (void)disc.read_file(p);
    }
  }
}

TEST(ImageFuzz, DamagedPsfPbpAndDiscs) {
  std::mt19937 rng(0x70F2A4E);
  const auto iso = write_iso(game_tree());
  std::vector<u8> sfo(64, 0);
  std::memcpy(sfo.data(), "\0PSF", 4);
  put_u32(sfo, 8, 36);
  put_u32(sfo, 12, 44);
  put_u32(sfo, 16, 1);
  put_u16(sfo, 22, 0x0204);
  put_u32(sfo, 24, 4);
  std::memcpy(&sfo[36], "TITLE\0\0\0abc\0", 12);
  std::vector<u8> pbp = pattern(200, 1);
  put_u32(pbp, 0, Pbp::MAGIC);
  for (int i = 0; i < 8; ++i) put_u32(pbp, 8 + 4 * i, 40 + 20 * i);

  for (int round = 0; round < ROUNDS; ++round) {
    (void)psf::parse(damaged(sfo, rng));
    if (auto p = Pbp::parse(damaged(pbp, rng, 0, 40))) {
      for (u32 i = 0; i < 8; ++i) (void)pbp::section(*p, i);
    }
    // Damage falls on the descriptors and directories, where the numbers that steer the walks are.
    auto bytes = damaged(iso, rng, 16 * 2048, 6 * 2048);
    try {
      Disc disc = image::make_disc("fuzz", std::make_unique<MemReader>(std::move(bytes)));
      walk(disc, disc.root, "", 0);
      (void)disc.lookup("psp_game/sysdir/boot.bin");
    } catch (const Error&) {
    }
  }
}

TEST(ImageFuzz, DamagedCsoFiles) {
  std::mt19937 rng(0xC150);
  const auto iso = write_iso(game_tree());
  const auto cso = write_cso(iso, {0x800, 1, 1, {3}});
  const size_t index_end = 24 + 4 * (iso.size() / 0x800 + 1);
  for (int round = 0; round < ROUNDS; ++round) {
    // Half the rounds hit the header and index, half the compressed data.
    const bool head = round % 2 == 0;
    TempFile f(damaged(cso, rng, head ? 0 : index_end, head ? index_end : 0));
    try {
      Disc disc = image::open(f.path());
      std::array<u8, 2048> buf;
      for (u32 n = 0; n < disc.reader->sector_count() && n < 4096; ++n)
        (void)disc.reader->read_sector(n, buf);
      walk(disc, disc.root, "", 0);
    } catch (const Error&) {
    }
  }
}

TEST(ImageFuzz, DamagedChdFiles) {
  std::mt19937 rng(0xC4D);
  const auto iso = write_iso(game_tree());
  for (bool cd : {false, true}) {
    SCOPED_TRACE(cd ? "cd" : "dvd");
    const auto chd = chd_test::build_chd(chd_test::synth_from_disc(iso, cd));
    u64 map_offset = 0;
    for (int i = 0; i < 8; ++i) map_offset = map_offset << 8 | chd[40 + i];
    for (int round = 0; round < ROUNDS; ++round) {
      // Rounds alternate between the header, map and metadata, and the hunks.
      const bool head = round % 2 == 0;
      std::vector<u8> bytes =
          head ? damaged(chd, rng, map_offset, 0) : damaged(chd, rng, 124, map_offset - 124);
      if (head && round % 4 == 0) bytes = damaged(chd, rng, 0, 124);
      TempFile f(bytes);
      try {
        Disc disc = image::open(f.path());
        std::array<u8, 2048> buf;
        if (round % 3 == 0) disc.reader->prefetch(0, disc.reader->sector_count());
        for (u32 n = 0; n < disc.reader->sector_count() && n < 4096; ++n)
          (void)disc.reader->read_sector(n, buf);
        walk(disc, disc.root, "", 0);
      } catch (const Error&) {
      }
    }
  }
}

}  // namespace
}  // namespace tovrane
