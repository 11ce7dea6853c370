#pragma once
// Fixed data of the ATRAC3plus format, generated into atrac3plus_data.cpp.

#include "core/codec/atrac3plus_bits.h"

namespace tovrane::atrac3plus {

/// Spectrum code tables by number; numbers that no descriptor owns hold an empty table.
extern const CodeTable spectrum_code_tables[112];
/// The table number each spectrum descriptor reads.
extern const u8 spectrum_table_of_descriptor[112];
/// Frequency deltas of channel 1's tones (T6); values are 8-bit two's complement.
extern const CodeTable tone_freq_code;
/// Word-length shapes by start value and shape number, per segment of quant units.
extern const i8 wordlen_shapes[8][16][9];
/// Scale-factor shapes by shape number, per segment of quant units.
extern const i8 sf_shapes[64][9];
/// Power-compensation noise.
extern const float noise_table[1024];
/// Inverse PQF coefficients by tap and column.
extern const float ipqf_c1[12][16];
extern const float ipqf_c2[12][16];

}  // namespace tovrane::atrac3plus
