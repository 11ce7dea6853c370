// The vertex stage: skinning, world/view/projection, lighting, texture-coordinate generation and fog.
// Everything is worked in f32 in a fixed order (sums left to right, divisions not turned into products by a
// reciprocal), so a frame gives the same vertices on every host. A min or max ignores a NaN operand.

#include <xmmintrin.h>

#include <array>
#include <cmath>

#include "core/ge/ge.h"
#include "core/ge/minmax.h"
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
// Component-wise product, used below to tint a light colour by a material colour; dot is the
// scalar product.
Vec3 operator*(Vec3 a, Vec3 b) {
  return {a.x * b.x, a.y * b.y, a.z * b.z};
}
Vec3 operator*(float s, Vec3 a) {
  return {s * a.x, s * a.y, s * a.z};
}
// Summed left to right, (x*x + y*y) + z*z, the same order the four-lane code below keeps.
float dot(Vec3 a, Vec3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

/// Divided by its length when the squared length is above 0; a zero (or NaN) vector is kept as it is.
Vec3 normalized(Vec3 v) {
  const float sq = dot(v, v);
  // Fails for a zero squared length and for NaN, and both return the input unchanged.
  if (!(sq > 0.0f)) return v;
  const float len = std::sqrt(sq);
  // The three quotients in one division, each lane the scalar one.
  alignas(16) std::array<float, 4> q;
  // The fourth lane divides 1.0f by len and is dropped; only the first three quotients are
  // returned.
  _mm_store_ps(q.data(), _mm_div_ps(_mm_setr_ps(v.x, v.y, v.z, 1.0f), _mm_set1_ps(len)));
  return {q[0], q[1], q[2]};
}

using Mat43 = std::array<float, 12>;

// A 4x3 matrix stored by columns: m[0..2], m[3..5] and m[6..8] are the basis columns and m[9..11]
// the translation. With an identity basis and m[9] = 5, the point (1, 2, 3) becomes (6, 2, 3).
Vec3 apply_point(const Mat43& m, Vec3 p) {
  return {m[0] * p.x + m[3] * p.y + m[6] * p.z + m[9], m[1] * p.x + m[4] * p.y + m[7] * p.z + m[10],
          m[2] * p.x + m[5] * p.y + m[8] * p.z + m[11]};
}

// The same 3x3 part without the translation column, so normals and directions are turned and
// scaled but never moved.
Vec3 apply_direction(const Mat43& m, Vec3 d) {
  return {m[0] * d.x + m[3] * d.y + m[6] * d.z, m[1] * d.x + m[4] * d.y + m[7] * d.z,
          m[2] * d.x + m[5] * d.y + m[8] * d.z};
}

Vec3 from_array(const std::array<float, 3>& a) {
  return {a[0], a[1], a[2]};
}

/// An RGB register in 0..1 per channel.
Vec3 reg_color(u32 reg) {
  // Bits 0-7 give the first channel, 8-15 the second and 16-23 the third; the top byte is ignored.
  // 0x00FF8000 gives (0, 128/255, 1).
  return {static_cast<float>(reg & 0xFF) / 255.0f, static_cast<float>((reg >> 8) & 0xFF) / 255.0f,
          static_cast<float>((reg >> 16) & 0xFF) / 255.0f};
}

}  // namespace

// Rebuilds the whole stage from the registers on each call, while transform_vertex accepts one
// stage for any number of vertices.
ScreenVertex Ge::transform_vertices(const VertexLayout& layout, const Vertex& v) const {
  return transform_vertex(vertex_stage(layout), v);
}

