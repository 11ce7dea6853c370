/*
 * Runs a display list of 32-bit words, each holding a command in its top byte and a 24-bit
 * argument below it. A budget counts down once per word fetched. Jump, call, return and end words
 * steer the program counter; a call saves both the return address and the current offset. Every
 * other word is first stored in `regs`, and some also have a side effect: drawing a primitive,
 * feeding a matrix, loading the palette or copying a block. Queued triangles are flushed before
 * any block copy and again when the run ends.
 */
#include "core/ge/ge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/mem.h"
#include "core/pool.h"

namespace tovrane {

namespace {

constexpr u8 num(GeCommand c) {
  return static_cast<u8>(c);
}

/// Copies `out.size()` bytes from `a` on, one region piece at a time; unmapped bytes read as 0, uncounted.
void read_plain(const Memory& mem, u32 a, std::span<u8> out) {
  while (!out.empty()) {
    size_t n = mem.read_into(a, out);
    if (n == 0) {
      out[0] = 0;
      n = 1;
    }
    a += static_cast<u32>(n);
    out = out.subspan(n);
  }
}

}  // namespace

std::array<u32, 256> Ge::initial_regs() {
  // Every register not set below starts at zero.
  std::array<u32, 256> r{};
  r[0x48] = 0x3F8000;  // texture scale u, v = 1.0
  r[0x49] = 0x3F8000;
  r[0x50] = 1;        // Gouraud shading
  r[0xD5] = 0x43DDF;  // scissor end 479, 271
  r[0xD7] = 0xFFFF;   // depth max
  return r;
}

std::array<float, 12> Ge::identity43() {
  return {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
}

std::array<float, 16> Ge::identity44() {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

std::array<std::array<float, 12>, 8> Ge::identity_bones() {
  std::array<std::array<float, 12>, 8> b;
  b.fill(identity43());
  return b;
}

std::shared_ptr<GePool> Ge::worker_pool() {
  return tovrane::worker_pool(pool, threads);
}

// The Base register's bits 16..19, moved to bits 24..27, are added to the offset and the argument.
// For example, Base 0x080000, offset 0 and arg 0x1234 give 0x08001234.
u32 Ge::list_address(u32 arg) const {
  return ((regs[num(GeCommand::Base)] << 8) & 0x0F000000) + offset + arg;
}

bool Ge::push_call(u32 ret) {
  // At the limit the call is not taken, so the caller goes on with the word after the Call.
  if (call_stack.size() >= CALL_STACK_LIMIT) {
    ++dropped_calls;
    return false;
  }
  call_stack.push_back({ret, offset});
  return true;
}

void Ge::pop_call(u32& pc) {
  // An unmatched return leaves pc and offset unchanged, so execution simply continues.
  if (call_stack.empty()) return;
  pc = call_stack.back().ret;
  offset = call_stack.back().offset;
  call_stack.pop_back();
}

void Ge::append_trace(u32 addr, u32 cmd, u32 arg) {
  // Each line is 19 characters plus the terminator, which fits the buffer. The trace is capped at
  // TRACE_LIMIT lines by dropping the oldest.
  char line[24];
  std::snprintf(line, sizeof line, "%08x: %02x %06x", addr, cmd, arg);
  if (trace->size() >= TRACE_LIMIT) trace->pop_front();
  trace->emplace_back(line);
}

namespace {

template <size_t N>
void matrix_data(std::array<float, N>& m, u64& index, u32 arg) {
  // Once the index reaches N, further data words are dropped until an index command resets it.
  // Index commands allow up to 15, so a 12-element matrix ignores data sent at indexes 12..15.
  if (index < N) m[index++] = ge_float(arg);
}

}  // namespace

ListExit Ge::run_list(Memory& mem, u32 pc, u32 stall) {
  const ListExit exit = run_commands(mem, pc, stall);
  // However the list was left, no queued triangle may outlive the run.
  flush_batch(mem);
  return exit;
}

ListExit Ge::run_commands(Memory& mem, u32 pc, u32 stall) {
  u32 prev_cmd = 0, prev_arg = 0, prev_addr = 0;
  const auto leave = [&](ListEnd end, u32 code) { return ListExit{end, code, pc}; };
  for (;;) {
    // Only the low 28 bits are compared: pc 0x48001000 stalls on 0x08001000. A stall of 0 never
    // stops the list.
    if (stall != 0 && ((pc ^ stall) & 0x0FFFFFFF) == 0) return leave(ListEnd::Stalled, 0);
    if (budget == 0) {
      ++budget_hits;
      return leave(ListEnd::Ended, 0);
    }
    --budget;
    // If the word cannot be read, the list returns from its current call, or ends when no call is
    // open.
    const u8* p = mem.fit(pc, 4);
    if (!p) {
      ++bad_fetches;
      if (call_stack.empty()) return leave(ListEnd::Ended, 0);
      pop_call(pc);
      continue;
    }
    u32 word;
    std::memcpy(&word, p, 4);
    const u32 addr = pc;
    const u32 cmd = word >> 24;
    const u32 arg = word & 0xFFFFFF;
    if (trace) append_trace(addr, cmd, arg);
    // pc moves past this word before dispatch, so a Call pushes the address that follows it.
    pc += 4;
    ++commands;

    switch (static_cast<GeCommand>(cmd)) {
      case GeCommand::Jump:
        pc = list_address(arg) & ~3u;
        break;
      // This command neither moves pc nor reaches `regs`.
      case GeCommand::BranchJump:
        break;
      case GeCommand::Call:
        if (push_call(pc)) pc = list_address(arg) & ~3u;
        break;
      case GeCommand::Ret:
        pop_call(pc);
        break;
      case GeCommand::End:
        // End takes its meaning from the word before it: Finish gives its low 16 bits, Signal is
        // decoded below, and anything else just ends. The Signal word's high bits give the
        // behaviour, its low 16 bits become data's high half, and End's low 16 bits become data's
        // low half. For example, Signal arg 0x100012 and End arg 0x3400 jump to 0x00123400.
        if (prev_cmd == num(GeCommand::Finish)) return leave(ListEnd::Finished, prev_arg & 0xFFFF);
        if (prev_cmd != num(GeCommand::Signal)) return leave(ListEnd::Ended, 0);
        {
          const u32 behaviour = prev_arg >> 16;
          const u32 data = ((prev_arg & 0xFFFF) << 16) | (arg & 0xFFFF);
          const u32 signal_addr = prev_addr;
          switch (behaviour) {
            case 0x01:
            case 0x02:
              return leave(ListEnd::Signalled, prev_arg & 0xFFFF);
            case 0x10:
              pc = data & ~3u;
              break;
            case 0x11:
              if (push_call(pc)) pc = data & ~3u;
              break;
            case 0x12:
              pop_call(pc);
              break;
            case 0x13:
              // Behaviours 0x13 and 0x14 are relative to the Signal word's own address; 0x15 and
              // 0x16 are relative to the offset.
              pc = (data + signal_addr) & ~3u;
              break;
            case 0x14:
              if (push_call(pc)) pc = (data + signal_addr) & ~3u;
              break;
            case 0x15:
              pc = (data + offset) & ~3u;
              break;
            case 0x16:
              if (push_call(pc)) pc = (data + offset) & ~3u;
              break;
            default:
              // Behaviours 0x20..0x2F set texture level `behaviour & 7`, relative to the Signal
              // word below 0x28 and to the offset from 0x28 up. Bits 24..27 of the address go to
              // bits 16..19 of the width register, and the End argument's top byte goes below
              // them.
              if (behaviour >= 0x20 && behaviour <= 0x2F) {
                const u32 level = behaviour & 7;
                const u32 a = data + (behaviour >= 0x28 ? offset : signal_addr);
                regs[num(GeCommand::TexAddr0) + level] = a & 0xFFFFFF;
                regs[num(GeCommand::TexBufWidth0) + level] = ((a >> 8) & 0xF0000) | (arg >> 16);
              } else if (behaviour >= 0x30 && behaviour <= 0x3F) {
                // The palette address is chosen in the same way, with its high bits kept apart.
                const u32 a = data + (behaviour >= 0x38 ? offset : signal_addr);
                regs[num(GeCommand::ClutAddr)] = a & 0xFFFFFF;
                regs[num(GeCommand::ClutAddrHigh)] = (a >> 8) & 0xF0000;
              }
              break;
          }
        }
        break;
      default:
        // Stored first, so the handlers below, and every later primitive, read this argument from
        // `regs`.
        regs[cmd] = arg;
        switch (static_cast<GeCommand>(cmd)) {
          case GeCommand::Origin:
            // The offset becomes this Origin word's own address.
            offset = addr;
            break;
          case GeCommand::VertexAddr:
            vertex_addr = list_address(arg);
            break;
          case GeCommand::IndexAddr:
            index_addr = list_address(arg);
            break;
          case GeCommand::Prim:
            draw_prim(mem, arg);
            break;
          case GeCommand::Bezier:
            draw_patch(mem, arg, false);
            break;
          case GeCommand::Spline:
            draw_patch(mem, arg, true);
            break;
          case GeCommand::Offset:
            offset = arg << 8;
            break;
          case GeCommand::WorldMatrixIndex:
            world_index = arg & 0xF;
            break;
          case GeCommand::WorldMatrixData:
            matrix_data(world, world_index, arg);
            break;
          case GeCommand::ViewMatrixIndex:
            view_index = arg & 0xF;
            break;
          case GeCommand::ViewMatrixData:
            matrix_data(view, view_index, arg);
            break;
          case GeCommand::ProjectionMatrixIndex:
            projection_index = arg & 0xF;
            break;
          case GeCommand::ProjectionMatrixData:
            matrix_data(projection, projection_index, arg);
            break;
          case GeCommand::TexgenMatrixIndex:
            texgen_index = arg & 0xF;
            break;
          case GeCommand::TexgenMatrixData:
            matrix_data(texgen, texgen_index, arg);
            break;
          case GeCommand::BoneMatrixIndex:
            bone_index = arg & 0x7F;
            break;
          case GeCommand::BoneMatrixData:
            // Only the 96 elements of the 8 bone matrices are written: index 25 lands in matrix 2
            // at element 1. Indexes 96..127 drop their data.
            if (bone_index < 96) {
              bones[bone_index / 12][bone_index % 12] = ge_float(arg);
              ++bone_index;
            }
            break;
          case GeCommand::ClutLoad:
            load_clut(mem, arg);
            break;
          case GeCommand::TransferStart:
            block_transfer(mem, arg);
            break;
          default:
            break;
        }
        break;
    }
    // Remembered for every command, so an End looks only at the word directly before it.
    prev_cmd = cmd;
    prev_arg = arg;
    prev_addr = addr;
  }
}

void Ge::draw_prim(Memory& mem, u32 arg) {
  ++prims;
  // The vertex count comes from the argument's low 16 bits and the primitive kind from bits
  // 16..18. Kind 7 draws nothing.
  const u32 count = arg & 0xFFFF;
  const VertexLayout layout = vertex_layout(regs[num(GeCommand::VertexType)]);
  decoded_vertices.clear();
  for (u32 i = 0; i < count; ++i) decoded_vertices.push_back(fetch_vertex(mem, layout, i));
  // Moved past the vertices just read, so the next Prim continues where this one stopped.
  advance_vertex_addresses(layout, count);
  vertex_buffer.clear();
  const VertexStage stage = vertex_stage(layout);
  for (const Vertex& v : decoded_vertices) vertex_buffer.push_back(transform_vertex(stage, v));
  // Built even for an empty primitive: the CLUT refresh and the generation count are part of every Prim.
  const RenderState rs = build_render_state(layout.through != 0);
  // Taken out so that the drawers may reach the Ge; its storage goes back for the next primitive.
  std::vector<ScreenVertex> v = std::move(vertex_buffer);
  const size_t n = v.size();
  const u32 prim = (arg >> 16) & 7;
  // Strips and fans share vertices between triangles: each vertex in front is projected once.
  const bool project = !rs.through && prim >= 3 && prim <= 5;
  if (project) {
    projected_buffer.resize(n);
    front_buffer.resize(n);
    for (size_t i = 0; i < n; ++i) {
      front_buffer[i] = v[i].w > NEAR_W;  // a NaN w is behind
      if (front_buffer[i]) projected_buffer[i] = project_vertex(rs, v[i]);
    }
  }
  const auto triangle = [&](size_t i, size_t j, size_t k) {
    if (!project) return draw_triangle(mem, rs, {v[i], v[j], v[k]});
    const auto at = [&](size_t m) { return front_buffer[m] ? &projected_buffer[m] : nullptr; };
    draw_triangle(mem, rs, {v[i], v[j], v[k]}, {at(i), at(j), at(k)});
  };
  switch (prim) {
    case 0:
      draw_points(mem, rs, v);
      break;
    case 1:
      // Separate lines take vertices in pairs; an odd last vertex is dropped.
      for (size_t k = 0; k + 1 < n; k += 2) draw_line(mem, rs, v[k], v[k + 1]);
      break;
    case 2:
      for (size_t i = 0; i + 1 < n; ++i) draw_line(mem, rs, v[i], v[i + 1]);
      break;
    case 3:
      // Separate triangles take vertices in threes; one or two left over draw nothing.
      for (size_t k = 0; k + 2 < n; k += 3) triangle(k, k + 1, k + 2);
      break;
    case 4:
      // Every other strip triangle swaps its first two vertices so that all keep the strip's winding.
      for (size_t k = 2; k < n; ++k) {
        if (k % 2 == 0) {
          triangle(k - 2, k - 1, k);
        } else {
          // For example, k = 3 draws vertices 2, 1, 3.
          triangle(k - 1, k - 2, k);
        }
      }
      break;
    case 5:
      // A fan keeps vertex 0 in every triangle.
      for (size_t k = 2; k < n; ++k) triangle(0, k - 1, k);
      break;
    case 6:
      draw_sprites(mem, rs, v);
      break;
    default:
      break;
  }
  vertex_buffer = std::move(v);
}

void Ge::advance_vertex_addresses(const VertexLayout& layout, u32 count) {
  if (layout.index_format != 0) {
    // Indexed primitives advance the index address only. Otherwise the vertex address moves by
    // count × stride × morph_count: 3 vertices of 12 bytes with 2 morphs move it 72 bytes.
    index_addr += count * format_size(layout.index_format);
  } else {
    vertex_addr += count * layout.stride * layout.morph_count;
  }
}

void Ge::load_clut(const Memory& mem, u32 arg) {
  // Sizes come in 32-byte blocks capped at 1024 bytes: arg 0x10 loads 512 bytes, and arg 0x3F is
  // cut from 2016 to 1024.
  const u32 n = std::min<u32>((arg & 0x3F) * 32, 1024);
  const u32 src =
      (regs[num(GeCommand::ClutAddr)] & 0xFFFFFF) + ((regs[num(GeCommand::ClutAddrHigh)] << 8) & 0x0F000000);
  read_plain(mem, src, std::span<u8>(clut_raw.data(), n));
  clut_key = 0xFFFFFFFF;
}

void Ge::block_transfer(Memory& mem, u32 arg) {
  // The copy may read or overwrite what queued triangles draw.
  flush_batch(mem);
  // Bit 0 of the argument selects 4 bytes per pixel; otherwise 2.
  const u32 bpp = (arg & 1) ? 4 : 2;
  const auto base = [&](GeCommand addr, GeCommand width) {
    // The address is aligned down to 16 bytes, and bits 16..23 of the width register supply bits
    // 24..31.
    return (regs[num(addr)] & 0xFFFFF0) + ((regs[num(width)] << 8) & 0xFF000000);
  };
  const u32 src = base(GeCommand::TransferSrc, GeCommand::TransferSrcWidth);
  const u32 dst = base(GeCommand::TransferDst, GeCommand::TransferDstWidth);
  // Pitches are in pixels, multiples of 8 up to 2040.
  const u32 src_pitch = regs[num(GeCommand::TransferSrcWidth)] & 0x7F8;
  const u32 dst_pitch = regs[num(GeCommand::TransferDstWidth)] & 0x7F8;
  const u32 src_pos = regs[num(GeCommand::TransferSrcPos)];
  const u32 dst_pos = regs[num(GeCommand::TransferDstPos)];
  const u32 sx = src_pos & 0x3FF, sy = (src_pos >> 10) & 0x3FF;
  const u32 dx = dst_pos & 0x3FF, dy = (dst_pos >> 10) & 0x3FF;
  const u32 size = regs[num(GeCommand::TransferSize)];
  // A stored size of 0 means 1 pixel.
  const u32 width = (size & 0x3FF) + 1;
  const u32 height = ((size >> 10) & 0x3FF) + 1;
  const u32 row_bytes = width * bpp;
  std::vector<u8> row;  // only for a row that does not lie inside one region at both ends
  for (u32 r = 0; r < height; ++r) {
    // Whole rows, read before written: an overlapping copy sees each source row as it was before it.
    const u32 from = ((sy + r) * src_pitch + sx) * bpp + src;
    const u32 to = ((dy + r) * dst_pitch + dx) * bpp + dst;
    const u8* source = mem.fit(from, row_bytes);
    // When both rows lie in one region each, they are copied in place with memmove, which allows
    // the two rows to overlap.
    if (u8* target = source ? mem.fit(to, row_bytes) : nullptr) {
      mem.note_write(to, row_bytes);
      std::memmove(target, source, row_bytes);
      continue;
    }
    // Otherwise the row goes through a temporary buffer; unmapped source bytes arrive as zero.
    row.resize(row_bytes);
    read_plain(mem, from, row);
    mem.write_bytes(to, row);
  }
}

}  // namespace tovrane
