// The saved records of the machine: a populated machine writes the same bytes twice and survives a read
// into fresh records unchanged; sizes and offsets the format pins; the records' own reading checks.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <tuple>

#include "base/error.h"
#include "core/psp.h"
#include "core/state/archive.h"
#include "core/tests/support/game_fixture.h"
#include "core/tests/support/scratch_dir.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;

template <class T>
std::vector<u8> bytes_of(const T& record) {
  return state::write(record);
}

u32 word_at(const std::vector<u8>& b, size_t at) {
  u32 w;
  std::memcpy(&w, &b[at], 4);
  return w;
}

/// The record written, with `patch` laid over its bytes at `offset`, read into a fresh T: the error.
template <class T>
std::string read_patched(const T& record, size_t offset, std::initializer_list<u8> patch) {
  std::vector<u8> bytes = bytes_of(record);
  std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  T fresh{};
  return state::read(bytes, fresh);
}

/// A disc game whose program leaves threads waiting on every kind of object, open files on the disc and
/// the memory stick, pool and partition blocks and a sub-interrupt handler, a few frames in.
class PopulatedMachine : public ::testing::Test {
 protected:
  test::ScratchDir scratch;
  std::unique_ptr<Psp> psp;

  void SetUp() override {
    test::GameFiles files;
    files.usrdir = {fixture::iso_file("BIG.DAT;1", fixture::pattern(20000, 4))};
    psp = std::make_unique<Psp>(
        Psp::open(test::write_game(scratch.path(), test::Container::Iso, "populated", files).string()));
    fs::create_directories(scratch.path() / "ms0" / "PSP");
    psp->kernel.fm.ms_root = scratch.path() / "ms0";
    for (int i = 0; i < 5; ++i) psp->run_frame();

    const Kernel& k = psp->kernel;
    ASSERT_EQ(k.console_log, "populated\n");
    ASSERT_FALSE(k.stop);
    std::set<size_t> kinds;
    for (const auto& [uid, object] : k.objects) kinds.insert(object.index());
    ASSERT_EQ(kinds.size(), std::variant_size_v<KernelObject>);
    std::set<WaitKind> waits;
    for (const Thread& t : k.threads) waits.insert(t.wait.kind);
    ASSERT_EQ(waits.size(),
              9u);  // Vblank, Sema, EventFlag, Mutex, LwMutex, Sleep, Delay, MsgPipeReceive, Vpl
    std::set<size_t> files_open;
    for (const auto& [fd, file] : k.fm.files) files_open.insert(file.index());
    ASSERT_EQ(files_open, (std::set<size_t>{0, 1, 3}));  // a disc file, a stick file, a disc directory
    ASSERT_GE(k.sysmem.blocks.size(), 12u);
    ASSERT_EQ(k.subintr.size(), 1u);
    ASSERT_TRUE(psp->psf);
  }
};

TEST_F(PopulatedMachine, VisitedTwiceWritesTheSameBytes) {
  const Kernel& k = psp->kernel;
  EXPECT_EQ(bytes_of(psp->cpu), bytes_of(psp->cpu));
  EXPECT_EQ(bytes_of(psp->mem), bytes_of(psp->mem));
  const std::vector<u8> kernel = bytes_of(k);
  EXPECT_EQ(bytes_of(k), kernel);
  EXPECT_EQ(bytes_of(psp->psf), bytes_of(psp->psf));
  // Asking the open stick file where it stands does not move it.
  const auto& host = std::get<open_state::Host>(k.fm.files.at(4));
  EXPECT_EQ(open_state::saved(host).pos, 4u);
}