// Snapshots every register the vertex stage reads, so transform_vertex reads only the matrices and
// this struct. Through mode needs nothing but the layout.
VertexStage Ge::vertex_stage(const VertexLayout& layout) const {
  auto reg_f = [this](u32 n) { return ge_float(regs[n]); };
  auto reg_vec = [&](u32 n) { return Vec3{reg_f(n), reg_f(n + 1), reg_f(n + 2)}; };
  const auto arr = [](Vec3 v) { return VertexStage::Vec{v.x, v.y, v.z}; };
  VertexStage s;
  s.layout = layout;
  if (layout.through) return s;
  s.reverse_normals = (regs[ge_reg::ReverseNormals] & 1) != 0;
  s.lighting = (regs[ge_reg::LightingEnable] & 1) != 0;
  if (s.lighting) {
    // Bits 0, 1 and 2 let the vertex colour replace the material ambient, diffuse and specular
    // colour. A vertex without colour keeps all three from the registers.
    s.material_flags = layout.color_format != 0 ? regs[ge_reg::MaterialUpdate] & 7 : 0;
    s.material_ambient = arr(reg_color(regs[ge_reg::MaterialAmbient]));
    s.material_diffuse = arr(reg_color(regs[ge_reg::MaterialDiffuse]));
    s.material_specular = arr(reg_color(regs[ge_reg::MaterialSpecular]));
    s.material_emissive = arr(reg_color(regs[ge_reg::MaterialEmissive]));
    s.ambient = arr(reg_color(regs[ge_reg::AmbientColor]));
    // Alpha stays in 0..255 because out.a is written from it unscaled, while the colours are in
    // 0..1.
    s.material_alpha = static_cast<float>(regs[ge_reg::MaterialAlpha] & 0xFF);
    // The view's translation is multiplied by the transpose of its 3x3 part and negated. This
    // gives the camera position in world space when that part is a rotation.
    const Vec3 t{view[9], view[10], view[11]};
    s.eye = arr({-(view[0] * t.x + view[1] * t.y + view[2] * t.z),
                 -(view[3] * t.x + view[4] * t.y + view[5] * t.z),
                 -(view[6] * t.x + view[7] * t.y + view[8] * t.z)});
    s.specular_power = reg_f(ge_reg::SpecularPower);
    for (u32 i = 0; i < 4; ++i) {
      if (!(regs[ge_reg::LightEnable0 + i] & 1)) continue;
      // Only enabled lights are stored, packed from index 0, so s.lights[i] need not be register
      // light i.
      VertexStage::Light& l = s.lights[s.light_count++];
      const u32 type = regs[ge_reg::LightType0 + i];
      // Kind 0 is used as a direction, 2 as a spot, and any other value as a point light.
      // Computation 1 adds specular, and 2 raises the diffuse term to the specular power.
      l.kind = (type >> 8) & 3;
      l.computation = type & 3;
      const Vec3 q = reg_vec(ge_reg::LightPosX0 + 3 * i);
      // A directional light's vector is normalized once here and then used as is for every vertex.
      l.position = arr(l.kind == 0 ? normalized(q) : q);
      l.attenuation = arr(reg_vec(ge_reg::LightAttConst0 + 3 * i));
      l.spot_direction = arr(normalized(reg_vec(ge_reg::LightDirX0 + 3 * i)));
      l.spot_cutoff = reg_f(ge_reg::SpotCutoff0 + i);
      l.spot_exponent = reg_f(ge_reg::SpotExponent0 + i);
      const u32 colors = ge_reg::LightAmbient0 + 3 * i;
      l.ambient = arr(reg_color(regs[colors]));
      l.diffuse = arr(reg_color(regs[colors + 1]));
      l.specular = arr(reg_color(regs[colors + 2]));
    }
    // This is false when there are no lights, which keeps the four-lane path off. The position
    // copies below are the per-axis arrays that path loads.
    s.all_directional = s.light_count > 0;
    for (u32 i = 0; i < s.light_count; ++i) {
      s.all_directional = s.all_directional && s.lights[i].kind == 0;
      s.light_x[i] = s.lights[i].position[0];
      s.light_y[i] = s.lights[i].position[1];
      s.light_z[i] = s.lights[i].position[2];
    }
  }
  // Mode 1 uses the texgen matrix, 2 maps from the normal, and 0 and 3 scale and offset the vertex
  // uv.
  s.tex_map_mode = regs[ge_reg::TexMapMode] & 3;
  if (s.tex_map_mode == 2) {
    const u32 lights = regs[ge_reg::TexEnvMapLights];
    // The two axes are the normalized position registers of the light numbers in bits 0-1 and 8-9.
    // They are read whether or not those lights are enabled.
    s.env_u = arr(normalized(reg_vec(ge_reg::LightPosX0 + 3 * (lights & 3))));
    s.env_v = arr(normalized(reg_vec(ge_reg::LightPosX0 + 3 * ((lights >> 8) & 3))));
  }
  s.tex_scale_u = reg_f(ge_reg::TexScaleU);
  s.tex_scale_v = reg_f(ge_reg::TexScaleV);
  s.tex_offset_u = reg_f(ge_reg::TexOffsetU);
  s.tex_offset_v = reg_f(ge_reg::TexOffsetV);
  s.fog = (regs[ge_reg::FogEnable] & 1) != 0;
  s.fog_end = reg_f(ge_reg::FogEnd);
  s.fog_scale = reg_f(ge_reg::FogScale);
  return s;
}

