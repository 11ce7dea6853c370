// Guest programs of tests/guest that use the disc, the memory stick and the drive through their
// imports: listings and path operations, asynchronous calls with callbacks, waits on the drive.

#include <gtest/gtest.h>

#include <numeric>

#include "core/tests/support/game_fixture.h"
#include "core/tests/support/io_fixture.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;

// Each test boots one guest program and compares everything it prints with a single expected
// string. The members psp, stick, slurp and disc_file come from test::IoTest, and tests use them
// to prepare or check the host side before and after the run.
class GuestIoTest : public test::IoTest {
 protected:
  // Booted as the disc's executable, so relative paths start in its folder.
  std::string run(const char* program) {
    // The boot path is passed as the program's own location, and 60 is the limit handed to
    // run_guest. The returned string is the program's console output.
    return test::run_guest(psp, program, 60, std::string(lib::DISC_BOOT_PATH));
  }
};

// The stick gets three entries before boot. The guest's listing of ms0:/PSP/GAME shows them as
// A.TXT, Sub/, b.txt because byte order puts 'A' (0x41) and 'S' (0x53) ahead of 'b' (0x62).
TEST_F(GuestIoTest, Files) {
  fs::create_directories(stick / "PSP" / "GAME");
  // Three bytes, so the listing and the lower-case stat of ms0:/psp/game/b.txt both report size 3.
  std::ofstream(stick / "PSP" / "GAME" / "b.txt") << "bee";
  std::ofstream(stick / "PSP" / "GAME" / "A.TXT") << "a";
  fs::create_directory(stick / "PSP" / "GAME" / "Sub");
  // Disc listings keep the disc's record order; stick listings come sorted by their bytes.
  EXPECT_EQ(k.fm.disc->lookup("/PSP_GAME/SYSDIR/BOOT.BIN")->lba, 24u);
  // These sectors are the ones the guest's stat lines print (sector 24 for BOOT.BIN, 20 for
  // SYSDIR). A change to the disc image fails here first, before the long string comparison below.
  EXPECT_EQ(k.fm.disc->lookup("/PSP_GAME/SYSDIR")->lba, 20u);
  // Stick entries report sector 0, while disc entries report their disc sector. The program
  // removes everything it creates under SAVEDATA, so the final listing of ms0:/PSP shows only
  // GAME/ and SAVEDATA/.
  EXPECT_EQ(run("files"),
            "list disc0:/PSP_GAME\n"
            "  PARAM.SFO 300\n"
            "  SYSDIR/ 2048\n"
            "  USRDIR/ 2048\n"
            "  end: 0x00000000\n"
            "  dclose: 0x00000000\n"
            "list umd0:/PSP_GAME/USRDIR\n"
            "  EMPTY.DAT 0\n"
            "  BIG.DAT 20000\n"
            "  end: 0x00000000\n"
            "  dclose: 0x00000000\n"
            "list disc0:/UMD_DATA.BIN\n"
            "  dopen: 0x80010014\n"
            "stat disc0:/PSP_GAME/SYSDIR/BOOT.BIN: mode 0x000021ff attr 0x00000027 size 5000 sector 24\n"
            "stat disc0:/PSP_GAME/SYSDIR: mode 0x000011ff attr 0x00000017 size 2048 sector 20\n"
            "stat disc0:/PSP_GAME/NONE: 0x80010002\n"
            "list ms0:/PSP/GAME\n"
            "  A.TXT 1\n"
            "  Sub/ 0\n"
            "  b.txt 3\n"
            "  end: 0x00000000\n"
            "  dclose: 0x00000000\n"
            "stat ms0:/psp/game/b.txt: mode 0x000021ff attr 0x00000027 size 3 sector 0\n"
            "mkdir SAVEDATA: 0x00000000\n"
            "mkdir again: 0x80010011\n"
            "create in a missing folder: 0x80010002\n"
            "mkdir GAME01: 0x00000000\n"
            "stat ms0:/psp/savedata/game01/data.bin: mode 0x000021ff attr 0x00000027 size 6 sector 0\n"
            "rename: 0x00000000\n"
            "rename onto the disc: 0x80010016\n"
            "list ms0:/PSP/SAVEDATA/GAME01\n"
            "  ICON0.PNG 3\n"
            "  SAVE.BIN 6\n"
            "  end: 0x00000000\n"
            "  dclose: 0x00000000\n"
            "chdir: 0x00000000\n"
            "read relative: 0x00000006\n"
            "  saved!\n"
            "rmdir a full folder: 0x8001005a\n"
            "remove a folder: 0x80010015\n"
            "remove SAVE.BIN: 0x00000000\n"
            "remove ICON0.PNG: 0x00000000\n"
            "remove again: 0x80010002\n"
            "rmdir GAME01: 0x00000000\n"
            "rmdir the stick: 0x8001000d\n"
            "rename the stick: 0x8001000d\n"
            "remove from the disc: 0x8001001e\n"
            "mkdir on the disc: 0x8001001e\n"
            "list ms0:/PSP\n"
            "  GAME/ 0\n"
            "  SAVEDATA/ 0\n"
            "  end: 0x00000000\n"
            "  dclose: 0x00000000\n");
  // The guest only stats and lists b.txt; its host contents must be unchanged after the run.
  EXPECT_EQ(slurp(stick / "PSP" / "GAME" / "b.txt"), "bee");
  // The program's removes and rmdirs leave SAVEDATA empty but present, and the stick root survives
  // the refused rmdir and rename.
  EXPECT_TRUE(fs::is_empty(stick / "PSP" / "SAVEDATA"));
  EXPECT_TRUE(fs::is_directory(stick));
}