TEST_F(PopulatedMachine, ReadIntoFreshRecordsWritesTheSameBytesAgain) {
  const Kernel& k = psp->kernel;
  const std::vector<u8> cpu = bytes_of(psp->cpu), mem = bytes_of(psp->mem), kernel = bytes_of(k),
                        psf = bytes_of(psp->psf);

  auto cpu2 = std::make_unique<Cpu>();
  auto mem2 = std::make_unique<Memory>();
  auto kernel2 = std::make_unique<Kernel>();
  std::optional<Psf> psf2;
  EXPECT_EQ(state::read(cpu, *cpu2), "");
  EXPECT_EQ(state::read(mem, *mem2), "");
  EXPECT_EQ(state::read(kernel, *kernel2), "");
  EXPECT_EQ(state::read(psf, psf2), "");
  EXPECT_EQ(bytes_of(*cpu2), cpu);
  EXPECT_EQ(bytes_of(*mem2), mem);
  EXPECT_EQ(bytes_of(*kernel2), kernel);
  EXPECT_EQ(bytes_of(psf2), psf);

  // Equal bytes could hide a field that neither direction visits: the values the machine changed from
  // their power-on state come back.
  const Kernel& r = *kernel2;
  EXPECT_EQ(std::tie(r.clock_ps, r.current, r.seq, r.next_uid, r.vblank_count, r.next_vblank_ps),
            std::tie(k.clock_ps, k.current, k.seq, k.next_uid, k.vblank_count, k.next_vblank_ps));
  EXPECT_EQ(r.threads, k.threads);
  EXPECT_EQ(r.objects, k.objects);
  EXPECT_EQ(r.sysmem.blocks, k.sysmem.blocks);
  EXPECT_EQ(r.fm.cwd, k.fm.cwd);
  EXPECT_EQ(r.display, k.display);
  EXPECT_EQ(r.console_log, k.console_log);
  EXPECT_EQ(r.imports, k.imports);
  EXPECT_EQ(r.modules, k.modules);
  EXPECT_EQ(r.ctrl, k.ctrl);
  EXPECT_EQ(r.subintr, k.subintr);
  EXPECT_EQ(r.intr, k.intr);
  EXPECT_EQ(r.ge.regs, k.ge.regs);
  EXPECT_EQ(r.ge.commands, k.ge.commands);
  EXPECT_EQ(
      std::tie(cpu2->gpr, cpu2->pc, cpu2->next_pc, cpu2->fpu, cpu2->vfpu, cpu2->count),
      std::tie(psp->cpu.gpr, psp->cpu.pc, psp->cpu.next_pc, psp->cpu.fpu, psp->cpu.vfpu, psp->cpu.count));
  EXPECT_EQ(mem2->ram, psp->mem.ram);
  EXPECT_EQ(mem2->code_pages, psp->mem.code_pages);
  EXPECT_EQ(psf2, psp->psf);
  // The open stick file comes back in its saved form, at the position the host reported.
  const auto* saved = std::get_if<open_state::HostSaved>(&kernel2->fm.files.at(4));
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->path, "/PSP/state.bin");
  EXPECT_EQ(saved->pos, 4u);
  EXPECT_TRUE(saved->writable);
}

// Every prefix of the kernel record is refused, each with a line of its own.
TEST_F(PopulatedMachine, EveryCutIsRefusedWithOneLine) {
  const std::vector<u8> kernel = bytes_of(psp->kernel);
  for (size_t n = 0; n < kernel.size(); ++n) {
    auto back = std::make_unique<Kernel>();
    const std::string error = state::read(std::span(kernel).first(n), *back);
    ASSERT_FALSE(error.empty()) << n;
    ASSERT_EQ(error.find('\n'), std::string::npos) << n;
    ASSERT_EQ(error.find("save state version"), std::string::npos) << n;
  }
}

// Damaged kernels are refused with one line or read as a record that writes again; never a crash, which
// the sanitizer build checks.
TEST_F(PopulatedMachine, DamagedRecordsAreRefusedOrRead) {
  const std::vector<u8> kernel = bytes_of(psp->kernel);
  std::mt19937_64 rng(46);
  const auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  size_t refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<u8> bytes = kernel;
    for (size_t k = 1 + below(3); k > 0; --k) {
      const size_t at = below(bytes.size() - 8);
      u64 word;
      std::memcpy(&word, &bytes[at], 8);
      if (below(2) == 0 && word < 0x10000) {
        // Most small words are counts and lengths: make one larger.
        const u64 larger[] = {word + 1, word * 2 + 1, word + 0x10000, u64{1} << 32, ~u64{0}};
        word = larger[below(std::size(larger))];
        std::memcpy(&bytes[at], &word, 8);
      } else {
        bytes[at] ^= static_cast<u8>(1 + below(255));
      }
    }
    auto back = std::make_unique<Kernel>();
    const std::string error = state::read(bytes, *back);
    if (error.empty()) {
      state::write(*back);
    } else {
      ++refused;
      ASSERT_EQ(error.find('\n'), std::string::npos) << error;
      ASSERT_EQ(error.find("save state version"), std::string::npos) << error;
    }
  }
  EXPECT_GT(refused, 0u);
}

