// Kernels filled with random values, with every kind of wait, stop, object and open file in them, survive
// being written, read into a fresh record and written again: the same bytes and the same fields. Loaded
// into a running game, such a kernel is refused with one line or runs (the sanitizer build checks).

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <tuple>
#include <utility>

#include "base/error.h"
#include "core/kernel/kernel.h"
#include "core/psp.h"
#include "core/state/archive.h"
#include "core/state/tests/scramble.h"

namespace tovrane {
namespace {

/// Every alternative of the variant V, each filled at random.
template <class V, size_t... I>
std::vector<V> every_alternative(test::Scramble& s, std::index_sequence<I...>) {
  std::vector<V> out;
  (..., (out.emplace_back(std::in_place_index<I>), s(std::get<I>(out.back()))));
  return out;
}

/// Puts back into range what the reading checks refuse: sizes the host allocates or indexes by.
void keep_in_range(test::Scramble& s, Kernel& k) {
  k.ps_per_insn = 1 + s.below(Kernel::MAX_PS_PER_INSN);
  k.clock_ps = s.below(Kernel::MAX_CLOCK_PS + 1);
  for (size_t i = 0; i < k.threads.size(); ++i) k.threads[i].uid = 0x100001 + 2 * static_cast<u32>(i);
  if (k.next_vblank_ps > k.clock_ps && k.next_vblank_ps - k.clock_ps > Kernel::FRAME_PS)
    k.next_vblank_ps = k.clock_ps + s.below(Kernel::FRAME_PS + 1);
  for (u32 n = 0; n <= audio::CHANNELS; ++n) {
    audio::Channel& c = k.audio.channel(n);
    c.sample_count = static_cast<u32>(s.below(audio::MAX_SAMPLES + 1));
    c.frequency = audio::SRC_RATES[s.below(std::size(audio::SRC_RATES))];
  }
  for (auto& [addr, core] : k.audio.sas_cores) {
    core.grain = sas::MIN_GRAIN + sas::GRAIN_STEP * static_cast<u32>(s.below(61));
    for (sas::Voice& v : core.voices) {
      v.decoded_index = s.below(sas::BLOCK_SAMPLES + 1);
      v.pitch = static_cast<u32>(s.below(sas::MAX_PITCH + 1));
      v.env_height = s.below(sas::ENV_FULL + 1);
    }
    if (core.reverb) {
      if (core.reverb->work_buffer.empty()) core.reverb->work_buffer.resize(1 + s.below(8));
      core.reverb->work_pos = static_cast<u32>(s.below(2 * core.reverb->work_buffer.size()));
    }
  }
  for (std::optional<Atrac>& slot : k.atrac_slots) {
    if (!slot) continue;
    slot->block_align = static_cast<u32>(s.below(0x10000));
    slot->samples_per_frame = static_cast<u32>(s.below(atrac3plus::SAMPLES_PER_FRAME + 1));
  }
}

/// A kernel of random values holding each wait kind, object kind and open-file kind, a SAS core with a
/// reverb, ATRAC slots, a ringbuffer, a PSMF header, saved and guest frames, and the stop given.
std::unique_ptr<Kernel> random_kernel(u64 seed, std::optional<Stop> stop) {
  test::Scramble s(seed);
  auto k = std::make_unique<Kernel>();
  s(*k);

  for (u32 kind = 0; kind < WAIT_KIND_COUNT; ++kind) {
    Thread& t = k->threads.emplace_back();
    s(t);
    // Only the arguments of the kind are saved; the others stay 0.
    t.wait = WaitReason{static_cast<WaitKind>(kind)};
    for (u32 i = 0; i < t.wait.arg_count(); ++i) t.wait.args[i] = static_cast<u32>(s.any());
    t.wait.negative = t.wait.kind == WaitKind::Ctrl && s.below(2) == 1;
    t.saved.resize(1 + kind % 2);
    for (Saved& saved : t.saved) s(saved);
    t.frames.resize(kind % 3);
    for (GuestFrame& frame : t.frames) s(frame);
  }
  u32 uid = 0x100001;
  for (KernelObject& o : every_alternative<KernelObject>(s, std::make_index_sequence<9>{}))
    k->objects[uid += 2] = std::move(o);
  open_state::Umd disc;
  s(disc);
  open_state::HostSaved stick;
  s(stick);
  open_state::UmdDir disc_dir;
  s(disc_dir);
  open_state::HostDir stick_dir;
  s(stick_dir);
  k->fm.files = {{3, disc}, {4, stick}, {5, disc_dir}, {6, stick_dir}};
  k->stop = std::move(stop);

  sas::Core& core = k->audio.sas_cores[0x08800000];
  s(core);
  core.reverb = sas::reverb_for_type(1 + static_cast<u32>(s.below(9)));
  k->atrac_slots.resize(atrac::MAX_SLOTS);
  for (size_t i = 0; i < atrac::MAX_SLOTS; i += 2) s(k->atrac_slots[i].emplace());
  s(k->mpeg_ringbuffers[0x08900000]);
  s(k->psmf_headers[0x08910000]);
  keep_in_range(s, *k);
  return k;
}

auto saved_fields(const Kernel& k) {
  return std::tie(k.clock_ps, k.ps_per_insn, k.cpu_mhz, k.bus_mhz, k.threads, k.current, k.seq, k.objects,
                  k.next_uid, k.sysmem.blocks, k.sysmem.start, k.sysmem.end, k.devkit_version, k.sdk_version,
                  k.compiler_version, k.fm.cwd, k.fm.async_results, k.fm.async_callbacks, k.fm.closing,
                  k.display, k.console_log, k.console_echo, k.imports, k.missing_imports, k.stop, k.resched,
                  k.modules, k.vblank_count, k.savedata_status, k.osk_status, k.osk_since, k.osk_param,
                  k.msg_dialog_status, k.mpeg_ringbuffers, k.mpeg_contexts, k.mpeg_handle_counter,
                  k.psmf_headers, k.next_vblank_ps, k.buttons, k.stick_x, k.stick_y, k.ctrl, k.umd_state,
                  k.umd_callback, k.intr_enabled, k.audio, k.subintr, k.intr, k.ge_queue, k.atrac_slots);
}

auto ge_fields(const Ge& g) {
  return std::tie(g.regs, g.world, g.view, g.projection, g.texgen, g.bones, g.world_index, g.view_index,
                  g.projection_index, g.texgen_index, g.bone_index, g.vertex_addr, g.index_addr, g.offset,
                  g.call_stack, g.clut_raw, g.clut, g.clut_key, g.vertex_buffer, g.sprite_columns,
                  g.fast_path_off, g.threads, g.parallel_threshold, g.budget, g.budget_hits, g.bad_fetches,
                  g.commands, g.prims, g.pixels, g.lod, g.lod_scale, g.trace);
}

std::vector<std::optional<Stop>> every_stop() {
  std::vector<std::optional<Stop>> stops = {std::nullopt, Stop::game(), Stop::kernel("stopped \xC3\xA9")};
  for (u8 e = 0; e < 6; ++e)
    stops.push_back(Stop::fault(static_cast<Exception>(e), e == 4 ? 2 : 0, 0x08804000, 0x10, 0x8C000000));
  return stops;
}

TEST(RandomKernel, WrittenReadAndWrittenAgainIsTheSame) {
  const std::vector<std::optional<Stop>> stops = every_stop();
  for (u64 seed = 0; seed < stops.size(); ++seed) {
    SCOPED_TRACE(seed);
    const std::unique_ptr<Kernel> k = random_kernel(seed, stops[seed]);
    const std::vector<u8> bytes = state::write(*k);
    auto back = std::make_unique<Kernel>();
    ASSERT_EQ(state::read(bytes, *back), "");
    EXPECT_EQ(state::write(*back), bytes);
    EXPECT_TRUE(saved_fields(*back) == saved_fields(*k));
    EXPECT_TRUE(ge_fields(back->ge) == ge_fields(k->ge));
    const auto& stick = std::get<open_state::HostSaved>(back->fm.files.at(4));
    const auto& was = std::get<open_state::HostSaved>(k->fm.files.at(4));
    EXPECT_EQ(std::tie(stick.path, stick.pos, stick.writable), std::tie(was.path, was.pos, was.writable));
    EXPECT_EQ(state::write(back->fm.files), state::write(k->fm.files));
  }
}

// Values the reading lets through must not make the machine misbehave: each random kernel put into a running
// game's state is refused with one line or runs two frames. Every other round keeps the game's imports, so
// that the program goes on calling into the kernel rather than stopping at its first call.
TEST(RandomKernel, LoadedIntoARunningGameIsRefusedOrRuns) {
  const std::filesystem::path demo = std::filesystem::path(TOVRANE_CONFORMANCE_DIR) / "demos" / "cube.pbp";
  if (!std::filesystem::exists(demo)) GTEST_SKIP() << demo << " is absent";
  MachineOptions options;
  options.ge_threads = 1;
  Psp psp = Psp::open(demo.string(), options);
  for (int f = 0; f < 30; ++f) psp.run_frame();
  const std::vector<u8> original = psp.save_state();
  // The kernel follows the code-page map, its length first, and code_writes.
  const size_t pages = 986 + 3 * 8 + Memory::RAM_SIZE + Memory::VRAM_SIZE + Memory::SCRATCHPAD_SIZE + 2 * 8;
  u64 page_count;
  std::memcpy(&page_count, &original[pages], 8);
  const size_t kernel_at = pages + 8 + page_count + 8;

  std::vector<u8> bytes;
  for (u64 round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<Kernel> k = random_kernel(100 + round, std::nullopt);
    // A stick file is opened again on loading: the machine has no stick folder, so it would be refused.
    std::erase_if(k->fm.files,
                  [](const auto& f) { return std::holds_alternative<open_state::HostSaved>(f.second); });
    if (round % 2 == 1) k->imports = psp.kernel.imports;
    bytes.assign(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(kernel_at));
    const std::vector<u8> kernel = state::write(*k);
    bytes.insert(bytes.end(), kernel.begin(), kernel.end());
    bytes.push_back(0);  // no PARAM.SFO
    try {
      psp.load_state(bytes);
    } catch (const Error& e) {
      EXPECT_EQ(e.text().find('\n'), std::string::npos) << e.text();
      continue;
    }
    psp.run_frame();
    psp.run_frame();
    psp.load_state(original);
  }
}

}  // namespace
}  // namespace tovrane
