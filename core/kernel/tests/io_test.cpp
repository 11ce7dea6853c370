/*
 * Exercises the sceIo system calls through the IoTest fixture. The fixture supplies a kernel k
 * with a disc image, a stick folder, guest memory, and helpers such as open, read, write, lseek32,
 * call and guest that run a call and return its result. Tests cover descriptor numbering, reads
 * and seeks on disc files, the whole-disc block device and raw sector ranges, and files created in
 * the host stick folder. They also cover the wait a disc read puts on the calling thread, the
 * standard streams, and the mapping of host error codes.
 */
#include "core/kernel/files/io.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/kernel/errors.h"
#include "core/tests/support/io_fixture.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;
using namespace fixture;
using test::BAD_ADDR;
using test::BUF;
using test::IoTest;

// Descriptors 0 to 2 are the standard streams, so the first open gets 3 and a closed number is
// reused before any higher one. The loop fills 6 through 63, leaving all 64 in use. After that,
// opens fail with ERR_NO_FD whatever the path or device.
TEST_F(IoTest, DescriptorsAreTheLowestFree) {
  EXPECT_EQ(open("disc0:/PSP_GAME/PARAM.SFO"), 3u);
  EXPECT_EQ(open("disc0:/PSP_GAME/PARAM.SFO"), 4u);
  EXPECT_EQ(open("ms0:/new.bin", 0x0602), 5u);
  EXPECT_EQ(call("sceIoClose", {4}), 0u);
  EXPECT_EQ(open("umd0:"), 4u);
  for (u32 fd = 6; fd <= 63; ++fd) ASSERT_EQ(open("disc0:/UMD_DATA.BIN"), fd);
  // Full: refused before the path is looked at.
  EXPECT_EQ(open("disc0:/no/such/file"), ERR_NO_FD);
  EXPECT_EQ(open("nodevice:/x"), ERR_NO_FD);
  EXPECT_EQ(call("sceIoClose", {40}), 0u);
  EXPECT_EQ(open("disc0:/UMD_DATA.BIN"), 40u);
}

TEST_F(IoTest, DiscOpens) {
  struct Case {
    const char* path;
    u32 flags;
    u32 want;  // an error code, or 0 for a descriptor
  };
  // Flags 0 and 1 open for reading, and every other value listed sets a bit the disc refuses with
  // ERR_READ_ONLY. Names shaped like sector ranges but with a bad or missing number are looked up
  // as ordinary files and are not found.
  const Case cases[] = {
      {"disc0:/PSP_GAME/SYSDIR/BOOT.BIN", 1, 0},
      {"umd0:/psp_game/sysdir/boot.bin", 0, 0},
      {"disc0:/PSP_GAME/NOPE.BIN", 1, ERR_NOT_FOUND},
      {"disc0:/PSP_GAME", 1, ERR_IS_DIR},
      {"disc0:", 1, ERR_IS_DIR},  // a disc device is looked up like a path: its root
      {"disc0:/sce_lbnzz_size0x800", 1, ERR_NOT_FOUND},
      {"disc0:/sce_lbn0x10", 1, ERR_NOT_FOUND},
      {"host0:/x", 1, ERR_NO_DEVICE},
      {"disc0:/PSP_GAME/SYSDIR/BOOT.BIN", 0x0002, ERR_READ_ONLY},
      {"disc0:/PSP_GAME/SYSDIR/BOOT.BIN", 0x0101, ERR_READ_ONLY},
      {"disc0:/PSP_GAME/SYSDIR/BOOT.BIN", 0x0201, ERR_READ_ONLY},
      {"disc0:/PSP_GAME/SYSDIR/BOOT.BIN", 0x0401, ERR_READ_ONLY},
      {"umd0:", 0x0003, ERR_READ_ONLY},
  };
  for (const auto& c : cases) {
    const u32 got = open(c.path, c.flags);
    if (c.want == 0) {
      EXPECT_LT(got, 64u) << c.path;
      call("sceIoClose", {got});
    } else {
      EXPECT_EQ(got, c.want) << c.path;
    }
  }
  // Every descriptor opened above was closed, and no failed open left an entry behind.
  EXPECT_TRUE(k.fm.files.empty());

  // Without a disc the flag check still runs first; lookups then report not found rather than no
  // device.
  k.fm.disc.reset();
  EXPECT_EQ(open("disc0:/PSP_GAME/SYSDIR/BOOT.BIN", 2), ERR_READ_ONLY);  // before the disc is consulted
  EXPECT_EQ(open("disc0:/PSP_GAME/SYSDIR/BOOT.BIN"), ERR_NOT_FOUND);
  EXPECT_EQ(open("umd0:"), ERR_NOT_FOUND);
}

