#pragma once
// The emulated kernel's whole state: clock, threads, objects, user memory, imports, console, stop reason.
// The saved field order is the visitor after the Kernel; nid_map and trace are host-side, not saved.

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/types.h"
#include "core/cpu/exec.h"
#include "core/ge/ge.h"
#include "core/kernel/errors.h"
#include "core/kernel/files/io.h"
#include "core/kernel/hle.h"
#include "core/kernel/media/atrac.h"
#include "core/kernel/media/audio.h"
#include "core/kernel/media/mpeg.h"
#include "core/kernel/media/psmf.h"
#include "core/kernel/nid.h"
#include "core/kernel/stop.h"
#include "core/kernel/system/ctrl.h"
#include "core/kernel/system/display.h"
#include "core/kernel/system/ge_queue.h"
#include "core/kernel/system/loader.h"
#include "core/kernel/system/sysmem.h"
#include "core/kernel/threads/callback.h"
#include "core/kernel/threads/event_flag.h"
#include "core/kernel/threads/intr.h"
#include "core/kernel/threads/mbx.h"
#include "core/kernel/threads/msgpipe.h"
#include "core/kernel/threads/mutex.h"
#include "core/kernel/threads/pool.h"
#include "core/kernel/threads/sema.h"
#include "core/kernel/threads/thread.h"
#include "core/state/archive.h"

namespace tovrane {

struct CpuExit;

/// Game, Fault or Kernel; a Fault carries its Exception (with the coprocessor number for CpU) and words.
template <class Ar>
void fields(Ar& ar, Stop& s) {
  ar(state::Index{s.kind, 3});
  if (s.kind == Stop::Kind::Fault) {
    ar(state::Index{s.exc, 6});
    if (s.exc == Exception::CpU) ar(state::as<u32>(s.cop));
    ar(s.pc, s.addr, s.op);
  } else if (s.kind == Stop::Kind::Kernel) {
    ar(s.text);
  }
}

/// How the waiters of an object are served: by sequence number, or by priority then sequence number.
enum class WaitOrder : u8 { Arrival, Priority };

/// When deleting an object asks for a reschedule: always, or only when a waiter woke.
enum class Resched : u8 { Always, OnWake };

/// An entry of the kernel object table; each kind holds its name first and names its KIND number.
using KernelObject = std::variant<Sema, LwMutex, Callback, EventFlag, Vpl, Fpl, Mutex, Mbx, MsgPipe>;

struct Kernel {
  static constexpr u32 FIRST_UID = 0x100001;
  /// Time between two vertical blanks (59.94 Hz).
  static constexpr u64 FRAME_PS = 16'683'350'016;

