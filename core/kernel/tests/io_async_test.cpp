/*
 * Tests the asynchronous file calls of the kernel's I/O layer, where each *Async call answers at
 * once and records one 64-bit result per descriptor. One of four collecting calls writes that
 * result to guest memory as two words and clears it, so a second collect finds nothing. The
 * fixture seeds the result area with marker words so a test can tell when nothing was written.
 * Further tests cover a close that waits for its result to be collected, callback notification,
 * sceIoIoctl on disc files, sceIoDevctl for the memory stick, and the free-space record with its 1
 * GiB cap.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "core/kernel/errors.h"
#include "core/kernel/files/io.h"
#include "core/kernel/files/savedata.h"
#include "core/kernel/kernel.h"
#include "core/tests/support/io_fixture.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;
using test::BAD_ADDR;
using test::BUF;
using test::IoTest;

constexpr u32 RESULT = 0x08B00000;  // where collected results land
// Guest address given as the callback's entry point; a callback run on its owner thread is
// expected to start here.
constexpr u32 CB_FUNC = 0x08805000;
// Guest input and output buffers for the ioctl and devctl calls.
constexpr u32 IN = 0x08B01000;
constexpr u32 OUT = 0x08B02000;

// What the host's volume call says is free for the user, capped at 1 GiB.
u64 volume_free(const fs::path& dir) {
  struct statvfs st;
  // A failed call is reported as a test failure, not thrown, so the caller still gets a number
  // back.
  if (statvfs(dir.c_str(), &st) != 0) ADD_FAILURE() << "statvfs";
  // Blocks free to unprivileged users times the fragment size gives bytes. The cap is the same 1
  // GiB limit that savedata::free_space is expected to keep in AtMostOneGibibyte.
  return std::min<u64>(u64{st.f_bavail} * st.f_frsize, u64{1} << 30);
}

// Adds helpers for building callback objects, collecting recorded results and issuing ioctl and
// devctl calls to the IoTest fixture.
class IoAsyncTest : public IoTest {
 protected:
  /// A Callback object owned by `owner`, as sceKernelCreateCallback leaves it.
  u32 make_callback(u32 owner = 0) {
    const u32 uid = k.take_uid();
    // The entry is CB_FUNC and the callback's own argument is 0x77, which a test later expects in
    // a2 when the callback runs.
    k.objects.emplace(uid, Callback{"cb", owner, CB_FUNC, 0x77, 0, 0, 0});
    return uid;
  }
  // std::get throws if the uid holds another kind of object, and at() throws if the uid is absent.
  const Callback& cb(u32 uid) { return std::get<Callback>(k.objects.at(uid)); }
  /// Collects through `row`; the two result words, or none when nothing was written.
  u32 collect(u32 fd, const char* row = "sceIoWaitAsync") {
    // Marker words, so a collect that writes nothing reads back as 0xBBBBBBBBAAAAAAAA through
    // collected().
    mem.write_u32(RESULT, 0xAAAAAAAA);
    mem.write_u32(RESULT + 4, 0xBBBBBBBB);
    // sceIoGetAsyncStat takes an extra word, passed as 1 here, between the descriptor and the
    // address. The other rows take only the descriptor and the address.
    if (std::string_view(row) == "sceIoGetAsyncStat") return call(row, {fd, 1, RESULT});
    return call(row, {fd, RESULT});
  }
  // The low word is at RESULT and the high word at RESULT + 4. For example, words 5 and 1 give
  // 0x100000005.
  u64 collected() { return u64{mem.read_u32(RESULT)} | u64{mem.read_u32(RESULT + 4)} << 32; }
  u32 ioctl(u32 fd, u32 cmd, u32 in, u32 in_len, u32 out, u32 out_len) {
    return call("sceIoIoctl", {fd, cmd, in, in_len, out, out_len});
  }
  u32 devctl(std::string_view dev, u32 cmd, u32 in, u32 out) {
    // The device name is placed at test::PATH, and both lengths are 4.
    return call("sceIoDevctl", {put_str(test::PATH, dev), cmd, in, 4, out, 4});
  }
};

TEST_F(IoAsyncTest, ReadResultIsCollectedOnce) {
  // A running current thread, so the test can check that the asynchronous read neither blocks it
  // nor asks for a reschedule.
  const u32 uid = k.create_thread(mem, "reader", 0x08804000, 32, 0x1000, 0, 0);
  k.find_thread(uid)->status = ThreadStatus::Running;
  k.current = uid;
  const std::vector<u8> data = disc_file("/UMD_DATA.BIN");
  const u32 fd = open("disc0:/UMD_DATA.BIN");
  // Asking for 100 bytes of a 60-byte file reads 60, and 60 becomes the recorded result.
  EXPECT_EQ(call("sceIoReadAsync", {fd, BUF, 100}), 0u);
  // Done at once and without the disc delay.
  EXPECT_EQ(guest(60), data);
  EXPECT_EQ(k.find_thread(uid)->status, ThreadStatus::Running);
  EXPECT_FALSE(k.resched);
  EXPECT_EQ(collect(fd), 0u);
  EXPECT_EQ(collected(), 60u);
  // The first collect cleared the result, so the second has nothing to take.
  EXPECT_EQ(collect(fd), ERR_NO_ASYNC_RESULT);
  EXPECT_EQ(collected(), 0xBBBBBBBBAAAAAAAAu);  // nothing written
}

TEST_F(IoAsyncTest, FailuresAreRecordedAsResults) {
  // Not open: the call still answers 0, and the recorded failure is found before the descriptor.
  EXPECT_EQ(call("sceIoReadAsync", {9, BUF, 10}), 0u);
  EXPECT_EQ(collect(9), 0u);
  // A failure is recorded as its 32-bit code widened with the sign to 64 bits, so the high word is
  // all ones.
  EXPECT_EQ(collected(), 0xFFFFFFFF80010009u);
  // With the recorded failure taken, the unopened descriptor itself is now what fails.
  EXPECT_EQ(collect(9), ERR_BAD_FD);
  EXPECT_EQ(collected(), 0xBBBBBBBBAAAAAAAAu);

  const u32 fd = open("disc0:/UMD_DATA.BIN");
  EXPECT_EQ(call("sceIoReadAsync", {fd, BAD_ADDR, 10}), 0u);
  EXPECT_EQ(collect(fd), 0u);
  EXPECT_EQ(collected(), 0xFFFFFFFF80010016u);
  // A write to a disc file fails, and the failure becomes the recorded result rather than the
  // return value.
  EXPECT_EQ(call("sceIoWriteAsync", {fd, BUF, 1}), 0u);
  EXPECT_EQ(collect(fd), 0u);
  EXPECT_EQ(collected(), 0xFFFFFFFF8001001Eu);
}

TEST_F(IoAsyncTest, SeekResultsKeepTheirWidth) {
  const u32 fd = open("disc0:/PSP_GAME/USRDIR/BIG.DAT");
  // The arguments are the descriptor, a word not read here, the offset's low and high words, and
  // whence. Here the offset 0x80000000 is set from the start, and the 64-bit result keeps its top
  // bit without sign extension.
  EXPECT_EQ(call("sceIoLseekAsync", {fd, 0, 0x80000000, 0, 0}), 0u);
  EXPECT_EQ(collect(fd), 0u);
  EXPECT_EQ(collected(), 0x80000000u);
  // Offset low 5 and high 1 set from the start gives 0x100000005.
  EXPECT_EQ(call("sceIoLseekAsync", {fd, 0, 5, 1, 0}), 0u);
  EXPECT_EQ(collect(fd), 0u);
  EXPECT_EQ(collected(), 0x100000005u);

  EXPECT_EQ(lseek32(fd, 0x7FFFFFFF, 0), 0x7FFFFFFFu);
  // 0x7FFFFFFF plus 1 from the current position is 0x80000000. The 32-bit row reports it as a
  // negative word, but the stored position is unaffected.
  EXPECT_EQ(call("sceIoLseek32Async", {fd, 1, 1}), 0u);
  EXPECT_EQ(collect(fd), 0u);
  EXPECT_EQ(collected(), 0xFFFFFFFF80000000u);  // the low word, sign-extended
  EXPECT_EQ(std::get<open_state::Umd>(k.fm.files.at(fd)).pos, 0x80000000u);
}

TEST_F(IoAsyncTest, ANewCallReplacesTheUncollectedResult) {
  const u32 fd = open("ms0:/w.bin", 0x0602);
  // Both writes happen, giving 2 + 3 = 5 bytes on the host, but only the later result, 3, is kept.
  EXPECT_EQ(call("sceIoWriteAsync", {fd, BUF, 2}), 0u);
  EXPECT_EQ(call("sceIoWriteAsync", {fd, BUF, 3}), 0u);
  EXPECT_EQ(collect(fd), 0u);
  EXPECT_EQ(collected(), 3u);
  EXPECT_EQ(collect(fd), ERR_NO_ASYNC_RESULT);
  EXPECT_EQ(fs::file_size(stick / "w.bin"), 5u);
}

TEST_F(IoAsyncTest, EveryCollectingRowBehavesAlike) {
  const u32 fd = open("disc0:/UMD_DATA.BIN");
  for (const char* row : {"sceIoWaitAsync", "sceIoWaitAsyncCB", "sceIoPollAsync", "sceIoGetAsyncStat"}) {
    SCOPED_TRACE(row);
    // Rewinds so each pass reads the same 7 bytes.
    EXPECT_EQ(lseek32(fd, 0, 0), 0u);
    EXPECT_EQ(call("sceIoReadAsync", {fd, BUF, 7}), 0u);
    EXPECT_EQ(collect(fd, row), 0u);
    EXPECT_EQ(collected(), 7u);
    EXPECT_EQ(collect(fd, row), ERR_NO_ASYNC_RESULT);
    // Descriptor 30 is not open.
    EXPECT_EQ(collect(30, row), ERR_BAD_FD);
  }
  // A zero address takes the result without writing it.
  EXPECT_EQ(call("sceIoReadAsync", {fd, BUF, 7}), 0u);
  EXPECT_EQ(call("sceIoWaitAsync", {fd, 0}), 0u);
  EXPECT_EQ(collect(fd), ERR_NO_ASYNC_RESULT);
}

TEST_F(IoAsyncTest, CloseWaitsForItsResultToBeCollected) {
  const u32 fd = open("disc0:/PSP_GAME/USRDIR/BIG.DAT");
  // The close is deferred: the descriptor stays usable until its result is collected.
  EXPECT_EQ(call("sceIoCloseAsync", {fd}), 0u);
  EXPECT_EQ(read(fd, 10), 10u);  // still open and usable
  EXPECT_EQ(collect(fd), 0u);
  EXPECT_EQ(collected(), 0u);
  EXPECT_EQ(read(fd, 10), ERR_BAD_FD);
  EXPECT_FALSE(k.fm.closing.contains(static_cast<i32>(fd)));
  // The descriptor is gone after collection, so a second asynchronous close is rejected outright.
  EXPECT_EQ(call("sceIoCloseAsync", {fd}), ERR_BAD_FD);

  // A later call's result still closes it when collected; a plain close closes it at once.
  const u32 a = open("disc0:/UMD_DATA.BIN");
  EXPECT_EQ(call("sceIoCloseAsync", {a}), 0u);
  // This result replaces the close's result, but the pending close still applies when it is
  // collected.
  EXPECT_EQ(call("sceIoReadAsync", {a, BUF, 5}), 0u);
  EXPECT_EQ(collect(a), 0u);
  EXPECT_EQ(collected(), 5u);
  EXPECT_FALSE(k.fm.files.contains(static_cast<i32>(a)));
  const u32 b = open("disc0:/UMD_DATA.BIN");
  EXPECT_EQ(call("sceIoCloseAsync", {b}), 0u);
  // A plain close drops both the pending close and the uncollected result.
  EXPECT_EQ(call("sceIoClose", {b}), 0u);
  EXPECT_EQ(collect(b), ERR_BAD_FD);
  EXPECT_TRUE(k.fm.closing.empty());
  EXPECT_TRUE(k.fm.async_results.empty());
}

TEST_F(IoAsyncTest, OpenRecordsTheDescriptorOnlyOnSuccess) {
  const u32 cb_uid = make_callback();
  // A failing asynchronous open returns the error directly and records nothing, so descriptor 3
  // stays free.
  EXPECT_EQ(call("sceIoOpenAsync", {put_str(test::PATH, "disc0:/NOPE.BIN"), 1, 0}), ERR_NOT_FOUND);
  EXPECT_TRUE(k.fm.async_results.empty());
  EXPECT_EQ(collect(3), ERR_BAD_FD);
  const u32 fd = call("sceIoOpenAsync", {put_str(test::PATH, "disc0:/UMD_DATA.BIN"), 1, 0});
  // The descriptor comes back directly, and the same number is also recorded as the result,
  // collected below.
  EXPECT_EQ(fd, 3u);
  // Registering on a descriptor with a recorded result notifies at once; the open itself notified nobody.
  EXPECT_EQ(call("sceIoSetAsyncCallback", {fd, cb_uid, 0x55}), 0u);
  EXPECT_EQ(cb(cb_uid).notify_count, 1u);
  EXPECT_EQ(cb(cb_uid).notify_arg, 0x55u);
  EXPECT_EQ(collect(fd), 0u);
  EXPECT_EQ(collected(), 3u);
  EXPECT_EQ(read(fd, 4), 4u);
}

TEST_F(IoAsyncTest, CallbacksHearOfEveryRecordedResult) {
  const u32 cb_uid = make_callback();
  const u32 fd = open("disc0:/PSP_GAME/USRDIR/BIG.DAT");
  EXPECT_EQ(call("sceIoSetAsyncCallback", {fd, cb_uid, 0x11}), 0u);
  EXPECT_EQ(cb(cb_uid).notify_count, 0u);  // nothing recorded yet
  struct Case {
    const char* row;
    std::initializer_list<u32> args;
  };
  // Each asynchronous row used here, ending with the close. The ioctl reads the sector size into
  // OUT.
  const Case cases[] = {
      {"sceIoReadAsync", {fd, BUF, 4}},
      {"sceIoWriteAsync", {fd, BUF, 4}},
      {"sceIoLseekAsync", {fd, 0, 0, 0, 0}},
      {"sceIoLseek32Async", {fd, 0, 0}},
      {"sceIoIoctlAsync", {fd, 0x01020003, 0, 0, OUT, 4}},
      {"sceIoCloseAsync", {fd}},
  };
  u32 count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(call(c.row, c.args), 0u);
    // Each recorded result adds one notification and passes the registered argument.
    EXPECT_EQ(cb(cb_uid).notify_count, ++count);
    EXPECT_EQ(cb(cb_uid).notify_arg, 0x11u);
  }
  // The collected result is the close's, which ends the descriptor and its callback registration.
  EXPECT_EQ(collect(fd), 0u);  // closes it, and its callback goes with it
  EXPECT_TRUE(k.fm.async_callbacks.empty());
  EXPECT_EQ(call("sceIoSetAsyncCallback", {fd, cb_uid, 0x11}), ERR_BAD_FD);

  // A uid that names no callback is not looked at when registered and is ignored when notified.
  const u32 other = open("disc0:/UMD_DATA.BIN");
  // 0x12345 names no callback.
  EXPECT_EQ(call("sceIoSetAsyncCallback", {other, 0x12345, 0}), 0u);
  EXPECT_EQ(call("sceIoReadAsync", {other, BUF, 4}), 0u);
  EXPECT_EQ(collect(other), 0u);
  EXPECT_EQ(collected(), 4u);
}

// The owner waiting with callbacks enabled runs the callback at once: notified count and argument in
// a0 and a1, the callback's own argument in a2.
TEST_F(IoAsyncTest, ANotifiedCallbackRunsOnItsWaitingOwner) {
  // The owner sleeps with callbacks enabled, which is the state in which a notification runs the
  // callback at once instead of counting it.
  const u32 owner = k.create_thread(mem, "owner", 0x08804000, 32, 0x1000, 0, 0);
  Thread& t = *k.find_thread(owner);
  t.status = ThreadStatus::Waiting;
  t.wait = WaitReason::of(WaitKind::Sleep);
  t.callbacks = true;
  const u32 cb_uid = make_callback(owner);
  const u32 fd = open("disc0:/UMD_DATA.BIN");
  EXPECT_EQ(call("sceIoSetAsyncCallback", {fd, cb_uid, 0x99}), 0u);
  EXPECT_EQ(call("sceIoReadAsync", {fd, BUF, 4}), 0u);
  EXPECT_EQ(t.status, ThreadStatus::Ready);
  EXPECT_EQ(t.ctx.pc, CB_FUNC);
  EXPECT_EQ(t.ctx.gpr[reg::A0], 1u);
  EXPECT_EQ(t.ctx.gpr[reg::A1], 0x99u);
  EXPECT_EQ(t.ctx.gpr[reg::A2], 0x77u);
  // The interrupted context is saved once so the sleep can resume after the callback.
  EXPECT_EQ(t.saved.size(), 1u);
  // The count is handed to the callback in a0 and reset to 0.
  EXPECT_EQ(cb(cb_uid).notify_count, 0u);
  // The calling thread still sees 0 from sceIoReadAsync.
  EXPECT_EQ(cpu.gpr[reg::V0], 0u);
}

TEST_F(IoAsyncTest, IoctlOnDiscFiles) {
  const u32 fd = open("disc0:/PSP_GAME/USRDIR/BIG.DAT");
  const u32 lba = k.fm.disc->lookup("/PSP_GAME/USRDIR/BIG.DAT")->lba;
  // Sets the position that the "position" command reports as 0x1234.
  lseek32(fd, 0x1234, 0);
  struct Case {
    const char* what;
    u32 cmd, out_len;
    u32 result;
    // 0 means the marker is expected to remain.
    u32 written;  // the word written at OUT, when the result is 0 and the command writes one
  };
  const Case cases[] = {
      {"sector size", 0x01020003, 4, 0, 2048},  {"position", 0x01020004, 4, 0, 0x1234},
      {"start sector", 0x01020006, 4, 0, lba},  {"short output", 0x01020006, 3, ERR_INVALID, 0},
      {"unknown command", 0x01020099, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mem.write_u32(OUT, 0xEEEEEEEE);
    EXPECT_EQ(ioctl(fd, c.cmd, 0, 0, OUT, c.out_len), c.result);
    EXPECT_EQ(mem.read_u32(OUT), c.written ? c.written : 0xEEEEEEEE);
  }
  // A null output address is rejected even when the length is enough.
  EXPECT_EQ(ioctl(fd, 0x01020003, 0, 0, 0, 4), ERR_INVALID);

  // The primary volume descriptor: sector 16, the whole of it or nothing.
  mem.fill(OUT, 0xEE, 2048);
  // One byte short of a sector: rejected, and the buffer keeps its 0xEE fill.
  EXPECT_EQ(ioctl(fd, 0x01020001, 0, 0, OUT, 2047), ERR_INVALID);
  EXPECT_EQ(guest(2048, OUT), std::vector<u8>(2048, 0xEE));
  EXPECT_EQ(ioctl(fd, 0x01020001, 0, 0, OUT, 2048), 0u);
  EXPECT_EQ(guest(2048, OUT), image_bytes(16 * 2048, 2048));
  // The disc remembers sector 16 as the last sector read.
  EXPECT_EQ(k.fm.disc->cached, 16);
  // An unreadable sector 16 gives zeros; no disc gives zeros too.
  k.fm.disc->cached = -1;
  reader->failing.insert(16);
  // Any length of at least 2048 is accepted; only the first 2048 bytes are checked.
  EXPECT_EQ(ioctl(fd, 0x01020001, 0, 0, OUT, 4096), 0u);
  EXPECT_EQ(guest(2048, OUT), std::vector<u8>(2048, 0));
  EXPECT_EQ(k.fm.disc->cached, -1);
  reader->failing.clear();
  // With no disc at all, the command still succeeds and writes zeros.
  k.fm.disc.reset();
  mem.fill(OUT, 0xEE, 2048);
  EXPECT_EQ(ioctl(fd, 0x01020001, 0, 0, OUT, 2048), 0u);
  EXPECT_EQ(guest(2048, OUT), std::vector<u8>(2048, 0));
}

TEST_F(IoAsyncTest, IoctlSeek) {
  const u32 fd = open("disc0:/PSP_GAME/USRDIR/BIG.DAT");
  // The input record is 16 bytes: offset low word at 0, high word at 4, an ignored word at 8, and
  // whence at 12.
  auto seek = [&](i64 offset, u32 whence, u32 in_len = 16) {
    mem.write_u32(IN, static_cast<u32>(offset));
    mem.write_u32(IN + 4, static_cast<u32>(static_cast<u64>(offset) >> 32));
    mem.write_u32(IN + 8, 0xDEAD);  // not read
    mem.write_u32(IN + 12, whence);
    return ioctl(fd, 0x01010005, IN, in_len, OUT, 4);
  };
  auto pos = [&] { return std::get<open_state::Umd>(k.fm.files.at(fd)).pos; };
  // -1 from the current position 0 would be negative, so it is rejected and the position is
  // unchanged.
  EXPECT_EQ(seek(-1, 1), ERR_INVALID);
  EXPECT_EQ(pos(), 0u);
  EXPECT_EQ(seek(100, 0), 0u);  // the new position is not returned
  EXPECT_EQ(pos(), 100u);
  // -10 from the end lands at 19990, so the file is 20000 bytes.
  EXPECT_EQ(seek(-10, 2), 0u);
  EXPECT_EQ(pos(), 19990u);
  // The high word counts: 1 << 32 added to 19990.
  EXPECT_EQ(seek(i64{1} << 32, 1), 0u);
  EXPECT_EQ(pos(), 19990u + (u64{1} << 32));
  // Whence 3, a 3-byte input and a null input are each rejected, and none of them moves the
  // position.
  EXPECT_EQ(seek(0, 3), ERR_INVALID);
  EXPECT_EQ(seek(0, 0, 3), ERR_INVALID);
  EXPECT_EQ(ioctl(fd, 0x01010005, 0, 16, OUT, 4), ERR_INVALID);
  EXPECT_EQ(pos(), 19990u + (u64{1} << 32));
  // Through the asynchronous row the error becomes the recorded result.
  mem.write_u32(IN + 12, 7);
  EXPECT_EQ(call("sceIoIoctlAsync", {fd, 0x01010005, IN, 16, 0, 0}), 0u);
  EXPECT_EQ(collect(fd), 0u);
  EXPECT_EQ(collected(), 0xFFFFFFFF80010016u);
}

TEST_F(IoAsyncTest, IoctlIgnoresAllButDiscFiles) {
  const u32 stick_fd = open("ms0:/f.bin", 0x0602);
  const u32 dir_fd = call("sceIoDopen", {put_str(test::PATH, "disc0:/PSP_GAME")});
  // A memory-stick file, a directory listing and the unopened descriptor 40 all answer 0 for every
  // command, writing nothing.
  for (const u32 fd : {stick_fd, dir_fd, 40u}) {
    for (const u32 cmd : {0x01010005u, 0x01020001u, 0x01020003u, 0x01020004u, 0x01020006u}) {
      mem.write_u32(OUT, 0xEEEEEEEE);
      EXPECT_EQ(ioctl(fd, cmd, 0, 0, OUT, 0), 0u) << fd << " " << cmd;
      EXPECT_EQ(mem.read_u32(OUT), 0xEEEEEEEEu);
    }
  }
}

TEST_F(IoAsyncTest, DevctlAnswersForTheMemoryStick) {
  struct Case {
    const char* dev;
    u32 cmd;
    // Expected words per device and command, in a pass with a stick root and a pass without one.
    u32 with_stick, without;  // the word written at OUT; 0xEEEEEEEE when nothing is written
  };
  const Case cases[] = {
      {"ms0:", 0x02025806, 1, 0},
      {"MS0:", 0x02425823, 1, 0},
      {"fatms0:", 0x02025801, 4, 0},
      {"mscmhc0:", 0x02025806, 1, 0},
      {"mscmhc0", 0x02025806, 1, 0},
      {"ms0", 0x02025806, 1, 0},
      {"mscmhc", 0x02025806, 0xEEEEEEEE, 0xEEEEEEEE},
      {"fatms", 0x02025806, 0xEEEEEEEE, 0xEEEEEEEE},
      {"ms1:", 0x02025806, 0xEEEEEEEE, 0xEEEEEEEE},
      {"disc0:", 0x02025806, 0xEEEEEEEE, 0xEEEEEEEE},
      {"", 0x02025806, 0xEEEEEEEE, 0xEEEEEEEE},
      {"ms0:", 0x12345678, 0xEEEEEEEE, 0xEEEEEEEE},
  };
  for (const bool stick_set : {true, false}) {
    // The second pass runs with no memory-stick root.
    if (!stick_set) k.fm.ms_root.reset();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.dev) + (stick_set ? " with a stick" : " without"));
      mem.write_u32(OUT, 0xEEEEEEEE);
      EXPECT_EQ(devctl(c.dev, c.cmd, 0, OUT), 0u);
      EXPECT_EQ(mem.read_u32(OUT), stick_set ? c.with_stick : c.without);
    }
    // A null output address is accepted and nothing is written.
    EXPECT_EQ(devctl("ms0:", 0x02025806, 0, 0), 0u);
  }
  // The stick root was cleared by the last pass, so the free-space command reports no device for
  // the stick, while disc0: answers 0.
  EXPECT_EQ(devctl("fatms0:", 0x02425818, IN, 0), ERR_NO_DEVICE);
  EXPECT_EQ(devctl("disc0:", 0x02425818, IN, 0), 0u);
}

TEST_F(IoAsyncTest, DevctlFreeSpace) {
  // The input word holds the guest address where the free-space record is written.
  mem.write_u32(IN, OUT);
  mem.fill(OUT, 0xEE, 24);
  EXPECT_EQ(devctl("ms0:", 0x02425818, IN, 0), 0u);
  // Free bytes shifted right by 15 give 32 KiB clusters.
  const u32 clusters = static_cast<u32>(volume_free(stick) >> 15);
  const u32 want[] = {0x8000, clusters, clusters, 512, 64};
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(mem.read_u32(OUT + 4 * i), want[i]) << i;
  // The record is five words; the sixth stays at its fill.
  EXPECT_EQ(mem.read_u32(OUT + 20), 0xEEEEEEEEu);
  // No record address, or a zero one: nothing written.
  mem.fill(OUT, 0xEE, 24);
  // No input buffer, or an input word of zero, means no record address.
  EXPECT_EQ(devctl("ms0:", 0x02425818, 0, 0), 0u);
  mem.write_u32(IN, 0);
  EXPECT_EQ(devctl("ms0:", 0x02425818, IN, 0), 0u);
  EXPECT_EQ(mem.read_u32(OUT), 0xEEEEEEEEu);
}

TEST(IoFreeSpace, RecordCountsClustersOf32KiB) {
  struct Case {
    u64 free_bytes;
    std::array<u32, 5> want;
  };
  // 200 MiB / 32 KiB = 6400 clusters; 1 GiB gives 0x8000; 32767 bytes give 0; 32768 * 3 + 5 drops
  // the remainder for 3.
  const Case cases[] = {
      {200 * (u64{1} << 20), {0x8000, 6400, 6400, 512, 64}},
      {u64{1} << 30, {0x8000, 0x8000, 0x8000, 512, 64}},
      {32767, {0x8000, 0, 0, 512, 64}},
      {32768 * 3 + 5, {0x8000, 3, 3, 512, 64}},
  };
  for (const auto& c : cases) EXPECT_EQ(io::free_space_record(c.free_bytes), c.want) << c.free_bytes;
}

TEST(IoFreeSpace, AtMostOneGibibyte) {
  test::ScratchDir dir;
  EXPECT_EQ(savedata::free_space(dir.path()), volume_free(dir.path()));
  // With no folder, or one that does not exist, the cap is reported.
  EXPECT_EQ(savedata::free_space(std::nullopt), u64{1} << 30);
  EXPECT_EQ(savedata::free_space(dir.path() / "missing"), u64{1} << 30);
}

TEST_F(IoAsyncTest, DevctlCallbacksAreNotifiedOnceWhenTheStickIsThere) {
  const u32 cb_uid = make_callback();
  for (const u32 cmd : {0x02415821u, 0x02415823u}) {
    // The input word holds the callback uid to notify.
    mem.write_u32(IN, cb_uid);
    EXPECT_EQ(devctl("fatms0:", cmd, IN, 0), 0u);
    // Each of the two commands notifies once, with argument 1.
    EXPECT_EQ(cb(cb_uid).notify_arg, 1u);
  }
  EXPECT_EQ(cb(cb_uid).notify_count, 2u);
  EXPECT_EQ(devctl("fatms0:", 0x02415821, 0, 0), 0u);  // uid 0 names nothing
  k.fm.ms_root.reset();
  // Without a stick root, no notification is made.
  EXPECT_EQ(devctl("fatms0:", 0x02415821, IN, 0), 0u);
  EXPECT_EQ(cb(cb_uid).notify_count, 2u);
}

}  // namespace
}  // namespace tovrane
