/*
 * Tests GeQueue::run, which executes the queued display lists in order on a Ge and returns the
 * callback requests that their signal and finish commands ask for. Each list carries a pc, a stall
 * address that halts it, and an index into the callback table. A list leaves the queue when an End
 * finishes it or the budget runs out, and it stays queued while it sits at its stall. Tests write
 * command words with w(), queue lists and check the trace of executed addresses.
 */
#include "core/kernel/system/ge_queue.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/ge/ge.h"
#include "core/mem.h"

namespace tovrane {
namespace {

using C = GeCommand;

// Builds a command word from the command in the top byte and a 24-bit argument, with higher
// argument bits cut off; in w(C::Signal, 0x010005) the argument's top byte 0x01 is the behaviour
// and 5 the value.
constexpr u32 w(C c, u32 arg = 0) {
  return (u32{static_cast<u8>(c)} << 24) | (arg & 0xFFFFFF);
}
// Serves command numbers with no GeCommand name, such as 0x9C to 0x9E, which these tests use as
// plain register writes.
constexpr u32 w(u32 cmd, u32 arg) {
  return (cmd << 24) | (arg & 0xFFFFFF);
}

constexpr u32 A = 0x08001000;  // where most test lists start

class GeQueueTest : public ::testing::Test {
 protected:
  std::unique_ptr<Memory> owned = std::make_unique<Memory>();
  Memory& mem = *owned;
  Ge ge;
  GeQueue q;
  // These refer into q, so tests can edit the queue and the callback table directly between runs.
  std::vector<GeList>& lists = q.lists;
  std::vector<std::optional<GeCallback>>& callbacks = q.callbacks;
  // Holds the requests from every run() so far, in order.
  std::vector<GeCallbackRequest> requests;
  u32 next_id = 1;

  void SetUp() override { ge.trace.emplace(); }

