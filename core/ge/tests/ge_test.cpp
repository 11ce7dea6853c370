/*
 * Tests the Ge display-list interpreter by writing command words into Memory, running lists
 * through run_list, and checking the trace, registers, call stack, matrices, CLUT bytes, block
 * transfers and counters. The GeTest fixture owns one Memory and one Ge with tracing switched on.
 * Its run helper plays the list's owner, re-entering at the returned pc after every Signalled
 * exit. Table-driven tests assign a fresh Ge per case because Ge keeps its state, such as offset,
 * call stack and counters, across run_list calls; they re-engage the trace after each reset.
 */
#include "core/ge/ge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <memory>
#include <utility>

#include "core/mem.h"

namespace tovrane {
namespace {

using C = GeCommand;

// Packs a command byte into bits 24-31 and a 24-bit argument below it; argument bits above 23 are
// dropped, so w(C::End) becomes 0x0C000000, which the trace shows as "0c 000000".
constexpr u32 w(C c, u32 arg = 0) {
  return (u32{static_cast<u8>(c)} << 24) | (arg & 0xFFFFFF);
}
// Same packing from a raw command number, for commands such as 0x9C that the tests use without an
// enum name.
constexpr u32 w(u32 cmd, u32 arg) {
  return (cmd << 24) | (arg & 0xFFFFFF);
}

constexpr u32 A = 0x08001000;  // where most test lists start

class GeTest : public ::testing::Test {
 protected:
  // mem refers to this Memory for the whole test; reassigning ge never clears memory, so cases
  // that reuse addresses must overwrite or zero them themselves.
  std::unique_ptr<Memory> owned = std::make_unique<Memory>();
  Memory& mem = *owned;
  Ge ge;

  // executed() and the trace checks dereference ge.trace, so it must be engaged before any list
  // runs.
  void SetUp() override { ge.trace.emplace(); }

