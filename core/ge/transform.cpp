// The vertex stage: skinning, world/view/projection, lighting, texture-coordinate generation and fog.
// Everything is worked in f32 in a fixed order (sums left to right, divisions not turned into products by a
// reciprocal), so a frame gives the same vertices on every host. A min or max ignores a NaN operand.

#include <cmath>

#include "core/ge/ge.h"
#include "core/ge/regs.h"

namespace tovrane {

namespace {

/// The attenuation factor never exceeds this, so a light sitting on the vertex stays finite.
constexpr float ATTENUATION_CAP = 1000000.0f;

struct Vec3 {
  float x, y, z;
};

Vec3 operator+(Vec3 a, Vec3 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(Vec3 a, Vec3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(Vec3 a, Vec3 b) {
  return {a.x * b.x, a.y * b.y, a.z * b.z};
}
Vec3 operator*(float s, Vec3 a) {
  return {s * a.x, s * a.y, s * a.z};
}
float dot(Vec3 a, Vec3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

/// Divided by its length when the squared length is above 0; a zero (or NaN) vector is kept as it is.
Vec3 normalized(Vec3 v) {
  const float sq = dot(v, v);
  if (!(sq > 0.0f)) return v;
  const float len = std::sqrt(sq);
  return {v.x / len, v.y / len, v.z / len};
}

using Mat43 = std::array<float, 12>;

Vec3 apply_point(const Mat43& m, Vec3 p) {
  return {m[0] * p.x + m[3] * p.y + m[6] * p.z + m[9], m[1] * p.x + m[4] * p.y + m[7] * p.z + m[10],
          m[2] * p.x + m[5] * p.y + m[8] * p.z + m[11]};
}

Vec3 apply_direction(const Mat43& m, Vec3 d) {
  return {m[0] * d.x + m[3] * d.y + m[6] * d.z, m[1] * d.x + m[4] * d.y + m[7] * d.z,
          m[2] * d.x + m[5] * d.y + m[8] * d.z};
}

Vec3 from_array(const std::array<float, 3>& a) {
  return {a[0], a[1], a[2]};
}

/// An RGB register in 0..1 per channel.
Vec3 reg_color(u32 reg) {
  return {static_cast<float>(reg & 0xFF) / 255.0f, static_cast<float>((reg >> 8) & 0xFF) / 255.0f,
          static_cast<float>((reg >> 16) & 0xFF) / 255.0f};
}

}  // namespace

ScreenVertex Ge::transform_vertices(const VertexLayout& layout, const Vertex& v) const {
  ScreenVertex out;
  if (layout.through) {
    out.x = v.pos[0];
    out.y = v.pos[1];
    out.z = v.pos[2];
    out.w = 1.0f;
    out.r = v.color[0];
    out.g = v.color[1];
    out.b = v.color[2];
    out.a = v.color[3];
    out.u = v.uv[0];
    out.v = v.uv[1];
    out.fog = 1.0f;
    return out;
  }
  auto reg_f = [this](u32 n) { return ge_float(regs[n]); };
  auto reg_vec = [&](u32 n) { return Vec3{reg_f(n), reg_f(n + 1), reg_f(n + 2)}; };

  const Vec3 pos = from_array(v.pos);
  const Vec3 normal = from_array(v.normal);
  Vec3 p = pos;
  Vec3 n = normal;
  if (layout.weight_format != 0) {
    p = {0, 0, 0};
    n = {0, 0, 0};
    const u32 count = layout.weight_count < 8 ? layout.weight_count : 8;
    for (u32 i = 0; i < count; ++i) {
      const float wt = v.weights[i];
      if (wt == 0.0f) continue;  // a NaN weight compares unequal and is applied
      p = p + wt * apply_point(bones[i], pos);
      n = n + wt * apply_direction(bones[i], normal);
    }
  }

  const Vec3 pw = apply_point(world, p);
  Vec3 nw = apply_direction(world, n);
  if (regs[ge_reg::ReverseNormals] & 1) nw = {-nw.x, -nw.y, -nw.z};
  const Vec3 pv = apply_point(view, pw);
  const auto& m = projection;
  out.x = m[0] * pv.x + m[4] * pv.y + m[8] * pv.z + m[12];
  out.y = m[1] * pv.x + m[5] * pv.y + m[9] * pv.z + m[13];
  out.z = m[2] * pv.x + m[6] * pv.y + m[10] * pv.z + m[14];
  out.w = m[3] * pv.x + m[7] * pv.y + m[11] * pv.z + m[15];

  if (regs[ge_reg::LightingEnable] & 1) {
    const u32 flags = layout.color_format != 0 ? regs[ge_reg::MaterialUpdate] & 7 : 0;
    const Vec3 vcol{v.color[0] / 255.0f, v.color[1] / 255.0f, v.color[2] / 255.0f};
    const Vec3 mat_ambient = (flags & 1) ? vcol : reg_color(regs[ge_reg::MaterialAmbient]);
    const Vec3 mat_diffuse = (flags & 2) ? vcol : reg_color(regs[ge_reg::MaterialDiffuse]);
    const Vec3 mat_specular = (flags & 4) ? vcol : reg_color(regs[ge_reg::MaterialSpecular]);
    Vec3 c = reg_color(regs[ge_reg::MaterialEmissive]) + reg_color(regs[ge_reg::AmbientColor]) * mat_ambient;

    const Vec3 nn = normalized(nw);
    const Vec3 t{view[9], view[10], view[11]};
    const Vec3 eye{-(view[0] * t.x + view[1] * t.y + view[2] * t.z),
                   -(view[3] * t.x + view[4] * t.y + view[5] * t.z),
                   -(view[6] * t.x + view[7] * t.y + view[8] * t.z)};
    const Vec3 e = normalized(eye - pw);
    const float power = reg_f(ge_reg::SpecularPower);

    for (u32 i = 0; i < 4; ++i) {
      if (!(regs[ge_reg::LightEnable0 + i] & 1)) continue;
      const u32 type = regs[ge_reg::LightType0 + i];
      const u32 kind = (type >> 8) & 3;
      const u32 computation = type & 3;
      const Vec3 q = reg_vec(ge_reg::LightPosX0 + 3 * i);
      Vec3 l;
      float s = 1.0f;
      if (kind == 0) {
        l = normalized(q);
      } else {
        l = q - pw;
        const float d = std::sqrt(dot(l, l));
        if (d * d > 0.0f) l = {l.x / d, l.y / d, l.z / d};
        const float den = reg_f(ge_reg::LightAttConst0 + 3 * i) +
                          reg_f(ge_reg::LightAttConst0 + 3 * i + 1) * d +
                          reg_f(ge_reg::LightAttConst0 + 3 * i + 2) * (d * d);
        if (den > 0.0f) s = std::fmin(1.0f / den, ATTENUATION_CAP);
        if (kind == 2) {
          const Vec3 dir = normalized(reg_vec(ge_reg::LightDirX0 + 3 * i));
          const float cos_angle = -dot(dir, l);
          const float spot = cos_angle < reg_f(ge_reg::SpotCutoff0 + i)
                                 ? 0.0f
                                 : std::pow(std::fmax(cos_angle, 0.0f), reg_f(ge_reg::SpotExponent0 + i));
          s = s * spot;
        }
      }
      const float base = std::fmax(dot(nn, l), 0.0f);
      const float f = computation == 2 ? std::pow(base, power) : base;
      float spec = 0.0f;
      if (computation == 1 && base > 0.0f) {
        const Vec3 h = normalized(l + e);
        spec = std::pow(std::fmax(dot(nn, h), 0.0f), power);
      }
      const u32 colors = ge_reg::LightAmbient0 + 3 * i;
      const Vec3 la = reg_color(regs[colors]);
      const Vec3 ld = reg_color(regs[colors + 1]);
      const Vec3 ls = reg_color(regs[colors + 2]);
      c = c + s * (la * mat_ambient + f * ld * mat_diffuse + spec * ls * mat_specular);
    }
    out.r = std::fmin(c.x, 1.0f) * 255.0f;
    out.g = std::fmin(c.y, 1.0f) * 255.0f;
    out.b = std::fmin(c.z, 1.0f) * 255.0f;
    out.a = (flags & 1) ? v.color[3] : static_cast<float>(regs[ge_reg::MaterialAlpha] & 0xFF);
  } else {
    out.r = v.color[0];
    out.g = v.color[1];
    out.b = v.color[2];
    out.a = v.color[3];
  }

  switch (regs[ge_reg::TexMapMode] & 3) {
    case 1: {
      const Vec3 stq = apply_point(texgen, pos);
      const float q = stq.z == 0.0f ? 1.0f : stq.z;
      out.u = stq.x / q;
      out.v = stq.y / q;
      break;
    }
    case 2: {
      const Vec3 nn = normalized(nw);
      const u32 lights = regs[ge_reg::TexEnvMapLights];
      const Vec3 lu = normalized(reg_vec(ge_reg::LightPosX0 + 3 * (lights & 3)));
      const Vec3 lv = normalized(reg_vec(ge_reg::LightPosX0 + 3 * ((lights >> 8) & 3)));
      out.u = (dot(nn, lu) + 1.0f) * 0.5f;
      out.v = (dot(nn, lv) + 1.0f) * 0.5f;
      break;
    }
    default:
      out.u = v.uv[0] * reg_f(ge_reg::TexScaleU) + reg_f(ge_reg::TexOffsetU);
      out.v = v.uv[1] * reg_f(ge_reg::TexScaleV) + reg_f(ge_reg::TexOffsetV);
      break;
  }

  if (regs[ge_reg::FogEnable] & 1) {
    const float fog = (reg_f(ge_reg::FogEnd) + pv.z) * reg_f(ge_reg::FogScale);
    // A NaN factor is passed on: the drawers leave such pixels unfogged.
    out.fog = fog < 0.0f ? 0.0f : fog > 1.0f ? 1.0f : fog;
  } else {
    out.fog = 1.0f;
  }
  return out;
}

}  // namespace tovrane