// Asynchronous calls on a BIG.DAT handle are followed by ioctls, closes and writes. The hex
// results can be traced: the read returns 0xbb8 = 3000 bytes, the seek result 0x4e16 = 19990, and
// the read past the end 0xa = 10. The position that follows is 19990 + 10 = 0x4e20 = 20000, the
// file's size.
TEST_F(GuestIoTest, AsynchronousCallsAndCallbacks) {
  const std::vector<u8> big = disc_file("/PSP_GAME/USRDIR/BIG.DAT");
  // The guest prints the sum of the 3000 bytes its asynchronous read returned. The host sums the
  // same leading 3000 bytes of the disc file, so both sides must read identical data.
  const u32 sum = std::accumulate(big.begin(), big.begin() + 3000, 0u);
  // Each result is there as soon as the call returns; the main thread's callback runs at its next
  // callback wait or check, the sleeping listener's as soon as the write is done.
  EXPECT_EQ(run("async"),
            std::string() +
                "open async: 0x00000003\n"
                "poll: 0x00000000, result 0x00000000 0x00000003\n"
                "set callback: 0x00000000\n"
                "read async: 0x00000000\n"
                "pending: 0x00000001\n"
                "delay with callbacks:\n"
                "  callback: count 1, arg 0x00001234\n"
                "wait: 0x00000000, result 0x00000000 0x00000bb8\n"
                "wait again: 0x8002032a, result 0x00000000 0x00000bb8\n"
                "sum of the bytes read: " +
                std::to_string(sum) +
                "\n"
                "seek async: 0x00000000\n"
                "wait with callbacks: 0x00000000, result 0x00000000 0x00004e16\n"
                "read async past the end: 0x00000000\n"
                "status: 0x00000000, result 0x00000000 0x0000000a\n"
                "  callback: count 2, arg 0x00001234\n"
                "ioctl position: 0x00000000\n"
                "  position: 0x00004e20\n"
                "ioctl descriptor, short buffer: 0x80010016\n"
                "ioctl descriptor: 0x00000000\n"
                "  identifier CD001\n"
                "close async: 0x00000000\n"
                "read while closing: 0x00000004\n"
                "wait: 0x00000000, result 0x00000000 0x00000000\n"
                "read after: 0x80010009\n"
                "  callback: count 1, arg 0x00001234\n"
                "listener's callback: 0x00000000\n"
                "write async:\n"
                "  callback: count 1, arg 0x0000beef\n"
                "  write async returned: 0x00000000\n"
                "wait: 0x00000000, result 0x00000000 0x00000016\n"
                "listener woken\n"
                "devctl stick present: 0x00000000\n"
                "  present: 0x00000001\n"
                "devctl free space: 0x00000000\n"
                "  clusters 0x00008000, sector 512 bytes, 64 sectors a cluster, free twice alike 1\n"
                "devctl on the disc: 0x00000000\n");
  // The write's wait reported 0x16 = 22 bytes, the exact length of this text, so the whole string
  // reached the host file.
  EXPECT_EQ(slurp(stick / "async.txt"), "written later? no, now");
}

// Drive states are compared as words. The state is 0x12 before activation and 0x32 after, and 0x32
// contains the 0x20 the first waiter asks for, so activate wakes it. The 1000 µs wait for ready
// ends with an error first. Deactivate brings the state back to 0x12.
TEST_F(GuestIoTest, WaitingForTheDrive) {
  // The waiters are more urgent than main, so each runs as soon as a call of main wakes it.
  EXPECT_EQ(run("umd"),
            "medium: 0x00000001\n"
            "state: 0x00000012\n"
            "register: 0x00000000\n"
            "disc info, wrong size: 0x80010016\n"
            "disc info: 0x00000000\n"
            "  type: 0x00000010\n"
            "waiter for 0x00000020: waiting\n"
            "wait for ready, 1000 us: 0x800201a8\n"
            "wait for present: 0x00000000\n"
            "activate:\n"
            "waiter for 0x00000020: 0x00000000, state 0x00000032\n"
            "activate returned: 0x00000000\n"
            "activate again: 0x00000000\n"
            "wait for ready with callbacks:\n"
            "  drive callback: count 1, state 0x00000032\n"
            "wait returned: 0x00000000\n"
            "waiter for 0x00000000: waiting\n"
            "cancel:\n"
            "waiter for 0x00000000: 0x800201a9, state 0x00000032\n"
            "cancel returned: 0x00000000\n"
            "deactivate: 0x00000000\n"
            "state: 0x00000012\n"
            "unregister: 0x00000000\n"
            "activate: 0x00000000\n"
            "pending: 0x00000001\n"
            "  drive callback: count 1, state 0x00000012\n");
}

}  // namespace
}  // namespace tovrane
