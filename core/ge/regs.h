/*
 * Indices into the 256-word register array `Ge::regs`, each below 0x100, that build_render_state
 * and texture_level in render_state.cpp decode fields from. TexAddr0, TexBufWidth0, TexSize0 and
 * DitherRow0 each start a run that the reader indexes by adding a level or row number.
 */
#pragma once
// Numbers of the GE registers that only store their argument: the drawing stages read them from `Ge::regs`
// when a primitive is drawn. Commands that act when they run are in `GeCommand`.

#include "base/types.h"

namespace tovrane::ge_reg {

inline constexpr u32 LightingEnable = 0x17;
inline constexpr u32 LightEnable0 = 0x18;
// Each enable that build_render_state reads is tested on bit 0 alone; the other bits are ignored.
inline constexpr u32 CullEnable = 0x1D;
inline constexpr u32 TextureEnable = 0x1E;
inline constexpr u32 FogEnable = 0x1F;
inline constexpr u32 DitherEnable = 0x20;
inline constexpr u32 BlendEnable = 0x21;
inline constexpr u32 AlphaTestEnable = 0x22;
inline constexpr u32 DepthTestEnable = 0x23;
inline constexpr u32 StencilTestEnable = 0x24;
inline constexpr u32 ColorTestEnable = 0x27;
inline constexpr u32 LogicOpEnable = 0x28;
inline constexpr u32 MorphWeight0 = 0x2C;
inline constexpr u32 PatchDivision = 0x36;
inline constexpr u32 PatchPrimitive = 0x37;
// The six viewport registers are decoded with ge_float rather than as integer fields.
inline constexpr u32 ViewportXScale = 0x42;
inline constexpr u32 ViewportYScale = 0x43;
inline constexpr u32 ViewportZScale = 0x44;
inline constexpr u32 ViewportXCenter = 0x45;
inline constexpr u32 ViewportYCenter = 0x46;
inline constexpr u32 ViewportZCenter = 0x47;
inline constexpr u32 TexScaleU = 0x48;
inline constexpr u32 TexScaleV = 0x49;
inline constexpr u32 TexOffsetU = 0x4A;
inline constexpr u32 TexOffsetV = 0x4B;
// Only the low 16 bits are read, in sixteenths of a pixel: 0x0800 becomes 128.0.
inline constexpr u32 ScreenOffsetX = 0x4C;
inline constexpr u32 ScreenOffsetY = 0x4D;
inline constexpr u32 ShadeMode = 0x50;
inline constexpr u32 ReverseNormals = 0x51;
inline constexpr u32 MaterialUpdate = 0x53;
inline constexpr u32 MaterialEmissive = 0x54;
inline constexpr u32 MaterialAmbient = 0x55;
inline constexpr u32 MaterialDiffuse = 0x56;
inline constexpr u32 MaterialSpecular = 0x57;
inline constexpr u32 MaterialAlpha = 0x58;
inline constexpr u32 SpecularPower = 0x5B;
inline constexpr u32 AmbientColor = 0x5C;
inline constexpr u32 LightType0 = 0x5F;
inline constexpr u32 LightPosX0 = 0x63;
inline constexpr u32 LightDirX0 = 0x6F;
inline constexpr u32 LightAttConst0 = 0x7B;
inline constexpr u32 SpotExponent0 = 0x87;
inline constexpr u32 SpotCutoff0 = 0x8B;
inline constexpr u32 LightAmbient0 = 0x8F;
inline constexpr u32 FrontFace = 0x9B;
inline constexpr u32 FrameBufAddr = 0x9C;
inline constexpr u32 FrameBufWidth = 0x9D;
inline constexpr u32 DepthBufAddr = 0x9E;
inline constexpr u32 DepthBufWidth = 0x9F;
// Levels 0 to 7 use 0xA0 to 0xA7; the address's bits 24-27 come from bits 16-19 of the same
// level's TexBufWidth register.
inline constexpr u32 TexAddr0 = 0xA0;
// Levels 0 to 7 use 0xA8 to 0xAF; the low 11 bits give the row width, read as 1 when zero.
inline constexpr u32 TexBufWidth0 = 0xA8;
// Levels 0 to 7 use 0xB8 to 0xBF, each holding log2 of the width in bits 0-3 and log2 of the
// height in bits 8-11.
inline constexpr u32 TexSize0 = 0xB8;
inline constexpr u32 TexMapMode = 0xC0;
inline constexpr u32 TexEnvMapLights = 0xC1;
inline constexpr u32 TexMode = 0xC2;
inline constexpr u32 TexFormat = 0xC3;
inline constexpr u32 ClutFormat = 0xC5;
inline constexpr u32 TexFilter = 0xC6;
inline constexpr u32 TexWrap = 0xC7;
inline constexpr u32 TexLevelMode = 0xC8;
inline constexpr u32 TexFunc = 0xC9;
inline constexpr u32 TexEnvColor = 0xCA;
inline constexpr u32 FogEnd = 0xCD;
inline constexpr u32 FogScale = 0xCE;
inline constexpr u32 FogColor = 0xCF;
inline constexpr u32 TexSlope = 0xD0;
inline constexpr u32 FrameBufFormat = 0xD2;
inline constexpr u32 ClearMode = 0xD3;
inline constexpr u32 ScissorStart = 0xD4;
inline constexpr u32 ScissorEnd = 0xD5;
inline constexpr u32 DepthMin = 0xD6;
inline constexpr u32 DepthMax = 0xD7;
inline constexpr u32 ColorTestFunc = 0xD8;
inline constexpr u32 ColorTestRef = 0xD9;
inline constexpr u32 ColorTestMask = 0xDA;
// Function in bits 0-2, reference in bits 8-15 and mask in bits 16-23; StencilTest uses the same
// layout.
inline constexpr u32 AlphaTest = 0xDB;
inline constexpr u32 StencilTest = 0xDC;
inline constexpr u32 StencilOp = 0xDD;
inline constexpr u32 DepthTestFunc = 0xDE;
inline constexpr u32 BlendMode = 0xDF;
inline constexpr u32 BlendFixSrc = 0xE0;
inline constexpr u32 BlendFixDst = 0xE1;
// Four rows at 0xE2 to 0xE5, so LogicOp directly follows the last one.
inline constexpr u32 DitherRow0 = 0xE2;
inline constexpr u32 LogicOp = 0xE6;
// Bit 0 set turns depth writes off; without the depth test they are off anyway.
inline constexpr u32 DepthWriteMask = 0xE7;
inline constexpr u32 ColorWriteMask = 0xE8;
inline constexpr u32 AlphaWriteMask = 0xE9;

}  // namespace tovrane::ge_reg
