/*
 * Runs the system dialogs as status words in the kernel rather than as screens. InitStart requires
 * Idle and sets Starting, GetStatus returns the status and then advances it, ShutdownStart moves
 * Done to Closing, and a later GetStatus brings it back to Idle. Savedata does all its work inside
 * InitStart. The keyboard writes its answers into the game's field records at ShutdownStart and
 * paces its steps by vblank count. The message dialog fixes its answer at InitStart, and the
 * system-parameter calls answer from fixed values.
 */
#include "core/kernel/files/utility.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "core/kernel/errors.h"
#include "core/kernel/files/savedata.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane::utility {

namespace {

// Offset of the result word in every dialog parameter block. The other offsets are relative either
// to a block or to one keyboard field record.
constexpr u32 RESULT = 28;
constexpr u32 OSK_FIELD_COUNT = 48, OSK_FIELDS = 52, OSK_FIELD_SIZE = 52, OSK_MAX_FIELDS = 16;
constexpr u32 FIELD_INIT = 32, FIELD_CAPACITY = 36, FIELD_OUT = 40, FIELD_RESULT = 44, FIELD_LIMIT = 48;
constexpr u32 OSK_MAX_UNITS = 512;
constexpr u32 MSG_ERROR = 56, MSG_TEXT = 60, MSG_OPTIONS = 572, MSG_ANSWER = 576;
// Vblanks the keyboard must spend in Starting, Visible and Closing before sceUtilityOskGetStatus
// moves it on.
constexpr u64 OSK_START_FRAMES = 10, OSK_VISIBLE_FRAMES = 30, OSK_CLOSE_FRAMES = 10;

// Ids 2..9: ad hoc channel, power saving, date format, time format, time zone, daylight saving,
// language, button assignment.
constexpr u32 SYSTEM_PARAMS[] = {0, 0, 1, 1, 0, 0, 1, 1};

/// GetStatus of the dialogs that move one step per call.
void step_immediate(HleCtx& ctx, u32& status) {
  // The status is returned before it moves, so the game sees Starting, Visible and Closing once
  // each. Done stays until ShutdownStart and Idle stays until InitStart, so the sequence after
  // InitStart reads 1, 2, 3, 3, ..., then 4, 0.
  ctx.ret(status);
  if (status == Starting)
    status = Visible;
  else if (status == Visible)
    status = Done;
  else if (status == Closing)
    status = Idle;
}

void shutdown(HleCtx& ctx, u32& status) {
  // Accepted only from Done, which the dialog reaches through GetStatus, or through MsgDialogAbort
  // for the message dialog.
  if (status != Done) return ctx.ret(ERR_UTILITY_WRONG_STATUS);
  status = Closing;
  ctx.ret(0);
}

std::string utf16_to_utf8(const std::vector<u16>& units) {
  std::string out;
  auto put = [&out](u32 c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (size_t i = 0; i < units.size(); ++i) {
    const u32 u = units[i];
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, written as four bytes. A surrogate without its partner becomes
    // U+FFFD.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      put(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

void answer_field(HleCtx& ctx, u32 i, u32 rec) {
  Memory& mem = ctx.mem;
  const u32 init = mem.read_u32(rec + FIELD_INIT);
  const u32 capacity = mem.read_u32(rec + FIELD_CAPACITY);
  const u32 out = mem.read_u32(rec + FIELD_OUT);
  const u32 limit = mem.read_u32(rec + FIELD_LIMIT);

  std::vector<u16> text;
  if (init != 0) {
    for (u32 k = 0; k < OSK_MAX_UNITS; ++k) {
      const u16 u = mem.read_u16(init + 2 * k);
      if (u == 0) break;
      text.push_back(u);
    }
  }
  // A null or empty initial text is replaced by a fixed default, so every field answers with some
  // text.
  if (text.empty()) text = {'T', 'O', 'V', 'R', 'A', 'N', 'E'};
  // Capacity 0 leaves no room even for the terminator: nothing is written then.
  if (capacity != 0) {
    // The answer keeps at most capacity - 1 units, leaving room for the terminator, and never more
    // than the field's limit. Capacity 5 and limit 10 give 4 units, so TOVRANE is cut to TOVR plus
    // a zero.
    const u32 n = std::min(capacity - 1, limit);
    if (text.size() > n) text.resize(n);
    if (out != 0) {
      for (u32 k = 0; k < text.size(); ++k) mem.write_u16(out + 2 * k, text[k]);
      mem.write_u16(out + 2 * static_cast<u32>(text.size()), 0);
    }
  } else {
    text.clear();
  }
  if (ctx.kernel.trace)
    ctx.kernel.trace->push_back("  osk field " + std::to_string(i) + ": " + utf16_to_utf8(text));
  // Every answered field gets result 2, even when capacity 0 left nothing written.
  mem.write_u32(rec + FIELD_RESULT, 2);
}

}  // namespace

void sceUtilityGetSystemParamInt(HleCtx& ctx) {
  const u32 id = ctx.arg(0);
  // Ids 2..9 index SYSTEM_PARAMS from 0, so id 8 reads entry 6, which holds 1.
  if (id < 2 || id > 9) return ctx.ret(ERR_UTILITY_BAD_PARAM_ID);
  ctx.mem.write_u32(ctx.arg(1), SYSTEM_PARAMS[id - 2]);
  ctx.ret(0);
}

void sceUtilityGetSystemParamString(HleCtx& ctx) {
  if (ctx.arg(0) != 1) return ctx.ret(ERR_UTILITY_BAD_PARAM_ID);
  ctx.mem.write_cstr(ctx.arg(1), "Tovrane", ctx.arg(2));
  ctx.ret(0);
}

void sceUtilitySavedataInitStart(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  if (k.savedata_status != Idle) return ctx.ret(ERR_UTILITY_WRONG_STATUS);
  const u32 block = ctx.arg(0);
  // The savedata operation runs to completion here and its return lands in the block's result
  // word; the statuses that follow only pace the game.
  ctx.mem.write_u32(block + RESULT, savedata::run(ctx.mem, k, block));
  k.savedata_status = Starting;
  ctx.ret(0);
}

void sceUtilitySavedataGetStatus(HleCtx& ctx) {
  step_immediate(ctx, ctx.kernel.savedata_status);
}
void sceUtilitySavedataShutdownStart(HleCtx& ctx) {
  shutdown(ctx, ctx.kernel.savedata_status);
}

void sceUtilityOskInitStart(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  if (k.osk_status != Idle) return ctx.ret(ERR_UTILITY_WRONG_STATUS);
  ctx.mem.write_u32(ctx.arg(0) + RESULT, 0);
  k.osk_param = ctx.arg(0);
  k.osk_status = Starting;
  k.osk_since = k.vblank_count;
  ctx.ret(0);
}

void sceUtilityOskGetStatus(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  // Counts vblanks since the last change, clamped to 0 if the count is behind osk_since. With Init
  // at vblank 100, a call at 105 returns 1; a call at 110 returns 1 and moves to Visible; a call
  // at 140 returns 2 and moves to Done.
  const u64 elapsed = k.vblank_count >= k.osk_since ? k.vblank_count - k.osk_since : 0;
  ctx.ret(k.osk_status);
  const u32 before = k.osk_status;
  if (k.osk_status == Starting && elapsed >= OSK_START_FRAMES)
    k.osk_status = Visible;
  else if (k.osk_status == Visible && elapsed >= OSK_VISIBLE_FRAMES)
    k.osk_status = Done;
  else if (k.osk_status == Closing && elapsed >= OSK_CLOSE_FRAMES)
    k.osk_status = Idle;
  // Each transition restarts the timer at the vblank of the poll, not the vblank at which the
  // threshold was crossed, so late polls stretch every step.
  if (k.osk_status != before) k.osk_since = k.vblank_count;
}

void sceUtilityOskShutdownStart(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  if (k.osk_status != Done) return ctx.ret(ERR_UTILITY_WRONG_STATUS);
  // At most 16 fields are answered, whatever count the block holds, and each record starts 52
  // bytes after the previous one.
  const u32 count = std::min(ctx.mem.read_u32(k.osk_param + OSK_FIELD_COUNT), OSK_MAX_FIELDS);
  const u32 fields = ctx.mem.read_u32(k.osk_param + OSK_FIELDS);
  for (u32 i = 0; i < count; ++i) answer_field(ctx, i, fields + OSK_FIELD_SIZE * i);
  k.osk_status = Closing;
  k.osk_since = k.vblank_count;
  ctx.ret(0);
}

void sceUtilityMsgDialogInitStart(HleCtx& ctx) {
  Kernel& k = ctx.kernel;
  if (k.msg_dialog_status != Idle) return ctx.ret(ERR_UTILITY_WRONG_STATUS);
  const u32 a = ctx.arg(0);
  if (k.trace) {
    const std::string text = ctx.mem.read_cstr(a + MSG_TEXT, 512);
    k.trace->push_back("  message dialog: " + text + " (error value " +
                       fmt::hex(ctx.mem.read_u32(a + MSG_ERROR)) + ")");
  }
  // Option bit 0x100 decides the stored answer: when set it is 2, when clear it is 1.
  ctx.mem.write_u32(a + MSG_ANSWER, (ctx.mem.read_u32(a + MSG_OPTIONS) & 0x100) ? 2 : 1);
  ctx.mem.write_u32(a + RESULT, 0);
  k.msg_dialog_status = Starting;
  ctx.ret(0);
}

void sceUtilityMsgDialogGetStatus(HleCtx& ctx) {
  step_immediate(ctx, ctx.kernel.msg_dialog_status);
}
void sceUtilityMsgDialogShutdownStart(HleCtx& ctx) {
  shutdown(ctx, ctx.kernel.msg_dialog_status);
}

void sceUtilityMsgDialogAbort(HleCtx& ctx) {
  u32& status = ctx.kernel.msg_dialog_status;
  if (status == Idle) return ctx.ret(ERR_UTILITY_WRONG_STATUS);
  // From any non-Idle status the dialog jumps straight to Done; the game still calls ShutdownStart
  // and GetStatus to get back to Idle.
  status = Done;
  ctx.ret(0);
}

}  // namespace tovrane::utility
