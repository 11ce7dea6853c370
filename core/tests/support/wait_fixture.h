#pragma once
// HLE calls made by several guest threads in turn: each call runs as the thread that `as` put on the
// CPU, the way the scheduler would have switched to it.

#include <gtest/gtest.h>

#include <vector>

#include "core/tests/support/hle_fixture.h"

namespace tovrane::test {

class WaitTest : public HleTest {
 protected:
  /// A started thread (Ready) of that priority.
  u32 spawn(u32 priority = 32) {
    const u32 uid = k.create_thread(mem, "t", 0x08804000, priority, 0x1000, 0, 0);
    EXPECT_EQ(k.start_thread(mem, uid, 0, 0), 0u);
    return uid;
  }
  /// Saves the running thread's registers and loads those of `uid`, which must not be waiting.
  void as(u32 uid) {
    if (Thread* cur = k.current_thread()) {
      cur->ctx.save(cpu);
      if (cur->status == ThreadStatus::Running) cur->status = ThreadStatus::Ready;
    }
    Thread& t = th(uid);
    EXPECT_NE(t.status, ThreadStatus::Waiting);
    t.ctx.load(cpu);
    t.status = ThreadStatus::Running;
    k.current = uid;
  }
  /// A call made by thread `uid`; its v0 (which a waker may still replace).
  u32 call_as(u32 uid, std::string_view name, std::initializer_list<u32> args) {
    as(uid);
    return call(name, args);
  }
  /// A call with argument words from a table.
  u32 call_with(std::string_view name, const std::vector<u32>& args) {
    for (size_t i = 0; i < args.size(); ++i) cpu.gpr[reg::A0 + i] = args[i];
    return call(name);
  }
  Thread& th(u32 uid) { return *k.find_thread(uid); }
  bool waiting(u32 uid) { return th(uid).status == ThreadStatus::Waiting; }
  /// The result a thread that is not on the CPU will see.
  u32 result(u32 uid) { return k.current == uid ? cpu.gpr[reg::V0] : th(uid).ctx.gpr[reg::V0]; }
};

}  // namespace tovrane::test