TEST(Records, AnOpenStickFileWhosePositionTheHostCannotTellIsAHostFailure) {
  const OpenState lost = open_state::Host{"/PSP/a.bin", std::make_shared<HostFd>(), false};
  EXPECT_THROW(bytes_of(lost), Error);
}

TEST(Records, SizesAndOffsetsThatTheFormatPins) {
  Cpu cpu;
  cpu.ll_bit = true;
  cpu.pc = 0x08804000;
  cpu.count = 0x0102030405060708;
  const std::vector<u8> c = bytes_of(cpu);
  ASSERT_EQ(c.size(), 978u);
  EXPECT_EQ(c[841], 1);
  u32 pc = 0;
  std::memcpy(&pc, &c[136], 4);
  EXPECT_EQ(pc, 0x08804000u);
  EXPECT_EQ(c[970], 0x08);
  EXPECT_EQ(c[977], 0x01);

  EXPECT_EQ(bytes_of(ThreadCtx{}).size(), 841u);
  Vfpu v;
  v.prefix_pending = true;
  const std::vector<u8> vb = bytes_of(v);
  EXPECT_EQ(vb.size(), 565u);
  EXPECT_EQ(vb[524], 1);  // after the 128 register words and the three prefix words

  Ge ge;
  EXPECT_EQ(bytes_of(ge).size(), 4866u);
  ge.trace.emplace();
  EXPECT_EQ(bytes_of(ge).size(), 4866u + 8);
  EXPECT_EQ(bytes_of(Ctrl{}).size(), 684u);

  auto mem = std::make_unique<Memory>();
  EXPECT_EQ(bytes_of(*mem).size(), 35'668'024u);
  mem->mark_code(Memory::RAM_BASE, 1);
  EXPECT_EQ(bytes_of(*mem).size(), 35'676'216u);

  const std::vector<u8> empty = bytes_of(Kernel{});
  // No threads: a zero count, no current thread, the wake-order counter.
  EXPECT_EQ(std::vector<u8>(empty.begin() + 24, empty.begin() + 41), std::vector<u8>(17, 0));

  // After 70 samples the ring holds samples 64-69 in slots 0-5 and 6-63 in slots 6-63.
  Ctrl ctrl;
  for (u32 n = 0; n < 70; ++n) ctrl.sample(0, n, 128, 128);
  const std::vector<u8> ring = bytes_of(ctrl);
  for (u32 slot = 0; slot < Ctrl::RING; ++slot)
    EXPECT_EQ(word_at(ring, 8 + 10 * slot + 4), slot < 6 ? 64 + slot : slot);
  EXPECT_EQ(word_at(ring, 648), 70u);  // total, after the 640 bytes of the ring

  // Sub-interrupt handlers by interrupt, then sub-interrupt, whatever the order of registration.
  std::map<std::pair<u32, u32>, SubIntr> subs;
  subs[{31, 0}] = {0x310, 0, false};
  subs[{30, 2}] = {0x302, 0, true};
  subs[{30, 1}] = {0x301, 0, false};
  const std::vector<u8> s = bytes_of(subs);
  ASSERT_EQ(s.size(), 8u + 3 * 17);
  const std::tuple<u32, u32, u32> order[] = {{0, 30, 0x301}, {1, 30, 0x302}, {2, 31, 0x310}};
  for (const auto& [i, key, handler] : order)
    EXPECT_EQ(std::tuple(word_at(s, 8 + 17 * i), word_at(s, 16 + 17 * i)), std::tuple(key, handler));

  // A placeholder module: its uid and two names, then nothing but zeros, an absent option and an empty list.
  ModuleRecord placeholder;
  placeholder.uid = 0x100005;
  placeholder.name = "x.prx";
  placeholder.path = "flash0:/kd/x.prx";
  const std::vector<u8> m = bytes_of(placeholder);
  ASSERT_EQ(m.size(), 4u + 13 + 24 + 4 + 8 + 4 + 16 + 4 + 12 + 1 + 8 + 8 + 4);
  EXPECT_EQ(std::vector<u8>(m.begin() + 41, m.end()), std::vector<u8>(m.size() - 41, 0));

  EXPECT_EQ(bytes_of(GeQueue{}), std::vector<u8>(20, 0));
  std::vector<u8> six_free(14, 0);
  six_free[0] = 6;
  EXPECT_EQ(bytes_of(std::vector<std::optional<Atrac>>(atrac::MAX_SLOTS)), six_free);
  FileManager fm;
  fm.cwd = "ms0:/";
  std::vector<u8> io = {5, 0, 0, 0, 0, 0, 0, 0, 'm', 's', '0', ':', '/'};
  io.resize(io.size() + 4 * 8);
  EXPECT_EQ(bytes_of(fm), io);
}

