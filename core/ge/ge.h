#pragma once
// The GE command processor state: the command register file, the matrices, the address registers and
// call stack the display lists build up, the CLUT stores and the counters. The GE knows no list queue:
// its owner hands it one list at a time (run_list) and acts on how that list was left.

#include <array>
#include <bit>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/types.h"
#include "core/ge/batch.h"
#include "core/ge/binding.h"
#include "core/ge/raster.h"
#include "core/ge/render_state.h"
#include "core/ge/vertex.h"
#include "core/state/archive.h"

namespace tovrane {

class Memory;
class GePool;

/// GE command numbers of the commands that act when they run; every other number only stores.
enum class GeCommand : u8 {
  VertexAddr = 0x01,
  IndexAddr = 0x02,
  Prim = 0x04,
  Bezier = 0x05,
  Spline = 0x06,
  Jump = 0x08,
  BranchJump = 0x09,
  Call = 0x0A,
  Ret = 0x0B,
  End = 0x0C,
  Signal = 0x0E,
  Finish = 0x0F,
  Base = 0x10,
  VertexType = 0x12,
  Offset = 0x13,
  Origin = 0x14,
  BoneMatrixIndex = 0x2A,
  BoneMatrixData = 0x2B,
  WorldMatrixIndex = 0x3A,
  WorldMatrixData = 0x3B,
  ViewMatrixIndex = 0x3C,
  ViewMatrixData = 0x3D,
  ProjectionMatrixIndex = 0x3E,
  ProjectionMatrixData = 0x3F,
  TexgenMatrixIndex = 0x40,
  TexgenMatrixData = 0x41,
  TexAddr0 = 0xA0,
  TexBufWidth0 = 0xA8,
  ClutAddr = 0xB0,
  ClutAddrHigh = 0xB1,
  TransferSrc = 0xB2,
  TransferSrcWidth = 0xB3,
  TransferDst = 0xB4,
  TransferDstWidth = 0xB5,
  ClutLoad = 0xC4,
  TransferStart = 0xEA,
  TransferSrcPos = 0xEB,
  TransferDstPos = 0xEC,
  TransferSize = 0xEE,
};

/// A 24-bit float argument: the top 24 bits of an IEEE single.
inline float ge_float(u32 arg) {
  return std::bit_cast<float>(arg << 8);
}

/// One transformed vertex: clip-space position (through mode: screen x, y, depth, w = 1), colour 0-255,
/// texture coordinates and fog factor.
struct ScreenVertex {
  float x = 0, y = 0, z = 0, w = 0;
  float r = 0, g = 0, b = 0, a = 0;
  float u = 0, v = 0;
  float fog = 0;
  bool operator==(const ScreenVertex&) const = default;
};

/// Saved as position, texture coordinates, colour, fog.
template <class Ar>
void fields(Ar& ar, ScreenVertex& v) {
  ar(v.x, v.y, v.z, v.w, v.u, v.v, v.r, v.g, v.b, v.a, v.fog);
}

/// The vertex stage's registers for one primitive, decoded once for all of its vertices.
struct VertexStage {
  using Vec = std::array<float, 3>;
  struct Light {
    u32 kind = 0;          ///< 0 directional, 1 point, 2 spot
    u32 computation = 0;   ///< 0 diffuse, 1 diffuse and specular, 2 powered diffuse
    Vec position{};        ///< a directional light's normalised
    Vec attenuation{};     ///< constant, linear, quadratic
    Vec spot_direction{};  ///< normalised
    float spot_cutoff = 0, spot_exponent = 0;
    Vec ambient{}, diffuse{}, specular{};  ///< 0..1
  };
  VertexLayout layout;
  bool reverse_normals = false;
  bool lighting = false;
  u32 material_flags = 0;  ///< which material colours the vertex colour replaces
  Vec material_ambient{}, material_diffuse{}, material_specular{}, material_emissive{}, ambient{};
  float material_alpha = 0;
  Vec eye{};
  float specular_power = 0;
  u32 light_count = 0;  ///< enabled lights, in order
  std::array<Light, 4> lights{};
  /// Every enabled light directional (and at least one): their positions side by side, lane i light i.
  bool all_directional = false;
  std::array<float, 4> light_x{}, light_y{}, light_z{};
  u32 tex_map_mode = 0;
  Vec env_u{}, env_v{};  ///< the environment map's normalised light positions
  float tex_scale_u = 0, tex_scale_v = 0, tex_offset_u = 0, tex_offset_v = 0;
  bool fog = false;
  float fog_end = 0, fog_scale = 0;
};

/// Triangles are cut at the plane w = NEAR_W; a vertex is in front only when its w is greater.
inline constexpr float NEAR_W = 0.00001f;

/// A triangle cut at the near plane: a convex polygon of 0 to 4 vertices in drawing order.
struct NearClip {
  std::array<ScreenVertex, 4> v{};
  u32 count = 0;
};

/// Cuts a clip-space triangle at the near plane, walking its edges 0-1, 1-2, 2-0.
NearClip clip_near(const std::array<ScreenVertex, 3>& v);

/// A clip-space vertex through the perspective divide and the viewport; u and v become texels of level 0
/// when the primitive is textured.
RasterVertex project_vertex(const RenderState& rs, const ScreenVertex& v);

/// The one or two screen triangles a triangle of three vertices becomes, in drawing order.
struct ProjectedTriangles {
  std::array<std::array<RasterVertex, 3>, 2> tri{};
  u32 count = 0;
};

/// Through mode passes the vertices as they are; otherwise clips at the near plane, splits a four-vertex
/// polygon into the fan (0, 1, 2), (0, 2, 3) and projects every vertex.
ProjectedTriangles project_triangle(const RenderState& rs, const std::array<ScreenVertex, 3>& v);

/// A frame pushed by Call or a call-type Signal.
struct GeCallFrame {
  u32 ret = 0;
  u32 offset = 0;
  bool operator==(const GeCallFrame&) const = default;
};

template <class Ar>
void fields(Ar& ar, GeCallFrame& f) {
  ar(f.ret, f.offset);
}

/// Why the interpreter left a list.
enum class ListEnd : u8 { Stalled = 0, Finished = 1, Signalled = 2, Ended = 3 };

/// How a run of a display list was left.
struct ListExit {
  ListEnd end = ListEnd::Ended;
  u32 code = 0;  ///< Finished, Signalled: the low 16 bits of the Finish or Signal argument
  u32 pc = 0;    ///< where the list resumes: the word it stalled at or could not run, else past its End
  bool operator==(const ListExit&) const = default;
};

/// Which way the triangles went since the counts were last reset; host-only, for tests and the bench.
struct DispatchCounts {
  u64 queued = 0;        ///< triangles taken by the batch
  u64 banded = 0;        ///< triangles drawn in row bands on the pool
  u64 span_rows = 0;     ///< rows drawn by the span drawer on the calling thread
  u64 plotted_rows = 0;  ///< rows drawn pixel by pixel
  bool operator==(const DispatchCounts&) const = default;
};

struct Ge {
  static constexpr u64 FRAME_BUDGET = 5'000'000;
  /// Deeper calls are dropped: a list that calls itself must not grow host memory without limit.
  static constexpr size_t CALL_STACK_LIMIT = 64;
  /// The trace keeps this many of the latest lines.
  static constexpr size_t TRACE_LIMIT = 65536;