  // Saved fields, in save order (the visitor after the struct).
  u64 clock_ps = 0;
  u64 ps_per_insn = 4504;
  u32 cpu_mhz = 222;
  u32 bus_mhz = 111;
  std::vector<Thread> threads;  ///< table order: creation order, deletion keeps the rest in place
  std::optional<u32> current;   ///< the thread whose context is live in the Cpu
  u64 seq = 0;                  ///< grows by one before each number it hands out
  std::map<u32, KernelObject> objects;
  u32 next_uid = FIRST_UID;  ///< one counter for every id; steps by 2, never reused
  Sysmem sysmem;
  u32 devkit_version = 0x06060010;
  u32 sdk_version = 0;
  u32 compiler_version = 0;
  FileManager fm;
  DisplayState display;
  std::string console_log;  ///< everything the guest printed, as bytes
  bool console_echo = false;
  std::vector<ImportEntry> imports;
  std::map<std::string, u64> missing_imports;  ///< "library::0xnid" -> calls
  std::optional<Stop> stop;
  bool resched = false;
  std::vector<ModuleRecord> modules;           ///< the module list, in the order added
  u64 vblank_count = 0;                        ///< vertical blanks since power-on
  u32 savedata_status = 0;                     ///< DialogStatus of the savedata dialog
  u32 osk_status = 0;                          ///< DialogStatus of the on-screen keyboard
  u64 osk_since = 0;                           ///< vblank_count when osk_status last changed
  u32 osk_param = 0;                           ///< guest address of the keyboard's parameter block
  u32 msg_dialog_status = 0;                   ///< DialogStatus of the message dialog
  std::map<u32, Ringbuffer> mpeg_ringbuffers;  ///< by guest address of the ringbuffer record
  std::map<u32, MpegContext> mpeg_contexts;    ///< by work-area address
  u32 mpeg_handle_counter = 0;                 ///< stream and ES buffer handles handed out
  std::map<u32, PsmfHeader> psmf_headers;      ///< by the guest's PSMF handle
  u64 next_vblank_ps = FRAME_PS;
  u32 buttons = 0;  ///< held now, set by the frontend before each frame
  u8 stick_x = 128;
  u8 stick_y = 128;
  Ctrl ctrl;
  u32 umd_state = 0x12;             ///< drive-state bits: disc present, drive initialised
  std::optional<u32> umd_callback;  ///< told of every drive-state change
  bool intr_enabled = true;
  Audio audio;                                     ///< the output channels, their mix and the SAS cores
  std::map<std::pair<u32, u32>, SubIntr> subintr;  ///< (interrupt, sub-interrupt) -> handler
  IntrState intr;
  Ge ge;
  GeQueue ge_queue;  ///< the display-list queue, the GE callback slots, the list id counter
  std::vector<std::optional<Atrac>> atrac_slots;  ///< by atrac id; empty until the first slot is taken

  // Host-side, not saved.
  NidMap nid_map;
  std::optional<std::vector<std::string>> trace;  ///< HLE call trace; absent unless switched on

  /// A fresh id from the counter.
  u32 take_uid() {
    const u32 id = next_uid;
    next_uid += 2;
    return id;
  }
  /// The next sequence number.
  u64 next_seq() { return ++seq; }

  /// Appends guest output to console_log and, with console_echo, to the host's standard output.
  void console_write(std::string_view text);

  /// The first thread with that uid in table order, or nullptr.
  Thread* find_thread(u32 uid);
  Thread* current_thread() { return current ? find_thread(*current) : nullptr; }

  /// Uids of the threads Waiting with `kind` whose first argument is `id` (any first argument when
  /// absent), in table order and then stably ordered by `order`.
  std::vector<u32> waiters(WaitKind kind, std::optional<u32> id, WaitOrder order = WaitOrder::Arrival) const;
  /// Ends the wait of every waiter of object `id` in arrival order with `result`; how many there were.
  /// Leaves `resched` to the caller.
  u32 wake_waiters(WaitKind kind, u32 id, u32 result);

  /// The object `uid` when it is a T, else nullptr.
  template <class T>
  T* find_object(u32 uid) {
    const auto it = objects.find(uid);
    return it == objects.end() ? nullptr : std::get_if<T>(&it->second);
  }
  /// Deletes the object `uid` when it is a T: erases it, then ends the waits of each of `kinds` in turn,
  /// each in arrival order, with the delete result, and asks for a reschedule as `when` says. 0, or `unknown`
  /// (and nothing changes) when `uid` names no T.
  template <class T>
  u32 delete_object(u32 uid, u32 unknown, std::initializer_list<WaitKind> kinds,
                    Resched when = Resched::Always) {
    if (!find_object<T>(uid)) return unknown;
    objects.erase(uid);
    u32 woken = 0;
    for (WaitKind kind : kinds) woken += wake_waiters(kind, uid, ERR_WAIT_DELETE);
    if (woken != 0 || when == Resched::Always) resched = true;
    return 0;
  }

