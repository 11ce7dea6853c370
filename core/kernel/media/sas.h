#pragma once
// The sceSasCore voice mixer. A game names each SAS core by the guest address of a work area it owns;
// we keep our own Core per address and never touch that area. A core has 32 voices playing VAG ADPCM or
// 16-bit PCM from guest memory through an ADSR envelope into a dry and a reverb-send sum; `mix` makes
// one grain of stereo frames from them.

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/types.h"
#include "core/state/archive.h"

namespace tovrane {

struct HleCtx;
struct Kernel;
class Memory;

namespace sas {

inline constexpr u32 VOICES = 32;
inline constexpr u32 DEFAULT_GRAIN = 256;
/// Grains the console accepts; each mix allocates in proportion to the grain.
inline constexpr u32 MIN_GRAIN = 64;
inline constexpr u32 MAX_GRAIN = 2048;
inline constexpr u32 GRAIN_STEP = 32;
inline constexpr u32 MAX_PITCH = 0x4000;
inline constexpr i32 MAX_VOLUME = 4096;
inline constexpr u32 MAX_PCM_SAMPLES = 0x10000;
/// Samples of one VAG block; `decoded_index` at this value asks for the next block.
inline constexpr u64 BLOCK_SAMPLES = 28;
/// Full envelope height on its 2^46 scale.
inline constexpr i64 ENV_FULL = i64{1} << 46;
inline constexpr u32 FIR_TAPS = 39;
inline constexpr u32 FIR_RING = 64;

enum class Curve : u8 {
  LinearIncrease,
  LinearDecrease,
  LinearBent,
  ExponentialDecrease,
  ExponentialIncrease,
  Direct
};
inline constexpr u32 CURVE_COUNT = 6;
enum class EnvelopePhase : u8 { Attack, Decay, Sustain, Release, Off };
inline constexpr u32 PHASE_COUNT = 5;

struct EnvelopeStage {
  u64 rate = 0;  ///< on the 2^46 scale
  Curve curve = Curve::LinearIncrease;
  bool operator==(const EnvelopeStage&) const = default;
};

template <class Ar>
void fields(Ar& ar, EnvelopeStage& s) {
  ar(s.rate, state::Index{s.curve, CURVE_COUNT});
}

/// A voice that plays silence.
struct None {
  bool operator==(const None&) const = default;
};
struct Vag {
  u32 address = 0;
  u32 size = 0;  ///< bytes
  bool looped = false;
  bool operator==(const Vag&) const = default;
};
struct Pcm {
  u32 address = 0;
  u32 sample_count = 0;  ///< 16-bit mono samples
  i32 loop_pos = 0;      ///< sample to go on from at the end; out of range: the voice ends
  bool operator==(const Pcm&) const = default;
};
using VoiceSource = std::variant<None, Vag, Pcm>;

template <class Ar>
void fields(Ar&, None&) {}
template <class Ar>
void fields(Ar& ar, Vag& v) {
  ar(v.address, v.size, v.looped);
}
template <class Ar>
void fields(Ar& ar, Pcm& p) {
  ar(p.address, p.sample_count, p.loop_pos);
}

struct Voice {
  VoiceSource source;
  u32 pitch = 0;  ///< source frames per output frame × 4096
  i32 left_volume = 0, right_volume = 0;
  i32 effect_left = 0, effect_right = 0;
  EnvelopeStage attack{u64{1} << 46, Curve::LinearIncrease};
  EnvelopeStage decay{0, Curve::ExponentialDecrease};
  EnvelopeStage sustain{0, Curve::LinearIncrease};
  EnvelopeStage release{u64{1} << 46, Curve::LinearDecrease};
  u64 sustain_level = 0x40000000;  ///< on the 2^30 scale
  EnvelopePhase env_phase = EnvelopePhase::Off;
  u64 env_height = 0;  ///< on the 2^46 scale
  bool paused = false;
  u32 read_pos = 0;  ///< VAG: byte offset of the next block; PCM: index of the next sample
  std::array<i16, 28> decoded{};
  u64 decoded_index = 0;
  std::array<i32, 2> adpcm_history{};  ///< s1, s2: the two previous decoded samples, newest first
  u32 loop_start = 0;
  i32 prev_sample = 0;
  i32 cur_sample = 0;
  u32 pitch_fraction = 0;  ///< 4096 per source sample
  bool source_ended = false;
  bool end_pending = false;  ///< the next block fetch ends the source
  bool operator==(const Voice&) const = default;
};

/// The mixer indexes `decoded` by `decoded_index`, loops `pitch` / 4096 times a frame and scales by
/// `env_height`: a restored voice keeps all three in their ranges.
template <class Ar>
void fields(Ar& ar, Voice& v) {
  ar(v.source, v.pitch, v.left_volume, v.right_volume, v.effect_left, v.effect_right);
  ar(v.attack, v.decay, v.sustain, v.release, v.sustain_level);
  ar(state::Index{v.env_phase, PHASE_COUNT}, v.env_height, v.paused, v.read_pos, v.decoded, v.decoded_index);
  ar(v.adpcm_history, v.loop_start, v.prev_sample, v.cur_sample, v.pitch_fraction, v.source_ended,
     v.end_pending);
  if constexpr (Ar::loading) {
    if (ar.ok() && v.decoded_index > BLOCK_SAMPLES)
      ar.fail("a decoded index of " + std::to_string(v.decoded_index));
    if (ar.ok() && v.pitch > MAX_PITCH) ar.fail("a pitch of " + std::to_string(v.pitch));
    if (ar.ok() && v.env_height > static_cast<u64>(ENV_FULL))
      ar.fail("an envelope height of " + std::to_string(v.env_height));
  }
}

/// A 64-entry ring per side; a ring is written at count mod 64, then its count grows.
struct FirHistory {
  std::array<i16, FIR_RING> left{};
  u64 left_count = 0;
  std::array<i16, FIR_RING> right{};
  u64 right_count = 0;
  bool operator==(const FirHistory&) const = default;
};

template <class Ar>
void fields(Ar& ar, FirHistory& f) {
  ar(f.left, f.left_count, f.right, f.right_count);
}

struct Reverb {
  std::array<i16, 32> params{};
  std::vector<i16> work_buffer;
  u32 work_pos = 0;        ///< byte position in the work area
  bool work_side = false;  ///< the side the next frame computes: false left, true right
  FirHistory input_fir;
  FirHistory output_fir;
  std::array<i32, 2> reverb_out{};  ///< the last result of each side, left then right
  bool operator==(const Reverb&) const = default;
};

/// The reverb steps through its work area by byte positions modulo twice its length: a restored work
/// area is never empty and its position lies inside it.
template <class Ar>
void fields(Ar& ar, Reverb& r) {
  ar(r.params, r.work_buffer, r.work_pos, r.work_side, r.input_fir, r.output_fir, r.reverb_out);
  if constexpr (Ar::loading) {
    if (ar.ok() && r.work_buffer.empty()) ar.fail("an empty reverb work area");
    if (ar.ok() && u64{r.work_pos} >= 2 * u64{r.work_buffer.size()})
      ar.fail("a reverb position of " + std::to_string(r.work_pos));
  }
}

struct Core {
  u32 grain = DEFAULT_GRAIN;  ///< frames each mix makes
  u32 output_mode = 0;        ///< stored and answered only: the mix is always stereo
  std::vector<Voice> voices = std::vector<Voice>(VOICES);
  bool dry_on = true;
  bool wet_on = false;
  std::optional<Reverb> reverb;
  i32 reverb_left = 0, reverb_right = 0;
  bool operator==(const Core&) const = default;
};

/// True for a grain in MIN_GRAIN..MAX_GRAIN in steps of GRAIN_STEP.
bool valid_grain(u32 grain);

/// Voice lookups and the mix rely on exactly 32 voices and a grain they can allocate for.
template <class Ar>
void fields(Ar& ar, Core& c) {
  ar(c.grain, c.output_mode, state::Exactly{c.voices, VOICES}, c.dry_on, c.wet_on, c.reverb);
  ar(c.reverb_left, c.reverb_right);
  if constexpr (Ar::loading) {
    if (ar.ok() && !valid_grain(c.grain)) ar.fail("a grain of " + std::to_string(c.grain));
  }
}

/// A reverb preset: work-area size in bytes and its 32 parameters.
struct Preset {
  u32 size;
  std::array<i16, 32> params;
};
/// Presets 0 to 6 and 8, in that order (7 is not used).
extern const std::array<Preset, 8> PRESETS;
/// The reverb that type t sets up (1..9), or none for any other type.
std::optional<Reverb> reverb_for_type(u32 type);

/// Sets the four stages and the sustain level from the two packed envelope words.
void set_simple_adsr(Voice& v, u32 e1, u32 e2);
/// Restarts the voice from its source's beginning in Attack at height 0.
void key_on(Voice& v);

/// One grain of the core at `address` (created with the defaults when absent), as 32-bit stereo sums.
std::vector<std::array<i32, 2>> mix(Kernel& kernel, Memory& mem, u32 address);

void __sceSasInit(HleCtx& ctx);
void __sceSasCore(HleCtx& ctx);
void __sceSasCoreWithMix(HleCtx& ctx);
void __sceSasGetEndFlag(HleCtx& ctx);
void __sceSasGetPauseFlag(HleCtx& ctx);
void __sceSasGetEnvelopeHeight(HleCtx& ctx);
void __sceSasGetGrain(HleCtx& ctx);
void __sceSasGetOutputmode(HleCtx& ctx);
void __sceSasSetVoice(HleCtx& ctx);
void __sceSasSetVoicePCM(HleCtx& ctx);
void __sceSasSetPitch(HleCtx& ctx);
void __sceSasSetVolume(HleCtx& ctx);
void __sceSasSetADSR(HleCtx& ctx);
void __sceSasSetADSRmode(HleCtx& ctx);
void __sceSasSetSL(HleCtx& ctx);
void __sceSasSetSimpleADSR(HleCtx& ctx);
void __sceSasSetNoise(HleCtx& ctx);
void __sceSasSetKeyOn(HleCtx& ctx);
void __sceSasSetKeyOff(HleCtx& ctx);
void __sceSasSetPause(HleCtx& ctx);
void __sceSasSetGrain(HleCtx& ctx);
void __sceSasSetOutputmode(HleCtx& ctx);
void __sceSasRevType(HleCtx& ctx);
void __sceSasRevEVOL(HleCtx& ctx);
void __sceSasRevVON(HleCtx& ctx);

}  // namespace sas
}  // namespace tovrane