  // Saved fields, in save-state order.
  std::array<u32, 256> regs = initial_regs();
  std::array<float, 12> world = identity43();
  std::array<float, 12> view = identity43();
  std::array<float, 16> projection = identity44();
  std::array<float, 12> texgen = identity43();
  std::array<std::array<float, 12>, 8> bones = identity_bones();
  u64 world_index = 0;
  u64 view_index = 0;
  u64 projection_index = 0;
  u64 texgen_index = 0;
  u64 bone_index = 0;
  u32 vertex_addr = 0;
  u32 index_addr = 0;
  u32 offset = 0;
  std::vector<GeCallFrame> call_stack;
  std::array<u8, 1024> clut_raw{};
  std::vector<u32> clut = std::vector<u32>(512);  ///< expanded CLUT, red in the low byte
  u32 clut_key = 0xFFFFFFFF;                      ///< format `clut` was expanded for; all ones = stale
  std::vector<ScreenVertex> vertex_buffer;
  std::vector<RasterVertex> projected_buffer;  ///< vertex_buffer projected, where in front
  std::vector<u8> front_buffer;                ///< which entries of projected_buffer hold a projection
  std::vector<float> sprite_columns;
  bool fast_path_off = false;
  u64 threads = 1;
  /// Pixels of work from which a draw wakes the worker pool: a sprite's area, a triangle's bounding box, a
  /// batch's covered pixels and setups. Below it one thread is faster than waking the others.
  u64 parallel_threshold = 16384;
  u64 budget = FRAME_BUDGET;
  u64 budget_hits = 0;
  u64 bad_fetches = 0;
  u64 commands = 0;
  u64 prims = 0;
  u64 pixels = 0;
  float lod = 0.0f;
  float lod_scale = 1.0f;
  std::optional<std::deque<std::string>> trace;