  /// The new thread's id, or a PSP error code.
  u32 create_thread(Memory& mem, std::string name, u32 entry, u32 priority, u32 stack_size, u32 attr, u32 gp);
  /// 0 or a PSP error code.
  u32 start_thread(Memory& mem, u32 uid, u32 arg_len, u32 arg_addr);
  /// Ends a thread (Dormant), wakes the threads waiting for its end, optionally deletes it.
  void exit_thread(Memory& mem, u32 uid, u32 exit_status, bool del);
  /// Removes a thread and frees its stack block.
  void delete_thread(u32 uid);
  /// Queues the GE's signal and finish callbacks as guest calls; starts the first unless one runs.
  void post_ge_callbacks(Cpu& cpu, const std::vector<GeCallbackRequest>& requests);
  /// Ends a wait: the result goes to the thread's saved v0; it becomes Ready (Suspended when suspended).
  /// Leaves `resched` to the caller.
  void wake_thread(u32 uid, u32 result);
  /// Ends the wait of the current thread, whose context is live, and keeps it running.
  void resume_with_result(Cpu& cpu, u32 uid, u32 result);
  /// Gives the CPU to the most urgent Running or Ready thread: lowest priority, then lowest seq, then
  /// table order; a Running current thread keeps it against an equal.
  void reschedule(Cpu& cpu);
  /// Ends every wait whose deadline has passed, in table order.
  void time_out_waits(Memory& mem);

  /// The first Callback (ascending uid) owned by thread `uid` with notifications pending.
  std::optional<u32> pending_callback(u32 uid) const;
  /// Runs the pending callback on thread `uid`, saving its situation; true when one was delivered.
  bool deliver_callback(Cpu& cpu, u32 uid);
  /// One more notification of Callback `uid` with `arg`, delivered at once when its owner waits with
  /// callbacks enabled; false, and nothing changes, when `uid` names no Callback.
  bool notify_callback(Cpu& cpu, u32 uid, u32 arg);
  /// A callback function returned: restores what its delivery saved and re-checks the wait.
  void callback_return(Cpu& cpu, Memory& mem);

  // The kernel's share of a frame step; the machine orders them (frame.cpp).

  /// The earliest of the next vertical blank and the wait time-outs.
  u64 next_deadline() const;
  /// Whether a thread or an interrupt handler can use the CPU now.
  bool cpu_wanted() const { return current.has_value() || intr.active; }
  /// Acts on why a CPU run ended: a fault or break stops the machine, a syscall runs its HLE call or
  /// trampoline, then the reschedule it asked for.
  void on_cpu_exit(Cpu& cpu, Memory& mem, const CpuExit& exit);
  /// At a deadline: the vertical blank when due, the waits that timed out, then a reschedule (postponed
  /// while an interrupt handler runs).
  void at_deadline(Cpu& cpu, Memory& mem);
  /// Runs the HLE call of `syscall` code `code` (below TRAMPOLINE_CODES) through the import table.
  void dispatch_syscall(Cpu& cpu, Memory& mem, u32 code);
  /// Runs the kernel trampoline of `syscall` code `code`.
  void run_trampoline(Cpu& cpu, Memory& mem, u32 code);
  /// The display latch, the vblank waiters, the controller sample and interrupt 30's handlers.
  void vertical_blank(Cpu& cpu, Memory& mem);
};

/// The Kernel record: its fields in save order, nested records in place. Services not built yet take
/// their places below when they join.
template <class Ar>
void fields(Ar& ar, Kernel& k) {
  ar(k.clock_ps, k.ps_per_insn, k.cpu_mhz, k.bus_mhz);
  ar(k.threads, k.current, k.seq);  // the thread table
  ar(k.objects, k.next_uid);
  ar(k.sysmem, k.devkit_version, k.sdk_version, k.compiler_version);
  ar(k.fm, k.display, k.console_log, k.console_echo, k.imports, k.missing_imports, k.stop, k.resched);
  ar(k.modules, k.vblank_count);
  ar(k.savedata_status, k.osk_status, k.osk_since, k.osk_param, k.msg_dialog_status);  // the utility dialogs
  ar(k.mpeg_ringbuffers, k.mpeg_contexts, k.mpeg_handle_counter, k.psmf_headers);
  ar(k.next_vblank_ps, k.buttons, k.stick_x, k.stick_y, k.ctrl, k.umd_state, k.umd_callback, k.intr_enabled);
  ar(k.audio);
  ar(k.subintr, k.intr, k.ge);
  ar(k.ge_queue);
  ar(k.atrac_slots);
}

}  // namespace tovrane
