#pragma once
// The slice drivers' threading settings, read once from the environment, and the rules that choose between
// the calling thread and the two-thread slice pipeline.

#include <optional>
#include <string_view>

#include "h264/base.h"

namespace tovrane::h264 {

/// Value of ZV_H264_EDC_MT.
enum class EdcMode : u8 { Off = 0, On = 1, Auto = 2 };

/// ZV_H264_EDC_MT: exactly "auto" or "1"; anything else (or unset) is Off.
EdcMode parse_edc_mt(std::optional<std::string_view> text);
/// An unsigned decimal 64-bit value with an optional leading '+'; anything else (or unset) gives `fallback`.
u64 parse_setting_u64(std::optional<std::string_view> text, u64 fallback);

/// The settings, each read from the environment on first use and never again.
EdcMode read_edc_mt();
u64 read_edc_bound();
u64 read_frame_threads();

}  // namespace tovrane::h264

namespace tovrane::mb16 {

/// Whether a CAVLC slice runs on the pipeline.
bool pipeline_cavlc(bool is_p, bool is_b_slice, u64 frame_threads, h264::EdcMode mode);
/// Whether a CABAC slice runs on the pipeline, from the bits-per-macroblock average before it.
bool pipeline_cabac(bool is_i, bool is_p, bool is_b_slice, u64 frame_threads, h264::EdcMode mode,
                    double bits_per_mb, u64 mb_count);
/// The running average after a successful CABAC slice of `mbs` macroblocks and `data_bytes` of slice data.
double next_cabac_average(double average, u64 data_bytes, u64 mbs);

}  // namespace tovrane::mb16