  // Host state, not saved.
  u64 dropped_calls = 0;  ///< Call and call-type Signal words dropped at CALL_STACK_LIMIT
  std::shared_ptr<GePool> pool;
  std::vector<Vertex> decoded_vertices;  ///< the last primitive's vertices; storage reused by every Prim
  TextureCache texture_cache;            ///< one capture per render-state generation
  Batch batch;                           ///< small triangles waiting to be drawn together
  Triangle::Setup triangle_setup;        ///< the triangle being drawn at once; storage reused
  DispatchCounts dispatch_counts;
  std::vector<u32> sprite_texel_x;       ///< a texel-copying sprite's placed columns; storage reused
  std::vector<u32> sprite_texel_offset;  ///< and their byte offsets within a texture row

  /// Runs the display list at `pc` until it ends, signals, reaches `stall` (0: none) or uses up `budget`.
  ListExit run_list(Memory& mem, u32 pc, u32 stall);

  /// The vertex stage: one decoded vertex to clip space (no divide), lit, with texture coordinates and fog
  /// factor; through-mode vertices pass unchanged.
  ScreenVertex transform_vertices(const VertexLayout& layout, const Vertex& v) const;
  /// The registers transform_vertices reads, for every vertex of a primitive.
  VertexStage vertex_stage(const VertexLayout& layout) const;
  /// transform_vertices with the registers decoded beforehand.
  ScreenVertex transform_vertex(const VertexStage& stage, const Vertex& v) const;

  /// The registers condensed for one primitive; refreshes `clut` first when a palette texture needs it.
  RenderState build_render_state(bool through);

  /// One point: the pixel under the vertex, inside the scissor rectangle.
  void draw_point(Memory& mem, const RenderState& rs, const ScreenVertex& v);
  /// draw_point for every vertex of a primitive, in order.
  void draw_points(Memory& mem, const RenderState& rs, std::span<const ScreenVertex> v);
  /// One line segment from `start` towards `end`, without the end pixel.
  void draw_line(Memory& mem, const RenderState& rs, const ScreenVertex& start, const ScreenVertex& end);
  /// Clips a triangle of clip-space vertices at the near plane, projects it and hands the one or two
  /// resulting triangles to rasterize_triangle with the third input vertex's colour as the flat colour.
  void draw_triangle(Memory& mem, const RenderState& rs, const std::array<ScreenVertex, 3>& v);
  /// The same with each vertex's projection, null for a vertex not in front of the near plane: a triangle
  /// wholly in front needs no clip and is drawn from the projections.
  void draw_triangle(Memory& mem, const RenderState& rs, const std::array<ScreenVertex, 3>& v,
                     const std::array<const RasterVertex*, 3>& projected);
  /// A Bezier or spline patch (`arg`: control vertices per row and rows, spline end types) drawn as the
  /// PatchPrimitive register says, never culled.
  void draw_patch(Memory& mem, u32 arg, bool spline);
  /// One screen-aligned rectangle between the corners `a` and `b`, in `b`'s colour, depth and fog.
  void draw_sprite(Memory& mem, const RenderState& rs, const ScreenVertex& a, const ScreenVertex& b);
  /// The sprites of one primitive, one per pair of vertices (an odd last vertex unused), in order.
  void draw_sprites(Memory& mem, const RenderState& rs, std::span<const ScreenVertex> v);
  /// Draws one projected triangle: pixel by pixel, row by row, in bands on the pool, or queued.
  void rasterize_triangle(Memory& mem, const RenderState& rs, const std::array<RasterVertex, 3>& v,
                          const std::array<float, 4>& flat_color);
  /// Queues a triangle the fast path can take, flushing first when it cannot join the batch; false hands
  /// it back to be drawn at once (the binding is then left with the caller).
  bool try_batch(Memory& mem, const RenderState& rs, const std::array<RasterVertex, 3>& v,
                 const std::array<float, 4>& flat_color, TextureBinding&& binding);
  /// try_batch for a triangle that setup draws, under this render state's own binding; a triangle that
  /// joins the last entry takes that entry's binding without building one.
  bool queue_triangle(Memory& mem, const RenderState& rs, const std::array<RasterVertex, 3>& v,
                      const std::array<float, 4>& flat_color);
  /// try_batch after its checks; `binding` null joins the last entry, which must be current.
  bool enqueue(Memory& mem, const RenderState& rs, const std::array<RasterVertex, 3>& v,
               const std::array<float, 4>& flat_color, TextureBinding* binding);
  /// Draws every queued triangle and empties the batch.
  void flush_batch(Memory& mem);
  /// One pixel through the whole pipeline with guarded reads and tracked stores, anywhere in guest memory.
  /// `lod` and `lod_scale` hold the pixel's level of detail and the primitive's mean w.
  void plot_pixel(Memory& mem, const RenderState& rs, u32 x, u32 y, float z,
                  const std::array<float, 4>& color, float u, float v, float fog);
  /// The texture binding of the current render state: one capture per generation, with this primitive's
  /// mean w and, for a single-level texture, its own filter.
  TextureBinding texture_binding(const RenderState& rs);