  void put(u32 addr, std::initializer_list<u32> words) {
    for (u32 word : words) {
      mem.write_u32(addr, word);
      addr += 4;
    }
  }
  void queue(u32 pc, u32 stall = 0, std::optional<u32> callback = std::nullopt) {
    // The fields are id, pc, stall and callback index; ids keep rising across cases, and a stall
    // of 0 lets the list run to its End.
    lists.push_back({next_id++, pc, stall, callback, false});
  }
  void run() {
    const std::vector<GeCallbackRequest> more = q.run(ge, mem);
    requests.insert(requests.end(), more.begin(), more.end());
  }
  /// Addresses of the executed words, from the trace.
  std::vector<u32> executed() const {
    std::vector<u32> out;
    // Each trace line starts with the word's address as 8 hex digits, and the trace is never
    // cleared, so later runs extend it.
    for (const auto& line : *ge.trace)
      out.push_back(static_cast<u32>(std::stoul(line.substr(0, 8), nullptr, 16)));
    return out;
  }
};

TEST_F(GeQueueTest, EndsAndTheirRequests) {
  struct Case {
    const char* name;
    std::vector<u32> words;
    std::optional<u32> callback;
    std::vector<std::optional<GeCallback>> table;
    std::vector<GeCallbackRequest> requests;
  };
  // Table entries are, by position, signal function, signal argument, finish function and finish
  // argument. A request holds function, code and argument, so finish 0xAB1234 gives {0x0880B000,
  // 0x1234, 0x22}, keeping the low 16 bits.
  const GeCallback both{0x0880A000, 0x11, 0x0880B000, 0x22};
  const GeCallback no_finish{0x0880A000, 0x11, 0, 0x22};
  const Case cases[] = {
      {"finish then end reports the finish code",
       {w(C::Finish, 0xAB1234), w(C::End)},
       0,
       {both},
       {{0x0880B000, 0x1234, 0x22}}},
      {"finish without a finish function", {w(C::Finish, 7), w(C::End)}, 0, {no_finish}, {}},
      {"plain end", {w(0x9C, 1), w(C::End)}, 0, {both}, {}},
      {"end as the first word", {w(C::End)}, 0, {both}, {}},
      {"callback id past the table",
       {w(C::Signal, 0x010005), w(C::End), w(C::Finish, 6), w(C::End)},
       5,
       {both, both},
       {}},
      {"free slot",
       {w(C::Signal, 0x010005), w(C::End), w(C::Finish, 6), w(C::End)},
       1,
       {both, std::nullopt},
       {}},
      {"no callback",
       {w(C::Signal, 0x010005), w(C::End), w(C::Finish, 6), w(C::End)},
       std::nullopt,
       {both},
       {}},
      {"signal then finish, in order",
       {w(C::Signal, 0x010005), w(C::End), w(C::Finish, 6), w(C::End)},
       1,
       {std::nullopt, both},
       {{0x0880A000, 5, 0x11}, {0x0880B000, 6, 0x22}}},
      {"a signal's end must follow it directly",
       {w(C::Signal, 0x010005), w(0x9C, 0), w(C::End)},
       0,
       {both},
       {}},
      {"signal behaviour 2 reports its low 16 bits",
       {w(C::Signal, 0x02BEEF), w(C::End, 0x1234), w(C::End)},
       0,
       {both},
       {{0x0880A000, 0xBEEF, 0x11}}},
      {"other signal behaviours ask for nothing",
       {w(C::Signal, 0x030005), w(C::End), w(C::End)},
       0,
       {both},
       {}},
      {"each signal of a list asks once",
       {w(C::Signal, 0x010001), w(C::End), w(C::Signal, 0x020002), w(C::End), w(C::End)},
       0,
       {both},
       {{0x0880A000, 1, 0x11}, {0x0880A000, 2, 0x11}}},
      {"signal without a signal function",
       {w(C::Signal, 0x010005), w(C::End), w(C::Finish, 6), w(C::End)},
       0,
       {GeCallback{0, 0x11, 0x0880B000, 0x22}},
       {{0x0880B000, 6, 0x22}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    requests.clear();
    for (size_t i = 0; i < c.words.size(); ++i) mem.write_u32(A + 4 * static_cast<u32>(i), c.words[i]);
    callbacks = c.table;
    queue(A, 0, c.callback);
    run();
    EXPECT_TRUE(lists.empty());
    EXPECT_EQ(requests, c.requests);
  }
}

TEST_F(GeQueueTest, StallsHoldTheQueue) {
  put(A, {w(0x9C, 1), w(0x9D, 2), w(C::End)});
  put(0x08002000, {w(0x9E, 3), w(C::End)});
  // A stall address in another view of the same word still stops the list.
  queue(A, 0x48001008);
  queue(0x08002000);
  run();
  EXPECT_EQ(executed(), (std::vector<u32>{A, A + 4}));
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].pc, A + 8);
  EXPECT_EQ(ge.regs[0x9E], 0u);

  // Moving the stall past the End lets the first list resume at A + 8 and finish, then the second
  // list runs.
  lists[0].stall = A + 12;
  run();
  EXPECT_EQ(executed(), (std::vector<u32>{A, A + 4, A + 8, 0x08002000, 0x08002004}));
  EXPECT_TRUE(lists.empty());
  EXPECT_EQ(ge.regs[0x9E], 3u);
}

TEST_F(GeQueueTest, ListAtItsStallDoesNothing) {
  put(A, {w(C::End)});
  queue(A, A);
  const u64 budget = ge.budget;
  run();
  EXPECT_TRUE(ge.trace->empty());
  EXPECT_EQ(ge.commands, 0u);
  EXPECT_EQ(ge.budget, budget);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].pc, A);
}

TEST_F(GeQueueTest, SignalForgottenAcrossAStall) {
  put(A, {w(C::Signal, 0x010005), w(C::End), w(C::End)});
  callbacks = {GeCallback{0x0880A000, 1, 0, 0}};
  // The stall at A + 4 stops the list between the Signal and its End.
  queue(A, A + 4, 0);
  run();
  lists[0].stall = 0;
  run();
  // On resuming, the End at A + 4 no longer pairs with the signal, so no request is made, and it
  // ends the list before A + 8.
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(executed(), (std::vector<u32>{A, A + 4}));
  EXPECT_TRUE(lists.empty());
}

TEST_F(GeQueueTest, BudgetEndsEveryListThatCanRun) {
  std::vector<u32> ten(9, w(0x9C, 1));
  ten.push_back(w(C::End));
  for (u32 base : {A, 0x08002000u})
    for (size_t i = 0; i < ten.size(); ++i) mem.write_u32(base + 4 * static_cast<u32>(i), ten[i]);
  // With three words allowed for ten-word lists, the first list runs A to A + 8. Both lists are
  // then dropped, and each counts one budget hit.
  ge.budget = 3;
  queue(A);
  queue(0x08002000);
  run();
  EXPECT_EQ(executed(), (std::vector<u32>{A, A + 4, A + 8}));
  EXPECT_TRUE(lists.empty());
  EXPECT_EQ(ge.budget_hits, 2u);
  EXPECT_EQ(ge.budget, 0u);

  // With no budget a list waiting at its stall address stays queued and is not counted.
  queue(A);
  queue(0x08002000, 0x08002000);
  run();
  EXPECT_EQ(ge.budget_hits, 3u);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].pc, 0x08002000u);
}

}  // namespace
}  // namespace tovrane