TEST_F(IoTest, DiscFileReadsAndSeeks) {
  const std::vector<u8> big = disc_file("/PSP_GAME/USRDIR/BIG.DAT");
  const u32 fd = open("disc0:/PSP_GAME/USRDIR/BIG.DAT");
  // 3000 bytes from position 0 touch sectors 0 and 1 of 2048 bytes each. The reader is therefore
  // hinted with the file's first sector and a count of 2.
  EXPECT_EQ(read(fd, 3000), 3000u);
  EXPECT_EQ(guest(3000), std::vector<u8>(big.begin(), big.begin() + 3000));
  const auto& hint = reader->hints.back();
  const u32 lba = k.fm.disc->lookup("/PSP_GAME/USRDIR/BIG.DAT")->lba;
  EXPECT_EQ(hint, std::make_pair(lba, 2u));

  // Whence 2 counts from the end, so the file is 20000 bytes long; whence 1 counts from the
  // current position and 0 from the start.
  EXPECT_EQ(lseek32(fd, -10, 2), 19990u);
  EXPECT_EQ(read(fd, 100), 10u);
  EXPECT_EQ(guest(10), std::vector<u8>(big.end() - 10, big.end()));
  EXPECT_EQ(read(fd, 100), 0u);
  EXPECT_EQ(lseek32(fd, 5000, 1), 25000u);  // past the end is allowed
  EXPECT_EQ(read(fd, 100), 0u);
  EXPECT_EQ(lseek32(fd, 2047, 0), 2047u);
  EXPECT_EQ(read(fd, 2), 2u);  // across a sector boundary
  EXPECT_EQ(guest(2), std::vector<u8>(big.begin() + 2047, big.begin() + 2049));

  // A sector that cannot be read ends the read with the bytes before it.
  EXPECT_EQ(lseek32(fd, 100, 0), 100u);
  // From position 100 the read reaches lba+2, which fails. It returns the 4096 - 100 = 3996 bytes
  // of the first two sectors, leaves the position at 4096 and sets the disc's cached sector to -1.
  reader->failing.insert(lba + 2);
  EXPECT_EQ(read(fd, 10000), 2 * 2048u - 100);
  EXPECT_EQ(k.fm.disc->cached, -1);
  EXPECT_EQ(std::get<open_state::Umd>(k.fm.files.at(fd)).pos, 2 * 2048u);
}

// Each spelling names the whole image as one file whose size is the image's byte count. Reads and
// seeks count 2048-byte sectors, so a read of 2 fills 4096 bytes. A seek of -1 from the end lands
// on the last sector, from which a read of 5 returns 1.
TEST_F(IoTest, BlockDeviceCountsSectors) {
  for (const char* dev : {"umd0:", "UMD0:/", "umd:///"}) {
    SCOPED_TRACE(dev);
    const u32 fd = open(dev);
    ASSERT_LT(fd, 64u);
    const auto& st = std::get<open_state::Umd>(k.fm.files.at(fd));
    EXPECT_EQ(st.entry.size, iso.size());
    EXPECT_EQ(st.entry.name, std::string("\0umd-block", 10));
    EXPECT_EQ(read(fd, 2), 2u);
    EXPECT_EQ(guest(4096), image_bytes(0, 4096));
    EXPECT_EQ(lseek32(fd, 16, 0), 16u);
    EXPECT_EQ(read(fd, 1), 1u);
    EXPECT_EQ(guest(2048), image_bytes(16 * 2048, 2048));
    EXPECT_EQ(lseek32(fd, 0, 1), 17u);
    EXPECT_EQ(lseek32(fd, -1, 2), iso.size() / 2048 - 1);
    EXPECT_EQ(read(fd, 5), 1u);
    call("sceIoClose", {fd});
  }
}

