/*
 * Tests the kernel's module manager through guest calls: loading modules by path or by open
 * descriptor, placeholder records for system libraries, refusal of encrypted or non-ELF files, and
 * starting, stopping, unloading, querying and listing modules. ModMgrTest builds an in-memory disc
 * image and a host directory mounted as the memory stick. Both hold the fixture module, a copy
 * with 100 pattern bytes in front, and an encrypted header. Helpers write a path string at PATH
 * and pass its address to the named call, and BUF is scratch guest memory for outputs. Tests that
 * expect the caller to block must call make_caller first.
 */
#include "core/kernel/system/modmgr.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/kernel/errors.h"
#include "core/tests/support/disc_fixture.h"
#include "core/tests/support/elf_fixture.h"
#include "core/tests/support/hle_fixture.h"
#include "core/tests/support/scratch_dir.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;
using namespace fixture;

// Fixed guest addresses: PATH takes each path string, and BUF receives status words, ID lists and
// info records. They are 0x100000 bytes apart, so a path never overlaps an output.
constexpr u32 PATH = 0x08900000;
constexpr u32 BUF = 0x08A00000;

// Built once from the linked guest ELF and held in a function-local static. Every test sees the
// same bytes, and each caller gets its own copy to modify.
std::vector<u8> fixture_prx() {
  static const std::vector<u8> prx =
      prx_from_linked(read_file(std::string(TOVRANE_GUEST_DIR) + "/loader_rel.elf"));
  return prx;
}

// The first 16 bytes of an encrypted module whose header names `name`, padded to 0x150 bytes.
std::vector<u8> encrypted(const std::string& name) {
  std::vector<u8> f(0x150, 0);
  std::memcpy(f.data(), "~PSP", 4);
  // The name starts at offset 10 and is cut to 28 bytes. Thanks to the zero fill, a shorter name
  // ends in a NUL, while a 28-byte name fills the field with no terminator.
  std::memcpy(f.data() + 10, name.data(), std::min<size_t>(name.size(), 28));
  return f;
}

