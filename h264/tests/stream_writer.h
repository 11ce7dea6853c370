#pragma once
// Builds small H.264 streams bit by bit for the tests: parameter sets and slice headers with chosen values.

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "h264/base.h"

namespace tovrane::h264::test {

class BitWriter {
 public:
  void u(u32 n, u64 v);
  void flag(bool b) { u(1, b ? 1 : 0); }
  void ue(u64 v);
  void se(i64 v);
  /// rbsp_trailing_bits: the stop bit, then zeros to the byte boundary.
  void trailing();
  const std::vector<u8>& bytes() const { return bytes_; }
  u64 bit_count() const { return bits_; }

 private:
  std::vector<u8> bytes_;
  u64 bits_ = 0;
};

/// Annex B NAL unit: start code (four bytes), header byte, payload with emulation prevention inserted.
std::vector<u8> nal(u8 nal_unit_type, u8 nal_ref_idc, const std::vector<u8>& rbsp);
/// Concatenates buffers.
std::vector<u8> cat(std::initializer_list<std::vector<u8>> parts);

struct SpsFields {
  u8 profile_idc = 66;
  u32 id = 0;
  u32 chroma_format_idc = 1;
  u32 bit_depth_luma_minus8 = 0;
  u32 bit_depth_chroma_minus8 = 0;
  bool bypass = false;
  bool matrix = false;
  /// Deltas of scaling list i (0..7); empty = list not present.
  std::vector<std::vector<i32>> lists = std::vector<std::vector<i32>>(8);
  u32 log2_max_frame_num_minus4 = 0;
  u32 poc_type = 0;
  u32 log2_lsb_minus4 = 0;
  bool always_zero = false;
  u32 cycle = 0;
  u32 max_refs = 1;
  bool gaps = false;
  u32 width_mbs = 2;
  u32 height_mbs = 2;
  bool frame_mbs_only = true;
  bool direct8x8 = true;
  bool crop = false;
  u32 crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
};
std::vector<u8> sps_rbsp(const SpsFields& f);

struct PpsFields {
  u32 id = 0;
  u32 sps_id = 0;
  bool cabac = false;
  bool bottom_present = false;
  u32 slice_groups_minus1 = 0;
  u32 l0_minus1 = 0;
  u32 l1_minus1 = 0;
  bool weighted_pred = false;
  u32 bipred_idc = 0;
  i32 init_qp_minus26 = 0;
  i32 chroma_offset = 0;
  bool deblock_control = false;
  bool constrained_intra = false;
  bool redundant = false;
  /// The optional tail: transform_8x8_mode_flag, pic_scaling_matrix_present_flag, lists, second offset.
  bool tail = false;
  bool t8x8 = false;
  bool matrix = false;
  std::vector<std::vector<i32>> lists = std::vector<std::vector<i32>>(8);
};
std::vector<u8> pps_rbsp(const PpsFields& f);

struct WeightEntry {
  std::optional<std::pair<i32, i32>> luma;
  std::optional<std::array<i32, 4>> chroma;
};

struct SliceFields {
  u32 first_mb = 0;
  u32 slice_type = 7;
  u32 pps_id = 0;
  u32 frame_num = 0;
  u32 idr_pic_id = 0;
  u32 poc_lsb = 0;
  i32 delta_bottom = 0;
  i32 delta_poc0 = 0, delta_poc1 = 0;
  u32 redundant_pic_cnt = 0;
  bool direct_spatial = true;
  bool override_refs = false;
  u32 l0_minus1 = 0, l1_minus1 = 0;
  std::optional<std::vector<std::pair<u32, u32>>> mods_l0, mods_l1;  // (idc, value); idc 3 appended
  u32 luma_denom = 0, chroma_denom = 0;
  std::vector<WeightEntry> weights;
  bool no_output = false;
  bool long_term_ref = false;
  std::optional<std::vector<std::vector<u32>>> mmco;  // each: op then its values; 0 appended
  u32 cabac_init_idc = 0;
  i32 qp_delta = 0;
  u32 deblock_idc = 0;
  i32 alpha = 0, beta = 0;
};

/// A slice header for the given parameter sets, followed by one byte of slice data and the trailing bits.
std::vector<u8> slice_rbsp(const SliceFields& s, const SpsFields& sps, const PpsFields& pps, u8 nal_unit_type,
                           u8 nal_ref_idc);

}  // namespace tovrane::h264::test