  // Stores the words at consecutive 4-byte steps from addr.
  void put(u32 addr, std::initializer_list<u32> words) {
    for (u32 word : words) {
      mem.write_u32(addr, word);
      addr += 4;
    }
  }
  /// Runs the list at `pc` as its owner does, re-entering it after each signal until it is left for good;
  /// every exit, in order.
  std::vector<ListExit> run(u32 pc) {
    std::vector<ListExit> exits;
    do {
      // A stall address of 0 lets these lists run without stalling; the ListExits cases that pass
      // 0 all run to their End.
      exits.push_back(ge.run_list(mem, pc, 0));
      // After a signal the exit pc already points past the End, so re-entering there continues the
      // list rather than repeating the signal.
      pc = exits.back().pc;
    } while (exits.back().end == ListEnd::Signalled);
    return exits;
  }
  /// Runs the list at `pc`, which must end without a signal.
  void run_to_end(u32 pc) {
    const std::vector<ListExit> exits = run(pc);
    // A list that signals would give more than one exit, so this fails for any signalling list.
    EXPECT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits.back().end, ListEnd::Ended);
  }
  /// Addresses of the executed words, from the trace.
  std::vector<u32> executed() const {
    std::vector<u32> out;
    // Each trace line starts with the word's address as eight hex digits, which is parsed back
    // base 16.
    for (const auto& line : *ge.trace)
      out.push_back(static_cast<u32>(std::stoul(line.substr(0, 8), nullptr, 16)));
    return out;
  }
};

TEST_F(GeTest, TraceLineFormat) {
  put(0x0800ABC0, {w(0x9C, 0x0A0B0C), w(C::End)});
  run_to_end(0x0800ABC0);
  // Format is the address in lowercase as eight hex digits, then the command byte as two digits
  // and the argument as six.
  EXPECT_EQ(*ge.trace, (std::deque<std::string>{"0800abc0: 9c 0a0b0c", "0800abc4: 0c 000000"}));
}

// code holds (start address, words) blocks; the remaining fields are the expected executed
// addresses and the final offset, vertex_addr and bad_fetches.
struct FlowCase {
  const char* name;
  std::vector<std::pair<u32, std::vector<u32>>> code;
  u32 start;
  std::vector<u32> executed;
  u32 offset = 0;
  u32 vertex_addr = 0;
  u64 bad_fetches = 0;
};

TEST_F(GeTest, ControlFlow) {
  // Worked targets: Base 0x080000 supplies 0x08000000, so Jump 0x002003 reaches 0x08002003 with
  // its low two bits cleared, 0x08002000. Offset 0x10 sets offset 0x1000, so Call 0x1000 lands at
  // 0x08002000; the inner Offset 0x20 sends the next call to 0x08003000, and each Ret restores the
  // caller's offset, leaving 0x1000. Origin sets offset to its own address A, so Jump 0x20 reaches
  // A+0x20. Base 0x0F0000 plus offset 0x10000 plus 3 gives 0x0F010003.
  const FlowCase cases[] = {
      {"jump uses base and clears the low bits",
       {{A, {w(C::Base, 0x080000), w(C::Jump, 0x002003)}}, {0x08002000, {w(C::End)}}},
       A,
       {A, A + 4, 0x08002000}},
      {"calls return past themselves and restore offset; an extra ret is ignored",
       {{A, {w(C::Base, 0x080000), w(C::Offset, 0x10), w(C::Call, 0x1000), w(C::Ret), w(C::End)}},
        {0x08002000, {w(C::Offset, 0x20), w(C::Call, 0x1000), w(C::Ret)}},
        {0x08003000, {w(C::Offset, 0x30), w(C::Ret)}}},
       A,
       {A, A + 4, A + 8, 0x08002000, 0x08002004, 0x08003000, 0x08003004, 0x08002008, A + 12, A + 16},
       0x1000},
      {"origin makes list addresses relative to itself",
       {{A, {w(C::Origin, 0x123), w(C::Jump, 0x20)}}, {A + 0x20, {w(C::VertexAddr, 0x23), w(C::End)}}},
       A,
       {A, A + 4, A + 0x20, A + 0x24},
       A,
       A + 0x23},
      {"vertex address keeps its low bits and adds base",
       {{A, {w(C::Base, 0x0F0000), w(C::Offset, 0x100), w(C::VertexAddr, 0x000003), w(C::End)}}},
       A,
       {A, A + 4, A + 8, A + 12},
       0x10000,
       0x0F010003},
      {"branch jump does nothing", {{A, {w(C::BranchJump, 0x100), w(C::End)}}}, A, {A, A + 4}},
      {"unreadable call target returns to the frame",
       {{A, {w(C::Call, 0x100), w(C::End)}}},
       A,
       {A, A + 4},
       0,
       0,
       1},
      {"unreadable jump target with no frame ends the list",
       {{A, {w(C::Jump, 0x100), w(C::End)}}},
       A,
       {A},
       0,
       0,
       1},
      {"a word straddling the end of RAM is unreadable", {}, 0x09FFFFFE, {}, 0, 0, 1},
      {"lists run from the scratchpad and VRAM",
       {{0x00010000, {w(C::Base, 0x040000), w(C::Jump, 0x100)}}, {0x04000100, {w(C::End)}}},
       0x00010000,
       {0x00010000, 0x00010004, 0x04000100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes into these regions, so they are zeroed first to keep one case's code out
    // of the next.
    std::fill(mem.ram.begin(), mem.ram.end(), 0);
    std::fill(mem.vram.begin(), mem.vram.end(), 0);
    std::fill(mem.scratchpad.begin(), mem.scratchpad.end(), 0);
    // Assigning a fresh Ge disengages the trace, hence the emplace that follows.
    ge = Ge{};
    ge.trace.emplace();
    for (const auto& [addr, words] : c.code)
      for (size_t i = 0; i < words.size(); ++i) mem.write_u32(addr + 4 * static_cast<u32>(i), words[i]);
    run_to_end(c.start);
    EXPECT_EQ(executed(), c.executed);
    EXPECT_EQ(ge.offset, c.offset);
    EXPECT_EQ(ge.vertex_addr, c.vertex_addr);
    EXPECT_EQ(ge.bad_fetches, c.bad_fetches);
    EXPECT_TRUE(ge.call_stack.empty());
    // Only executed words are counted, so a failed fetch adds to bad_fetches but not to commands.
    EXPECT_EQ(ge.commands, c.executed.size());
  }
}

TEST_F(GeTest, ControlWordsDoNotStoreButOriginDoes) {
  // Presetting 0x777 in the slots of commands 0x08-0x0C shows that none of those words stores its
  // argument in regs.
  ge.regs[0x08] = ge.regs[0x09] = ge.regs[0x0A] = ge.regs[0x0B] = ge.regs[0x0C] = 0x777;
  put(A, {w(C::BranchJump, 1), w(C::Call, 0x08001010 & 0xFFFFFF), w(C::Origin, 0x55), w(C::End, 5)});
  put(A + 0x10, {w(C::Ret, 2)});
  // Sets Base directly, so the Call's target is 0x08000000 + 0x001010 = A+0x10; its Ret comes back
  // to A+8, where Origin makes offset A+8.
  ge.regs[0x10] = 0x080000;
  run_to_end(A);
  for (u32 cmd : {0x08u, 0x09u, 0x0Au, 0x0Bu, 0x0Cu}) EXPECT_EQ(ge.regs[cmd], 0x777u) << cmd;
  EXPECT_EQ(ge.regs[0x14], 0x55u);
  EXPECT_EQ(ge.offset, A + 8);
}

TEST_F(GeTest, FramesOutliveTheListThatPushedThem) {
  // The first list ends inside its sublist; the second list's Ret returns into the first list's code.
  put(A, {w(C::Base, 0x080000), w(C::Offset, 0x20), w(C::Call, 0x1000), w(C::End)});
  put(0x08003000, {w(C::End)});
  put(0x08004000, {w(C::Offset, 0x40), w(C::Ret)});
  // Offset 0x20 gives 0x2000, so the Call reaches 0x08000000 + 0x1000 + 0x2000 = 0x08003000, whose
  // End leaves the frame pushed.
  run_to_end(A);
  ASSERT_EQ(ge.call_stack, (std::vector<GeCallFrame>{{A + 12, 0x2000}}));
  run_to_end(0x08004000);
  EXPECT_EQ(executed(), (std::vector<u32>{A, A + 4, A + 8, 0x08003000, 0x08004000, 0x08004004, A + 12}));
  EXPECT_EQ(ge.offset, 0x2000u);
  EXPECT_TRUE(ge.call_stack.empty());
}

struct EndCase {
  const char* name;
  // behaviour is the signal argument's bits 16-23, hi its low 16 bits, and end_arg the argument of
  // the End that follows.
  u32 behaviour, hi, end_arg;
  std::vector<GeCallFrame> stack_before;
  std::vector<u32> executed;
  std::vector<GeCallFrame> stack_after;
  u32 offset_after;
  std::vector<std::pair<u32, u32>> regs;
  std::vector<u32> signals;  ///< codes of the Signalled exits, in order
};

TEST_F(GeTest, EndAfterSignal) {
  // A: Offset 0x20 (offset 0x2000); A+4: Signal; A+8: End; A+12: End. Targets at 0x08002000 and 0x08005000
  // hold a plain End. The Signal word S sits at A+4.
  const u32 S = A + 4, after = A + 12, T = 0x08002000;
  // to_t means the list leaves for T and ends there; on means it carries on to the second End at
  // A+12.
  const std::vector<u32> to_t = {A, S, A + 8, T}, on = {A, S, A + 8, after};
  const std::vector<GeCallFrame> none, pushed = {{after, 0x2000}};
  // Worked targets with offset 0x2000 and S = 0x08001004: 0x10 joins hi under end_arg as
  // 0x08002003, cleared to T. 0x13 gives S + 0x0FFC = T. 0x15 gives 0x2000 + 0x08000000 = T. For
  // 0x22, S + 0x01234567 = 0x0923556B: the low 24 bits go to 0xA2, and 0xAA gets bits 24-27 (9) at
  // bit 16 plus end_arg's bits 16-23 (0xAB). 0x2F uses offset instead: 0x2000 + 0x01234567 =
  // 0x01236567. The CLUT forms store no 0xAB.
  const EndCase cases[] = {
      {"1 signals and continues", 0x01, 0x0012, 0x3456, none, on, none, 0x2000, {}, {0x12}},
      {"2 signals and continues", 0x02, 0xBEEF, 0, none, on, none, 0x2000, {}, {0xBEEF}},
      {"0x10 jumps absolute", 0x10, 0x0800, 0x2003, none, to_t, none, 0x2000, {}, {}},
      {"0x11 calls absolute", 0x11, 0x0800, 0x2000, none, to_t, pushed, 0x2000, {}, {}},
      {"0x12 returns", 0x12, 0, 0, {{0x08005000, 0x7700}}, {A, S, A + 8, 0x08005000}, none, 0x7700, {}, {}},
      {"0x12 with no frame goes on", 0x12, 0, 0, none, on, none, 0x2000, {}, {}},
      {"0x13 jumps relative to the signal", 0x13, 0, 0x0FFC, none, to_t, none, 0x2000, {}, {}},
      {"0x14 calls relative to the signal", 0x14, 0, 0x0FFC, none, to_t, pushed, 0x2000, {}, {}},
      {"0x15 jumps relative to offset", 0x15, 0x0800, 0, none, to_t, none, 0x2000, {}, {}},
      {"0x16 calls relative to offset", 0x16, 0x0800, 0, none, to_t, pushed, 0x2000, {}, {}},
      {"0x22 sets texture level 2 from the signal address",
       0x22,
       0x0123,
       0xAB4567,
       none,
       on,
       none,
       0x2000,
       {{0xA2, 0x23556B}, {0xAA, 0x900AB}},
       {}},
      {"0x2F sets texture level 7 from offset",
       0x2F,
       0x0123,
       0xAB4567,
       none,
       on,
       none,
       0x2000,
       {{0xA7, 0x236567}, {0xAF, 0x100AB}},
       {}},
      {"0x30 sets the CLUT address from the signal address",
       0x30,
       0x0123,
       0xAB4567,
       none,
       on,
       none,
       0x2000,
       {{0xB0, 0x23556B}, {0xB1, 0x90000}},
       {}},
      {"0x3F sets the CLUT address from offset",
       0x3F,
       0x0123,
       0xAB4567,
       none,
       on,
       none,
       0x2000,
       {{0xB0, 0x236567}, {0xB1, 0x10000}},
       {}},
  };
  // Behaviour values outside the handled ones give one Ended exit at A+16 and let the list run on
  // through both Ends.
  for (u32 ignored : {0x00u, 0x03u, 0x0Fu, 0x17u, 0x1Fu, 0x40u, 0xFFu}) {
    SCOPED_TRACE(ignored);
    ge = Ge{};
    ge.trace.emplace();
    put(A, {w(C::Offset, 0x20), w(C::Signal, (ignored << 16) | 0x0800), w(C::End, 0x2000), w(C::End)});
    // ListExit is compared as {end, code, pc}.
    EXPECT_EQ(run(A), (std::vector<ListExit>{{ListEnd::Ended, 0, A + 16}}));
    EXPECT_EQ(executed(), on);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ge = Ge{};
    ge.trace.emplace();
    // A preset frame lets the 0x12 return case pop something; with an empty stack that behaviour
    // just goes on.
    ge.call_stack = c.stack_before;
    put(A, {w(C::Offset, 0x20), w(C::Signal, (c.behaviour << 16) | c.hi), w(C::End, c.end_arg), w(C::End)});
    put(T, {w(C::End)});
    put(0x08005000, {w(C::End)});
    const std::vector<ListExit> exits = run(A);
    EXPECT_EQ(executed(), c.executed);
    EXPECT_EQ(ge.call_stack, c.stack_after);
    EXPECT_EQ(ge.offset, c.offset_after);
    for (const auto& [reg, value] : c.regs) EXPECT_EQ(ge.regs[reg], value) << std::hex << reg;
    std::vector<u32> signals;
    for (const ListExit& e : exits)
      if (e.end == ListEnd::Signalled) signals.push_back(e.code);
    EXPECT_EQ(signals, c.signals);
    EXPECT_EQ(exits.back().end, ListEnd::Ended);
  }
}

TEST_F(GeTest, ListExits) {
  struct Case {
    const char* name;
    std::vector<u32> words;  // at A
    u32 start, stall;
    u64 budget;
    ListExit exit;
    u64 budget_hits;
  };
  // ALL gives a budget that none of these short lists reaches.
  constexpr u64 ALL = Ge::FRAME_BUDGET;
  using E = ListEnd;
  // Finish 0xAB1234 yields code 0x1234, its low 16 bits. A stall address equal to the next word's
  // address stops before running it, even through the other view 0x48001008 of A+8. Budget 2 runs
  // two words and exits at the third with one budget hit. A stall is reported even when the budget
  // is 0.
  const Case cases[] = {
      {"end after finish gives the finish code",
       {w(C::Finish, 0xAB1234), w(C::End, 0x55)},
       A,
       0,
       ALL,
       {E::Finished, 0x1234, A + 8},
       0},
      {"end after signal gives its code and resumes past the end",
       {w(C::Signal, 0x010005), w(C::End, 0x678), w(C::End)},
       A,
       0,
       ALL,
       {E::Signalled, 5, A + 8},
       0},
      {"plain end", {w(0x9C, 1), w(C::End)}, A, 0, ALL, {E::Ended, 0, A + 8}, 0},
      {"a finish's end must follow it directly",
       {w(C::Finish, 7), w(0x9C, 0), w(C::End)},
       A,
       0,
       ALL,
       {E::Ended, 0, A + 12},
       0},
      {"entered at the end after a signal it did not run",
       {w(C::Signal, 0x010005), w(C::End)},
       A + 4,
       0,
       ALL,
       {E::Ended, 0, A + 8},
       0},
      {"stalled at the first word", {w(C::End)}, A, A, ALL, {E::Stalled, 0, A}, 0},
      {"stall address in another view of the word",
       {w(0x9C, 1), w(0x9D, 2), w(C::End)},
       A,
       0x48001008,
       ALL,
       {E::Stalled, 0, A + 8},
       0},
      {"stall address past the end", {w(0x9C, 1), w(C::End)}, A, A + 12, ALL, {E::Ended, 0, A + 8}, 0},
      {"budget used up: stays at the word not run",
       {w(0x9C, 1), w(0x9D, 2), w(C::End)},
       A,
       0,
       2,
       {E::Ended, 0, A + 8},
       1},
      {"the stall is checked before the budget", {w(C::End)}, A, A, 0, {E::Stalled, 0, A}, 0},
      {"unreadable word with no frame: stays at it", {}, 0x100, 0, ALL, {E::Ended, 0, 0x100}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ge = Ge{};
    // These cases call run_list directly and check only the exit, so no trace is engaged.
    ge.budget = c.budget;
    for (size_t i = 0; i < c.words.size(); ++i) mem.write_u32(A + 4 * static_cast<u32>(i), c.words[i]);
    EXPECT_EQ(ge.run_list(mem, c.start, c.stall), c.exit);
    EXPECT_EQ(ge.budget_hits, c.budget_hits);
  }
}

TEST_F(GeTest, FailedFetchSpendsBudget) {
  // The Call and the failed fetch at its target use both budget units, so the budget is hit once
  // and the pushed frame is gone.
  put(A, {w(C::Call, 0x100), w(C::End)});  // 0x100 is unmapped
  ge.budget = 2;
  run_to_end(A);
  EXPECT_EQ(ge.bad_fetches, 1u);
  EXPECT_EQ(ge.budget_hits, 1u);
  EXPECT_EQ(ge.call_stack.size(), 0u);
}

TEST_F(GeTest, RecursiveCallsStopAtTheBound) {
  // A calls itself: each Call pushes a frame until the bound, where it is dropped and the End runs.
  put(A, {w(C::Base, 0x080000), w(C::Call, A & 0xFFFFFF), w(C::End)});
  run_to_end(A);
  EXPECT_EQ(ge.call_stack.size(), Ge::CALL_STACK_LIMIT);
  EXPECT_EQ(ge.dropped_calls, 1u);
  // Every pushed frame returns to the End at A+8, since each frame was pushed by the same Call.
  for (const auto& frame : ge.call_stack) EXPECT_EQ(frame.ret, A + 8);

  // A call-type signal at the bound is dropped too: the list goes on after its End.
  put(0x08002000, {w(C::Signal, 0x110800), w(C::End, 0x2000), w(C::End)});
  // Clearing the trace leaves only the second list's words for executed(); the stack is still full
  // from the recursion.
  ge.trace->clear();
  run_to_end(0x08002000);
  // Behaviour 0x11 with hi 0x0800 and End 0x2000 targets 0x08002000; at the bound that call is
  // dropped and counted, and the list runs its second End.
  EXPECT_EQ(ge.dropped_calls, 2u);
  EXPECT_EQ(executed(), (std::vector<u32>{0x08002000, 0x08002004, 0x08002008}));
}

TEST_F(GeTest, TraceKeepsTheLatestLines) {
  put(A, {w(C::Base, 0x080000), w(C::Jump, A & 0xFFFFFF)});  // endless loop, stopped by the budget
  // The endless loop runs exactly this many words, more than the trace holds, so older lines must
  // have been discarded.
  ge.budget = Ge::TRACE_LIMIT + 1000;
  run_to_end(A);
  ASSERT_EQ(ge.trace->size(), Ge::TRACE_LIMIT);
  EXPECT_EQ(ge.trace->front(), "08001000: 10 080000");
  EXPECT_EQ(ge.trace->back(), "08001004: 08 001000");
  EXPECT_EQ(ge.commands, Ge::TRACE_LIMIT + 1000);
}

TEST_F(GeTest, MatrixUploads) {
  struct Case {
    const char* name;
    C index, data;
    u32 index_arg, words;
    std::vector<u32> written;  // elements written, in order, with values 1.0, 2.0, ...
  };
  // The world, view and texgen matrices take 12 elements, projection 16, and the bones 8 of 12
  // each (96). An index at or past the size blocks further data, so world index 12 writes nothing
  // and projection index 15 writes only element 15. World, view and projection keep the index's
  // low 4 bits (0x13 → 3); bones keep the low 7 bits (0x8D → 13).
  const Case cases[] = {
      {"world takes 12 and drops the 13th",
       C::WorldMatrixIndex,
       C::WorldMatrixData,
       0,
       13,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"world index 12 blocks", C::WorldMatrixIndex, C::WorldMatrixData, 12, 3, {}},
      {"index keeps its low 4 bits", C::ViewMatrixIndex, C::ViewMatrixData, 0x13, 2, {3, 4}},
      {"projection index 15 lets one through",
       C::ProjectionMatrixIndex,
       C::ProjectionMatrixData,
       15,
       3,
       {15}},
      {"texgen", C::TexgenMatrixIndex, C::TexgenMatrixData, 10, 3, {10, 11}},
      {"bone index 95 is bone 7 element 11", C::BoneMatrixIndex, C::BoneMatrixData, 95, 2, {95}},
      {"bone index 96 blocks", C::BoneMatrixIndex, C::BoneMatrixData, 96, 2, {}},
      {"bone index keeps its low 7 bits", C::BoneMatrixIndex, C::BoneMatrixData, 0x80 + 13, 2, {13, 14}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ge = Ge{};
    u32 at = A;
    // The index word goes at A and each data word after it, with the End following the last one.
    mem.write_u32(at, w(c.index, c.index_arg));
    for (u32 i = 0; i < c.words; ++i)
      mem.write_u32(at += 4, w(c.data, std::bit_cast<u32>(float(i + 1)) >> 8));
    mem.write_u32(at + 4, w(C::End));
    run_to_end(A);
    const auto id43 = Ge::identity43();
    std::vector<float> flat, want;
    const auto take = [&](const auto& m, const auto& identity) {
      flat.assign(m.begin(), m.end());
      want.assign(identity.begin(), identity.end());
    };
    switch (c.index) {
      case C::WorldMatrixIndex:
        take(ge.world, id43);
        break;
      case C::ViewMatrixIndex:
        take(ge.view, id43);
        break;
      case C::TexgenMatrixIndex:
        take(ge.texgen, id43);
        break;
      case C::ProjectionMatrixIndex:
        take(ge.projection, std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
        break;
      default:
        for (const auto& b : ge.bones) flat.insert(flat.end(), b.begin(), b.end());
        for (int i = 0; i < 8; ++i) want.insert(want.end(), id43.begin(), id43.end());
        break;
    }
    for (size_t i = 0; i < c.written.size(); ++i) want[c.written[i]] = float(i + 1);
    EXPECT_EQ(flat, want);
    // The data command's register slot holds the last argument sent, or 0 when no data word ran.
    EXPECT_EQ(ge.regs[static_cast<u8>(c.data)], c.words ? (std::bit_cast<u32>(float(c.words)) >> 8) : 0);
  }
}

TEST_F(GeTest, ClutLoad) {
  for (u32 i = 0; i < 2048; ++i) mem.write_u8(0x08300000 + i, static_cast<u8>(i * 7 + 3));
  for (u32 i = 0; i < 0x100; ++i) mem.write_u8(0x00013F00 + i, static_cast<u8>(0xC0 ^ i));
  struct Case {
    const char* name;
    u32 addr, high, arg;
    u32 loaded;    // bytes taken from the source
    u32 readable;  // of those, how many lie in memory (the rest read 0)
  };
  // The source is the ClutAddr argument plus ClutAddrHigh bits 16-19 moved to bits 24-27, e.g.
  // 0x300000 + 0x08000000. The argument's low 6 bits count 32-byte blocks, so 0x3F would be 2016
  // bytes, cut to 1024, and 0xC1 is one block. From 0x13F00, 16 blocks are 512 bytes, of which
  // only 256 lie before the scratchpad ends at 0x14000.
  const Case cases[] = {
      {"63 blocks are cut to 1024 bytes", 0x300000, 0x080000, 0x3F, 1024, 1024},
      {"two blocks", 0x300000, 0x080000, 0x02, 64, 64},
      {"argument bits above 5 are ignored", 0x300000, 0x080000, 0xC1, 32, 32},
      {"address high bits come from bits 16-19", 0x300000, 0xF80000, 0x01, 32, 32},
      {"zero blocks load nothing", 0x300000, 0x080000, 0x00, 0, 0},
      {"past the end of the scratchpad reads 0", 0x013F00, 0, 0x10, 512, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ge = Ge{};
    ge.clut_raw.fill(0xEE);
    ge.clut_key = 5;
    put(A, {w(C::ClutAddr, c.addr), w(C::ClutAddrHigh, c.high), w(C::ClutLoad, c.arg), w(C::End)});
    const u64 bad_reads = mem.bad_reads;
    run_to_end(A);
    // Rebuilds the source address the same way the list composes it.
    const u32 src = c.addr + ((c.high & 0x0F0000) << 8);
    for (u32 i = 0; i < 1024; ++i) {
      const u8 want = i >= c.loaded ? 0xEE : i >= c.readable ? 0 : mem.read_u8(src + i);
      ASSERT_EQ(ge.clut_raw[i], want) << i;
    }
    // Every load, even of zero blocks, resets clut_key from the 5 preset above.
    EXPECT_EQ(ge.clut_key, 0xFFFFFFFFu);
    // Reads past the scratchpad give 0 without adding to bad_reads.
    EXPECT_EQ(mem.bad_reads, bad_reads);
  }
}

struct TransferCase {
  const char* name;
  // wide selects 4-byte pixels, otherwise 2; positions and sizes are in pixels.
  u32 src, src_width, dst, dst_width;  // full addresses; widths are the registers' low bits
  u32 sx, sy, dx, dy, w, h;
  bool wide;
};

TEST_F(GeTest, BlockTransferMatchesAPixelCopy) {
  const TransferCase cases[] = {
      {"32-bit from RAM into VRAM", 0x08100000, 64, 0x04000000, 512, 3, 5, 10, 20, 17, 9, true},
      {"16-bit from VRAM into RAM, width 0x1FF is pitch 504", 0x04100000, 0x1FF, 0x08200000, 512, 500, 2, 1,
       1, 4, 3, false},
      {"one pixel", 0x08100000, 64, 0x08200000, 64, 63, 7, 0, 0, 1, 1, false},
      {"largest positions and size", 0x08000000, 0x400, 0x08800000, 0x400, 1023, 1023, 0, 0, 1024, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    u32 seed = 12345;
    // Fills 5 MiB from the source with a linear congruential sequence so that misplaced pixels
    // show. That covers the farthest source byte in the largest case, (1024·1024 + 1023 + 1024)·4
    // bytes in.
    for (u32 a = c.src; a < c.src + 0x500000; a += 4) {
      seed = seed * 1103515245 + 12345;
      mem.write_u32(a, seed);
    }
    // The 0xF in TransferSrc's low bits must not move the source, because the expected pixels are
    // read from c.src. Each width word carries address bits 24-31 in its bits 16-23, and
    // TransferSize holds width-1 and height-1.
    put(A,
        {w(C::TransferSrc, (c.src & 0xFFFFFF) | 0xF),
         w(C::TransferSrcWidth, ((c.src >> 8) & 0xFF0000) | c.src_width), w(C::TransferDst, c.dst & 0xFFFFFF),
         w(C::TransferDstWidth, ((c.dst >> 8) & 0xFF0000) | c.dst_width),
         w(C::TransferSrcPos, c.sx | (c.sy << 10)), w(C::TransferDstPos, c.dx | (c.dy << 10)),
         w(C::TransferSize, (c.w - 1) | ((c.h - 1) << 10)), w(C::TransferStart, c.wide ? 1 : 0), w(C::End)});
    // Snapshot of memory before the copy, used as the reference for every source pixel and for the
    // untouched ones.
    auto before = std::make_unique<Memory>(mem);
    run_to_end(A);
    const u32 bpp = c.wide ? 4 : 2;
    // The pitch uses width bits 3-10, so 0x1FF gives 0x1F8, which is 504.
    const u32 sp = c.src_width & 0x7F8, dp = c.dst_width & 0x7F8;
    // Every destination pixel of the rectangle, and nothing around it, must hold its source pixel.
    for (u32 y = 0; y < c.dy + c.h + 1; ++y)
      for (u32 x = 0; x < dp; ++x) {
        const u32 at = c.dst + (y * dp + x) * bpp;
        const bool inside = x >= c.dx && x < c.dx + c.w && y >= c.dy && y < c.dy + c.h;
        // Outside the rectangle a pixel is compared with its own earlier value, which proves the
        // copy wrote nothing else.
        const u32 from = inside ? c.src + ((c.sy + y - c.dy) * sp + c.sx + x - c.dx) * bpp : at;
        for (u32 b = 0; b < bpp; ++b)
          ASSERT_EQ(mem.read_u8(at + b), before->read_u8(from + b)) << x << "," << y;
      }
  }
}

TEST_F(GeTest, BlockTransferRowsLandInOrder) {
  // Source and destination overlap one row apart: each row is read after the one above it was written,
  // so the first row spreads down the whole rectangle.
  const u32 buf = 0x08100000;
  for (u32 y = 0; y < 6; ++y)
    for (u32 x = 0; x < 8; ++x) mem.write_u16(buf + (y * 8 + x) * 2, static_cast<u16>(y * 100 + x));
  // Both sides use pitch 8 at 0x08100000 with 16-bit pixels. The destination starts one row lower,
  // and the size is 8 by 5 pixels.
  put(A, {w(C::TransferSrc, 0x100000), w(C::TransferSrcWidth, 0x080008), w(C::TransferDst, 0x100000),
          w(C::TransferDstWidth, 0x080008), w(C::TransferSrcPos, 0), w(C::TransferDstPos, 1 << 10),
          w(C::TransferSize, 7 | (4 << 10)), w(C::TransferStart, 0), w(C::End)});
  run_to_end(A);
  // Row 0 holds y*100+x = x, and rows 1-5 end up copies of it.
  for (u32 y = 0; y < 6; ++y)
    for (u32 x = 0; x < 8; ++x) EXPECT_EQ(mem.read_u16(buf + (y * 8 + x) * 2), x) << x << "," << y;
}

TEST_F(GeTest, BlockTransferWithinOneRowReadsTheRowFirst) {
  // Each row moved three pixels right over itself: every pixel lands as it was before the copy began.
  const u32 buf = 0x04000000;
  for (u32 y = 0; y < 2; ++y)
    for (u32 x = 0; x < 64; ++x) mem.write_u32(buf + (y * 64 + x) * 4, y * 1000 + x);
  // Sixty-one 32-bit pixels per row move 3 pixels right within the same VRAM rows at 0x04000000,
  // pitch 64, for two rows.
  put(A, {w(C::TransferSrc, 0), w(C::TransferSrcWidth, 0x040040), w(C::TransferDst, 0),
          w(C::TransferDstWidth, 0x040040), w(C::TransferSrcPos, 0), w(C::TransferDstPos, 3),
          w(C::TransferSize, 60 | (1 << 10)), w(C::TransferStart, 1), w(C::End)});
  // Pixels 0-2 keep their values and pixel x takes the old x-3, as if each row were read whole
  // before being written.
  run_to_end(A);
  for (u32 y = 0; y < 2; ++y)
    for (u32 x = 0; x < 64; ++x)
      EXPECT_EQ(mem.read_u32(buf + (y * 64 + x) * 4), y * 1000 + (x < 3 ? x : x - 3)) << x << "," << y;
}

TEST_F(GeTest, BlockTransferEdgesOfMemory) {
  // Two rows of eight 32-bit pixels, pitch 8. Nothing here is counted as a bad access.
  const auto transfer = [&](u32 src, u32 dst) {
    // Both rectangles are 8 by 2 pixels at position 0, so each row is 32 bytes.
    put(A, {w(C::TransferSrc, src & 0xFFFFFF), w(C::TransferSrcWidth, ((src >> 8) & 0xFF0000) | 8),
            w(C::TransferDst, dst & 0xFFFFFF), w(C::TransferDstWidth, ((dst >> 8) & 0xFF0000) | 8),
            w(C::TransferSrcPos, 0), w(C::TransferDstPos, 0), w(C::TransferSize, 7 | (1 << 10)),
            w(C::TransferStart, 1), w(C::End)});
    run_to_end(A);
  };
  const u64 reads = mem.bad_reads, writes = mem.bad_writes;

  // Source: the last 16 bytes of the scratchpad, then unmapped bytes, which read 0.
  for (u32 i = 0; i < 16; ++i) mem.write_u8(0x00013FF0 + i, static_cast<u8>(0xA0 + i));
  mem.fill(0x08100000, 0x55, 64);
  // Row 0 reads the last 16 scratchpad bytes and 16 unmapped ones; row 1 starts at 0x14010 and
  // reads all zeros.
  transfer(0x00013FF0, 0x08100000);
  for (u32 i = 0; i < 64; ++i) EXPECT_EQ(mem.ram[0x100000 + i], i < 16 ? 0xA0 + i : 0) << i;

  // Destination: row 0 would cross the end of VRAM and is dropped whole; row 1 starts in the next
  // mirror of VRAM, at its offset 0x10, and lands.
  mem.fill(0x08200000, 0x77, 64);
  mem.fill(0x04000000, 0x55, 0x40);
  mem.fill(0x041FFFF0, 0x55, 16);
  // Row 0 spans 0x041FFFF0-0x0420000F, crossing the VRAM end, and is dropped; row 1 starts at
  // 0x04200010, which lands at VRAM offset 0x10-0x2F.
  transfer(0x08200000, 0x041FFFF0);
  for (u32 i = 0; i < 16; ++i) EXPECT_EQ(mem.vram[0x1FFFF0 + i], 0x55) << i;
  for (u32 i = 0; i < 0x40; ++i) EXPECT_EQ(mem.vram[i], i >= 0x10 && i < 0x30 ? 0x77 : 0x55) << i;

  EXPECT_EQ(mem.bad_reads, reads);
  EXPECT_EQ(mem.bad_writes, writes);
}

TEST_F(GeTest, PrimitivesAreCounted) {
  put(A, {w(C::Prim, 0x040003), w(C::Prim, 0x060000), w(C::End)});
  run_to_end(A);
  EXPECT_EQ(ge.prims, 2u);
  // Slot 0x04 holds the last Prim argument, and each Prim word adds one to prims.
  EXPECT_EQ(ge.regs[0x04], 0x060000u);
}

}  // namespace
}  // namespace tovrane