TEST_F(IoTest, RawSectorRanges) {
  struct Case {
    const char* path;
    u32 lba, size;
  };
  // Both numbers are read as hexadecimal with or without 0x, so '10' is 16 and '800' is 2048.
  // Repeated 0x or 0X prefixes and a leading '+' are skipped: '0x0x0X0X11' is 17 and '+1000' is
  // 4096. The entry gets an empty name and keeps the path as opened.
  const Case cases[] = {
      {"disc0:/sce_lbn0x10_size0x800", 16, 2048},
      {"disc0:/sce_lbn10_size800", 16, 2048},
      {"disc0:/sce_lbn0x0x0X0X11_size+1000", 17, 4096},
      {"umd1:/sce_lbn0_size0xFFFFFFFF", 0, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const u32 fd = open(c.path);
    ASSERT_LT(fd, 64u);
    const auto& st = std::get<open_state::Umd>(k.fm.files.at(fd));
    EXPECT_EQ(st.entry, (IsoEntry{"", c.lba, c.size, false}));
    EXPECT_EQ(st.path, c.path);
    EXPECT_EQ(read(fd, 100), 100u);
    EXPECT_EQ(guest(100), image_bytes(u64{c.lba} * 2048, 100));
    call("sceIoClose", {fd});
  }
  // An empty number, a missing size, a minus sign, a bare '+' and a value over 32 bits all end in
  // a failed file lookup.
  for (const char* bad : {"disc0:/sce_lbn_size0x800", "disc0:/sce_lbn0x10_size", "disc0:/sce_lbn-1_size1",
                          "disc0:/sce_lbn+_size1", "disc0:/sce_lbn100000000_size1"})
    EXPECT_EQ(open(bad), ERR_NOT_FOUND) << bad;
}

TEST_F(IoTest, DiscReadsDelayTheReader) {
  // The thread is made current and running so a disc read has a thread to suspend. The clock
  // starts at 5,000,000, which sets the expected deadline.
  const u32 uid = k.create_thread(mem, "reader", 0x08804000, 32, 0x1000, 0, 0);
  k.find_thread(uid)->status = ThreadStatus::Running;
  k.current = uid;
  k.clock_ps = 5'000'000;
  const u32 disc_fd = open("disc0:/UMD_DATA.BIN");
  const u32 stick_fd = open("ms0:/a.bin", 0x0203);

  struct Case {
    const char* what;
    u32 fd, buf;
    u32 result;
    bool delayed;
  };
  // A 100-byte read of UMD_DATA.BIN returns 60, the whole file. A bad buffer still costs the wait
  // even though the read fails. Stick files, standard input and unopened descriptors leave the
  // thread, the sequence counter and the reschedule flag untouched.
  const Case cases[] = {
      {"disc file", disc_fd, BUF, 60, true},
      {"disc file into a bad buffer", disc_fd, BAD_ADDR, ERR_INVALID, true},
      {"stick file", stick_fd, BUF, 0, false},
      {"standard input", 0, BUF, 0, false},
      {"not open", 9, BUF, ERR_BAD_FD, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The thread is restored each time because a delayed case leaves it waiting with a timeout.
    Thread& t = *k.find_thread(uid);
    t.status = ThreadStatus::Running;
    t.wait = {};
    t.timeout.reset();
    k.resched = false;
    const u64 seq = k.seq;
    EXPECT_EQ(read(c.fd, 100, c.buf), c.result);
    if (c.delayed) {
      EXPECT_EQ(t.status, ThreadStatus::Waiting);
      EXPECT_EQ(t.wait, WaitReason::of(WaitKind::Io));
      EXPECT_EQ(t.timeout, 5'000'000u + 100'000'000u);
      EXPECT_FALSE(t.callbacks);
      EXPECT_EQ(t.seq, seq + 1);
      EXPECT_TRUE(k.resched);
    } else {
      EXPECT_EQ(t.status, ThreadStatus::Running);
      EXPECT_EQ(k.seq, seq);
      EXPECT_FALSE(k.resched);
    }
  }
}

TEST_F(IoTest, StandardStreams) {
  EXPECT_EQ(call("sceKernelStdin"), 0u);
  EXPECT_EQ(call("sceKernelStdout"), 1u);
  EXPECT_EQ(call("sceKernelStderr"), 2u);
  EXPECT_EQ(write(1, "out "), 4u);
  EXPECT_EQ(write(2, std::string_view("err\xFF\n", 5)), 5u);
  // The byte 0xFF is not valid UTF-8 and is logged as U+FFFD, encoded EF BF BD, while the write
  // still reports all 5 bytes.
  EXPECT_EQ(k.console_log, "out err\xEF\xBF\xBD\n");
  EXPECT_EQ(write(0, "x"), ERR_BAD_FD);
  EXPECT_EQ(read(1, 4), ERR_BAD_FD);
  EXPECT_EQ(read(2, 4), ERR_BAD_FD);
  // A write from an unmapped address writes nothing and reports 0 bytes.
  EXPECT_EQ(call("sceIoWrite", {1, BAD_ADDR, 8}), 0u);
  // A buffer that runs past the end of RAM is clamped.
  mem.write_u8(0x09FFFFFF, 'z');
  // 0x09FFFFFF is the last byte of RAM, so only 1 of the 8 bytes is written.
  EXPECT_EQ(call("sceIoWrite", {1, 0x09FFFFFF, 8}), 1u);
  EXPECT_EQ(k.console_log, "out err\xEF\xBF\xBD\nz");
  // Closing a standard stream succeeds, while 40 and 0xFFFFFFFF were never opened.
  for (u32 fd : {0u, 1u, 2u}) EXPECT_EQ(call("sceIoClose", {fd}), 0u);
  EXPECT_EQ(call("sceIoClose", {40}), ERR_BAD_FD);
  EXPECT_EQ(call("sceIoClose", {0xFFFFFFFF}), ERR_BAD_FD);
}

TEST_F(IoTest, StickFilesWriteAndReadBack) {
  // The existing PSP folder is matched without regard to case, while the new file keeps the case
  // given, Save.bin.
  const u32 fd = open("ms0:/psp/Save.bin", 0x0602);
  ASSERT_EQ(fd, 3u);
  EXPECT_EQ(write(fd, "hello stick"), 11u);
  EXPECT_EQ(call("sceIoClose", {fd}), 0u);
  EXPECT_EQ(slurp(stick / "PSP" / "Save.bin"), "hello stick");

  // Reopened under another case, appended, read back from the start.
  const u32 rw = open("ms0:/PSP/SAVE.BIN", 0x0103);
  EXPECT_EQ(write(rw, "!"), 1u);
  // The 64-bit offset goes in as low and high words after a zero word, followed by whence.
  EXPECT_EQ(call("sceIoLseek", {rw, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(read(rw, 100), 12u);
  EXPECT_EQ(guest(12), std::vector<u8>({'h', 'e', 'l', 'l', 'o', ' ', 's', 't', 'i', 'c', 'k', '!'}));
  // -3 from the 12-byte end gives 9, and the read returns the last 3 bytes.
  EXPECT_EQ(lseek32(rw, -3, 2), 9u);
  EXPECT_EQ(read(rw, 100), 3u);
  EXPECT_EQ(write(rw, "?"), 1u);  // append writes at the end whatever the position
  EXPECT_EQ(slurp(stick / "PSP" / "Save.bin"), "hello stick!?");
  call("sceIoClose", {rw});

  // Truncation takes effect with write only.
  call("sceIoClose", {open("ms0:/PSP/save.bin", 0x0401)});
  EXPECT_EQ(slurp(stick / "PSP" / "Save.bin"), "hello stick!?");
  call("sceIoClose", {open("ms0:/PSP/save.bin", 0x0402)});
  EXPECT_EQ(slurp(stick / "PSP" / "Save.bin"), "");

  const u32 ro = open("ms0:/PSP/save.bin", 0x0001);
  EXPECT_EQ(write(ro, "x"), ERR_IO);  // the host refuses a write to a file opened for reading
}

TEST_F(IoTest, StickOpenFlagsAndErrors) {
  std::ofstream(stick / "PSP" / "old.bin") << "old";
  struct Case {
    const char* path;
    u32 flags;
    u32 want;  // an error code, or 0 for a descriptor
    bool created;
  };
  const Case cases[] = {
      {"ms0:/PSP/new1.bin", 0x0201, ERR_IO, false},  // create without write access
      {"ms0:/PSP/new2.bin", 0x0702, ERR_IO, false},  // truncate with append
      {"ms0:/PSP/new3.bin", 0x0F02, 0, true},        // ... allowed with exclusive creation
      {"ms0:/PSP/old.bin", 0x0A02, ERR_EXISTS, false},
      {"ms0:/PSP/new4.bin", 0x0001, ERR_NOT_FOUND, false},
      {"ms0:/PSP/new5.bin", 0x0202, 0, true},
      {"ms0:/PSP/new6.bin", 0x0300, 0, true},  // append alone writes
      {"ms0:/PSP", 0x0001, ERR_IS_DIR, false},
      {"ms0:/", 0x0001, ERR_IS_DIR, false},
      {"ms0:/nodir/x.bin", 0x0202, ERR_NOT_FOUND, false},
      {"ms0:/PSP/old.bin/x", 0x0202, ERR_NOT_DIR, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const u32 got = open(c.path, c.flags);
    if (c.want == 0) {
      EXPECT_LT(got, 64u);
      call("sceIoClose", {got});
    } else {
      EXPECT_EQ(got, c.want);
    }
    // Only new-file cases are checked on the host. substr(5) drops 'ms0:/' to get the path under
    // the stick folder, and a failed open must create nothing.
    if (std::string_view(c.path).starts_with("ms0:/PSP/new")) {
      EXPECT_EQ(fs::exists(stick / std::string_view(c.path).substr(5)), c.created);
    }
  }
  // Once ms_root is unset, even an existing file is reported as no device.
  k.fm.ms_root.reset();
  EXPECT_EQ(open("ms0:/PSP/old.bin"), ERR_NO_DEVICE);
}

// Opening through a link that leaves the folder neither reads nor creates anything outside it.
TEST_F(IoTest, StickOpensStayInsideTheFolder) {
  const fs::path outside = scratch.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret.txt") << "secret";
  fs::create_directory_symlink(outside, stick / "Link");
  struct Case {
    const char* path;
    u32 want;
  };
  const Case cases[] = {
      {"ms0:/link/secret.txt", ERR_ACCESS},
      {"ms0:/LINK/../Link/secret.txt", ERR_ACCESS},
      {"ms0:/Link/created.txt", ERR_ACCESS},
      // ".." stops at the folder's root, where there is no "outside".
      {"ms0:/../outside/secret.txt", ERR_NOT_FOUND},
      {"ms0:\\..\\..\\outside\\created.txt", ERR_NOT_FOUND},
  };
  // 0x0203 creates missing files elsewhere in these tests, yet here no descriptor or outside file
  // is left. 'LINK/../Link' is normalized before the link is met, so it is refused like the direct
  // path.
  for (const auto& c : cases) EXPECT_EQ(open(c.path, 0x0203), c.want) << c.path;
  EXPECT_TRUE(k.fm.files.empty());
  EXPECT_FALSE(fs::exists(outside / "created.txt"));
}

TEST_F(IoTest, SeekErrors) {
  const u32 disc_fd = open("disc0:/PSP_GAME/USRDIR/BIG.DAT");
  const u32 block_fd = open("umd0:");
  const u32 stick_fd = open("ms0:/PSP/s.bin", 0x0203);
  write(stick_fd, "abc");
  lseek32(disc_fd, 50, 0);
  struct Case {
    const char* what;
    u32 fd;
    i64 offset;
    u32 whence;
  };
  // Each case must fail without moving the position. Whence 3 is unknown and results below 0 are
  // refused. INT64_MAX added to 50 overflows, and 2^60 sectors of 2048 bytes would be 2^71 bytes.
  const Case cases[] = {
      {"whence 3 on the disc", disc_fd, 0, 3},
      {"whence 3 on the stick", stick_fd, 0, 3},
      {"negative from the start, disc", disc_fd, -1, 0},
      {"negative from the start, stick", stick_fd, -1, 0},
      {"before the start, disc", disc_fd, -51, 1},
      {"before the start, stick", stick_fd, -4, 1},
      {"signed overflow", disc_fd, INT64_MAX, 1},
      {"block position beyond 64 bits of bytes", block_fd, i64{1} << 60, 0},
      {"not open", 50, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // v1 is preset so the test sees a failing call overwrite it with 0xFFFFFFFF.
    cpu.gpr[reg::V1] = 0x1234;
    const u32 v0 =
        call("sceIoLseek", {c.fd, 0, static_cast<u32>(c.offset), static_cast<u32>(c.offset >> 32), c.whence});
    EXPECT_EQ(v0, c.fd == 50 ? ERR_BAD_FD : ERR_INVALID);
    EXPECT_EQ(cpu.gpr[reg::V1], 0xFFFFFFFFu);
  }
  EXPECT_EQ(std::get<open_state::Umd>(k.fm.files.at(disc_fd)).pos, 50u);
  EXPECT_EQ(lseek32(stick_fd, 0, 1), 3u);

  // A 64-bit position comes back in v0 and v1; sceIoLseek32 leaves v1 alone.
  EXPECT_EQ(call("sceIoLseek", {disc_fd, 0, 0x10, 0x2, 0}), 0x10u);
  EXPECT_EQ(cpu.gpr[reg::V1], 2u);
  cpu.gpr[reg::V1] = 0x1234;
  EXPECT_EQ(lseek32(disc_fd, 7, 0), 7u);
  EXPECT_EQ(cpu.gpr[reg::V1], 0x1234u);
  // 7 - 8 would be negative, so the 32-bit call fails the same way.
  EXPECT_EQ(lseek32(disc_fd, -8, 1), ERR_INVALID);
}

TEST_F(IoTest, DiscIsNeverWritten) {
  const u32 fd = open("disc0:/UMD_DATA.BIN");
  EXPECT_EQ(write(fd, "x"), ERR_READ_ONLY);
  // A directory listing and a HostSaved state are planted directly in the files map; both refuse
  // read, write and seek with ERR_BAD_FD.
  k.fm.files.emplace(20, open_state::UmdDir{});
  k.fm.files.emplace(21, open_state::HostSaved{"/x", 0, true});
  for (u32 other : {20u, 21u}) {
    EXPECT_EQ(write(other, "x"), ERR_BAD_FD);
    EXPECT_EQ(read(other, 1), ERR_BAD_FD);
    EXPECT_EQ(lseek32(other, 0, 0), ERR_BAD_FD);
  }
  // Any variant closes, listings included, and its results and callbacks go with it.
  k.fm.async_results[20] = 5;
  k.fm.async_callbacks[20] = {1, 2};
  k.fm.closing.insert(20);
  EXPECT_EQ(call("sceIoClose", {20}), 0u);
  EXPECT_TRUE(k.fm.async_results.empty());
  EXPECT_TRUE(k.fm.async_callbacks.empty());
  EXPECT_TRUE(k.fm.closing.empty());
}

TEST_F(IoTest, DiscReadsWithoutADiscGiveNothing) {
  const u32 fd = open("disc0:/UMD_DATA.BIN");
  // The descriptor outlives the disc, and reading it then gives 0 bytes rather than an error.
  k.fm.disc.reset();
  EXPECT_EQ(read(fd, 10), 0u);
}

TEST_F(IoTest, OpenIsTraced) {
  // Tracing is on once trace holds a value. The open's own line comes first, followed by at least
  // one more.
  k.trace.emplace();
  open("disc0:/UMD_DATA.BIN", 0x401);
  ASSERT_GE(k.trace->size(), 2u);
  EXPECT_EQ((*k.trace)[0], "  open disc0:/UMD_DATA.BIN flags 0x401");
}

TEST(IoErrors, HostErrorMapping) {
  struct Case {
    int err;
    u32 want;
  };
  // ENOSPC, EDQUOT and EFBIG become ERR_NO_SPACE, and EROFS and EPERM become ERR_ACCESS. EIO,
  // EINVAL and EBADF all give ERR_IO.
  const Case cases[] = {
      {ENOENT, ERR_NOT_FOUND},
      {EACCES, ERR_ACCESS},
      {EPERM, ERR_ACCESS},
      {EEXIST, ERR_EXISTS},
      {ENOTDIR, ERR_NOT_DIR},
      {EISDIR, ERR_IS_DIR},
      {ENOTEMPTY, ERR_NOT_EMPTY},
      {EROFS, ERR_ACCESS},
      {ENOSPC, ERR_NO_SPACE},
      {EDQUOT, ERR_NO_SPACE},
      {EFBIG, ERR_NO_SPACE},
      {ENAMETOOLONG, ERR_NAME_TOO_LONG},
      {EIO, ERR_IO},
      {EINVAL, ERR_IO},
      {EBADF, ERR_IO},
  };
  for (const auto& c : cases) {
    // Each value is tried under both the generic and the system category, and both must map alike.
    EXPECT_EQ(io::map_host_error(std::error_code(c.err, std::generic_category())), c.want) << c.err;
    EXPECT_EQ(io::map_host_error(std::error_code(c.err, std::system_category())), c.want) << c.err;
  }
}

}  // namespace
}  // namespace tovrane