// Takes `a` by value, so the caller's vector is untouched and the result is a followed by b.
std::vector<u8> cat(std::vector<u8> a, const std::vector<u8>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A machine with a disc holding modules and a memory stick holding the same ones.
class ModMgrTest : public test::HleTest {
 protected:
  // Declared before stick, because members initialise in declaration order and stick is computed
  // from this directory's path.
  test::ScratchDir scratch;
  fs::path stick = scratch.path() / "ms0";
  // Pattern bytes ahead of a valid module, so a descriptor load only succeeds if it starts at the
  // current file position rather than at offset 0.
  std::vector<u8> padded = cat(pattern(100, 7), fixture_prx());

  void SetUp() override {
    // Disc names carry the ISO ";1" suffix and are upper case, while guest paths omit the suffix
    // and vary the case. The tests therefore also check that lookup ignores case and the version
    // suffix.
    const IsoNode root = iso_dir(
        "", {iso_dir("PSP_GAME", {iso_dir("USRDIR", {iso_file("MOD.PRX;1", fixture_prx()),
                                                     iso_file("PADDED.PRX;1", padded),
                                                     iso_file("MPEG.ENC;1", encrypted("sceMpeg_library")),
                                                     iso_file("JUNK.BIN;1", pattern(64, 3))})})});
    // Tests reset this pointer to simulate a drive with no disc.
    k.fm.disc = std::make_shared<Disc>(image::make_disc("mem", std::make_unique<MemReader>(write_iso(root))));
    fs::create_directories(stick);
    write_host(stick / "Mod.prx", fixture_prx());
    write_host(stick / "padded.prx", padded);
    write_host(stick / "enc.prx", encrypted("sceMpeg_library"));
    k.fm.ms_root = stick;
  }

  // The stream is a temporary, so it is flushed and closed at the end of the statement, before any
  // load reads the file.
  static void write_host(const fs::path& p, const std::vector<u8>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  // The two trailing zeros fill the call's remaining arguments; open passes flags 1 and mode 0.
  u32 load(std::string_view path) { return call("sceKernelLoadModule", {put_str(PATH, path), 0, 0}); }
  u32 open(std::string_view path) { return call("sceIoOpen", {put_str(PATH, path), 1, 0}); }
  u32 load_fd(u32 fd) { return call("sceKernelLoadModuleByID", {fd, 0, 0}); }
  // Linear search by uid; returns nullptr when no record has that uid.
  const ModuleRecord* module(u32 uid) {
    for (const ModuleRecord& m : k.modules)
      if (m.uid == uid) return &m;
    return nullptr;
  }
  // A running thread whose context is live: the caller of the module functions.
  u32 make_caller() {
    // A created thread is not running, so it is forced Running and made current. Calls that block
    // need a current thread to move to Waiting.
    const u32 uid = k.create_thread(mem, "caller", 0x08804000, 40, 0x1000, 0, 0);
    k.find_thread(uid)->status = ThreadStatus::Running;
    k.current = uid;
    return uid;
  }
};

// A path counts as a system module by its last component, ignoring case and slash kind, or by a
// leading flash0: device. A name that only contains a known one, has a suffix or ends in a slash
// does not count, and neither does flash0 without its colon.
TEST(ModMgr, KnownSystemModules) {
  struct Case {
    const char* path;
    bool known;
  };
  const Case cases[] = {
      {"disc0:/PSP_GAME/USRDIR/LIBFONT.PRX", true},
      {"disc0:\\PSP_GAME\\USRDIR\\psmf.prx", true},
      {"sc_sascore.prx", true},
      {"ms0:/Openpsid.PRX", true},
      {"FLASH0:/kd/anything.prx", true},
      {"flash0:", true},
      {"flash0", false},
      {"disc0:/flash0:/x.prx", false},
      {"disc0:/libfont.prx.bak", false},
      {"disc0:/mylibfont.prx", false},
      {"disc0:/libfont.prx/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(modmgr::known_system_module(c.path), c.known) << c.path;
}

TEST(ModMgr, EncryptedHeaderName) {
  EXPECT_EQ(modmgr::encrypted_name(encrypted("sceSAScore")), "sceSAScore");
  EXPECT_EQ(modmgr::encrypted_name(encrypted(std::string(30, 'n'))), std::string(28, 'n'));
  auto shorter = encrypted("sceSAScore");
  // 38 = 10 + 28, the end of the name field; one byte shorter and no name is read.
  shorter.resize(38);
  EXPECT_EQ(modmgr::encrypted_name(shorter), "sceSAScore");
  shorter.resize(37);
  EXPECT_EQ(modmgr::encrypted_name(shorter), "");
  auto bad = encrypted("a\xFF");
  // The invalid byte 0xFF comes back as U+FFFD, encoded in UTF-8 as EF BF BD.
  EXPECT_EQ(modmgr::encrypted_name(bad), "a\xEF\xBF\xBD");
}

TEST_F(ModMgrTest, SystemModulesGetPlaceholders) {
  const u32 status = BUF;
  for (const char* path : {"disc0:/PSP_GAME/USRDIR/LIBFONT.PRX", "flash0:/kd/not_there.prx"}) {
    SCOPED_TRACE(path);
    const u32 next = k.next_uid;
    const u32 uid = load(path);
    // Equal to next_uid means the load took exactly one uid and read no file.
    EXPECT_EQ(uid, next);  // no file is read, none has to exist
    const ModuleRecord* m = module(uid);
    ASSERT_NE(m, nullptr);
    ModuleRecord want;
    want.uid = uid;
    // Text after the last '/': for "flash0:/kd/not_there.prx" this is "not_there.prx".
    want.name = std::string_view(path).substr(std::string_view(path).find_last_of('/') + 1);
    want.path = path;
    EXPECT_EQ(*m, want);
    mem.write_u32(status, 0x55);
    EXPECT_EQ(call("sceKernelStartModule", {uid, 0, 0, status, 0}), uid);
    // Starting a placeholder reports status 0 at once, and with no image no address maps to it.
    EXPECT_EQ(mem.read_u32(status), 0u);
    EXPECT_EQ(call("sceKernelGetModuleIdByAddress", {0}), ERR_UNKNOWN_MODULE);
  }
  // Placeholders never get an entry thread.
  EXPECT_TRUE(k.threads.empty());
}

TEST_F(ModMgrTest, LoadByPath) {
  // The cwd lets the relative "USRDIR/mod.prx" resolve under disc0:/PSP_GAME.
  k.fm.cwd = "disc0:/PSP_GAME";
  struct Case {
    const char* path;
    bool loads;
  };
  const Case cases[] = {
      {"disc0:/PSP_GAME/USRDIR/MOD.PRX", true},
      {"USRDIR/mod.prx", true},
      {"ms0:/MOD.PRX", true},
      {"disc0:/PSP_GAME/USRDIR/NONE.PRX", false},
      {"disc0:/PSP_GAME/USRDIR", false},
      {"ms0:/none.prx", false},
      {"host0:/MOD.PRX", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t before = k.modules.size();
    const u32 got = load(c.path);
    if (c.loads) {
      ASSERT_EQ(k.modules.size(), before + 1);
      EXPECT_EQ(got, k.modules.back().uid);
      // The record keeps the guest's spelling, while the name comes from the module's own
      // contents.
      EXPECT_EQ(k.modules.back().path, c.path);
      EXPECT_EQ(k.modules.back().name, "loader_fixture");
      EXPECT_NE(k.modules.back().entry, 0u);
    } else {
      EXPECT_EQ(got, ERR_NOT_FOUND);
      EXPECT_EQ(k.modules.size(), before);
    }
  }
  k.fm.disc.reset();
  EXPECT_EQ(load("disc0:/PSP_GAME/USRDIR/MOD.PRX"), ERR_NOT_FOUND);
  k.fm.ms_root.reset();
  EXPECT_EQ(load("ms0:/MOD.PRX"), ERR_NOT_FOUND);
  // A missing file is an ordinary error and writes nothing to the console log.
  EXPECT_EQ(k.console_log, "");
}

TEST_F(ModMgrTest, LoaderFailures) {
  // Header or format failures are logged; running out of memory below is not.
  EXPECT_EQ(load("ms0:/enc.prx"), ERR_MODULE_ENCRYPTED);
  EXPECT_EQ(load("disc0:/PSP_GAME/USRDIR/JUNK.BIN"), ERR_MODULE_LOAD_FAILED);
  EXPECT_EQ(k.console_log,
            "[tovrane] ms0:/enc.prx: encrypted module (~PSP) sceMpeg_library: not loaded\n"
            "[tovrane] disc0:/PSP_GAME/USRDIR/JUNK.BIN: not an ELF\n");
  EXPECT_TRUE(k.modules.empty());

  // No room left for the image.
  const auto gaps = k.sysmem.free_gaps();
  // Each free gap [from, to) is taken at its exact address, so no room is left for an image.
  for (const auto& [from, to] : gaps)
    k.sysmem.alloc(k.take_uid(), "filler", AllocKind::Addr, from, to - from, 0);
  k.console_log.clear();
  EXPECT_EQ(load("ms0:/mod.prx"), ERR_NO_MEMORY);
  EXPECT_EQ(k.console_log, "");
}

TEST_F(ModMgrTest, LoadByDescriptorTakesTheRestOfTheFile) {
  struct Case {
    const char* path;
    const char* record_path;
  };
  const Case cases[] = {
      {"disc0:/PSP_GAME/USRDIR/PADDED.PRX", "disc0:/PSP_GAME/USRDIR/PADDED.PRX"},
      {"ms0:/PADDED.PRX", "ms0:/PADDED.PRX"},  // the guest's spelling, not the host's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const u32 fd = open(c.path);
    // Descriptors are below 64; anything larger is an error code.
    ASSERT_LT(fd, 64u);
    EXPECT_EQ(call("sceIoLseek32", {fd, 100, 0}), 100u);
    const u32 uid = load_fd(fd);
    ASSERT_EQ(k.modules.size(), 1u);
    EXPECT_EQ(uid, k.modules.back().uid);
    EXPECT_EQ(k.modules.back().path, c.record_path);
    // Whence 1 returns the current position, which equals the file size: the load read from offset
    // 100 to the end.
    EXPECT_EQ(call("sceIoLseek32", {fd, 0, 1}), padded.size());
    // From the start the junk in front is no ELF.
    call("sceIoLseek32", {fd, 0, 0});
    EXPECT_EQ(load_fd(fd), ERR_MODULE_LOAD_FAILED);
    call("sceIoClose", {fd});
    k.modules.clear();
  }
}

TEST_F(ModMgrTest, LoadByDescriptorPlaceholdersAndErrors) {
  // An encrypted system library by its header name; the same file by path is refused.
  const u32 enc = open("disc0:/PSP_GAME/USRDIR/MPEG.ENC");
  // By descriptor, the encrypted header's library name becomes both the name and the path of a
  // placeholder.
  const u32 uid = load_fd(enc);
  ASSERT_NE(module(uid), nullptr);
  EXPECT_EQ(module(uid)->name, "sceMpeg_library");
  EXPECT_EQ(module(uid)->path, "sceMpeg_library");
  EXPECT_EQ(load("disc0:/PSP_GAME/USRDIR/MPEG.ENC"), ERR_MODULE_ENCRYPTED);

  // A system library's name in the path: whatever the file holds, a placeholder.
  write_host(stick / "LIBFONT.PRX", pattern(64, 1));
  const u32 font = load_fd(open("ms0:/libfont.prx"));
  ASSERT_NE(module(font), nullptr);
  EXPECT_EQ(module(font)->path, "ms0:/libfont.prx");
  EXPECT_EQ(module(font)->entry, 0u);

  // Rejected descriptors: one never opened, one holding directory state, and a disc file whose
  // disc is gone.
  EXPECT_EQ(load_fd(40), ERR_BAD_FD);
  k.fm.files.emplace(41, open_state::UmdDir{});
  EXPECT_EQ(load_fd(41), ERR_BAD_FD);
  const u32 mod = open("disc0:/PSP_GAME/USRDIR/MOD.PRX");
  k.fm.disc.reset();
  EXPECT_EQ(load_fd(mod), ERR_BAD_FD);
}

// A raw range far larger than the disc reads only what the disc holds.
TEST_F(ModMgrTest, HugeRawRangeReadsOnlyTheDisc) {
  const u32 fd = open("disc0:/sce_lbn0x0_size0xFFFFFFFF");
  EXPECT_EQ(load_fd(fd), ERR_MODULE_LOAD_FAILED);
  // The u64 cast keeps sector_count times SECTOR_SIZE from overflowing 32 bits; the position stops
  // at the disc's end.
  EXPECT_EQ(std::get<open_state::Umd>(k.fm.files.at(static_cast<i32>(fd))).pos,
            u64{k.fm.disc->reader->sector_count()} * SECTOR_SIZE);
}

TEST_F(ModMgrTest, StartRunsTheEntryThreadAndWaitsForIt) {
  const u32 caller = make_caller();
  const u32 uid = load("ms0:/mod.prx");
  const ModuleRecord& m = *module(uid);
  const u32 status = BUF, args = BUF + 0x100;
  mem.write_bytes(args, std::vector<u8>{'a', 'r', 'g', 0});
  mem.write_u32(status, 0x55);
  const u64 seq = k.seq;
  // Arguments: args length 4, the args address, and the status address the exit code is written
  // to.
  EXPECT_EQ(call("sceKernelStartModule", {uid, 4, args, status, 0}), uid);

  const Thread& entry = k.threads.back();
  EXPECT_EQ(entry.name, "loader_fixture");
  EXPECT_EQ(entry.priority, 0x20u);
  EXPECT_EQ(entry.stack_size, 0x4000u);
  EXPECT_EQ(entry.attr, 0x80000000u);
  EXPECT_EQ(entry.entry, m.entry);
  EXPECT_EQ(entry.gp, m.gp);
  EXPECT_EQ(entry.status, ThreadStatus::Ready);
  // A0 is the argument length, and A1 points to a copy of the argument bytes.
  EXPECT_EQ(entry.ctx.gpr[reg::A0], 4u);
  EXPECT_EQ(mem.read_cstr(entry.ctx.gpr[reg::A1], 16), "arg");

  const Thread& t = *k.find_thread(caller);
  EXPECT_EQ(t.status, ThreadStatus::Waiting);
  // The wait records the entry thread, the module and the status address, so the entry thread's
  // exit can finish the start.
  EXPECT_EQ(t.wait, WaitReason::of(WaitKind::ModuleStart, {entry.uid, uid, status}));
  EXPECT_FALSE(t.timeout);
  EXPECT_FALSE(t.callbacks);
  EXPECT_EQ(t.seq, seq + 2);  // after the entry thread's start
  EXPECT_TRUE(k.resched);

  // Exiting the entry thread with 7 writes 7 to the status word and wakes the caller with the
  // module uid in V0.
  k.exit_thread(mem, entry.uid, 7, false);
  EXPECT_EQ(mem.read_u32(status), 7u);
  EXPECT_EQ(t.status, ThreadStatus::Ready);
  EXPECT_EQ(t.ctx.gpr[reg::V0], uid);
}

TEST_F(ModMgrTest, StartThreadParameters) {
  struct Case {
    const char* what;
    std::optional<ThreadParams> params;
    u32 priority, stack, attr;
  };
  // Missing or all-zero parameters fall back to priority 32, stack 0x40000 and attr 0x80000000.
  // Given values are used as they are, with 0x80000000 ORed into attr, so 0x4000 becomes
  // 0x80004000.
  const Case cases[] = {
      {"none", std::nullopt, 32, 0x40000, 0x80000000},
      {"zeros", ThreadParams{0, 0, 0}, 32, 0x40000, 0x80000000},
      {"given", ThreadParams{100, 0x2000, 0x4000}, 100, 0x2000, 0x80004000},
  };
  const u32 uid = load("ms0:/mod.prx");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    k.modules.back().thread_params = c.params;
    // No current thread exists here, so start returns at once; each pass adds a new entry thread.
    EXPECT_EQ(call("sceKernelStartModule", {uid, 0, 0, 0, 0}), uid);  // no caller thread: no wait
    const Thread& t = k.threads.back();
    EXPECT_EQ(t.priority, c.priority);
    EXPECT_EQ(t.stack_size, c.stack);
    EXPECT_EQ(t.attr, c.attr);
  }
  k.modules.back().thread_params = ThreadParams{200, 0, 0};
  // Priority 200 is refused before any thread runs.
  EXPECT_EQ(call("sceKernelStartModule", {uid, 0, 0, 0, 0}), ERR_ILLEGAL_PRIORITY);
  EXPECT_EQ(call("sceKernelStartModule", {0x1234, 0, 0, 0, 0}), ERR_UNKNOWN_MODULE);
}

// Arguments longer than the entry thread's stack are refused without touching the memory past it.
TEST_F(ModMgrTest, StartArgumentsLongerThanTheStack) {
  const u32 uid = load("ms0:/mod.prx");
  k.modules.back().thread_params = ThreadParams{32, 0x1000, 0};
  // A block at the top of user memory: the entry thread's stack goes right below it.
  const u32 above = *k.sysmem.alloc(k.take_uid(), "above", AllocKind::High, 0, 0x1000, 256);
  mem.write_u32(above, 0xA5A5A5A5);
  // 0x1100 argument bytes exceed the 0x1000 stack, so start fails and the sentinel above the stack
  // is untouched.
  EXPECT_EQ(call("sceKernelStartModule", {uid, 0x1100, BUF, 0, 0}), ERR_NO_MEMORY);
  EXPECT_EQ(k.threads.back().stack_addr + 0x1000, above);
  EXPECT_EQ(mem.read_u32(above), 0xA5A5A5A5u);
}

TEST_F(ModMgrTest, UnloadQueryAndList) {
  // b and d are placeholders, so only a, c and e have image ranges.
  const u32 a = load("ms0:/mod.prx");
  const u32 b = load("disc0:/PSP_GAME/USRDIR/LIBFONT.PRX");
  const u32 c = load("ms0:/mod.prx");
  const u32 d = load("flash0:/x.prx");
  const u32 e = load("ms0:/mod.prx");
  const ModuleRecord& first = *module(a);
  EXPECT_EQ(call("sceKernelGetModuleIdByAddress", {first.image_start}), a);
  EXPECT_EQ(call("sceKernelGetModuleIdByAddress", {first.image_end - 1}), a);
  // The address range is half-open, [image_start, image_end).
  EXPECT_EQ(call("sceKernelGetModuleIdByAddress", {first.image_start - 1}), ERR_UNKNOWN_MODULE);
  // GetModuleId finds the module from the return address in RA.
  cpu.gpr[reg::RA] = module(e)->image_start + 8;
  EXPECT_EQ(call("sceKernelGetModuleId"), e);

  mem.write_u32(BUF + 8, 0x77);
  // A size of 11 bytes holds two whole 4-byte IDs, so the third slot keeps 0x77, while the count
  // at BUF+0x40 reports all 5 modules.
  EXPECT_EQ(call("sceKernelGetModuleIdList", {BUF, 11, BUF + 0x40}), 0u);
  EXPECT_EQ(mem.read_u32(BUF), a);
  EXPECT_EQ(mem.read_u32(BUF + 4), b);
  EXPECT_EQ(mem.read_u32(BUF + 8), 0x77u);
  EXPECT_EQ(mem.read_u32(BUF + 0x40), 5u);

  const u32 block = first.block_uid;
  ASSERT_NE(k.sysmem.find(block), nullptr);
  EXPECT_EQ(call("sceKernelUnloadModule", {a}), a);
  // Unloading frees the image's memory block; the remaining records keep their load order.
  EXPECT_EQ(k.sysmem.find(block), nullptr);
  EXPECT_EQ(call("sceKernelUnloadModule", {b}), b);
  EXPECT_EQ(call("sceKernelUnloadModule", {a}), ERR_UNKNOWN_MODULE);
  std::vector<u32> left;
  for (const auto& m : k.modules) left.push_back(m.uid);
  EXPECT_EQ(left, (std::vector<u32>{c, d, e}));
  EXPECT_EQ(call("sceKernelQueryModuleInfo", {a, BUF}), ERR_UNKNOWN_MODULE);

  mem.write_u32(BUF + 0x80, 0x1234);
  // Stop returns 0 and clears the status word.
  EXPECT_EQ(call("sceKernelStopModule", {c, 0, 0, BUF + 0x80, 0}), 0u);
  EXPECT_EQ(mem.read_u32(BUF + 0x80), 0u);
}

TEST_F(ModMgrTest, QueryModuleInfoRecord) {
  const u32 uid = load("ms0:/mod.prx");
  const ModuleRecord& m = *module(uid);
  // Layout: size at 0, byte 4 set to 1, image start and size at 8 and 24, entry and gp at 40 and
  // 44, start and size again at 48 and 52, attribute at 64, and name at 68.
  std::vector<u8> want(96, 0);
  put_u32(want, 0, 96);
  want[4] = 1;
  put_u32(want, 8, m.image_start);
  put_u32(want, 24, m.image_end - m.image_start);
  put_u32(want, 40, m.entry);
  put_u32(want, 44, m.gp);
  put_u32(want, 48, m.image_start);
  put_u32(want, 52, m.image_end - m.image_start);
  put_u16(want, 64, 0x0007);  // the attribute half of the module information; its version is not shown
  std::memcpy(want.data() + 68, "loader_fixture", 14);

  mem.fill(BUF, 0xEE, 0x100);
  // The guest's first word is its buffer size; only 96 bytes are written and the size word becomes
  // 96.
  mem.write_u32(BUF, 200);
  EXPECT_EQ(call("sceKernelQueryModuleInfo", {uid, BUF}), 0u);
  EXPECT_EQ(mem.read_bytes(BUF, 96), want);
  EXPECT_EQ(mem.read_u8(BUF + 96), 0xEE);

  mem.fill(BUF, 0xEE, 0x100);
  mem.write_u32(BUF, 64);
  // A smaller size truncates the record and keeps that size.
  EXPECT_EQ(call("sceKernelQueryModuleInfo", {uid, BUF}), 0u);
  put_u32(want, 0, 64);
  EXPECT_EQ(mem.read_bytes(BUF, 64), std::vector<u8>(want.begin(), want.begin() + 64));
  EXPECT_EQ(mem.read_u8(BUF + 64), 0xEE);

  mem.fill(BUF, 0xEE, 0x100);
  mem.write_u32(BUF, 0);
  EXPECT_EQ(call("sceKernelQueryModuleInfo", {uid, BUF}), 0u);
  // A zero size leaves the word at 0 and writes nothing past it.
  EXPECT_EQ(mem.read_u32(BUF), 0u);
  EXPECT_EQ(mem.read_u8(BUF + 4), 0xEE);

  // The name field holds at most 27 bytes.
  k.modules.back().info_name = std::string(40, 'x');
  mem.write_u32(BUF, 96);
  call("sceKernelQueryModuleInfo", {uid, BUF});
  // The name is cut to 27 bytes, leaving room for its terminator.
  EXPECT_EQ(mem.read_cstr(BUF + 68, 28), std::string(27, 'x'));
}

TEST_F(ModMgrTest, SelfStopUnloadEndsTheCaller) {
  // Both names behave the same: the caller thread is removed without a return value written to V0,
  // and the module record stays.
  for (const char* fn : {"sceKernelSelfStopUnloadModule", "sceKernelStopUnloadSelfModule"}) {
    SCOPED_TRACE(fn);
    const u32 uid = load("ms0:/mod.prx");
    const u32 caller = make_caller();
    cpu.gpr[reg::V0] = 0x99;
    call(fn, {1, 0, 0, 0});
    EXPECT_EQ(cpu.gpr[reg::V0], 0x99u);
    EXPECT_EQ(k.find_thread(caller), nullptr);
    EXPECT_NE(module(uid), nullptr);
  }
}

}  // namespace
}  // namespace tovrane
