// A whole machine state: the header checks, the places of the records in it, and the lengths that the
// machine relies on, refused when a state holds others.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "core/save_state.h"

namespace tovrane {
namespace {

/// The parts a state holds, without the host's block cache and NID map.
struct Parts {
  Cpu cpu;
  Memory mem;
  Kernel kernel;
  std::optional<Psf> psf;
};

u64 u64_at(const std::vector<u8>& b, size_t at) {
  u64 v;
  std::memcpy(&v, &b[at], 8);
  return v;
}

// Guest memory is large and fresh pages are slow to fault in: the buffers and machines are reused.
class Container : public ::testing::Test {
 protected:
  std::unique_ptr<Parts> source = std::make_unique<Parts>();
  std::unique_ptr<Parts> target = std::make_unique<Parts>();
  std::vector<u8> bytes;

  void SetUp() override {
    source->cpu.ll_bit = true;
    source->cpu.count = 77;
    source->mem.ram[0] = 0xAB;
    source->kernel.clock_ps = 123456789;
    bytes = write(*source);
  }

  std::vector<u8> write(const Parts& p) {
    std::vector<u8> out;
    state::write_machine(out, p.cpu, p.mem, p.kernel, p.psf);
    return out;
  }
  /// Writes into `buffer`, reused.
  std::span<const u8> write_again(const Parts& p) {
    buffer.clear();
    state::write_machine(buffer, p.cpu, p.mem, p.kernel, p.psf);
    return buffer;
  }
  std::vector<u8> buffer;
  /// Reads into `target`: the error, empty on success.
  std::string read(std::span<const u8> in) {
    return state::read_machine(in, target->cpu, target->mem, target->kernel, target->psf);
  }
};

TEST_F(Container, HeaderChecks) {
  struct Case {
    const char* name;
    std::function<void(std::vector<u8>&)> change;
    std::string error;
  };
  const auto keep = [](size_t n) { return [n](std::vector<u8>& b) { b.resize(n); }; };
  const auto set = [](size_t at, u8 v) { return [at, v](std::vector<u8>& b) { b[at] = v; }; };
  const Case cases[] = {
      {"nothing", keep(0), "not a Tovrane save state"},
      {"7 bytes", keep(7), "not a Tovrane save state"},
      {"the 8 header bytes alone", keep(8), "the input ends inside a field at byte 8"},
      {"another magic", set(3, 'U'), "not a Tovrane save state"},
      {"version 2", set(4, 2), "save state version 2, this build reads 1"},
      {"version 0", set(4, 0), "save state version 0, this build reads 1"},
      {"no tag byte for the PARAM.SFO records", keep(bytes.size() - 1),
       "the input ends inside a field at byte " + std::to_string(bytes.size() - 1)},
      {"bytes appended",
       [](std::vector<u8>& b) {
         b.insert(b.end(), {1, 2, 0xFF});
       },
       ""},
  };
  std::vector<u8> changed;
  for (const Case& c : cases) {
    changed.assign(bytes.begin(), bytes.end());
    c.change(changed);
    const std::string error = read(changed);
    EXPECT_EQ(error, c.error) << c.name;
    // Only another version speaks of one: the frontend tells the two kinds of refusal apart by it.
    EXPECT_EQ(error.find("save state version") != std::string::npos, error.starts_with("save state version"))
        << c.name;
    if (error.empty()) {
      EXPECT_EQ(write(*target), bytes) << c.name;
    }
  }
}

TEST_F(Container, PlacesOfTheRecords) {
  ASSERT_EQ(std::vector<u8>(bytes.begin(), bytes.begin() + 8),
            (std::vector<u8>{'T', 'V', 'S', 'T', 1, 0, 0, 0}));
  EXPECT_EQ(std::vector<u8>(bytes.begin() + 8, bytes.begin() + 986), state::write(source->cpu));
  EXPECT_EQ(bytes[849], 1);                   // ll_bit
  EXPECT_EQ(u64_at(bytes, 978), 77u);         // count, the last field of the Cpu
  EXPECT_EQ(u64_at(bytes, 986), 0x2000000u);  // the length of RAM opens the Memory record
  EXPECT_EQ(bytes[994], 0xAB);
  const size_t kernel = 986 + 35'668'024;
  EXPECT_EQ(u64_at(bytes, kernel), 123456789u);  // clock_ps opens the Kernel record
  // A machine without PARAM.SFO ends in the one tag byte 0; with records, the tag 1 and the entries.
  EXPECT_EQ(bytes.back(), 0);
  EXPECT_EQ(bytes.size(), kernel + state::write(source->kernel).size() + 1);
  source->psf = Psf{{{"TITLE", std::string("t")}}};
  const std::vector<u8> with = write(*source);
  EXPECT_EQ(std::vector<u8>(with.begin() + static_cast<std::ptrdiff_t>(bytes.size()) - 1, with.end()),
            (std::vector<u8>{1,   1,   0,   0,   0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0,  'T',
                             'I', 'T', 'L', 'E', 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 't'}));
  ASSERT_EQ(read(with), "");
  EXPECT_EQ(target->psf, source->psf);
}

// The machine indexes by the lengths of guest memory, divides by the time per instruction, finds threads
// by uid and runs the CPU until the next vertical blank: values it cannot run on are refused.
TEST_F(Container, ValuesTheMachineCannotRunOnAreRefused) {
  struct Case {
    const char* name;
    std::function<void(Parts&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"RAM a byte short", [](Parts& p) { p.mem.ram.pop_back(); }, "an array of 33554431, not 33554432"},
      {"VRAM a byte short", [](Parts& p) { p.mem.vram.pop_back(); }, "an array of 2097151, not 2097152"},
      {"scratchpad a byte short", [](Parts& p) { p.mem.scratchpad.pop_back(); },
       "an array of 16383, not 16384"},
      {"a code-page map of 8,191 pages", [](Parts& p) { p.mem.code_pages.assign(8191, 0); },
       "a code-page map of 8191 entries"},
      {"no time per instruction", [](Parts& p) { p.kernel.ps_per_insn = 0; }, "an instruction time of 0 ps"},
      {"an instruction slower than 1 MHz", [](Parts& p) { p.kernel.ps_per_insn = 1'000'001; },
       "an instruction time of 1000001 ps"},
      {"an instruction at 1 MHz", [](Parts& p) { p.kernel.ps_per_insn = 1'000'000; }, ""},
      {"a clock past 2^63 ps",
       [](Parts& p) { p.kernel.clock_ps = p.kernel.next_vblank_ps = Kernel::MAX_CLOCK_PS + 1; },
       "a clock of 9223372036854775809 ps"},
      {"two threads of one uid",
       [](Parts& p) {
         p.kernel.threads.resize(3);
         p.kernel.threads[0].uid = p.kernel.threads[2].uid = 7;
         p.kernel.threads[1].uid = 9;
       },
       "two threads of uid 7"},
      {"a vertical blank a frame and 1 ps away",
       [](Parts& p) { p.kernel.next_vblank_ps = p.kernel.clock_ps + Kernel::FRAME_PS + 1; },
       "a vertical blank due in 16683350017 ps"},
      {"a vertical blank a frame away",
       [](Parts& p) { p.kernel.next_vblank_ps = p.kernel.clock_ps + Kernel::FRAME_PS; }, ""},
      {"a vertical blank overdue", [](Parts& p) { p.kernel.next_vblank_ps = 0; }, ""},
      {"a code-page map of every page", [](Parts& p) { p.mem.code_pages.assign(8192, 1); }, ""},
      {"another time per instruction", [](Parts& p) { p.kernel.ps_per_insn = 1; }, ""},
  };
  for (const Case& c : cases) {
    c.change(*source);
    EXPECT_EQ(read(write_again(*source)), c.error) << c.name;
    // Back as it was, without new pages.
    source->mem.ram.resize(Memory::RAM_SIZE);
    source->mem.vram.resize(Memory::VRAM_SIZE);
    source->mem.scratchpad.resize(Memory::SCRATCHPAD_SIZE);
    source->mem.code_pages.clear();
    source->kernel.ps_per_insn = 4504;
    source->kernel.clock_ps = 123456789;
    source->kernel.next_vblank_ps = Kernel::FRAME_PS;
    source->kernel.threads.clear();
  }
}

}  // namespace
}  // namespace tovrane
