/*
 * Emulates a software mixer. Each core in kernel.audio.sas_cores, keyed by the guest address in
 * a0, holds voices that read VAG ADPCM or signed 16-bit PCM from guest memory, step through it by
 * pitch, shape it with an ADSR envelope, and add it into dry and effect sends. Each call to mix
 * produces one grain of stereo frames. It then runs the effect send through a reverb on a ring
 * work buffer and adds the result to the dry mix. The handlers check their arguments and set the
 * voice and core fields that mix reads. __sceSasCore and __sceSasCoreWithMix call mix and store or
 * add its frames as 16-bit samples.
 */
#include "core/kernel/media/sas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/kernel/media/wrap.h"
#include "core/mem.h"

namespace tovrane::sas {

// Each preset pairs a work-buffer size in bytes with the 32 parameters that reverb_step reads by
// index.
const std::array<Preset, 8> PRESETS = {{
    {9920,
     {125, 91,  28032, 21688, -16688, 0, 0, -17792, 22528, 21248, 1238, 819, 1008, 551, 884,    495,
      820, 437, 0,     0,     0,      0, 0, 0,      0,     0,     436,  310, 184,  92,  -32768, -32768}},
    {8000, {51,  37,  28912, 20392, -17184, 17424, -16144, -25600, 21120,  20160, 996,
            795, 932, 687,   882,   614,    796,   605,    604,    398,    559,   309,
            466, 183, 399,   181,   180,    128,   76,     38,     -32768, -32768}},
    {18496, {177,  127,  28912, 20392, -17184, 17680, -16656, -19264, 21120,  20160, 2308,
             1899, 2084, 1631,  1954,  1558,   1900,  1517,   1516,   1070,   1295,  773,
             1122, 695,  1071,  613,   612,    434,   256,    128,    -32768, -32768}},
    {28640, {227,  169,  28512, 20392, -17184, 17680, -16656, -22912, 22144,  21184, 3579,
             2904, 3337, 2620,  3033,  2419,   2905,  2266,   2265,   1513,   2028,  1200,
             1775, 978,  1514,  797,   796,    568,   340,    170,    -32768, -32768}},
    {44512, {421,  313,  24576, 20480, 19456, -18432, -17408, -16384, 24576,  23552, 5562,
             4539, 5314, 4285,  4540,  3521,  4544,   3523,   3520,   2497,   3012,  1985,
             2560, 1741, 2498,  1473,  1472,  1050,   628,    314,    -32768, -32768}},
    {15360, {23,  19,  28912, 20392, -17184, 17680, -16656, -31488, 24448,  21696, 881,
             687, 741, 479,   688,   471,    856,   618,    470,    286,    301,   177,
             287, 89,  416,   227,   88,     64,    40,     20,     -32768, -32768}},
    {63168, {829,  561,  32256, 20480, -19456, -20480, 19456, -20480, 24576,  21504, 7894,
             6705, 7444, 6203,  7106,  5810,   6706,   5615,  5614,   4181,   4916,  3885,
             4598, 3165, 4182,  2785,  2784,   1954,   1124,  562,    -32768, -32768}},
    {98368, {1,    1, 32767, 32767, 0, 0, 0, 0, 0, 0, 8191, 4095, 4101, 5, 0,      0,
             4101, 5, 0,     0,     0, 0, 0, 0, 0, 0, 4100, 4098, 4,    2, -32768, -32768}},
}};

bool valid_grain(u32 grain) {
  return grain >= MIN_GRAIN && grain <= MAX_GRAIN && grain % GRAIN_STEP == 0;
}

std::optional<Reverb> reverb_for_type(u32 type) {
  // Types 1..9 pick presets 0, 1, 2, 3, 4, 6, 5, 8, 0; PRESETS holds 8 at index 7.
  constexpr u32 PRESET_OF_TYPE[] = {0, 1, 2, 3, 4, 6, 5, 7, 0};
  // Type 0 or any type above 9 gives no reverb, and __sceSasRevType stores that as the core's
  // reverb.
  if (type < 1 || type > 9) return std::nullopt;
  const Preset& p = PRESETS[PRESET_OF_TYPE[type - 1]];
  Reverb r;
  r.params = p.params;
  // The buffer holds 16-bit slots and starts silent; for example, 9920 bytes give 4960 slots.
  r.work_buffer.assign(p.size / 2, 0);
  return r;
}

void set_simple_adsr(Voice& v, u32 e1, u32 e2) {
  // Rates are shifted left by 42 minus a 5-bit shift field, so a larger field gives a slower rate.
  const auto sh = [](u32 x) { return 42 - static_cast<int>(x); };
  {
    const u32 s = (e1 >> 10) & 0x1F, k = (e1 >> 8) & 3;
    // When all seven bits 8..14 are set, the attack rate is 0. Otherwise, e1 = 0x0A00 gives shift
    // 2 and k 2, so the rate is 5 << 40.
    v.attack.rate = ((e1 >> 8) & 0x7F) == 0x7F ? 0 : u64{7 - k} << sh(s);
    v.attack.curve = (e1 & 0x8000) ? Curve::LinearBent : Curve::LinearIncrease;
  }
  v.decay = {u64{8} << sh((e1 >> 4) & 0xF), Curve::ExponentialDecrease};
  // The low four bits give the sustain level in steps of 1 << 26; for example, 0xF gives 16 << 26.
  // envelope_step shifts it a further 16 bits before comparing.
  v.sustain_level = u64{(e1 & 0xF) + 1} << 26;
  {
    const u32 s = (e2 >> 8) & 0x1F, k = (e2 >> 6) & 3;
    const bool bit15 = e2 & 0x8000, decreasing = e2 & 0x4000;
    // When bits 6..12 are all set, the rate is 0, but bit 15 and the direction bit still choose
    // the curve from BY_BITS.
    if (((e2 >> 6) & 0x7F) == 0x7F) {
      constexpr Curve BY_BITS[] = {Curve::LinearIncrease, Curve::LinearDecrease, Curve::LinearBent,
                                   Curve::ExponentialDecrease};
      v.sustain = {0, BY_BITS[(bit15 ? 2 : 0) + (decreasing ? 1 : 0)]};
    } else if (decreasing) {
      // A decreasing sustain uses 8 - k, while an increasing one uses 7 - k.
      v.sustain = {u64{8 - k} << sh(s), bit15 ? Curve::ExponentialDecrease : Curve::LinearDecrease};
    } else {
      v.sustain = {u64{7 - k} << sh(s), bit15 ? Curve::LinearBent : Curve::LinearIncrease};
    }
  }
  const u32 r = e2 & 0x1F;
  // A release field of 0x1F gives rate 0, and bit 5 selects the exponential curve.
  v.release = {r == 0x1F ? 0 : u64{8} << sh(r),
               (e2 & 0x20) ? Curve::ExponentialDecrease : Curve::LinearDecrease};
}

void key_on(Voice& v) {
  v.read_pos = 0;
  // Setting decoded_index to BLOCK_SAMPLES makes next_vag fetch a fresh block for the first
  // sample.
  v.decoded_index = BLOCK_SAMPLES;
  v.adpcm_history = {0, 0};
  v.loop_start = 0;
  v.prev_sample = 0;
  v.cur_sample = 0;
  v.pitch_fraction = 0;
  // A voice with no source, as set by __sceSasSetNoise, is marked ended at once, so mix_voice
  // turns it off on its first frame.
  v.source_ended = std::holds_alternative<None>(v.source);
  v.end_pending = false;
  v.env_phase = EnvelopePhase::Attack;
  v.env_height = 0;
}

namespace {

// ---- Mixing ----

constexpr i32 VAG_C1[] = {0, 60, 115, 98, 122};
constexpr i32 VAG_C2[] = {0, 0, -52, -55, -60};

constexpr i32 FIR_TAP[FIR_TAPS] = {-1,   0, 2,     0, -10,   0,     35,    0, -103,  0, 266,  0, -616, 0,
                                   1332, 0, -2960, 0, 10246, 16384, 10246, 0, -2960, 0, 1332, 0, -616, 0,
                                   266,  0, -103,  0, 35,    0,     -10,   0, 2,     0, -1};

/// Decodes the 16-byte block at read_pos into `decoded`, following its loop and end flags.
void fetch_block(Voice& v, const Vag& vag, Memory& mem) {
  const u32 u = v.read_pos;
  u8 block[16];
  for (u32 j = 0; j < 16; ++j) block[j] = mem.read_u8(vag.address + u + j);
  // Shift values 13..15 are treated as 9, and the filter index is capped at 4, the last entry of
  // VAG_C1 and VAG_C2.
  const u32 shift = (block[0] & 0xF) >= 13 ? 9 : block[0] & 0xF;
  const u32 filter = std::min<u32>((block[0] >> 4) & 7, 4);
  const u8 flags = block[1];
  // Flag bit 2 records this block's offset as the loop start.
  if (flags & 4) v.loop_start = u;
  i32 s1 = v.adpcm_history[0], s2 = v.adpcm_history[1];
  for (u32 j = 0; j < BLOCK_SAMPLES; ++j) {
    const u8 byte = block[2 + j / 2];
    // Even j takes the low nibble and odd j the high one. The two shifts sign-extend the 4-bit
    // value, so 0xF becomes -1.
    const i32 nibble = static_cast<i32>(static_cast<u32>(j % 2 ? byte >> 4 : byte & 0xF) << 28) >> 28;
    // For example, nibble -1 with shift 12 gives -4096 >> 12 = -1.
    const i32 d = (nibble * 4096) >> shift;
    const i32 predicted =
        wrap::add(wrap::add(wrap::mul(s1, VAG_C1[filter]), wrap::mul(s2, VAG_C2[filter])), 32) >> 6;
    // The sum is clamped to 16 bits before it becomes the history for the next sample.
    const i32 x = wrap::sat16(i64{d} + predicted);
    v.decoded[j] = static_cast<i16>(x);
    s2 = s1;
    s1 = x;
  }
  v.adpcm_history = {s1, s2};
  v.decoded_index = 0;
  v.read_pos = u + 16;
  // On the end flag, the repeat bit of a looped source jumps back to loop_start. Otherwise
  // read_pos parks at size and end_pending is set, so the voice ends once this block has played.
  if (flags & 1) {
    v.read_pos = (flags & 2) && vag.looped ? v.loop_start : vag.size;
    v.end_pending = v.read_pos == vag.size;
  }
}

i32 next_vag(Voice& v, const Vag& vag, Memory& mem) {
  if (v.decoded_index >= BLOCK_SAMPLES) {
    // Past the last whole block the voice ends, unless it is looped with no end pending. In that
    // case reading restarts at loop_start, which is 0 when no loop flag was seen.
    if (u64{v.read_pos} + 16 > vag.size) {
      if (v.end_pending || !vag.looped) {
        v.source_ended = true;
        return 0;
      }
      v.read_pos = v.loop_start;
    }
    fetch_block(v, vag, mem);
  }
  return v.decoded[v.decoded_index++];
}

i32 next_pcm(Voice& v, const Pcm& pcm, Memory& mem) {
  u32 p = v.read_pos;
  if (p >= pcm.sample_count) {
    // A negative or out-of-range loop_pos ends the voice. Otherwise playback wraps to loop_pos.
    if (pcm.loop_pos < 0 || static_cast<u32>(pcm.loop_pos) >= pcm.sample_count) {
      v.source_ended = true;
      return 0;
    }
    p = static_cast<u32>(pcm.loop_pos);
  }
  v.read_pos = p + 1;
  return static_cast<i16>(mem.read_u16(pcm.address + 2 * p));
}

i32 next_sample(Voice& v, Memory& mem) {
  if (const Vag* vag = std::get_if<Vag>(&v.source)) return next_vag(v, *vag, mem);
  if (const Pcm* pcm = std::get_if<Pcm>(&v.source)) return next_pcm(v, *pcm, mem);
  v.source_ended = true;
  return 0;
}

void source_step(Voice& v, Memory& mem) {
  // pitch_fraction is 12-bit fixed point, with 4096 meaning one source sample per frame. Pitch
  // 2048 reads a new sample every other frame, and 8192 reads two per frame.
  v.pitch_fraction += v.pitch;
  if (v.source_ended) {
    // After the end, cur_sample holds the 0 returned by the ending read. prev_sample then catches
    // up to it, so mix_voice sees both samples at zero.
    if (v.pitch_fraction >= 4096) {
      v.prev_sample = v.cur_sample;
      v.pitch_fraction %= 4096;
    }
    return;
  }
  while (v.pitch_fraction >= 4096) {
    v.pitch_fraction -= 4096;
    v.prev_sample = v.cur_sample;
    // Once a read inside this loop ends the source, the remaining steps load 0.
    v.cur_sample = v.source_ended ? 0 : next_sample(v, mem);
  }
}

const EnvelopeStage& stage_of(const Voice& v) {
  switch (v.env_phase) {
    case EnvelopePhase::Attack:
      return v.attack;
    case EnvelopePhase::Decay:
      return v.decay;
    case EnvelopePhase::Sustain:
      return v.sustain;
    default:
      return v.release;
  }
}

void envelope_step(Voice& v) {
  const EnvelopeStage& stage = stage_of(v);
  const i64 h = static_cast<i64>(v.env_height);
  i64 r = static_cast<i64>(stage.rate);
  i64 n = 0;
  switch (stage.curve) {
    case Curve::LinearIncrease:
      n = wrap::add64(h, r);
      break;
    case Curve::LinearDecrease:
      n = wrap::sub64(h, r);
      break;
    case Curve::LinearBent:
    case Curve::ExponentialIncrease:
      // Above three quarters of ENV_FULL, the rise slows to a quarter of the rate.
      if (h >= ENV_FULL / 4 * 3) r /= 4;
      n = wrap::add64(h, r);
      break;
    case Curve::ExponentialDecrease:
      // The product is taken in 128 bits before the shift by 46. The extra 1 keeps the height
      // falling even when the product rounds to 0.
      n = wrap::sub64(h, static_cast<i64>((static_cast<__int128>(h) * r) >> 46));
      if (h > 0 && r > 0) n = wrap::sub64(n, 1);
      break;
    case Curve::Direct:
      // Direct sets the height to the rate itself.
      n = r;
      break;
  }
  // The unclamped value decides phase changes, while the clamped one is stored. Sustain has no
  // exit here and only leaves through key off.
  const i64 limited = std::clamp<i64>(n, 0, ENV_FULL);
  v.env_height = static_cast<u64>(limited);
  switch (v.env_phase) {
    case EnvelopePhase::Attack:
      if (n >= ENV_FULL) v.env_phase = EnvelopePhase::Decay;
      break;
    case EnvelopePhase::Decay:
      // Decay ends once the height falls to sustain_level shifted up by 16.
      if (static_cast<u64>(limited) <= v.sustain_level << 16) v.env_phase = EnvelopePhase::Sustain;
      break;
    case EnvelopePhase::Release:
      if (n <= 0) v.env_phase = EnvelopePhase::Off;
      break;
    default:
      break;
  }
}

using Frames = std::vector<std::array<i32, 2>>;

void mix_voice(Voice& v, Memory& mem, Frames& dry, Frames& wet) {
  for (size_t i = 0; i < dry.size(); ++i) {
    source_step(v, mem);
    if (v.env_phase != EnvelopePhase::Off) envelope_step(v);
    // A voice whose source has ended and whose last two samples are both zero switches off here,
    // whatever its envelope is doing.
    if (v.prev_sample == 0 && v.cur_sample == 0 && v.source_ended) {
      v.env_phase = EnvelopePhase::Off;
      v.env_height = 0;
      continue;
    }
    const i64 e = static_cast<i64>(v.env_height >> 16);
    // This interpolates linearly by the 12-bit fraction: prev 100, cur 200 and fraction 2048 give
    // 150.
    const i32 s = wrap::add(
        v.prev_sample,
        wrap::mul(wrap::sub(v.cur_sample, v.prev_sample), static_cast<i32>(v.pitch_fraction)) >> 12);
    const i32 out = static_cast<i32>(static_cast<i64>(static_cast<u64>(i64{s}) * static_cast<u64>(e)) >> 30);
    // Volumes are 12-bit fixed point, so 4096 passes the sample at full level.
    dry[i][0] = wrap::add(dry[i][0], wrap::mul(v.left_volume, out) >> 12);
    dry[i][1] = wrap::add(dry[i][1], wrap::mul(v.right_volume, out) >> 12);
    wet[i][0] = wrap::add(wet[i][0], wrap::mul(v.effect_left, out) >> 12);
    wet[i][1] = wrap::add(wet[i][1], wrap::mul(v.effect_right, out) >> 12);
  }
}

i32 mul15(i32 a, i32 b) {
  return wrap::mul(a, b) >> 15;
}

void fir_push(std::array<i16, FIR_RING>& ring, u64& count, i32 sample) {
  ring[count % FIR_RING] = static_cast<i16>(sample);
  ++count;
}

/// Tap 0 takes the newest sample.
i32 fir(const std::array<i16, FIR_RING>& ring, u64 count) {
  i32 sum = 0;
  // Tap k weights the sample pushed k steps before the newest.
  for (u32 k = 0; k < FIR_TAPS; ++k) sum = wrap::add(sum, FIR_TAP[k] * ring[(count - 1 - k) % FIR_RING]);
  return sum;
}

/// One side of the reverb for one frame; `wet` is that frame's send. Returns the frame's (left, right)
/// reverb output before the return volumes.
std::array<i32, 2> reverb_step(Reverb& rv, std::array<i32, 2> wet) {
  FirHistory& in_fir = rv.input_fir;
  fir_push(in_fir.left, in_fir.left_count, wrap::sat16(wet[0]));
  fir_push(in_fir.right, in_fir.right_count, wrap::sat16(wet[1]));
  // work_side flips on every call, so each side is computed on alternate frames.
  const u32 f = rv.work_side ? 1 : 0;
  const auto P = [&rv](u32 i) { return i32{rv.params[i]}; };
  // Addresses are unsigned 16-bit parameters in units of 8 bytes.
  const auto U = [&rv](u32 i) { return i64{static_cast<u16>(rv.params[i])}; };
  std::vector<i16>& w = rv.work_buffer;
  const i64 b = 2 * static_cast<i64>(w.size());
  const i64 pos = rv.work_pos;
  // This maps a byte offset, which may be negative, onto the ring. With b = 100, offset -2 maps to
  // byte 98, which is slot 49.
  const auto at = [&](i64 bytes) -> i16& { return w[static_cast<size_t>((bytes % b + b) % b / 2)]; };

  const i32 x = f == 0 ? wrap::sat16(fir(in_fir.left, in_fir.left_count) >> 15)
                       : wrap::sat16(fir(in_fir.right, in_fir.right_count) >> 15);
  // The input is scaled by parameter 30 or 31 and capped above at 32767.
  const i32 in = std::min(mul15(x, P(30 + f)), 32767);

  const auto reflect = [&](i64 m, i64 d) {
    const i32 old = at(8 * m + pos - 2);
    // The new value blends the input, the slot 2 bytes earlier, and the delayed tap at d weighted
    // by P(7). P(2) then sets how far the slot moves toward that value.
    const i32 t = wrap::sat16(i64{wrap::add(wrap::sub(in, old), mul15(at(8 * d + pos), P(7)))});
    at(8 * m + pos) = static_cast<i16>(wrap::sat16(wrap::add(mul15(t, P(2)), old)));
  };
  reflect(U(10 + f), U(16 + f));
  reflect(U(18 + f), U(25 - f));

  // Four delayed taps, weighted by parameters 3 to 6, are summed into c.
  i32 c = wrap::sat16(
      wrap::add(wrap::add(mul15(at(8 * U(12 + f) + pos), P(3)), mul15(at(8 * U(14 + f) + pos), P(4))),
                wrap::add(mul15(at(8 * U(20 + f) + pos), P(5)), mul15(at(8 * U(22 + f) + pos), P(6)))));
  // Each stage reads d units behind m, writes at m, and passes its result in c to the next stage.
  const auto all_pass = [&](i64 m, i64 d, i32 volume) {
    const i32 a = at(8 * (m - d) + pos);
    const i32 t = wrap::sat16(wrap::sub(c, mul15(a, volume)));
    at(8 * m + pos) = static_cast<i16>(t);
    c = wrap::sat16(wrap::add(mul15(t, volume), a));
  };
  all_pass(U(26 + f), U(0), P(8));
  all_pass(U(28 + f), U(1), P(9));
  rv.reverb_out[f] = c;

  // pos advances only after the right side, so both sides of a frame pair read the same position.
  if (f == 1) rv.work_pos = static_cast<u32>((pos + 2) % b);
  rv.work_side = !rv.work_side;

  // Each side's result enters its own ring on its frame and a zero on the other's: the output filter
  // then interpolates back to the full rate.
  FirHistory& out_fir = rv.output_fir;
  fir_push(out_fir.left, out_fir.left_count, f == 0 ? rv.reverb_out[0] : 0);
  fir_push(out_fir.right, out_fir.right_count, f == 1 ? rv.reverb_out[1] : 0);
  return {fir(out_fir.left, out_fir.left_count), fir(out_fir.right, out_fir.right_count)};
}

/// The output filter's sum back on the 16-bit scale, doubled for the zero-stuffed samples.
i32 sat2(i32 y) {
  // For example, y = 3 << 14 gives 3, and clearing the low bit gives 2.
  return wrap::sat16((y >> 14) & ~1);
}

}  // namespace

std::vector<std::array<i32, 2>> mix(Kernel& kernel, Memory& mem, u32 address) {
  Core& core = kernel.audio.sas_cores[address];
  const size_t g = core.grain;
  Frames dry(g, {0, 0}), wet(g, {0, 0});
  for (Voice& v : core.voices)
    if (v.env_phase != EnvelopePhase::Off && !v.paused) mix_voice(v, mem, dry, wet);
  // With dry off the voices still advance; only their dry output is dropped.
  Frames out = core.dry_on ? std::move(dry) : Frames(g, {0, 0});
  // The reverb steps on every frame even when wet is off, so its state keeps moving. An empty work
  // buffer skips it entirely.
  if (core.reverb && !core.reverb->work_buffer.empty()) {
    for (size_t i = 0; i < g; ++i) {
      const std::array<i32, 2> r = reverb_step(*core.reverb, wet[i]);
      if (!core.wet_on) continue;
      out[i][0] = wrap::add(out[i][0], wrap::mul(sat2(r[0]), core.reverb_left) >> 12);
      out[i][1] = wrap::add(out[i][1], wrap::mul(sat2(r[1]), core.reverb_right) >> 12);
    }
  }
  return out;
}

// ---- Handlers ----

namespace {

Core& core_at(HleCtx& ctx) {
  return ctx.kernel.audio.sas_cores[ctx.arg(0)];
}

/// Voice a1 of the core at a0, or nullptr with the error answered (and no core created).
Voice* voice_arg(HleCtx& ctx) {
  const u32 n = ctx.arg(1);
  if (n >= VOICES) {
    ctx.ret(ERR_SAS_INVALID_VOICE);
    return nullptr;
  }
  return &core_at(ctx).voices[n];
}

bool valid_volume(u32 word) {
  return std::abs(i64{static_cast<i32>(word)}) <= MAX_VOLUME;
}

}  // namespace

void __sceSasInit(HleCtx& ctx) {
  const u32 grain = ctx.arg(1);
  if (!valid_grain(grain)) return ctx.ret(ERR_SAS_INVALID_GRAIN);
  Core core;
  core.grain = grain;
  core.output_mode = ctx.arg(3);
  // Assigning a fresh core resets all voices, the reverb and the volumes.
  core_at(ctx) = std::move(core);
  ctx.ret(0);
}

void __sceSasCore(HleCtx& ctx) {
  const auto frames = mix(ctx.kernel, ctx.mem, ctx.arg(0));
  std::vector<u8> bytes(frames.size() * 4);
  for (size_t i = 0; i < frames.size(); ++i) {
    // Each frame is clamped to 16 bits and stored as an interleaved left and right pair.
    const i16 s[2] = {static_cast<i16>(wrap::sat16(frames[i][0])),
                      static_cast<i16>(wrap::sat16(frames[i][1]))};
    std::memcpy(&bytes[4 * i], s, 4);
  }
  ctx.mem.write_bytes(ctx.arg(1), bytes);
  ctx.ret(0);
}

void __sceSasCoreWithMix(HleCtx& ctx) {
  const auto frames = mix(ctx.kernel, ctx.mem, ctx.arg(0));
  const u32 buffer = ctx.arg(1);
  const i32 volume[2] = {static_cast<i32>(ctx.arg(2)), static_cast<i32>(ctx.arg(3))};
  std::vector<u8> bytes = ctx.mem.read_bytes(buffer, static_cast<u32>(frames.size() * 4));
  // j walks 16-bit samples, with even j left and odd j right. A short read limits how many samples
  // are mixed.
  for (size_t j = 0; 2 * j + 2 <= bytes.size(); ++j) {
    i16 old;
    std::memcpy(&old, &bytes[2 * j], 2);
    const i32 side = static_cast<i32>(j % 2);
    // Each frame value is scaled by its side's 12-bit volume and added to the existing guest
    // sample, and the sum is clamped.
    const i32 add = wrap::mul(volume[side], frames[j / 2][side]) >> 12;
    const i16 now = static_cast<i16>(wrap::sat16(i64{old} + add));
    std::memcpy(&bytes[2 * j], &now, 2);
  }
  ctx.mem.write_bytes(buffer, bytes);
  ctx.ret(0);
}

void __sceSasGetEndFlag(HleCtx& ctx) {
  const Core& core = core_at(ctx);
  u32 mask = 0;
  for (u32 i = 0; i < VOICES; ++i)
    if (core.voices[i].env_phase == EnvelopePhase::Off) mask |= 1u << i;
  ctx.ret(mask);
}

void __sceSasGetPauseFlag(HleCtx& ctx) {
  const Core& core = core_at(ctx);
  u32 mask = 0;
  for (u32 i = 0; i < VOICES; ++i)
    if (core.voices[i].paused) mask |= 1u << i;
  ctx.ret(mask);
}

void __sceSasGetEnvelopeHeight(HleCtx& ctx) {
  // The height is shifted down 16 bits, the same scale mix_voice uses.
  if (const Voice* v = voice_arg(ctx)) ctx.ret(static_cast<u32>(v->env_height >> 16));
}

void __sceSasGetGrain(HleCtx& ctx) {
  ctx.ret(core_at(ctx).grain);
}
void __sceSasGetOutputmode(HleCtx& ctx) {
  ctx.ret(core_at(ctx).output_mode);
}

void __sceSasSetVoice(HleCtx& ctx) {
  Voice* v = voice_arg(ctx);
  if (!v) return;
  const i32 size = static_cast<i32>(ctx.arg(3));
  // Size is read as signed, so a value with the high bit set fails as non-positive.
  if (size <= 0 || size % 16 != 0) return ctx.ret(ERR_SAS_INVALID_SIZE);
  // Replacing the source leaves read_pos and the decode state as they are; key_on resets them.
  v->source = Vag{ctx.arg(2), static_cast<u32>(size), ctx.arg(4) != 0};
  ctx.ret(0);
}

void __sceSasSetVoicePCM(HleCtx& ctx) {
  Voice* v = voice_arg(ctx);
  if (!v) return;
  const u32 count = ctx.arg(3);
  if (count < 1 || count > MAX_PCM_SAMPLES) return ctx.ret(ERR_SAS_INVALID_PCM_COUNT);
  // loop_pos is kept signed, and next_pcm treats a negative value as play once.
  v->source = Pcm{ctx.arg(2), count, static_cast<i32>(ctx.arg(4))};
  ctx.ret(0);
}

void __sceSasSetPitch(HleCtx& ctx) {
  Voice* v = voice_arg(ctx);
  if (!v) return;
  if (ctx.arg(2) > MAX_PITCH) return ctx.ret(ERR_SAS_INVALID_PITCH);
  v->pitch = ctx.arg(2);
  ctx.ret(0);
}

void __sceSasSetVolume(HleCtx& ctx) {
  Voice* v = voice_arg(ctx);
  if (!v) return;
  for (int i = 2; i <= 5; ++i)
    if (!valid_volume(ctx.arg(i))) return ctx.ret(ERR_SAS_INVALID_VOLUME);
  v->left_volume = static_cast<i32>(ctx.arg(2));
  v->right_volume = static_cast<i32>(ctx.arg(3));
  v->effect_left = static_cast<i32>(ctx.arg(4));
  v->effect_right = static_cast<i32>(ctx.arg(5));
  ctx.ret(0);
}

void __sceSasSetADSR(HleCtx& ctx) {
  Voice* v = voice_arg(ctx);
  if (!v) return;
  EnvelopeStage* stages[] = {&v->attack, &v->decay, &v->sustain, &v->release};
  const u32 mask = ctx.arg(2);
  for (int i = 0; i < 4; ++i)
    if (mask & (1u << i))
      stages[i]->rate = u64{static_cast<u32>(std::max(static_cast<i32>(ctx.arg(3 + i)), 0))} << 16;
  ctx.ret(0);
}

void __sceSasSetADSRmode(HleCtx& ctx) {
  Voice* v = voice_arg(ctx);
  if (!v) return;
  EnvelopeStage* stages[] = {&v->attack, &v->decay, &v->sustain, &v->release};
  const u32 mask = ctx.arg(2);
  for (int i = 0; i < 4; ++i) {
    if (!(mask & (1u << i))) continue;
    const u32 curve = ctx.arg(3 + i);
    // A bad curve stops the loop at that stage, so any earlier stages in the mask stay changed.
    if (curve >= CURVE_COUNT) return ctx.ret(ERR_SAS_INVALID_CURVE);
    stages[i]->curve = static_cast<Curve>(curve);
  }
  ctx.ret(0);
}

void __sceSasSetSL(HleCtx& ctx) {
  Voice* v = voice_arg(ctx);
  if (!v) return;
  // Negative levels become 0, and larger ones are capped at 0x40000000.
  v->sustain_level = static_cast<u64>(std::clamp<i32>(static_cast<i32>(ctx.arg(2)), 0, 0x40000000));
  ctx.ret(0);
}

void __sceSasSetSimpleADSR(HleCtx& ctx) {
  Voice* v = voice_arg(ctx);
  if (!v) return;
  // Only the low 16 bits of each word reach the decoder.
  set_simple_adsr(*v, ctx.arg(2) & 0xFFFF, ctx.arg(3) & 0xFFFF);
  ctx.ret(0);
}

void __sceSasSetNoise(HleCtx& ctx) {
  Voice* v = voice_arg(ctx);
  if (!v) return;
  v->source = None{};
  ctx.ret(0);
}

void __sceSasSetKeyOn(HleCtx& ctx) {
  Voice* v = voice_arg(ctx);
  if (!v) return;
  key_on(*v);
  ctx.ret(0);
}

void __sceSasSetKeyOff(HleCtx& ctx) {
  Voice* v = voice_arg(ctx);
  if (!v) return;
  // A voice that is already off stays off rather than entering Release.
  if (v->env_phase != EnvelopePhase::Off) v->env_phase = EnvelopePhase::Release;
  ctx.ret(0);
}

void __sceSasSetPause(HleCtx& ctx) {
  Core& core = core_at(ctx);
  const u32 mask = ctx.arg(1);
  for (u32 i = 0; i < VOICES; ++i)
    if (mask & (1u << i)) core.voices[i].paused = ctx.arg(2) != 0;
  ctx.ret(0);
}

void __sceSasSetGrain(HleCtx& ctx) {
  Core& core = core_at(ctx);
  if (!valid_grain(ctx.arg(1))) return ctx.ret(ERR_SAS_INVALID_GRAIN);
  core.grain = ctx.arg(1);
  ctx.ret(0);
}

void __sceSasSetOutputmode(HleCtx& ctx) {
  core_at(ctx).output_mode = ctx.arg(1);
  ctx.ret(0);
}

void __sceSasRevType(HleCtx& ctx) {
  // Each call builds a fresh reverb with a cleared buffer, even when the type is unchanged.
  core_at(ctx).reverb = reverb_for_type(ctx.arg(1));
  ctx.ret(0);
}

void __sceSasRevEVOL(HleCtx& ctx) {
  // Both volumes are checked before any core field changes.
  if (!valid_volume(ctx.arg(1)) || !valid_volume(ctx.arg(2))) return ctx.ret(ERR_SAS_INVALID_VOLUME);
  Core& core = core_at(ctx);
  core.reverb_left = static_cast<i32>(ctx.arg(1));
  core.reverb_right = static_cast<i32>(ctx.arg(2));
  ctx.ret(0);
}

void __sceSasRevVON(HleCtx& ctx) {
  Core& core = core_at(ctx);
  core.dry_on = ctx.arg(1) != 0;
  core.wet_on = ctx.arg(2) != 0;
  ctx.ret(0);
}

}  // namespace tovrane::sas
