#include "h264/tests/stream_writer.h"

#include <array>

namespace tovrane::h264::test {

void BitWriter::u(u32 n, u64 v) {
  for (u32 i = n; i-- > 0;) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if ((v >> i) & 1) bytes_.back() |= static_cast<u8>(0x80 >> (bits_ % 8));
    ++bits_;
  }
}

void BitWriter::ue(u64 v) {
  const u64 x = v + 1;
  u32 len = 0;
  while ((x >> len) > 1) ++len;
  u(len, 0);
  u(len + 1, x);
}

void BitWriter::se(i64 v) {
  ue(v > 0 ? static_cast<u64>(2 * v - 1) : static_cast<u64>(-2 * v));
}

void BitWriter::trailing() {
  u(1, 1);
  while (bits_ % 8 != 0) u(1, 0);
}

std::vector<u8> nal(u8 nal_unit_type, u8 nal_ref_idc, const std::vector<u8>& rbsp) {
  std::vector<u8> out = {0, 0, 0, 1, static_cast<u8>((nal_ref_idc << 5) | nal_unit_type)};
  u32 zeros = 0;
  for (u8 b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::vector<u8> cat(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

namespace {

void write_lists(BitWriter& w, const std::vector<std::vector<i32>>& lists, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    w.flag(!lists[i].empty());
    for (i32 d : lists[i]) w.se(d);
  }
}

}  // namespace

std::vector<u8> sps_rbsp(const SpsFields& f) {
  BitWriter w;
  w.u(8, f.profile_idc);
  w.u(8, 0);
  w.u(8, 30);
  w.ue(f.id);
  static constexpr std::array<u8, 13> kHigh = {44, 83, 86, 100, 110, 118, 122, 128, 134, 135, 138, 139, 244};
  bool high = false;
  for (u8 p : kHigh) high = high || p == f.profile_idc;
  if (high) {
    w.ue(f.chroma_format_idc);
    w.ue(f.bit_depth_luma_minus8);
    w.ue(f.bit_depth_chroma_minus8);
    w.flag(f.bypass);
    w.flag(f.matrix);
    if (f.matrix) write_lists(w, f.lists, 8);
  }
  w.ue(f.log2_max_frame_num_minus4);
  w.ue(f.poc_type);
  if (f.poc_type == 0) {
    w.ue(f.log2_lsb_minus4);
  } else if (f.poc_type == 1) {
    w.flag(f.always_zero);
    w.se(3);
    w.se(-1);
    w.ue(f.cycle);
    for (u32 i = 0; i < f.cycle && i < 300; ++i) w.se(2);
  }
  w.ue(f.max_refs);
  w.flag(f.gaps);
  w.ue(f.width_mbs - 1);
  w.ue(f.height_mbs - 1);
  w.flag(f.frame_mbs_only);
  if (!f.frame_mbs_only) w.flag(false);
  w.flag(f.direct8x8);
  w.flag(f.crop);
  if (f.crop) {
    w.ue(f.crop_left);
    w.ue(f.crop_right);
    w.ue(f.crop_top);
    w.ue(f.crop_bottom);
  }
  w.flag(false);  // vui_parameters_present_flag
  w.trailing();
  return w.bytes();
}

std::vector<u8> pps_rbsp(const PpsFields& f) {
  BitWriter w;
  w.ue(f.id);
  w.ue(f.sps_id);
  w.flag(f.cabac);
  w.flag(f.bottom_present);
  w.ue(f.slice_groups_minus1);
  w.ue(f.l0_minus1);
  w.ue(f.l1_minus1);
  w.flag(f.weighted_pred);
  w.u(2, f.bipred_idc);
  w.se(f.init_qp_minus26);
  w.se(0);
  w.se(f.chroma_offset);
  w.flag(f.deblock_control);
  w.flag(f.constrained_intra);
  w.flag(f.redundant);
  if (f.tail) {
    w.flag(f.t8x8);
    w.flag(f.matrix);
    if (f.matrix) write_lists(w, f.lists, 6 + 2 * (f.t8x8 ? 1 : 0));
    w.se(0);
  }
  w.trailing();
  return w.bytes();
}

std::vector<u8> slice_rbsp(const SliceFields& s, const SpsFields& sps, const PpsFields& pps, u8 nal_unit_type,
                           u8 nal_ref_idc) {
  BitWriter w;
  const bool p = s.slice_type == 0 || s.slice_type == 5;
  const bool b = s.slice_type == 1 || s.slice_type == 6;
  w.ue(s.first_mb);
  w.ue(s.slice_type);
  w.ue(s.pps_id);
  w.u(sps.log2_max_frame_num_minus4 + 4, s.frame_num);
  if (nal_unit_type == 5) w.ue(s.idr_pic_id);
  if (sps.poc_type == 0) {
    w.u(sps.log2_lsb_minus4 + 4, s.poc_lsb);
    if (pps.bottom_present) w.se(s.delta_bottom);
  } else if (sps.poc_type == 1 && !sps.always_zero) {
    w.se(s.delta_poc0);
    if (pps.bottom_present) w.se(s.delta_poc1);
  }
  if (pps.redundant) w.ue(s.redundant_pic_cnt);
  if (b) w.flag(s.direct_spatial);
  if (p || b) {
    w.flag(s.override_refs);
    if (s.override_refs) {
      w.ue(s.l0_minus1);
      if (b) w.ue(s.l1_minus1);
    }
    auto mods = [&](const std::optional<std::vector<std::pair<u32, u32>>>& m) {
      w.flag(m.has_value());
      if (!m) return;
      for (auto [idc, v] : *m) {
        w.ue(idc);
        if (idc <= 2) w.ue(v);
      }
      w.ue(3);
    };
    mods(s.mods_l0);
    if (b) mods(s.mods_l1);
  }
  if (p && pps.weighted_pred) {
    w.ue(s.luma_denom);
    w.ue(s.chroma_denom);
    for (const WeightEntry& e : s.weights) {
      w.flag(e.luma.has_value());
      if (e.luma) {
        w.se(e.luma->first);
        w.se(e.luma->second);
      }
      w.flag(e.chroma.has_value());
      if (e.chroma) {
        for (i32 v : *e.chroma) w.se(v);
      }
    }
  }
  if (nal_ref_idc != 0) {
    if (nal_unit_type == 5) {
      w.flag(s.no_output);
      w.flag(s.long_term_ref);
    } else {
      w.flag(s.mmco.has_value());
      if (s.mmco) {
        for (const auto& op : *s.mmco) {
          for (u32 v : op) w.ue(v);
        }
        w.ue(0);
      }
    }
  }
  if (pps.cabac && !(s.slice_type == 2 || s.slice_type == 7)) w.ue(s.cabac_init_idc);
  w.se(s.qp_delta);
  if (pps.deblock_control) {
    w.ue(s.deblock_idc);
    if (s.deblock_idc != 1) {
      w.se(s.alpha);
      w.se(s.beta);
    }
  }
  w.u(8, 0xA5);  // stands for slice data
  w.trailing();
  return w.bytes();
}

}  // namespace tovrane::h264::test
