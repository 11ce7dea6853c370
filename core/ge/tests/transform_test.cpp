/*
 * Tests the vertex transform stage of Ge in two ways: seeded random scenes checked against a
 * double-precision reference model, and hand-built cases with exact expected outputs. For random
 * cases, SceneGen draws a Scene, a VertexLayout and a Vertex; load copies the Scene into Ge's
 * matrices and register file; and matches compares transform_vertices against model field by
 * field, within a tolerance scaled by the size of the terms each field was summed from. Float
 * fields reach the registers through arg_of, and random floats are first passed through q24, so
 * the model and the stage work from the same truncated values. The TransformTest fixture writes
 * registers directly and checks through mode, skinning, attenuation, spot cutoff, specular gating,
 * material sources, texture modes and fog clamping.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "core/ge/ge.h"

namespace tovrane {
namespace {

// Register numbers of the lighting, texture-mapping and fog state.
enum Reg : u32 {
  LightingEnable = 0x17,
  LightEnable0 = 0x18,
  FogEnable = 0x1F,
  TexScaleU = 0x48,
  TexScaleV = 0x49,
  TexOffsetU = 0x4A,
  TexOffsetV = 0x4B,
  ReverseNormals = 0x51,
  MaterialUpdate = 0x53,
  MaterialEmissive = 0x54,
  MaterialAmbient = 0x55,
  MaterialDiffuse = 0x56,
  MaterialSpecular = 0x57,
  MaterialAlpha = 0x58,
  SpecularPower = 0x5B,
  AmbientColor = 0x5C,
  AmbientAlpha = 0x5D,
  LightType0 = 0x5F,
  LightPosX0 = 0x63,
  LightDirX0 = 0x6F,
  LightAttConst0 = 0x7B,
  SpotExponent0 = 0x87,
  SpotCutoff0 = 0x8B,
  LightAmbient0 = 0x8F,
  TexMapMode = 0xC0,
  TexEnvMapLights = 0xC1,
  FogEnd = 0xCD,
  FogScale = 0xCE,
};

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

/// The 24-bit register argument holding the top bits of `f`.
u32 arg_of(float f) {
  // Keeps the top 24 of the 32 bits: the sign, the exponent and the upper 15 mantissa bits. The
  // low 8 mantissa bits are dropped.
  return std::bit_cast<u32>(f) >> 8;
}
/// `f` as a float register holds it.
float q24(float f) {
  // Round-trips through the 24-bit argument and ge_float, so a generated value already has the
  // form a register stores.
  return ge_float(arg_of(f));
}
u32 rgb(u32 r, u32 g, u32 b) {
  // Red goes in the low byte, green in bits 8-15 and blue in bits 16-23. For example, rgb(0x80, 0,
  // 0) is 0x80.
  return r | (g << 8) | (b << 16);
}

// ---------------------------------------------------------------------------------------------------------
// An independent double-precision model, driven by a scene description rather than by the register file.

struct D3 {
  double x = 0, y = 0, z = 0;
};
D3 add(D3 a, D3 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
D3 sub(D3 a, D3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
D3 scale(double s, D3 a) {
  return {s * a.x, s * a.y, s * a.z};
}
double dot(D3 a, D3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
D3 unit(D3 a) {
  const double len = std::sqrt(dot(a, a));
  // A zero vector is returned unchanged instead of being divided by zero. In environment mapping,
  // a zero normal therefore gives a cosine of 0, so u and v are both 0.5.
  return len > 0 ? scale(1 / len, a) : a;
}
D3 absv(D3 a) {
  return {std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)};
}

using M43 = std::array<float, 12>;
using M44 = std::array<float, 16>;

/// The 4x3 matrix applied to p as a point or a direction; `mag` takes absolute values, to bound rounding.
D3 xform(const M43& m, D3 p, bool point, bool mag = false) {
  auto e = [&](int i) { return mag ? std::fabs(double{m[i]}) : double{m[i]}; };
  // t is the homogeneous coordinate: 1 for points, so the translation in m[9..11] applies, and 0
  // for directions, so it does not.
  const double t = point ? 1.0 : 0.0;
  D3 r;
  // The matrix is column-major: elements 0-2 form the first column and 9-11 the translation. An
  // identity matrix with m[9] = 5 maps the point (1, 0, 0) to (6, 0, 0) but leaves that direction
  // as it is.
  r.x = e(0) * p.x + e(3) * p.y + e(6) * p.z + t * e(9);
  r.y = e(1) * p.x + e(4) * p.y + e(7) * p.z + t * e(10);
  r.z = e(2) * p.x + e(5) * p.y + e(8) * p.z + t * e(11);
  return r;
}

struct Light {
  bool on = false;
  u32 kind = 0;         // 0 directional, 1 point, 2 spot, 3 attenuated without spot
  u32 computation = 0;  // 0 diffuse, 1 diffuse and specular, 2 powered diffuse
  std::array<float, 3> pos{}, dir{}, att{};
  float exponent = 0, cutoff = 0;
  u32 ambient = 0, diffuse = 0, specular = 0;
};

struct Scene {
  // The defaults are identity matrices, lighting, lights and fog off, and texture scale 1 with
  // offset 0.
  M43 world = Ge::identity43(), view = Ge::identity43(), texgen = Ge::identity43();
  M44 projection = Ge::identity44();
  std::array<M43, 8> bones = Ge::identity_bones();
  bool lighting = false, reverse = false, fog = false;
  u32 material_update = 0, emissive = 0, mat_ambient = 0, mat_diffuse = 0, mat_specular = 0, mat_alpha = 0;
  u32 ambient = 0;
  float spec_power = 1;
  std::array<Light, 4> lights{};
  u32 map_mode = 0, env_u = 0, env_v = 0;
  float scale_u = 1, scale_v = 1, offset_u = 0, offset_v = 0;
  float fog_end = 0, fog_scale = 0;
};

// Matrices are copied as they are. Each float field is written as its 24-bit argument, and colours
// are written as packed 0xBBGGRR values.
void load(Ge& ge, const Scene& s) {
  ge.world = s.world;
  ge.view = s.view;
  ge.texgen = s.texgen;
  ge.projection = s.projection;
  ge.bones = s.bones;
  auto& r = ge.regs;
  r[LightingEnable] = s.lighting;
  r[ReverseNormals] = s.reverse;
  r[FogEnable] = s.fog;
  r[MaterialUpdate] = s.material_update;
  r[MaterialEmissive] = s.emissive;
  r[MaterialAmbient] = s.mat_ambient;
  r[MaterialDiffuse] = s.mat_diffuse;
  r[MaterialSpecular] = s.mat_specular;
  r[MaterialAlpha] = s.mat_alpha;
  r[AmbientColor] = s.ambient;
  r[AmbientAlpha] = 0x5A;  // never read
  r[SpecularPower] = arg_of(s.spec_power);
  for (u32 i = 0; i < 4; ++i) {
    const Light& l = s.lights[i];
    r[LightEnable0 + i] = l.on;
    // The kind sits in bits 8 and up and the computation in the low bits. For example, kind 2 with
    // computation 1 gives 0x201.
    r[LightType0 + i] = (l.kind << 8) | l.computation;
    for (u32 k = 0; k < 3; ++k) {
      // Position, direction and attenuation each take three consecutive registers per light, so
      // light i starts 3 * i after its block's base.
      r[LightPosX0 + 3 * i + k] = arg_of(l.pos[k]);
      r[LightDirX0 + 3 * i + k] = arg_of(l.dir[k]);
      r[LightAttConst0 + 3 * i + k] = arg_of(l.att[k]);
    }
    r[SpotExponent0 + i] = arg_of(l.exponent);
    r[SpotCutoff0 + i] = arg_of(l.cutoff);
    // Each light's ambient, diffuse and specular colours are three consecutive registers starting
    // at LightAmbient0 + 3 * i.
    r[LightAmbient0 + 3 * i] = l.ambient;
    r[LightAmbient0 + 3 * i + 1] = l.diffuse;
    r[LightAmbient0 + 3 * i + 2] = l.specular;
  }
  r[TexMapMode] = s.map_mode | 0x300;  // bits 8-9 (the texgen source) are not read
  // The light index for u goes in the low byte and the one for v in the next byte. For example, 2
  // | (3 << 8) chooses lights 2 and 3.
  r[TexEnvMapLights] = s.env_u | (s.env_v << 8);
  r[TexScaleU] = arg_of(s.scale_u);
  r[TexScaleV] = arg_of(s.scale_v);
  r[TexOffsetU] = arg_of(s.offset_u);
  r[TexOffsetV] = arg_of(s.offset_v);
  r[FogEnd] = arg_of(s.fog_end);
  r[FogScale] = arg_of(s.fog_scale);
}

/// Expected ScreenVertex fields in the order x, y, z, w, r, g, b, a, u, v, fog, and for each the magnitude
/// against which its rounding error is judged.
struct Expected {
  std::array<double, 11> value{};
  std::array<double, 11> magnitude{};
};

D3 d3(const std::array<float, 3>& a) {
  return {a[0], a[1], a[2]};
}
D3 color01(u32 c) {
  // Unpacks the channels in the same order rgb packs them, each scaled to [0, 1]. For example,
  // 0x80 becomes 128/255.
  return {(c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0};
}

// Builds the expected ScreenVertex from the Scene alone, stage by stage: skinning, world, view,
// projection, lighting, texture coordinates and fog. It works in double and never reads Ge's
// registers.
Expected model(const Scene& s, const VertexLayout& layout, const Vertex& v) {
  Expected out;
  // Positions twice: values, then the same chain on absolute values as the scale of their rounding error.
  D3 pw, nw, pv, pv_mag;
  // The second pass repeats the position chain using absolute positions, weights and matrix
  // entries. The result bounds the sum of the term sizes, so a value that nearly cancels to zero
  // is still judged against the size of its terms.
  for (bool mag : {false, true}) {
    const D3 pos = mag ? absv(d3(v.pos)) : d3(v.pos);
    D3 p = pos, n = d3(v.normal);
    // With skinning, the raw position and normal are replaced by the weighted sum of their bone
    // images. Weights are not normalised, and at most eight of them are read.
    if (layout.weight_format != 0) {
      p = n = {};
      for (u32 i = 0; i < std::min<u32>(layout.weight_count, 8); ++i) {
        const double wt = mag ? std::fabs(double{v.weights[i]}) : v.weights[i];
        // Zero weights skip their bone entirely, so a bone holding infinity cannot turn the sum
        // into NaN through 0 times infinity.
        if (wt == 0) continue;
        p = add(p, scale(wt, xform(s.bones[i], pos, true, mag)));
        // The normal is always transformed with signed entries, because only the value pass uses
        // it.
        n = add(n, scale(wt, xform(s.bones[i], d3(v.normal), false)));
      }
    }
    const D3 w = xform(s.world, p, true, mag);
    const D3 vv = xform(s.view, w, true, mag);
    const double c[4] = {vv.x, vv.y, vv.z, 1.0};
    for (int row = 0; row < 4; ++row) {
      double sum = 0;
      for (int col = 0; col < 4; ++col) {
        // The projection is column-major, so the element at row r and column c is at index 4 * c +
        // r. The view-space point is used with w = 1.
        const double m = s.projection[4 * col + row];
        sum += (mag ? std::fabs(m) : m) * c[col];
      }
      (mag ? out.magnitude : out.value)[row] = sum;
    }
    // Only the value pass keeps the world position and normal for lighting. The magnitude pass
    // keeps the view-space magnitude for the fog tolerance.
    if (mag) {
      pv_mag = vv;
    } else {
      pw = w;
      pv = vv;
      nw = xform(s.world, n, false);
      // Reversal flips the world normal before it is used for lighting and environment mapping.
      if (s.reverse) nw = scale(-1, nw);
    }
  }

  const D3 vcol{v.color[0] / 255.0, v.color[1] / 255.0, v.color[2] / 255.0};
  if (s.lighting) {
    // The update flags count only when the layout has a vertex colour. Bit 0 takes ambient (and
    // alpha), bit 1 diffuse and bit 2 specular from the vertex; flags 6, for example, leave
    // ambient on the registers.
    const u32 flags = layout.color_format ? s.material_update & 7 : 0;
    const D3 ma = flags & 1 ? vcol : color01(s.mat_ambient);
    const D3 md = flags & 2 ? vcol : color01(s.mat_diffuse);
    const D3 ms = flags & 4 ? vcol : color01(s.mat_specular);
    auto mul = [](D3 a, D3 b) { return D3{a.x * b.x, a.y * b.y, a.z * b.z}; };
    // The starting colour, before any light, is emissive plus global ambient times material
    // ambient.
    D3 c = add(color01(s.emissive), mul(color01(s.ambient), ma));
    const D3 n = unit(nw);
    // The eye sits where the view matrix takes to the origin: minus the transposed rotation times t.
    const auto& m = s.view;
    const D3 t{m[9], m[10], m[11]};
    // For example, an identity rotation with t = (0, 0, -5) puts the eye at (0, 0, 5).
    const D3 eye = scale(-1, D3{m[0] * t.x + m[1] * t.y + m[2] * t.z, m[3] * t.x + m[4] * t.y + m[5] * t.z,
                                m[6] * t.x + m[7] * t.y + m[8] * t.z});
    // e points from the vertex toward the eye.
    const D3 e = unit(sub(eye, pw));
    for (const Light& l : s.lights) {
      if (!l.on) continue;
      D3 dir_to_light;
      double att = 1;
      if (l.kind == 0) {
        // For kind 0, the position registers hold the direction toward the light, and the
        // attenuation stays 1.
        dir_to_light = unit(d3(l.pos));
      } else {
        const D3 to = sub(d3(l.pos), pw);
        const double d = std::sqrt(dot(to, to));
        dir_to_light = unit(to);
        // The denominator is constant + linear * d + quadratic * d². If it is 0 or less, the
        // attenuation stays 1; otherwise it is 1/den, capped at 1e6. For example, terms (1, 0.5,
        // 0) at d = 6 give den = 4, so the factor is 0.25.
        const double den = l.att[0] + l.att[1] * d + l.att[2] * d * d;
        if (den > 0) att = std::min(1 / den, 1e6);
        if (l.kind == 2) {
          // A cosine below the cutoff zeroes this light's whole term, including its ambient part.
          // Otherwise the factor is max(cos, 0) raised to the exponent; for example, cos 0.8 with
          // exponent 2 gives 0.64.
          const double cosine = -dot(unit(d3(l.dir)), dir_to_light);
          att *= cosine < l.cutoff ? 0.0 : std::pow(std::max(cosine, 0.0), double{l.exponent});
        }
      }
      const double lambert = std::max(dot(n, dir_to_light), 0.0);
      // Computation 2 raises the Lambert factor to the specular power and uses that as the diffuse
      // weight.
      const double diffuse = l.computation == 2 ? std::pow(lambert, double{s.spec_power}) : lambert;
      double spec = 0;
      // Specular needs lambert > 0. It uses the half vector of the light and eye directions; when
      // that vector is zero, unit leaves it zero, so its dot product with the normal is 0.
      if (l.computation == 1 && lambert > 0)
        spec = std::pow(std::max(dot(n, unit(add(dir_to_light, e))), 0.0), double{s.spec_power});
      const D3 term = add(add(mul(color01(l.ambient), ma), scale(diffuse, mul(color01(l.diffuse), md))),
                          scale(spec, mul(color01(l.specular), ms)));
      // Attenuation scales the light's ambient, diffuse and specular parts together.
      c = add(c, scale(att, term));
    }
    // Every term added is non-negative, so only the upper bound is clamped before scaling to
    // 0-255.
    out.value[4] = std::min(c.x, 1.0) * 255;
    out.value[5] = std::min(c.y, 1.0) * 255;
    out.value[6] = std::min(c.z, 1.0) * 255;
    // Alpha comes from the vertex when the ambient flag is set. Otherwise it is the low byte of
    // the material alpha register, so 0xAB33 gives 0x33.
    out.value[7] = flags & 1 ? v.color[3] : double(s.mat_alpha & 0xFF);
  } else {
    for (int k = 0; k < 4; ++k) out.value[4 + k] = v.color[k];
  }
  // Colour fields are judged against 255 whatever their value.
  for (int k = 4; k < 8; ++k) out.magnitude[k] = 255;

  // Mode 1 projects the raw position through texgen, and mode 2 maps the normal against two chosen
  // lights. Every other mode applies scale and offset to the vertex uv.
  switch (s.map_mode) {
    case 1: {
      const D3 stq = xform(s.texgen, d3(v.pos), true);
      const D3 stq_mag = xform(s.texgen, absv(d3(v.pos)), true, true);
      // A q of exactly 0 is read as 1, so u and v are then s and t undivided.
      const double q = stq.z == 0 ? 1 : stq.z;
      out.value[8] = stq.x / q;
      out.value[9] = stq.y / q;
      // The error bound of a quotient is the numerator's term size plus the quotient times q's
      // term size, all divided by |q|.
      out.magnitude[8] = (stq_mag.x + std::fabs(out.value[8]) * stq_mag.z) / std::fabs(q);
      out.magnitude[9] = (stq_mag.y + std::fabs(out.value[9]) * stq_mag.z) / std::fabs(q);
      break;
    }
    case 2: {
      const D3 n = unit(nw);
      // The cosine between the normal and the light direction is mapped from [-1, 1] to [0, 1].
      // For example, normal (0, 0, 3) with light (0, 0, 5) gives a cosine of 1, so u = 1.
      out.value[8] = (dot(n, unit(d3(s.lights[s.env_u].pos))) + 1) * 0.5;
      out.value[9] = (dot(n, unit(d3(s.lights[s.env_v].pos))) + 1) * 0.5;
      out.magnitude[8] = out.magnitude[9] = 1;
      break;
    }
    default:
      out.value[8] = v.uv[0] * double{s.scale_u} + s.offset_u;
      out.value[9] = v.uv[1] * double{s.scale_v} + s.offset_v;
      out.magnitude[8] = std::fabs(v.uv[0] * double{s.scale_u}) + std::fabs(s.offset_u);
      out.magnitude[9] = std::fabs(v.uv[1] * double{s.scale_v}) + std::fabs(s.offset_v);
      break;
  }

  if (s.fog) {
    // Fog uses the view-space z, not the clip-space one, and is clamped to [0, 1]. For example,
    // end 10 with z -8 and scale 0.25 gives 0.5; with fog disabled the factor is 1.
    out.value[10] = std::clamp((s.fog_end + pv.z) * s.fog_scale, 0.0, 1.0);
    out.magnitude[10] = (std::fabs(s.fog_end) + pv_mag.z) * std::fabs(s.fog_scale);
  } else {
    out.value[10] = 1;
  }
  return out;
}

std::array<float, 11> fields_of(const ScreenVertex& sv) {
  // The order must match Expected's value and magnitude arrays.
  return {sv.x, sv.y, sv.z, sv.w, sv.r, sv.g, sv.b, sv.a, sv.u, sv.v, sv.fog};
}

// Rounding tolerance: relative 1e-5 of the larger of a value and the magnitude of the terms it was summed
// from (255 for colours, at least 1 for everything else). The stage works in f32 (about 6e-8 per rounding)
// over chains of some ten roundings, and a specular power of up to 16 multiplies a base's relative error.
constexpr double TOLERANCE = 1e-5;

::testing::AssertionResult matches(const ScreenVertex& got, const Expected& want) {
  static const char* const names[11] = {"x", "y", "z", "w", "r", "g", "b", "a", "u", "v", "fog"};
  const auto g = fields_of(got);
  for (int k = 0; k < 11; ++k) {
    // The bound is 1e-5 times the largest of |value|, the magnitude and 1, so any colour field may
    // be off by up to 0.00255.
    const double bound = TOLERANCE * std::max({std::fabs(want.value[k]), want.magnitude[k], 1.0});
    // The comparison is negated, so a NaN output or a NaN expectation fails instead of passing.
    if (!(std::fabs(g[k] - want.value[k]) <= bound))
      return ::testing::AssertionFailure()
             << names[k] << " = " << g[k] << ", model " << want.value[k] << " (bound " << bound << ")";
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------------------
// Random scenes: matrices near the identity (so normals do not cancel), lights well away from the geometry.

struct Features {
  bool skinning = false;
  bool lighting = false;
  u32 light_kind = 4;  // 0-3: every light of this kind; 4: a mix
  u32 map_mode = 0;
  bool fog = false;
};

class SceneGen {
 public:
  explicit SceneGen(u32 seed) : rng(seed) {}

  // Each draw is quantised through q24, so the scene only holds values the registers can store.
  float uni(float lo, float hi) { return q24(std::uniform_real_distribution<float>(lo, hi)(rng)); }
  // Draws uniformly from 0 to n - 1, so n must be at least 1.
  u32 below(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(rng); }
  u32 color() { return below(1u << 24); }

  // Each rotation entry moves up to ±0.4 from the identity, and each translation is within
  // ±translation.
  M43 near_identity(float translation) {
    M43 m = Ge::identity43();
    for (int i = 0; i < 9; ++i) m[i] += uni(-0.4f, 0.4f);
    for (int i = 9; i < 12; ++i) m[i] = uni(-translation, translation);
    return m;
  }

  Scene scene(const Features& f) {
    Scene s;
    s.world = near_identity(2);
    s.view = near_identity(3);
    for (float& e : s.projection) e = uni(-1.5f, 1.5f);
    for (auto& b : s.bones) b = near_identity(1);
    s.texgen = near_identity(1);
    // Entries 2, 5 and 8 feed q. Kept within ±0.1 against |pos| ≤ 1, they change q by at most 0.3,
    // so q stays at or above 0.7.
    for (int i = 2; i < 9; i += 3) s.texgen[i] = uni(-0.1f, 0.1f);
    s.texgen[11] = uni(1, 2);  // keeps q away from 0
    s.lighting = f.lighting;
    s.reverse = below(2);
    s.fog = f.fog;
    s.material_update = below(8);
    // Masking emissive to 0x3F per channel (and ambient to 0x7F below) keeps the base colour from
    // saturating every channel, so the lights still change the result.
    s.emissive = color() & 0x3F3F3F;
    s.mat_ambient = color();
    s.mat_diffuse = color();
    s.mat_specular = color();
    s.mat_alpha = color();
    s.ambient = color() & 0x7F7F7F;
    s.spec_power = uni(0, 16);
    for (Light& l : s.lights) {
      // Each light is on with probability 3/4.
      l.on = below(4) != 0;
      l.kind = f.light_kind < 4 ? f.light_kind : below(4);
      l.computation = below(3);
      // Every position coordinate has a magnitude of 20 to 40, well outside the vertex cube of ±1,
      // so the direction to each light never degenerates.
      for (float& c : l.pos) c = (below(2) ? 1 : -1) * uni(20, 40);
      for (float& c : l.dir) c = uni(-1, 1);
      // The constant term is at least 0.2 and the others are non-negative, so the denominator
      // stays positive.
      l.att = {uni(0.2f, 1), uni(0, 0.05f), uni(0, 0.001f)};
      l.exponent = uni(0, 8);
      l.cutoff = uni(-0.5f, 0.9f);
      l.ambient = color() & 0x3F3F3F;
      l.diffuse = color();
      l.specular = color();
    }
    s.map_mode = f.map_mode;
    s.env_u = below(4);
    s.env_v = below(4);
    s.scale_u = uni(-4, 4);
    s.scale_v = uni(-4, 4);
    s.offset_u = uni(-2, 2);
    s.offset_v = uni(-2, 2);
    s.fog_end = uni(-2, 8);
    s.fog_scale = uni(-0.5f, 0.5f);
    return s;
  }

  VertexLayout layout(const Features& f) {
    VertexLayout l;
    // Skinned layouts use weight formats 1-3. A weight count of 1-8 is drawn even without
    // skinning.
    l.weight_format = f.skinning ? 1 + below(3) : 0;
    l.weight_count = 1 + below(8);
    l.color_format = below(2) ? 7 : 0;
    l.normal_format = 3;
    l.pos_format = 3;
    return l;
  }

  Vertex vertex(const VertexLayout& layout) {
    Vertex v;
    // About one weight in five is exactly 0, which exercises the skipped-bone path.
    for (u32 i = 0; i < layout.weight_count; ++i) v.weights[i] = below(5) == 0 ? 0.0f : uni(0, 0.5f);
    for (float& c : v.color) c = static_cast<float>(below(256));
    for (float& c : v.uv) c = uni(-2, 2);
    for (float& c : v.pos) c = uni(-1, 1);
    // Normals whose component magnitudes sum to less than 0.5 are redrawn, so unit never magnifies
    // a nearly zero normal.
    do {
      for (float& c : v.normal) c = uni(-1, 1);
    } while (std::fabs(v.normal[0]) + std::fabs(v.normal[1]) + std::fabs(v.normal[2]) < 0.5f);
    return v;
  }

 private:
  std::mt19937 rng;
};

void check_random(const Features& f, u32 seed, int count = 300) {
  SceneGen gen(seed);
  for (int i = 0; i < count; ++i) {
    const Scene s = gen.scene(f);
    const VertexLayout layout = gen.layout(f);
    const Vertex v = gen.vertex(layout);
    // A fresh Ge for each case means no register or matrix state carries over from one case to the
    // next.
    Ge ge;
    load(ge, s);
    // The fixed seed reproduces the same sequence, so the case index is enough to rebuild a
    // failing draw.
    EXPECT_TRUE(matches(ge.transform_vertices(layout, v), model(s, layout, v))) << "case " << i;
  }
}

TEST(TransformModel, PositionThroughWorldViewProjection) {
  // The default Features mean no skinning, no lighting, map mode 0 and no fog, so only the
  // matrices are checked.
  check_random({}, 1);
}

TEST(TransformModel, SkinningWithOneToEightBones) {
  check_random({.skinning = true}, 2);
}

TEST(TransformModel, LightingOfEachKindAndComputation) {
  for (u32 kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(::testing::Message() << "light kind " << kind);
    check_random({.skinning = false, .lighting = true, .light_kind = kind}, 10 + kind);
  }
}

TEST(TransformModel, TextureCoordinatesOfEachMode) {
  for (u32 mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(::testing::Message() << "map mode " << mode);
    check_random({.map_mode = mode}, 20 + mode);
  }
}

TEST(TransformModel, Fog) {
  check_random({.fog = true}, 30);
}

TEST(TransformModel, AllStagesTogether) {
  for (u32 mode = 0; mode < 4; ++mode)
    check_random({.skinning = true, .lighting = true, .light_kind = 4, .map_mode = mode, .fog = true},
                 40 + mode);
}

// ---------------------------------------------------------------------------------------------------------
// Exact cases.

class TransformTest : public ::testing::Test {
 protected:
  Ge ge;
  VertexLayout layout;
  Vertex v;

  // Positions and normals use format 3; every other layout field keeps its default.
  void SetUp() override {
    layout.pos_format = 3;
    layout.normal_format = 3;
  }
  // Registers take the 24-bit argument, so values set here are truncated the same way load
  // truncates them.
  void set_f(u32 reg, float f) { ge.regs[reg] = arg_of(f); }
  void set_vec(u32 reg, float x, float y, float z) {
    set_f(reg, x);
    set_f(reg + 1, y);
    set_f(reg + 2, z);
  }
  /// Light 0 alone, of the given kind and computation, all its colours black.
  void light0(u32 kind, u32 computation, std::array<float, 3> pos) {
    ge.regs[LightingEnable] = 1;
    ge.regs[LightEnable0] = 1;
    ge.regs[LightType0] = (kind << 8) | computation;
    set_vec(LightPosX0, pos[0], pos[1], pos[2]);
    // White material colours pass each light colour through unchanged.
    ge.regs[MaterialAmbient] = ge.regs[MaterialDiffuse] = ge.regs[MaterialSpecular] = 0xFFFFFF;
  }
  ScreenVertex run() const { return ge.transform_vertices(layout, v); }
};

// With through set, the output is the raw position, colour and uv, with w and fog both 1. This
// holds even though world, projection, lighting, fog, texgen and texture scale are all set.
TEST_F(TransformTest, ThroughModeIgnoresMatricesLightingTexgenAndFog) {
  ge.world = {2, 0, 0, 0, 2, 0, 0, 0, 2, 5, 5, 5};
  ge.projection[15] = 3;
  ge.regs[LightingEnable] = 1;
  ge.regs[LightEnable0] = 1;
  ge.regs[AmbientColor] = 0xFFFFFF;
  ge.regs[FogEnable] = 1;
  set_f(FogScale, -1);
  ge.regs[TexMapMode] = 1;
  set_f(TexScaleU, 2);
  layout.through = 1;
  layout.weight_format = 1;
  v.weights = {0, 0, 0, 0, 0, 0, 0, 0};
  v.pos = {10, -20, 65535};
  v.color = {1, 2, 3, 4};
  v.uv = {255, 7};
  EXPECT_EQ(run(), (ScreenVertex{10, -20, 65535, 1, 1, 2, 3, 4, 255, 7, 1}));
}

TEST_F(TransformTest, ProjectionIsNotDivided) {
  // Index 11 is row 3, column 2, so w takes z and index 15 is 0. With pos z = 2 the output keeps x
  // = 3 rather than 1.5.
  ge.projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};  // w = z
  v.pos = {3, 4, 2};
  const ScreenVertex sv = run();
  EXPECT_EQ(sv.x, 3);
  EXPECT_EQ(sv.y, 4);
  EXPECT_EQ(sv.z, 2);
  EXPECT_EQ(sv.w, 2);
}

TEST_F(TransformTest, SkinningWeights) {
  struct Case {
    const char* name;
    std::array<float, 8> weights;
    u32 count;
    bool bone1_infinite;
    std::array<float, 3> want;
  };
  // bone i translates by (10 (i + 1), 0, 0); the world by (1, 2, 3); the vertex is at (5, 6, 7)
  const Case cases[] = {
      {"all weights 0: the world image of the origin", {0, 0, 0, 0, 0, 0, 0, 0}, 8, true, {1, 2, 3}},
      {"a 0 weight skips a bone that would give NaN", {1, 0, 0, 0, 0, 0, 0, 0}, 2, true, {16, 8, 10}},
      {"weights beyond the count are not read", {0, 0.5f, 1, 1, 1, 1, 1, 1}, 2, false, {13.5f, 5, 6.5f}},
      {"weights are not normalised", {2, 0, 0, 0, 0, 0, 0, 1}, 8, true, {116, 20, 24}},
  };
  // Bone i translates x by 10 (i + 1). For example, the last case gives 2 * (15, 6, 7) + (85, 6,
  // 7) + (1, 2, 3) = (116, 20, 24).
  for (u32 i = 0; i < 8; ++i) ge.bones[i][9] = 10 * static_cast<float>(i + 1);
  ge.world[9] = 1;
  ge.world[10] = 2;
  ge.world[11] = 3;
  layout.weight_format = 1;
  v.pos = {5, 6, 7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ge.bones[1][0] = c.bone1_infinite ? Inf : 1;  // 0 times infinity would poison the sum
    layout.weight_count = c.count;
    v.weights = c.weights;
    const ScreenVertex sv = run();
    EXPECT_EQ(sv.x, c.want[0]);
    EXPECT_EQ(sv.y, c.want[1]);
    EXPECT_EQ(sv.z, c.want[2]);
    EXPECT_EQ(sv.w, 1);
  }
}

TEST_F(TransformTest, NanWeightIsApplied) {
  layout.weight_format = 3;
  layout.weight_count = 2;
  // NaN compares unequal to 0, so this weight is not skipped, and it spreads into the position.
  v.weights = {1, NaN};
  v.pos = {1, 1, 1};
  EXPECT_TRUE(std::isnan(run().x));
}

TEST_F(TransformTest, LightingOffKeepsTheVertexColour) {
  ge.regs[MaterialAlpha] = 0x11;
  ge.regs[AmbientColor] = 0xFFFFFF;
  v.color = {10, 20, 30, 40};
  const ScreenVertex sv = run();
  EXPECT_EQ((std::array{sv.r, sv.g, sv.b, sv.a}), (std::array<float, 4>{10, 20, 30, 40}));
}

TEST_F(TransformTest, ReverseNormalsTurnTheLitSide) {
  light0(0, 0, {0, 0, 1});
  ge.regs[LightAmbient0 + 1] = 0xFFFFFF;  // diffuse white
  struct Case {
    float normal_z;
    u32 reverse;
    float want;
  };
  // The light points along +z with white diffuse. The red channel is 255 only when the normal,
  // after any reversal, faces +z.
  for (const Case& c : {Case{1, 0, 255}, Case{1, 1, 0}, Case{-1, 0, 0}, Case{-1, 1, 255}}) {
    v.normal = {0, 0, c.normal_z};
    ge.regs[ReverseNormals] = c.reverse;
    EXPECT_EQ(run().r, c.want) << "normal z " << c.normal_z << " reverse " << c.reverse;
  }
}

TEST_F(TransformTest, AttenuationOfALightOnTheVertex) {
  light0(1, 0, {2, 3, 4});
  v.pos = {2, 3, 4};
  ge.regs[LightAmbient0] = rgb(0x80, 0, 0);
  // den = 0: s = 1, so the ambient part is exactly light ambient times material ambient
  EXPECT_FLOAT_EQ(run().r, 128);
  // 1 / den overflows to infinity; s is capped at 1e6, so red saturates and green stays 0, where an infinite
  // s would give 0 times infinity
  set_f(LightAttConst0, 1e-40f);
  const ScreenVertex sv = run();
  EXPECT_EQ(sv.r, 255);
  EXPECT_EQ(sv.g, 0);
  // den = 4: a quarter of the ambient part
  set_vec(LightAttConst0, 1, 0.5f, 0);
  // The distance is now 6, so den = 1 + 0.5 * 6 = 4, and 128 / 4 = 32.
  v.pos = {2, 3, -2};
  EXPECT_FLOAT_EQ(run().r, 32);
}

// A direction of (3, 0, -4) normalises to (0.6, 0, -0.8). Since L = (0, 0, 1), the cosine is
// -dot(dir, L) = 0.8.
TEST_F(TransformTest, SpotCutoff) {
  struct Case {
    const char* name;
    u32 kind;
    std::array<float, 3> dir;
    float cutoff, exponent;
    float want;  // red, from light ambient 255 and no diffuse
  };
  // the light sits at (0, 0, 10) above the vertex at the origin, so L = (0, 0, 1)
  const Case cases[] = {
      {"on axis, cutoff 0.5", 2, {0, 0, -1}, 0.5f, 3, 255},
      {"cutoff above 1 removes even the ambient part", 2, {0, 0, -1}, 1.5f, 0, 0},
      {"cos 0.8 below cutoff 0.9", 2, {3, 0, -4}, 0.9f, 1, 0},
      {"cos 0.8 above cutoff 0.5, exponent 2", 2, {3, 0, -4}, 0.5f, 2, 0.64f * 255},
      {"pointing away with cutoff -1: pow of max(c, 0)", 2, {0, 0, 1}, -1, 2, 0},
      {"kind 3 has no spot term", 3, {0, 0, 1}, 1.5f, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    light0(c.kind, 0, {0, 0, 10});
    set_f(LightAttConst0, 1);
    ge.regs[LightAmbient0] = 0xFFFFFF;
    set_vec(LightDirX0, c.dir[0], c.dir[1], c.dir[2]);
    set_f(SpotCutoff0, c.cutoff);
    set_f(SpotExponent0, c.exponent);
    EXPECT_NEAR(run().r, c.want, 1e-3);
  }
}

TEST_F(TransformTest, SpecularOnlyOnFacesTurnedToTheLight) {
  // eye at the origin looking at the vertex at (0, 0, -1): e = (0, 0, 1); n = (0, 0, 1)
  light0(0, 1, {1, 0, -0.1f});
  ge.regs[LightAmbient0 + 2] = 0xFFFFFF;
  set_f(SpecularPower, 1);
  v.pos = {0, 0, -1};
  v.normal = {0, 0, 1};
  EXPECT_EQ(run().r, 0) << "n.L < 0 though n.h > 0";
  set_vec(LightPosX0, 1, 0, 0.1f);
  EXPECT_GT(run().r, 100);
  // With computation 0 there is no specular term, and the diffuse colour is unset, so red stays 0.
  ge.regs[LightType0] = 0;  // diffuse only
  EXPECT_EQ(run().r, 0);
}

TEST_F(TransformTest, DirectionalLightsSideBySideGiveTheOneByOneBits) {
  // Up to four directional lights of every computation, one of them lined up with the eye so that its
  // half vector is zero; the stage with the lights side by side against the same stage one by one.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uni(-2.0f, 2.0f);
  ge.regs[LightingEnable] = 1;
  ge.regs[MaterialAmbient] = ge.regs[MaterialDiffuse] = ge.regs[MaterialSpecular] = 0xFFFFFF;
  set_f(SpecularPower, 12.5f);
  for (u32 count = 1; count <= 4; ++count) {
    for (u32 i = 0; i < 4; ++i) {
      ge.regs[LightEnable0 + i] = i < count;
      // The kind bits are left at 0, so every light is directional, with computations 0, 1 and 2
      // in turn.
      ge.regs[LightType0 + i] = i % 3;
      ge.regs[LightAmbient0 + 3 * i + 2] = 0x808080;
      set_vec(LightPosX0 + 3 * i, uni(rng), uni(rng), uni(rng));
    }
    // Light 0 is set to (0, 0, 1). With case 0's vertex at (0, 0, 1) and the eye at the origin, e
    // = (0, 0, -1), so its half vector is zero.
    set_vec(LightPosX0, 0, 0, 1);
    // Raw bits are compared, so the two paths must agree even on NaN payloads and signed zeros,
    // not just on values.
    const auto bits = [](const ScreenVertex& p) { return std::bit_cast<std::array<u32, 11>>(p); };
    const VertexStage together = ge.vertex_stage(layout);
    ASSERT_TRUE(together.all_directional);
    VertexStage alone = together;
    // Clearing the flag on a copy forces the per-light path while every other part of the stage
    // stays the same.
    alone.all_directional = false;
    for (int n = 0; n < 200; ++n) {
      v.pos = {uni(rng), uni(rng), uni(rng)};
      v.normal = {uni(rng), uni(rng), uni(rng)};
      if (n == 0) {
        v.pos = {0, 0, 1};
        v.normal = {0, 0, 1};
      }
      const ScreenVertex a = ge.transform_vertex(together, v), b = ge.transform_vertex(alone, v);
      ASSERT_EQ(bits(a), bits(b)) << count << " " << n;
    }
  }
}

TEST_F(TransformTest, PoweredDiffuse) {
  light0(0, 2, {0, 3, 4});
  ge.regs[LightAmbient0 + 1] = 0xFFFFFF;
  set_f(SpecularPower, 2);
  v.normal = {0, 0, 1};
  // The light direction is (0, 0.6, 0.8), so n·L = 0.8, and 0.8² * 255 gives the expected red.
  EXPECT_NEAR(run().r, 0.64f * 255, 1e-3);
}

TEST_F(TransformTest, LitColourSaturatesAndAlphaComesFromTheMaterial) {
  struct Case {
    u32 color_format, update;
    float want_r, want_a;
  };
  // emissive 0x80 plus ambient 0xFF times material ambient
  const Case cases[] = {
      {0, 0, 255, 0x33},      // the registers
      {7, 0, 255, 0x33},      // a colour alone does not replace the material
      {7, 1, 128 + 64, 200},  // ambient from the vertex (64), alpha too
      {0, 7, 255, 0x33},      // update flags need a vertex colour
      {7, 6, 255, 0x33},      // diffuse and specular from the vertex; ambient and alpha still registers
  };
  // Emissive red 128 plus ambient 255 times material ambient 255 saturates at 255, unless the
  // vertex's 64 replaces the material ambient (128 + 64 = 192).
  ge.regs[LightingEnable] = 1;
  ge.regs[MaterialEmissive] = 0x80;
  ge.regs[AmbientColor] = 0xFF;
  ge.regs[MaterialAmbient] = 0xFF;
  ge.regs[MaterialAlpha] = 0xAB33;
  ge.regs[AmbientAlpha] = 0x77;
  v.color = {64, 0, 0, 200};
  for (const Case& c : cases) {
    layout.color_format = c.color_format;
    ge.regs[MaterialUpdate] = c.update;
    const ScreenVertex sv = run();
    EXPECT_FLOAT_EQ(sv.r, c.want_r) << "format " << c.color_format << " update " << c.update;
    EXPECT_EQ(sv.a, c.want_a) << "format " << c.color_format << " update " << c.update;
  }
}

TEST_F(TransformTest, DisabledLightsAddNothing) {
  light0(0, 0, {0, 0, 1});
  ge.regs[LightAmbient0] = 0xFFFFFF;
  // Only bit 0 of the enable register is tested, so 2 leaves the light off.
  ge.regs[LightEnable0] = 2;  // bit 0 clear
  EXPECT_EQ(run().r, 0);
}

TEST_F(TransformTest, ScaleAndOffsetOnlyInModes0And3) {
  set_f(TexScaleU, 2);
  set_f(TexScaleV, 0.5f);
  set_f(TexOffsetU, 1);
  set_f(TexOffsetV, -1);
  v.uv = {3, 4};
  v.pos = {0.25f, 0.5f, 0};
  struct Case {
    u32 mode;
    float u, v;
  };
  // Modes 0 and 3 give u = 3 * 2 + 1 = 7 and v = 4 * 0.5 - 1 = 1. Mode 1 with identity texgen and
  // z = 0 reads q as 1 and returns x and y. 0x301 shows bits 8-9 do not change the mode.
  for (const Case& c : {Case{0, 7, 1}, Case{3, 7, 1}, Case{1, 0.25f, 0.5f}, Case{0x301, 0.25f, 0.5f}}) {
    ge.regs[TexMapMode] = c.mode;
    const ScreenVertex sv = run();
    EXPECT_EQ(sv.u, c.u) << "mode " << c.mode;
    EXPECT_EQ(sv.v, c.v) << "mode " << c.mode;
  }
}

TEST_F(TransformTest, TexgenUsesThePositionBeforeSkinningAndReadsQ0As1) {
  ge.regs[TexMapMode] = 1;
  ge.texgen = {2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0};  // q = z
  layout.weight_format = 1;
  v.weights = {1};
  // Bone 0 moves x by 100, but u is still 2 * 1, which shows texgen reads the unskinned position.
  ge.bones[0][9] = 100;
  v.pos = {1, 2, 0};
  ScreenVertex sv = run();
  EXPECT_EQ(sv.u, 2);
  EXPECT_EQ(sv.v, 6);
  // Now q = 4, so u = 2 / 4 and v = 6 / 4.
  v.pos = {1, 2, 4};
  sv = run();
  EXPECT_EQ(sv.u, 0.5f);
  EXPECT_EQ(sv.v, 1.5f);
}

TEST_F(TransformTest, EnvironmentMapFacesTheChosenLights) {
  ge.regs[TexMapMode] = 2;
  ge.regs[TexEnvMapLights] = 2 | (3 << 8);
  set_vec(LightPosX0 + 6, 0, 0, 5);   // light 2, u
  set_vec(LightPosX0 + 9, 0, -7, 0);  // light 3, v
  set_vec(LightPosX0, 0, 1, 0);       // light 0, not chosen
  struct Case {
    std::array<float, 3> normal;
    u32 reverse;
    float u, v;
  };
  // A normal of (0, 2, 0) against light 3's direction (0, -7, 0) gives a cosine of -1, so v = 0;
  // against light 2 it gives 0, so u = 0.5.
  const Case cases[] = {
      {{0, 0, 3}, 0, 1, 0.5f}, {{0, 0, -3}, 0, 0, 0.5f},   {{0, 0, 3}, 1, 0, 0.5f},
      {{0, 2, 0}, 0, 0.5f, 0}, {{0, 0, 0}, 0, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    v.normal = c.normal;
    ge.regs[ReverseNormals] = c.reverse;
    const ScreenVertex sv = run();
    EXPECT_EQ(sv.u, c.u) << c.normal[0] << " " << c.normal[1] << " " << c.normal[2];
    EXPECT_EQ(sv.v, c.v) << c.normal[0] << " " << c.normal[1] << " " << c.normal[2];
  }
}

TEST_F(TransformTest, FogFactorIsClamped) {
  struct Case {
    u32 enable;
    float end, scale, z;
    float want;
  };
  const Case cases[] = {
      {1, 10, 0.25f, -8, 0.5f},  // (10 + -8) * 0.25
      {1, 10, 0.25f, -12, 0},    // below 0: full fog
      {1, 10, 0.25f, 0, 1},      // above 1
      {0, 10, 0.25f, -12, 1},    // disabled
      {3, 0, 1, 0.75f, 0.75f},   // bit 0 enables
      {2, 0, 1, 0.75f, 1},       // other bits do not
  };
  // With the view translation z cleared and no rotation, view-space z equals the vertex z.
  ge.view[11] = 0;
  for (const Case& c : cases) {
    ge.regs[FogEnable] = c.enable;
    set_f(FogEnd, c.end);
    set_f(FogScale, c.scale);
    v.pos = {0, 0, c.z};
    EXPECT_EQ(run().fog, c.want) << "end " << c.end << " z " << c.z;
  }
  // the view-space z counts, not the clip-space one
  ge.regs[FogEnable] = 1;
  set_f(FogEnd, 0);
  set_f(FogScale, 1);
  // The view translation puts view z at 0.5, so fog is (0 + 0.5) * 1. projection[14] adds 100 to
  // clip z only, and fog ignores it.
  ge.view[11] = 0.5f;
  ge.projection[14] = 100;
  v.pos = {0, 0, 0};
  EXPECT_EQ(run().fog, 0.5f);
}

}  // namespace
}  // namespace tovrane