  /// The worker pool for `threads` drawing threads; none below 2.
  std::shared_ptr<GePool> worker_pool();

  /// The vertex-type word taken apart.
  static VertexLayout vertex_layout(u32 vertex_type);
  /// Vertex `i` of the current primitive, through the index buffer when the layout has one, morph targets
  /// blended by the MorphWeight registers.
  Vertex fetch_vertex(const Memory& mem, const VertexLayout& layout, u32 i) const;

  static std::array<u32, 256> initial_regs();
  static std::array<float, 12> identity43();
  static std::array<float, 16> identity44();
  static std::array<std::array<float, 12>, 8> identity_bones();

 private:
  ListExit run_commands(Memory& mem, u32 pc, u32 stall);
  u32 list_address(u32 arg) const;
  bool push_call(u32 ret);
  void pop_call(u32& pc);
  void append_trace(u32 addr, u32 cmd, u32 arg);
  void load_clut(const Memory& mem, u32 arg);
  void block_transfer(Memory& mem, u32 arg);
  void draw_prim(Memory& mem, u32 arg);
  /// Past the `count` vertices just read: the index address when there is an index buffer, else the vertices.
  void advance_vertex_addresses(const VertexLayout& layout, u32 count);
  /// Draws the triangle in row bands on the pool; false, having drawn nothing, when it cannot.
  bool draw_bands(Memory& mem, const RenderState& rs, const Triangle& t, const TriangleEdges& edges,
                  const TextureBinding& binding);
  /// Columns [xs, xe) of row y through plot_pixel; in exhaustive mode only those the triangle covers.
  void plot_row(Memory& mem, const RenderState& rs, const Triangle& t, i32 y, i32 xs, i32 xe,
                bool exhaustive);
  void refresh_clut();
};

/// With empty vectors and no trace: 4,866 bytes. The register file and both CLUT stores are saved with a
/// length that must match.
template <class Ar>
void fields(Ar& ar, Ge& g) {
  ar(g.regs, g.world, g.view, g.projection, g.texgen, g.bones);
  ar(g.world_index, g.view_index, g.projection_index, g.texgen_index, g.bone_index);
  ar(g.vertex_addr, g.index_addr, g.offset, g.call_stack);
  ar(g.clut_raw, state::Exactly{g.clut, 512}, g.clut_key);
  ar(g.vertex_buffer, g.sprite_columns, g.fast_path_off, g.threads, g.parallel_threshold, g.budget);
  ar(g.budget_hits, g.bad_fetches, g.commands, g.prims, g.pixels, g.lod, g.lod_scale, g.trace);
}

}  // namespace tovrane
