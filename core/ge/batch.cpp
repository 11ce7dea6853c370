#include "core/ge/batch.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/error.h"
#include "core/ge/bands.h"
#include "core/ge/ge.h"
#include "core/ge/span.h"
#include "core/mem.h"
#include "core/pool.h"

namespace tovrane {

namespace {

constexpr u64 VRAM_SIZE = Memory::VRAM_SIZE;

bool in_vram_window(u32 address) {
  return (address & Memory::VRAM_WINDOW_MASK) == Memory::VRAM_BASE;
}

bool overlap(u64 a, u64 b, u64 c, u64 d) {
  return a < d && c < b;
}

/// The colour region, and the depth region when there is one, end inside VRAM and lie apart.
bool target_fits(const BatchTarget& t, u64 rows) {
  const u64 color_end = t.color_end(rows);
  if (color_end > VRAM_SIZE) return false;
  if (!t.has_depth()) return true;
  const u64 depth_end = t.depth_end(rows);
  return depth_end <= VRAM_SIZE && (t.depth_offset >= color_end || depth_end <= t.color_offset);
}

/// A piece of VRAM outside the target, where queued textures may lie.
struct FreePiece {
  u64 offset = 0;
  u64 len = 0;
};

/// The filter of a single-level texture for one triangle; mipmapped and untextured draws ignore it.
u8 single_level_filter(const TextureBinding& b, float lod, float mean_w) {
  if (!b.textured() || b.levels) return 0;
  return texture::choose_level(b.texture, texture::level_of_detail(b.texture, lod, mean_w)).filter;
}

}  // namespace

void Batch::push(std::span<const u32> clut, const RenderState& rs, TextureBinding binding, BatchTriangle t) {
  if (entries.empty() || entries.back().generation != state_generation) {
    if (clut_stale || cluts.empty()) {
      if (clut.size() != ClutSnapshot{}.size()) fatal("the expanded CLUT holds 512 entries");
      ClutSnapshot& s = cluts.emplace_back();
      std::copy(clut.begin(), clut.end(), s.begin());
      clut_stale = false;
    }
    entries.push_back(BatchEntry{rs, std::move(binding), state_generation, cluts.size() - 1});
  }
  t.entry = static_cast<u32>(entries.size() - 1);
  triangles.push_back(t);
}

namespace batch {

TextureRange texture_range(const TextureBinding& b) {
  return {b.textured(), b.base, b.len};
}

bool texture_clear_of_target(const BatchTarget& target, u64 rows, const TextureRange& texture) {
  if (!texture.present || !in_vram_window(texture.address)) return true;
  const u64 o = texture.address & (VRAM_SIZE - 1);
  const u64 end = o + texture.length;
  if (end > VRAM_SIZE) return false;
  if (overlap(o, end, target.color_offset, target.color_end(rows))) return false;
  return !(target.has_depth() && overlap(o, end, target.depth_offset, target.depth_end(rows)));
}

bool target_clear_of_textures(std::span<const BatchEntry> entries, const BatchTarget& target, u64 rows) {
  return std::all_of(entries.begin(), entries.end(), [&](const BatchEntry& e) {
    return texture_clear_of_target(target, rows, texture_range(e.binding));
  });
}

bool texture_borrowable(const TextureBinding& b) {
  if (!b.textured()) return true;
  const u32 a = b.base & Memory::ADDR_MASK;
  if (a - Memory::RAM_BASE < Memory::RAM_SIZE) return a - Memory::RAM_BASE + b.len <= Memory::RAM_SIZE;
  // The queue's own rule checks the end of a VRAM texture.
  if (in_vram_window(b.base)) return true;
  if (a - Memory::SCRATCHPAD_BASE < Memory::SCRATCHPAD_SIZE) {
    return a - Memory::SCRATCHPAD_BASE + b.len <= Memory::SCRATCHPAD_SIZE;
  }
  return false;
}

/// The shared state of the setup job: chunks of triangles handed out under one mutex.
struct SetupJob {
  SetupJob(Batch& b, size_t n) : batch(b), chunks(n) {}
  Batch& batch;
  std::mutex lock;
  size_t next_chunk = 0;
  size_t chunks;
  /// Half the bounding boxes of the triangles drawn, an untextured one's halved again: on the span road
  /// its pixel costs about half a textured one, and the pool is woken for the draw's cost, not its size.
  std::atomic<u64> work{0};
};

/// Sets up chunks of queued triangles until none is left; runs on every pool thread at once.
void setup_job(SetupJob& job) {
  Batch& b = job.batch;
  u64 work = 0;
  for (;;) {
    size_t chunk;
    {
      std::lock_guard<std::mutex> g(job.lock);
      if (job.next_chunk >= job.chunks) break;
      chunk = job.next_chunk++;
    }
    const size_t end = std::min(b.triangles.size(), (chunk + 1) * Batch::SETUP_CHUNK);
    for (size_t i = chunk * Batch::SETUP_CHUNK; i < end; ++i) {
      const BatchTriangle& t = b.triangles[i];
      const BatchEntry& e = b.entries[t.entry];
      PreparedTriangle& p = b.prepared[i];
      Triangle::Setup& s = b.setups[i];
      if (!Triangle::setup_into(e.state, t.vertices, t.flat_color, t.lod, s) ||
          s.triangle.y_end <= s.triangle.y_start) {
        p = PreparedTriangle{};
        continue;
      }
      p.y_start = s.triangle.y_start;
      p.y_end = s.triangle.y_end;
      p.filter = single_level_filter(e.binding, s.lod, s.mean_w);
      const u64 cols = static_cast<u64>(std::max(s.triangle.x_end - s.triangle.x_start, 0));
      const u64 area = cols * static_cast<u64>(p.y_end - p.y_start);
      work += e.binding.textured() ? area : area / 2;
    }
  }
  job.work.fetch_add(work / 2, std::memory_order_relaxed);
}

/// Lists, per band of `rows_per_band` rows, the drawn triangles whose rows meet it, in queue order.
void bin_triangles(Batch& b, u64 bands, u64 rows_per_band) {
  b.band_first.assign(bands + 1, 0);
  const auto band_range = [&](const PreparedTriangle& p) {
    const u64 y0 = static_cast<u64>(std::max(p.y_start, 0));
    const u64 y1 = std::min<u64>(static_cast<u64>(std::max(p.y_end, 0)), b.rows);
    return y0 < y1 ? std::pair{y0 / rows_per_band, (y1 - 1) / rows_per_band + 1} : std::pair{u64{0}, u64{0}};
  };
  const size_t n = b.triangles.size();
  for (size_t i = 0; i < n; ++i) {
    const auto [k0, k1] = band_range(b.prepared[i]);
    for (u64 k = k0; k < k1; ++k) ++b.band_first[k + 1];
  }
  for (u64 k = 0; k < bands; ++k) b.band_first[k + 1] += b.band_first[k];
  b.band_triangles.resize(b.band_first[bands]);
  std::vector<u32> next(b.band_first.begin(), b.band_first.end() - 1);
  for (size_t i = 0; i < n; ++i) {
    const auto [k0, k1] = band_range(b.prepared[i]);
    for (u64 k = k0; k < k1; ++k) b.band_triangles[next[k]++] = static_cast<u32>(i);
  }
}

/// What every thread of the draw job reads.
struct DrawJob {
  const Batch& batch;
  std::span<const std::span<const u8>> textures;  ///< per entry
};

/// Draws the rows [first, last) of queued triangle i into a band whose first row is `first`.
u64 draw_triangle_rows(const DrawJob& job, const Band& band, i64 first, i64 last, size_t i) {
  const Batch& b = job.batch;
  const PreparedTriangle& p = b.prepared[i];
  const i64 y0 = std::max<i64>(p.y_start, first);
  const i64 y1 = std::min<i64>(p.y_end, last);
  if (y0 >= y1) return 0;
  const Triangle::Setup& s = b.setups[i];
  const Triangle& tri = s.triangle;
  const u32 entry = b.triangles[i].entry;
  const BatchEntry& e = b.entries[entry];
  const bool depth = e.state.depth_test || e.state.depth_write;
  const fast::SpanSource src{e.binding,           p.filter, s.mean_w, b.cluts[e.clut_index],
                             job.textures[entry], e.state};
  const TriangleEdges edges = triangle_edges(tri);
  u64 drawn = 0;
  for (i64 y = y0; y < y1; ++y) {
    const float center = static_cast<float>(y) + 0.5f;
    const auto [x0, x1] = fast::triangle_row_span(edges, tri.x_start, tri.x_end, center);
    if (x1 <= x0) continue;
    const u64 r = static_cast<u64>(y - first);
    const std::span<u8> color = band_row(band.color, r, b.color_width, b.color_bytes, x0, x1);
    const std::span<u8> zs = depth ? band_row(band.depth, r, b.depth_width, 2, x0, x1) : std::span<u8>{};
    drawn += fast::draw_span(src, color, zs, Span{static_cast<i32>(y), x0, x1}, tri, center);
  }
  return drawn;
}

/// Draws the triangles binned to one band, in queue order, into its rows; gives the pixels drawn.
u64 draw_band(const DrawJob& job, const Band& band, u64 rows_per_band) {
  const Batch& b = job.batch;
  const i64 first = static_cast<i64>(band.index * rows_per_band);
  const i64 last = std::min<i64>(first + static_cast<i64>(rows_per_band), static_cast<i64>(b.rows));
  u64 drawn = 0;
  for (u32 k = b.band_first[band.index]; k < b.band_first[band.index + 1]; ++k) {
    drawn += draw_triangle_rows(job, band, first, last, b.band_triangles[k]);
  }
  return drawn;
}

/// Draws every queued triangle, in queue order, into the whole target as one band.
u64 draw_all(const DrawJob& job, const Band& band) {
  const Batch& b = job.batch;
  u64 drawn = 0;
  for (size_t i = 0; i < b.triangles.size(); ++i) {
    drawn += draw_triangle_rows(job, band, 0, static_cast<i64>(b.rows), i);
  }
  return drawn;
}

}  // namespace batch

bool Ge::try_batch(Memory& mem, const RenderState& rs, const std::array<RasterVertex, 3>& v,
                   const std::array<float, 4>& flat_color, TextureBinding&& binding) {
  // The flush draws on the pool; without one every triangle is drawn at once.
  if (threads < 2) return false;
  // The queue's tests look only at textures in the VRAM window; a range the flush could not borrow whole
  // (outside memory, or past the end of RAM or the scratchpad) is drawn at once, by the per-pixel path.
  if (!batch::texture_borrowable(binding)) return false;
  return enqueue(mem, rs, v, flat_color, &binding);
}

bool Ge::queue_triangle(Memory& mem, const RenderState& rs, const std::array<RasterVertex, 3>& v,
                        const std::array<float, 4>& flat_color) {
  if (threads < 2) return false;
  // The last entry's binding was captured for this render state: the batch reads only its texture, range
  // and levels, which the state alone fixes, and takes filter and w from each triangle's setup.
  if (batch.current_entry()) return enqueue(mem, rs, v, flat_color, nullptr);
  TextureBinding binding = texture_binding(rs);
  return !binding.refused() && try_batch(mem, rs, v, flat_color, std::move(binding));
}

bool Ge::enqueue(Memory& mem, const RenderState& rs, const std::array<RasterVertex, 3>& v,
                 const std::array<float, 4>& flat_color, TextureBinding* offered) {
  const bool joins = offered == nullptr;
  const bool depth = rs.depth_test || rs.depth_write;
  const u64 bpp = rs.fb_format == 3 ? 4 : 2;
  const u64 color_offset = rs.fb_address & (VRAM_SIZE - 1);
  const u64 depth_offset = rs.depth_address & (VRAM_SIZE - 1);
  const u64 h = u64{rs.scissor_y2} + 1;
  const u64 w = u64{rs.scissor_x2} + 1;
  if (w > rs.fb_width || (depth && w > rs.depth_width)) return false;
  const batch::TextureRange tex = batch::texture_range(joins ? batch.entries.back().binding : *offered);

  if (batch.target != BatchTarget::NONE && batch.color_offset == color_offset &&
      batch.color_width == rs.fb_width && batch.color_bytes == bpp &&
      batch.triangles.size() < Batch::MAX_TRIANGLES &&
      !(batch.has_depth() && depth &&
        (batch.depth_offset != depth_offset || batch.depth_width != rs.depth_width))) {
    BatchTarget merged = batch;
    if (!merged.has_depth() && depth) {
      merged.target = BatchTarget::COLOR_AND_DEPTH;
      merged.depth_offset = depth_offset;
      merged.depth_width = rs.depth_width;
    }
    const u64 m = std::max(batch.rows, h);
    const bool grew = m > batch.rows || merged.target != batch.target;
    if (target_fits(merged, m) && batch::texture_clear_of_target(merged, m, tex) &&
        (!grew || batch::target_clear_of_textures(batch.entries, merged, m))) {
      static_cast<BatchTarget&>(batch) = merged;
      batch.rows = m;
      if (joins) {
        batch.push_current(flat_color, v, lod);
      } else {
        batch.push(clut, rs, std::move(*offered), BatchTriangle{flat_color, v, 0, lod});
      }
      return true;
    }
  }

  // The flush empties the entries: a joining triangle takes its own binding for the fresh batch.
  TextureBinding fetched;
  if (joins) fetched = texture_binding(rs);
  TextureBinding& binding = joins ? fetched : *offered;
  flush_batch(mem);
  const BatchTarget fresh{depth ? BatchTarget::COLOR_AND_DEPTH : BatchTarget::COLOR,
                          depth_offset,
                          rs.depth_width,
                          color_offset,
                          rs.fb_width,
                          bpp};
  if (!target_fits(fresh, h) || !batch::texture_clear_of_target(fresh, h, tex)) return false;
  static_cast<BatchTarget&>(batch) = fresh;
  batch.rows = h;
  batch.push(clut, rs, std::move(binding), BatchTriangle{flat_color, v, 0, lod});
  return true;
}

void Ge::flush_batch(Memory& mem) {
  Batch& b = batch;
  if (b.triangles.empty()) {
    b.entries.clear();
    b.target = BatchTarget::NONE;
    return;
  }
  const std::shared_ptr<GePool> workers = worker_pool();
  if (!workers) fatal("a batch is queued only with a worker pool");
  if (b.target == BatchTarget::NONE) fatal("a batch with jobs has a target");

  // VRAM cut into the target regions and the free pieces around them, where textures may be read.
  struct Region {
    u64 offset, len;
  };
  std::array<Region, 2> regions{Region{b.color_offset, b.color_end(b.rows) - b.color_offset},
                                Region{b.depth_offset, b.has_depth() ? b.depth_width * 2 * b.rows : 0}};
  const size_t count = b.has_depth() ? 2 : 1;
  const bool depth_first = count == 2 && regions[1].offset < regions[0].offset;
  std::array<FreePiece, 3> free{};
  u64 cursor = 0;
  for (size_t k = 0; k < count; ++k) {
    const Region& r = regions[depth_first ? 1 - k : k];
    if (r.offset < cursor || r.offset + r.len > VRAM_SIZE)
      fatal("queue keeps the regions inside VRAM and apart");
    free[k] = {cursor, r.offset - cursor};
    cursor = r.offset + r.len;
  }
  free[count] = {cursor, VRAM_SIZE - cursor};
  const std::span<u8> vram(mem.vram);
  const std::span<u8> color = vram.subspan(regions[0].offset, regions[0].len);
  const std::span<u8> depth = vram.subspan(regions[1].offset, regions[1].len);

  std::vector<std::span<const u8>> textures(b.entries.size());
  for (size_t i = 0; i < b.entries.size(); ++i) {
    const TextureBinding& tb = b.entries[i].binding;
    if (!tb.textured() || tb.len == 0) continue;
    const u32 a = tb.base & Memory::ADDR_MASK;
    if (a - Memory::RAM_BASE < Memory::RAM_SIZE) {
      const u64 o = a - Memory::RAM_BASE;
      textures[i] = std::span<const u8>(mem.ram).subspan(o, std::min<u64>(tb.len, Memory::RAM_SIZE - o));
    } else if (a - Memory::SCRATCHPAD_BASE < Memory::SCRATCHPAD_SIZE) {
      const u64 o = a - Memory::SCRATCHPAD_BASE;
      textures[i] =
          std::span<const u8>(mem.scratchpad).subspan(o, std::min<u64>(tb.len, Memory::SCRATCHPAD_SIZE - o));
    } else {
      const u64 o = tb.base & (VRAM_SIZE - 1);
      const bool inside = std::any_of(free.begin(), free.begin() + count + 1, [&](const FreePiece& p) {
        return o >= p.offset && o + tb.len <= p.offset + p.len;
      });
      if (!inside) fatal("queue keeps textures clear of the target");
      textures[i] = std::span<const u8>(mem.vram).subspan(o, tb.len);
    }
  }

  // The pool is woken only for work that outweighs waking it; else this thread does it alone, in one band.
  const size_t n = b.triangles.size();
  const u64 setup_work = n * Batch::TRIANGLE_WORK;
  b.prepared.resize(n);
  if (b.setups.size() < n) b.setups.resize(n);
  batch::SetupJob setup(b, (n + Batch::SETUP_CHUNK - 1) / Batch::SETUP_CHUNK);
  if (setup_work >= parallel_threshold) {
    workers->run([&] { batch::setup_job(setup); });
  } else {
    batch::setup_job(setup);
  }

  const batch::DrawJob draw{b, textures};
  // Each band visits only the triangles binned to it, so the draw is weighed by its pixels.
  if (setup.work.load(std::memory_order_relaxed) >= parallel_threshold) {
    const BandPlan plan = BandPlan::make(b.rows, workers->worker_count());
    batch::bin_triangles(b, plan.bands, plan.rows_per_band);
    pixels += run_bands(*workers, color, depth, b.rows, b.color_width * b.color_bytes, b.depth_width * 2,
                        [&](const Band& band, u64 rows_per_band) {
                          if (rows_per_band != plan.rows_per_band) fatal("the bands are cut as binned");
                          return batch::draw_band(draw, band, rows_per_band);
                        });
  } else {
    pixels += batch::draw_all(draw, Band{0, color, depth});
  }

  b.triangles.clear();
  b.prepared.clear();
  b.entries.clear();
  b.cluts.clear();
  b.rows = 0;
  b.clut_stale = true;
  b.target = BatchTarget::NONE;
}

}  // namespace tovrane