TEST(Records, WaitReasonsWriteOnlyTheirArguments) {
  struct Case {
    WaitReason wait;
    size_t size;
  };
  const Case cases[] = {
      {WaitReason::of(WaitKind::None), 4},
      {WaitReason::of(WaitKind::Delay), 4},
      {WaitReason::of(WaitKind::ThreadEnd, {7}), 8},
      {WaitReason::of(WaitKind::Sema, {7, 2}), 12},
      {WaitReason::of(WaitKind::MsgPipeSend, {1, 2, 3, 4, 5, 6}), 28},
      {WaitReason::of(WaitKind::Ctrl, {0x08800000, 4}, true), 13},
      {WaitReason::of(WaitKind::ModuleStart, {1, 2, 3}), 16},
  };
  for (const Case& c : cases) {
    const std::vector<u8> b = bytes_of(c.wait);
    EXPECT_EQ(b.size(), c.size) << static_cast<int>(c.wait.kind);
    WaitReason back;
    EXPECT_EQ(state::read(b, back), "");
    EXPECT_EQ(back, c.wait);
  }
}

TEST(Records, StopReasons) {
  using Bytes = std::vector<u8>;
  EXPECT_EQ(bytes_of(std::optional<Stop>{}), Bytes{0});
  EXPECT_EQ(bytes_of(std::optional<Stop>{Stop::game()}), (Bytes{1, 0, 0, 0, 0}));
  EXPECT_EQ(bytes_of(std::optional<Stop>{Stop::kernel("")}), (Bytes{1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const Stop cpu = Stop::fault(Exception::CpU, 2, 0x08804000, 0x08804000, 0x4600000F);
  const Stop adel = Stop::fault(Exception::AdEL, 0, 0x08804000, 4, 0x8C000000);
  EXPECT_EQ(bytes_of(cpu).size(), bytes_of(adel).size() + 4);
  for (const Stop& s : {cpu, adel, Stop::kernel("bad")}) {
    Stop back;
    EXPECT_EQ(state::read(bytes_of(s), back), "");
    EXPECT_EQ(back, s);
  }
}

TEST(Records, ObjectsAreWrittenInUidOrderWithTheirKind) {
  Kernel k;
  k.objects[0x100005] = Fpl{"f", 0, 0x08900000, 16, {true, false, true, false}};
  k.objects[0x100003] = Sema{"s", 0x100, 1, 2, 3};
  const std::vector<u8> b = bytes_of(k.objects);
  const std::vector<u8> expected = {
      2, 0, 0,    0, 0, 0, 0,    0,                               // two objects
      3, 0, 0x10, 0, 0, 0, 0,    0,                               // uid, kind 0
      1, 0, 0,    0, 0, 0, 0,    0,    's',                       // name
      0, 1, 0,    0, 1, 0, 0,    0,    2,   0, 0, 0, 3, 0, 0, 0,  // attr, initial, count, max
      5, 0, 0x10, 0, 5, 0, 0,    0,                               // uid, kind 5
      1, 0, 0,    0, 0, 0, 0,    0,    'f',                       // name
      0, 0, 0,    0, 0, 0, 0x90, 0x08, 16,  0, 0, 0,              // attr, base, block size
      4, 0, 0,    0, 0, 0, 0,    0,    1,   0, 1, 0,              // used
  };
  EXPECT_EQ(b, expected);
}

TEST(Records, RecordChecksRefuseTheState) {
  Thread t;
  t.name = "t";
  GuestFrame frame;
  auto mem = std::make_unique<Memory>();
  mem->mark_code(Memory::RAM_BASE, 1);
  const size_t code_pages = 3 * 8 + Memory::RAM_SIZE + Memory::VRAM_SIZE + Memory::SCRATCHPAD_SIZE + 16;
  const OpenState dir = open_state::UmdDir{};
  const PsfEntry entry{"K", u32{1}};

  EXPECT_EQ(read_patched(Cpu{}, 841, {2}), "a bool byte of 2");
  EXPECT_EQ(read_patched(Ge{}, 0, {0xFF, 0}), "an array of 255, not 256");
  EXPECT_EQ(read_patched(Ge{}, 1684, {0xFF, 3}), "an array of 1023, not 1024");
  EXPECT_EQ(read_patched(Ge{}, 2716, {0xFF, 1}), "an array of 511, not 512");
  EXPECT_EQ(read_patched(Ctrl{}, 0, {63}), "an array of 63, not 64");
  EXPECT_EQ(read_patched(t, 45, {6}), "a variant index of 6, not variant index 0 <= i < 6");
  EXPECT_EQ(read_patched(t, 49, {19}), "a variant index of 19, not variant index 0 <= i < 19");
  EXPECT_EQ(read_patched(frame, 841, {1}), "a variant index of 1, not variant index 0 <= i < 1");
  EXPECT_EQ(read_patched(KernelObject{}, 0, {9}), "a variant index of 9, not variant index 0 <= i < 9");
  EXPECT_EQ(read_patched(dir, 0, {4}), "a variant index of 4, not variant index 0 <= i < 4");
  EXPECT_EQ(read_patched(entry, 9, {3}), "a variant index of 3, not variant index 0 <= i < 3");
  EXPECT_EQ(read_patched(Stop::game(), 0, {3}), "a variant index of 3, not variant index 0 <= i < 3");
  EXPECT_EQ(read_patched(Stop::fault(Exception::Trap, 0, 0, 0, 0), 4, {6}),
            "a variant index of 6, not variant index 0 <= i < 6");
  EXPECT_EQ(read_patched(WaitReason::of(WaitKind::Ctrl, {1, 2}), 12, {2}), "a bool byte of 2");
  EXPECT_EQ(read_patched(*mem, code_pages + 8, {2}), "a bool byte of 2");
}

// The sound state sits in the kernel record between the controller and the interrupt handlers.
TEST(Records, TheSoundStateRoundTripsInTheKernel) {
  Kernel k;
  k.audio.channels[2].reserved = true;
  k.audio.channels[2].sample_count = 256;
  k.audio.src_channel.frequency = 22050;
  k.audio.src_channel.resample_last = {-5, 7};
  k.audio.mix_queue = {{1, -2}, {300000, -300000}};
  k.audio.mix_start = 12345;
  sas::Core& core = k.audio.sas_cores[0x08800000];
  core.reverb = sas::reverb_for_type(5);
  core.voices[31].source = sas::Pcm{0x08900000, 10, -1};
  core.voices[31].env_phase = sas::EnvelopePhase::Release;
  const std::vector<u8> bytes = bytes_of(k);
  auto back = std::make_unique<Kernel>();
  ASSERT_EQ(state::read(bytes, *back), "");
  EXPECT_EQ(back->audio, k.audio);
  EXPECT_EQ(bytes_of(*back), bytes);
  EXPECT_EQ(bytes.size(), bytes_of(Kernel{}).size() + bytes_of(k.audio).size() - bytes_of(Audio{}).size());
}

}  // namespace
}  // namespace tovrane