ScreenVertex Ge::transform_vertex(const VertexStage& s, const Vertex& v) const {
  const VertexLayout& layout = s.layout;
  const auto vec = [](const VertexStage::Vec& a) { return Vec3{a[0], a[1], a[2]}; };
  ScreenVertex out;
  // Screen coordinates pass straight through. The fog factor of 1 is the same one written when fog
  // is off.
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

  const Vec3 pos = from_array(v.pos);
  const Vec3 normal = from_array(v.normal);
  Vec3 p = pos;
  Vec3 n = normal;
  // Each nonzero weight adds its bone's transform of the original position and normal, so weights
  // 0.25 and 0.75 give 0.25*B0(pos) + 0.75*B1(pos). Without weights the model position is used
  // unchanged.
  if (layout.weight_format != 0) {
    p = {0, 0, 0};
    n = {0, 0, 0};
    // Capped at 8, the size of the weights array and the number of bones indexed here.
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
  // The flip comes after the world transform and affects both lighting and environment mapping.
  if (s.reverse_normals) nw = {-nw.x, -nw.y, -nw.z};
  const Vec3 pv = apply_point(view, pw);
  // A 4x4 matrix stored by columns, with m[12..15] the last one; w is left undivided here.
  const auto& m = projection;
  out.x = m[0] * pv.x + m[4] * pv.y + m[8] * pv.z + m[12];
  out.y = m[1] * pv.x + m[5] * pv.y + m[9] * pv.z + m[13];
  out.z = m[2] * pv.x + m[6] * pv.y + m[10] * pv.z + m[14];
  out.w = m[3] * pv.x + m[7] * pv.y + m[11] * pv.z + m[15];

  if (s.lighting) {
    const u32 flags = s.material_flags;
    // The vertex colour is in 0..255; dividing brings it to the 0..1 range of the material
    // registers.
    const Vec3 vcol{v.color[0] / 255.0f, v.color[1] / 255.0f, v.color[2] / 255.0f};
    const Vec3 mat_ambient = (flags & 1) ? vcol : vec(s.material_ambient);
    const Vec3 mat_diffuse = (flags & 2) ? vcol : vec(s.material_diffuse);
    const Vec3 mat_specular = (flags & 4) ? vcol : vec(s.material_specular);
    Vec3 c = vec(s.material_emissive) + vec(s.ambient) * mat_ambient;

    // Skinning and the world matrix may scale the normal, so it is made unit length before any dot
    // product.
    const Vec3 nn = normalized(nw);
    // Unit direction from the vertex to the eye.
    const Vec3 e = normalized(vec(s.eye) - pw);
    const float power = s.specular_power;

    // With directional lights only, dot(nn, normalized(l + e)) of every light at once, lane for lane the
    // scalar operations.
    alignas(16) std::array<float, 4> half_dots;
    // Each lane forms h = l + e for one light, l being its unit direction, and divides by the
    // length only where the squared length is above 0, as normalized does. The final sum is (x +
    // y) + z, like dot.
    if (s.all_directional) {
      const __m128 hx = _mm_add_ps(_mm_loadu_ps(s.light_x.data()), _mm_set1_ps(e.x));
      const __m128 hy = _mm_add_ps(_mm_loadu_ps(s.light_y.data()), _mm_set1_ps(e.y));
      const __m128 hz = _mm_add_ps(_mm_loadu_ps(s.light_z.data()), _mm_set1_ps(e.z));
      const __m128 sq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(hx, hx), _mm_mul_ps(hy, hy)), _mm_mul_ps(hz, hz));
      const __m128 scaled = _mm_cmpgt_ps(sq, _mm_setzero_ps());
      const __m128 len = _mm_sqrt_ps(sq);
      const auto unit = [&](__m128 h) {
        return _mm_or_ps(_mm_and_ps(scaled, _mm_div_ps(h, len)), _mm_andnot_ps(scaled, h));
      };
      const __m128 d = _mm_add_ps(
          _mm_add_ps(_mm_mul_ps(_mm_set1_ps(nn.x), unit(hx)), _mm_mul_ps(_mm_set1_ps(nn.y), unit(hy))),
          _mm_mul_ps(_mm_set1_ps(nn.z), unit(hz)));
      _mm_store_ps(half_dots.data(), d);
    }

    for (u32 i = 0; i < s.light_count; ++i) {
      const VertexStage::Light& light = s.lights[i];
      Vec3 l;
      float att = 1.0f;
      // A directional light's vector already points toward the light, and such a light has no
      // attenuation.
      if (light.kind == 0) {
        l = vec(light.position);
      } else {
        l = vec(light.position) - pw;
        const float d = std::sqrt(dot(l, l));
        // Each component is divided by d, not multiplied by 1/d. A zero or NaN d*d leaves l as it
        // is.
        if (d * d > 0.0f) l = {l.x / d, l.y / d, l.z / d};
        // Constant, linear and quadratic terms: with (1, 0, 0.25) and d = 2, den = 1 + 0 + 1 = 2
        // and att = 0.5. A den of 0 or below, or NaN, leaves att at 1.
        const float den = light.attenuation[0] + light.attenuation[1] * d + light.attenuation[2] * (d * d);
        if (den > 0.0f) att = ge::fmin(1.0f / den, ATTENUATION_CAP);
        if (light.kind == 2) {
          // Cosine between the spot direction and the light-to-vertex direction; below the cutoff
          // the light contributes nothing. With exponent 2 and a cosine of 0.5 at or above the
          // cutoff, spot is 0.25.
          const float cos_angle = -dot(vec(light.spot_direction), l);
          const float spot =
              cos_angle < light.spot_cutoff ? 0.0f : std::pow(ge::fmax(cos_angle, 0.0f), light.spot_exponent);
          att = att * spot;
        }
      }
      // Lambert term; a negative or NaN dot becomes 0.
      const float base = ge::fmax(dot(nn, l), 0.0f);
      const float f = light.computation == 2 ? std::pow(base, power) : base;
      float spec = 0.0f;
      // Specular is added only for lights on the front side of the surface.
      if (light.computation == 1 && base > 0.0f) {
        // half_dots holds values only when all_directional was set above.
        const float half_dot = s.all_directional ? half_dots[i] : dot(nn, normalized(l + e));
        spec = std::pow(ge::fmax(half_dot, 0.0f), power);
      }
      // Attenuation scales the light's ambient term too, not just diffuse and specular.
      c = c + att * (vec(light.ambient) * mat_ambient + f * vec(light.diffuse) * mat_diffuse +
                     spec * vec(light.specular) * mat_specular);
    }
    // Sums above 1 become 1 before scaling back to 0..255.
    out.r = ge::fmin(c.x, 1.0f) * 255.0f;
    out.g = ge::fmin(c.y, 1.0f) * 255.0f;
    out.b = ge::fmin(c.z, 1.0f) * 255.0f;
    // Alpha follows the vertex when the ambient colour does.
    out.a = (flags & 1) ? v.color[3] : s.material_alpha;
  } else {
    out.r = v.color[0];
    out.g = v.color[1];
    out.b = v.color[2];
    out.a = v.color[3];
  }

  switch (s.tex_map_mode) {
    case 1: {
      // The unskinned model position is used, and a q of 0 is taken as 1. So stq = (2, 4, 2) gives
      // u = 1 and v = 2, and (2, 4, 0) gives u = 2 and v = 4.
      const Vec3 stq = apply_point(texgen, pos);
      const float q = stq.z == 0.0f ? 1.0f : stq.z;
      out.u = stq.x / q;
      out.v = stq.y / q;
      break;
    }
    case 2: {
      const Vec3 nn = normalized(nw);
      // The dot in -1..1 maps to 0..1: a normal at right angles to the axis gives 0.5.
      out.u = (dot(nn, vec(s.env_u)) + 1.0f) * 0.5f;
      out.v = (dot(nn, vec(s.env_v)) + 1.0f) * 0.5f;
      break;
    }
    default:
      // A uv of 0.5 with scale 2 and offset 0.25 gives 1.25.
      out.u = v.uv[0] * s.tex_scale_u + s.tex_offset_u;
      out.v = v.uv[1] * s.tex_scale_v + s.tex_offset_v;
      break;
  }

  if (s.fog) {
    // Uses view-space z: end 10, z -6 and scale 0.1 give 0.4, and the result is clamped to 0..1.
    const float fog = (s.fog_end + pv.z) * s.fog_scale;
    // A NaN factor is passed on: the drawers leave such pixels unfogged.
    out.fog = fog < 0.0f ? 0.0f : fog > 1.0f ? 1.0f : fog;
  } else {
    out.fog = 1.0f;
  }
  return out;
}

}  // namespace tovrane
