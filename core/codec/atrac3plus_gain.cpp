// ATRAC3plus gain-control data and tones. Gain points let a subband change level inside a frame; tones are
// sine waves added on top of the subband signals. Channel 1 is parsed after channel 0 and may refer to it.

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <utility>

#include "core/codec/atrac3plus_data.h"
#include "core/codec/atrac3plus_unit.h"

namespace tovrane::atrac3plus {

namespace {

// Shorthand for gain code table n.
const CodeTable& gtab(u32 n) {
  return gain_code_tables[n];
}

// Number of bits of v (v > 0).
u32 bit_width_of(u32 v) {
  return static_cast<u32>(std::bit_width(v));
}

// The first level comes from table 2. Each later level adds a table-3 code to the previous one,
// modulo 16: previous 14 with code 3 gives 1.
void gain_levels_delta(BitReader& br, GainInfo& g) {
  if (g.num_points == 0) return;
  g.lev_code[0] = br.read_code(gtab(2));
  for (u32 i = 1; i < g.num_points; ++i)
    g.lev_code[i] = (g.lev_code[i - 1] + i32(br.read_code(gtab(3)))) & 15;
}

// Copies the reference's levels; points the reference lacks get 7.
void gain_levels_clone(GainInfo& g, const GainInfo& ref) {
  for (u32 i = 0; i < g.num_points; ++i) g.lev_code[i] = i < ref.num_points ? ref.lev_code[i] : 7;
}

// When the previous location is above 14, only the room left below 30 is coded. Previous 20 gives
// a 4-bit field, and a field of 3 yields 24. A previous location of 30 or more forces 31 with no
// bits read. Otherwise the location is a plain 5-bit field.
void gain_loc_direct(BitReader& br, GainInfo& g, u32 i) {
  if (i > 0 && g.loc_code[i - 1] > 14) {
    const i32 p = g.loc_code[i - 1];
    if (p >= 30) {
      g.loc_code[i] = 31;
      return;
    }
    g.loc_code[i] = p + i32(br.read(bit_width_of(u32(30 - p)))) + 1;
    return;
  }
  g.loc_code[i] = br.read(5);
}

// The next location after point i − 1: a step coded by whether the level rises.
i32 loc_step(BitReader& br, const GainInfo& g, u32 i) {
  return i32(br.read_code(gtab(g.lev_code[i] > g.lev_code[i - 1] ? 9 : 7)));
}

// A 5-bit first location, then each later one is the previous plus a coded step.
void gain_locs_delta(BitReader& br, GainInfo& g) {
  if (g.num_points == 0) return;
  g.loc_code[0] = br.read(5);
  for (u32 i = 1; i < g.num_points; ++i) g.loc_code[i] = g.loc_code[i - 1] + loc_step(br, g, i);
}

}  // namespace

// Reads a presence bit, the coded subband count (1..16) and the total gain subband count. Then
// three sections follow, each with a 2-bit mode: point counts, levels, locations. Channel 0
// predicts from its next lower subband, channel 1 from channel 0's same subband. Location coding
// depends on level changes, so the section order is fixed. The result is validated, and the coded
// subbands are repeated up to the total.
u8 decode_gain_data(BitReader& br, u32 ch, const ChannelParams& ref_chan, ChannelParams& chan) {
  auto& gain = chan.gain;
  const auto& ref = ref_chan.gain;
  if (!br.read_bit()) {
    chan.num_gain_subbands = 0;
    return STATUS_OK;
  }
  const u32 coded = br.read(4) + 1;
  // With the flag clear, the total equals the coded count.
  chan.num_gain_subbands = br.read_bit() ? br.read(4) + 1 : coded;

  switch (br.read(2)) {
    case 0:
      for (u32 sb = 0; sb < coded; ++sb) gain[sb].num_points = br.read(3);
      break;
    case 1:
      for (u32 sb = 0; sb < coded; ++sb) gain[sb].num_points = br.read_code(gtab(0));
      break;
    case 2:
      if (ch == 1) {
        for (u32 sb = 0; sb < coded; ++sb)
          gain[sb].num_points = (ref[sb].num_points + br.read_code(gtab(1))) & 7;
      } else {
        gain[0].num_points = br.read_code(gtab(0));
        for (u32 sb = 1; sb < coded; ++sb)
          gain[sb].num_points = (gain[sb - 1].num_points + br.read_code(gtab(1))) & 7;
      }
      break;
    default:
      if (ch == 1) {
        for (u32 sb = 0; sb < coded; ++sb) gain[sb].num_points = ref[sb].num_points;
      } else {
        const u32 delta_bits = br.read(2);
        const u32 min = br.read(3);
        for (u32 sb = 0; sb < coded; ++sb) {
          // min (3 bits) plus up to three delta bits can exceed 7; such counts are refused.
          gain[sb].num_points = min + br.read(delta_bits);
          if (gain[sb].num_points > MAX_GAIN_POINTS) return STATUS_GAIN;
        }
      }
      break;
  }

  switch (br.read(2)) {
    case 0:
      for (u32 sb = 0; sb < coded; ++sb) {
        for (u32 i = 0; i < gain[sb].num_points; ++i) gain[sb].lev_code[i] = br.read(4);
      }
      break;
    case 1:
      if (ch == 1) {
        for (u32 sb = 0; sb < coded; ++sb) {
          for (u32 i = 0; i < gain[sb].num_points; ++i) {
            // Points without a reference counterpart predict from 7; the sum wraps modulo 16.
            const i32 p = i < ref[sb].num_points ? ref[sb].lev_code[i] : 7;
            gain[sb].lev_code[i] = (p + i32(br.read_code(gtab(5)))) & 15;
          }
        }
      } else {
        for (u32 sb = 0; sb < coded; ++sb) gain_levels_delta(br, gain[sb]);
      }
      break;
    case 2:
      if (ch == 1) {
        for (u32 sb = 0; sb < coded; ++sb) {
          if (gain[sb].num_points == 0) continue;
          if (br.read_bit()) {
            gain_levels_delta(br, gain[sb]);
          } else {
            gain_levels_clone(gain[sb], ref[sb]);
          }
        }
      } else {
        gain_levels_delta(br, gain[0]);
        for (u32 sb = 1; sb < coded; ++sb) {
          for (u32 i = 0; i < gain[sb].num_points; ++i) {
            // Predicts from the lower subband's level at the same point, or 7 when that subband
            // has fewer points.
            const i32 p = i < gain[sb - 1].num_points ? gain[sb - 1].lev_code[i] : 7;
            gain[sb].lev_code[i] = (p + i32(br.read_code(gtab(4)))) & 15;
          }
        }
      }
      break;
    default:
      if (ch == 1) {
        for (u32 sb = 0; sb < coded; ++sb) gain_levels_clone(gain[sb], ref[sb]);
      } else {
        const u32 delta_bits = br.read(2);
        const u32 min = br.read(4);
        for (u32 sb = 0; sb < coded; ++sb) {
          for (u32 i = 0; i < gain[sb].num_points; ++i) {
            // min plus delta can reach 22; anything above 15 is refused.
            gain[sb].lev_code[i] = i32(min + br.read(delta_bits));
            if (gain[sb].lev_code[i] > 15) return STATUS_GAIN;
          }
        }
      }
      break;
  }

  switch (br.read(2)) {
    case 0:
      for (u32 sb = 0; sb < coded; ++sb) {
        for (u32 i = 0; i < gain[sb].num_points; ++i) gain_loc_direct(br, gain[sb], i);
      }
      break;
    case 1:
      if (ch == 0) {
        for (u32 sb = 0; sb < coded; ++sb) gain_locs_delta(br, gain[sb]);
        break;
      }
      for (u32 sb = 0; sb < coded; ++sb) {
        GainInfo& g = gain[sb];
        const GainInfo& r = ref[sb];
        if (g.num_points == 0) continue;
        // The first location adds a table-10 code to the reference's first location (0 if it has
        // none), modulo 32.
        g.loc_code[0] = ((r.num_points > 0 ? r.loc_code[0] : 0) + i32(br.read_code(gtab(10)))) & 31;
        for (u32 i = 1; i < g.num_points; ++i) {
          // A point with no reference counterpart steps from its own previous location. If it has
          // a counterpart and its level rises, a flag chooses between direct coding and copying
          // the reference. If it has a counterpart and its level does not rise, a delta is added
          // to the reference location.
          const bool more = i >= r.num_points;
          if (g.lev_code[i] > g.lev_code[i - 1]) {
            if (more) {
              g.loc_code[i] = g.loc_code[i - 1] + i32(br.read_code(gtab(9)));
            } else if (br.read_bit()) {
              gain_loc_direct(br, g, i);
            } else {
              g.loc_code[i] = r.loc_code[i];
            }
          } else if (more) {
            g.loc_code[i] = g.loc_code[i - 1] + i32(br.read_code(gtab(7)));
          } else {
            g.loc_code[i] = (r.loc_code[i] + i32(br.read_code(gtab(10)))) & 31;
          }
        }
      }
      break;
    case 2:
      if (ch == 1) {
        for (u32 sb = 0; sb < coded; ++sb) {
          GainInfo& g = gain[sb];
          if (g.num_points == 0) continue;
          // More points than the reference forces own delta coding; otherwise a flag chooses
          // between that and a copy.
          if (g.num_points > ref[sb].num_points || br.read_bit()) {
            gain_locs_delta(br, g);
          } else {
            // Copies the whole location array, including entries past num_points.
            g.loc_code = ref[sb].loc_code;
          }
        }
        break;
      }
      for (u32 i = 0; i < gain[0].num_points; ++i) gain_loc_direct(br, gain[0], i);
      for (u32 sb = 1; sb < coded; ++sb) {
        GainInfo& g = gain[sb];
        const GainInfo& lower = gain[sb - 1];
        if (g.num_points == 0) continue;
        g.loc_code[0] = ((lower.num_points > 0 ? lower.loc_code[0] : 0) + i32(br.read_code(gtab(6)))) & 31;
        for (u32 i = 1; i < g.num_points; ++i) {
          const bool more = i >= lower.num_points;
          const bool up = g.lev_code[i] > g.lev_code[i - 1];
          // The table is 6 + 2·up + more: falling with a counterpart uses 6, falling without uses
          // 7, rising with uses 8, and rising without uses 9. With a counterpart the delta is
          // added to the lower subband's location modulo 32; without one, it steps from this
          // subband's previous location.
          const i32 delta = i32(br.read_code(gtab(6 + 2 * up + more)));
          g.loc_code[i] = more ? g.loc_code[i - 1] + delta : (lower.loc_code[i] + delta) & 31;
        }
      }
      break;
    default:
      if (ch == 1) {
        for (u32 sb = 0; sb < coded; ++sb) {
          for (u32 i = 0; i < gain[sb].num_points; ++i) {
            if (i >= ref[sb].num_points) {
              gain_loc_direct(br, gain[sb], i);
            } else {
              gain[sb].loc_code[i] = ref[sb].loc_code[i];
            }
          }
        }
      } else {
        const u32 delta_bits = br.read(2) + 1;
        const u32 min = br.read(5);
        for (u32 sb = 0; sb < coded; ++sb) {
          for (u32 i = 0; i < gain[sb].num_points; ++i)
            gain[sb].loc_code[i] = i32(min + i + br.read(delta_bits));
        }
      }
      break;
  }

  // Each location must lie in 0..31 and rise strictly. Any other value returns STATUS_GAIN with
  // chan already partly written.
  for (u32 sb = 0; sb < coded; ++sb) {
    const GainInfo& g = gain[sb];
    for (u32 i = 0; i < g.num_points; ++i) {
      if (g.loc_code[i] < 0 || g.loc_code[i] > 31) return STATUS_GAIN;
      if (i > 0 && g.loc_code[i] <= g.loc_code[i - 1]) return STATUS_GAIN;
    }
  }
  // Each extra subband copies the one below, so all of them repeat the last coded subband.
  for (u32 sb = coded; sb < chan.num_gain_subbands; ++sb) gain[sb] = gain[sb - 1];
  return STATUS_OK;
}

// After the presence bit, amplitude mode must be 1, and 1..16 tone bands are coded. For each
// channel in turn, the parser reads envelopes, wave counts, slot allocation, frequencies,
// amplitudes and phases. Channel 1 may predict each from channel 0. Shared and master flags are
// applied only after both channels are parsed.
u8 decode_tones(BitReader& br, ChannelUnit& unit, u32 channels) {
  ToneSet& tones = unit.tones;
  tones.tones_present = br.read_bit();
  if (!tones.tones_present) return STATUS_OK;
  unit.amplitude_mode = br.read(1);
  if (unit.amplitude_mode == 0) return STATUS_AMPLITUDE_MODE;
  unit.num_tone_bands = br.read_code(tone_band_code) + 1;
  const u32 num_bands = unit.num_tone_bands;
  if (channels == 2) {
    unit.tone_sharing = read_subband_flags(br, num_bands);
    unit.tone_master = read_subband_flags(br, num_bands);
    tones.invert_phase = read_subband_flags(br, num_bands);
  }

  auto& waves = tones.waves;
  const auto& bands0 = tones.bands[0];
  u32 counter = 0;
  for (u32 ch = 0; ch < channels; ++ch) {
    auto& bands = tones.bands[ch];
    std::array<u8, NUM_SUBBANDS> list;
    u32 list_len = 0;
    for (u32 b = 0; b < num_bands; ++b) {
      // Channel 1 lists only the bands it does not share with channel 0.
      if (ch == 0 || !unit.tone_sharing[b]) list[list_len++] = static_cast<u8>(b);
    }
    const std::span<const u8> bands_in_list(list.data(), list_len);

    if (ch == 1 && br.read_bit()) {
      for (u32 b : bands_in_list) bands[b].pend_env = bands0[b].pend_env;
    } else {
      for (u32 b : bands_in_list) {
        Envelope& env = bands[b].pend_env;
        env.has_start_point = br.read_bit();
        // An absent start is stored as -1 and an absent stop as 32, both outside the 0..31 range a
        // 5-bit field gives.
        env.start_pos = env.has_start_point ? i32(br.read(5)) : -1;
        env.has_stop_point = br.read_bit();
        env.stop_pos = env.has_stop_point ? i32(br.read(5)) : 32;
      }
    }

    // Channel 0 reads one bit and so can only pick modes 0 and 1. The delta and copy modes, which
    // read channel 0's bands, are reachable only for channel 1.
    const u32 count_mode = br.read(ch + 1);
    for (u32 b : bands_in_list) {
      switch (count_mode) {
        case 0:
          bands[b].num_wavs = br.read(4);
          break;
        case 1:
          bands[b].num_wavs = br.read_code(tone_count_code);
          break;
        case 2:
          bands[b].num_wavs =
              u32(i32(bands0[b].num_wavs) + sign_extend(br.read_code(tone_count_delta_code), 3)) & 15;
          break;
        default:
          bands[b].num_wavs = bands0[b].num_wavs;
          break;
      }
    }
    // Slots are handed out consecutively across both channels, so channel 1's waves follow channel
    // 0's. A total above MAX_WAVES fails before any wave is written.
    for (u32 b : bands_in_list) {
      if (counter + bands[b].num_wavs > MAX_WAVES) return STATUS_TONE_WAVES;
      bands[b].start_index = counter;
      counter += bands[b].num_wavs;
    }

    if (ch == 1 && br.read_bit()) {
      for (u32 b : bands_in_list) {
        const ToneBand& r = bands0[b];
        for (u32 i = 0; i < bands[b].num_wavs; ++i) {
          u32 p = 0;
          // Predicts from channel 0's wave at the same index, else its last wave, else 0. The sum
          // wraps modulo 1024.
          if (i < r.num_wavs) {
            p = waves[r.start_index + i].freq_index;
          } else if (r.num_wavs > 0) {
            p = waves[r.start_index + r.num_wavs - 1].freq_index;
          }
          waves[bands[b].start_index + i].freq_index =
              u32(i32(p) + sign_extend(br.read_code(tone_freq_code), 8)) & 1023;
        }
      }
    } else {
      for (u32 b : bands_in_list) {
        const u32 n = bands[b].num_wavs;
        if (n == 0) continue;
        Wave* w = &waves[bands[b].start_index];
        // In descending order the top frequency takes 10 bits and each lower one takes bit_width
        // of the one above: above 300 gives 9 bits, and above 0 gives 1 bit.
        const bool descending = n > 1 && br.read_bit();
        if (descending) {
          w[n - 1].freq_index = br.read(10);
          for (u32 i = n - 1; i-- > 0;) {
            const u32 above = w[i + 1].freq_index;
            w[i].freq_index = br.read(above == 0 ? 1 : bit_width_of(above));
          }
        } else {
          w[0].freq_index = br.read(10);
          for (u32 i = 1; i < n; ++i) {
            const u32 below = w[i - 1].freq_index;
            // Below 512, the next frequency is a full 10-bit field. Otherwise k bits are read and
            // offset into the top range: below 1000 gives k = 5, so the result is 992..1023.
            if (below < 512) {
              w[i].freq_index = br.read(10);
            } else {
              const u32 k = below == 1023 ? 1 : bit_width_of(1023 - below);
              w[i].freq_index = br.read(k) + 1024 - (1u << k);
            }
          }
        }
      }
    }

    // Channel 1's amplitudes refer to the nearest channel-0 wave of the same band (or the one in the same
    // position when none is near).
    std::array<i32, MAX_WAVES> amp_ref;
    amp_ref.fill(-1);
    if (ch == 1) {
      for (u32 b : bands_in_list) {
        const ToneBand& r = bands0[b];
        for (u32 i = 0; i < bands[b].num_wavs; ++i) {
          const u32 index = bands[b].start_index + i;
          const i32 freq = i32(waves[index].freq_index);
          // Keeps the closest channel-0 wave in the band, with the first one winning ties. That
          // wave is used only when it is under 8 away; otherwise the wave at the same index is
          // used if it exists, and with neither the reference stays -1.
          i32 best = 1024;
          i32 nearest = -1;
          for (u32 j = 0; j < r.num_wavs; ++j) {
            const i32 dist = std::abs(freq - i32(waves[r.start_index + j].freq_index));
            if (dist < best) {
              best = dist;
              nearest = i32(r.start_index + j);
            }
          }
          if (best < 8) {
            amp_ref[index] = nearest;
          } else if (i < r.num_wavs) {
            amp_ref[index] = i32(r.start_index + i);
          }
        }
      }
    }
    const u32 amp_mode = br.read(ch + 1);
    for (u32 b : bands_in_list) {
      for (u32 i = 0; i < bands[b].num_wavs; ++i) {
        const u32 index = bands[b].start_index + i;
        const i32 r = amp_ref[index];
        switch (amp_mode) {
          case 0:
            waves[index].amp_sf = br.read(6);
            break;
          case 1:
            waves[index].amp_sf = br.read_code(tone_amp_code) + 20;
            break;
          case 2: {
            // Without a reference the delta is added to 34 and wraps modulo 64; copy mode without
            // a reference gives 32.
            const i32 p = r >= 0 ? i32(waves[r].amp_sf) : 34;
            waves[index].amp_sf = u32(p + sign_extend(br.read_code(tone_amp_delta_code), 5)) & 63;
            break;
          }
          default:
            waves[index].amp_sf = r >= 0 ? waves[r].amp_sf : 32;
            break;
        }
      }
    }

    for (u32 b : bands_in_list) {
      for (u32 i = 0; i < bands[b].num_wavs; ++i) waves[bands[b].start_index + i].phase_index = br.read(5);
    }
  }

  // Copying shared bands before applying the master swap matters. A copied band keeps channel 0's
  // start_index, so both channels read the same waves.
  if (channels == 2) {
    for (u32 b = 0; b < num_bands; ++b) {
      if (unit.tone_sharing[b]) tones.bands[1][b] = tones.bands[0][b];
      if (unit.tone_master[b]) std::swap(tones.bands[0][b], tones.bands[1][b]);
    }
  }
  return STATUS_OK;
}

}  // namespace tovrane::atrac3plus
