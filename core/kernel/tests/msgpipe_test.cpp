/*
 * Tests the kernel's message pipe calls by running them as spawned guest threads and checking
 * return values, wait records, guest memory and the status record. The constructor fills SRC with
 * a byte pattern and marks every result word UNTOUCHED. With the pattern, sent(from, n) can
 * rebuild any range a receive should hold, and any result word the kernel writes stands out. The
 * send and receive helpers tie a result word, and for receives a buffer, to a numbered slot, so
 * several threads can be checked apart. The last test runs a guest program and compares the log it
 * prints.
 */
#include "core/kernel/threads/msgpipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/kernel/errors.h"
#include "core/kernel/kernel.h"
#include "core/tests/support/game_fixture.h"
#include "core/tests/support/wait_fixture.h"

namespace tovrane {
namespace {

// Guest address of the name string the constructor writes and create passes.
constexpr u32 NAME = 0x08000200;
constexpr u32 SRC = 0x08100000;     // what senders send: byte i is i & 0xFF
constexpr u32 DST = 0x08200000;     // receive buffers, one per slot, 0x1000 apart
constexpr u32 RES = 0x08300000;     // result words, one per slot
constexpr u32 STATUS = 0x08310000;  // status records
// Preset into result words; a word that still reads this after a call was never written by the
// kernel.
constexpr u32 UNTOUCHED = 0xEEEEEEEE;
// Values for the mode argument. The tests show that FULL moves the whole count or waits, while
// PARTIAL accepts fewer bytes.
constexpr u32 FULL = 0, PARTIAL = 1;

class MsgPipeTest : public test::WaitTest {
 protected:
  MsgPipeTest() {
    // Byte i of SRC is i cut to 8 bits, so byte 0x100 reads 0 again.
    for (u32 i = 0; i < 0x1000; ++i) mem.write_u8(SRC + i, static_cast<u8>(i));
    for (u32 i = 0; i < 16; ++i) mem.write_u32(RES + 4 * i, UNTOUCHED);
    put_str(NAME, "pipe");
  }

  // Arguments are name, partition 2, attr 0, size and a zero option pointer; the return is the new
  // uid.
  u32 create(u32 size) { return call("sceKernelCreateMsgPipe", {NAME, 2, 0, size, 0}); }
  /// A send by `thread` of n bytes from SRC + from, result word in `slot`.
  u32 send(u32 thread, u32 pipe, u32 from, u32 n, u32 mode, u32 slot,
           const char* fn = "sceKernelSendMsgPipe") {
    // Arguments are pipe, source, count, mode, result-word address and a zero time-out pointer.
    return call_as(thread, fn, {pipe, SRC + from, n, mode, RES + 4 * slot, 0});
  }
  /// A receive by `thread` of n bytes into the buffer and result word of `slot`.
  u32 receive(u32 thread, u32 pipe, u32 n, u32 mode, u32 slot, const char* fn = "sceKernelReceiveMsgPipe") {
    // Each slot has its own 0x1000-byte buffer, so receives into different slots never overlap.
    return call_as(thread, fn, {pipe, DST + 0x1000 * slot, n, mode, RES + 4 * slot, 0});
  }
  u32 result_word(u32 slot) { return mem.read_u32(RES + 4 * slot); }
  /// The first n bytes of a slot's buffer.
  std::vector<u8> received(u32 slot, u32 n) { return mem.read_bytes(DST + 0x1000 * slot, n); }
  /// The status record's words after the name: attr, size, free, senders, receivers.
  std::vector<u32> status(u32 pipe) {
    // The record's first word is its size. 56 asks for all of it: 4 bytes of size, a 32-byte name
    // field and five words.
    mem.write_u32(STATUS, 56);
    EXPECT_EQ(call("sceKernelReferMsgPipeStatus", {pipe, STATUS}), 0u);
    std::vector<u32> words;
    // Offsets 36 to 52 hold attr, size, free bytes, waiting senders and waiting receivers.
    for (u32 off = 36; off < 56; off += 4) words.push_back(mem.read_u32(STATUS + off));
    return words;
  }
  u32 free_bytes(u32 pipe) { return status(pipe)[2]; }
};

// Bytes SRC holds from `from`, n of them.
std::vector<u8> sent(u32 from, u32 n) {
  std::vector<u8> out;
  // Rebuilds the constructor's pattern, so sent(254, 3) is {254, 255, 0}.
  for (u32 i = 0; i < n; ++i) out.push_back(static_cast<u8>(from + i));
  return out;
}

std::vector<u8> concat(std::vector<u8> a, const std::vector<u8>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(MsgPipeTest, ErrorsOfTheCalls) {
  struct Case {
    const char* fn;
    std::vector<u32> args;
    u32 v0;
  };
  // The 64-byte pipe exercises the size checks, and the size-0 pipe exercises calls with nowhere
  // to buffer.
  const u32 pipe = create(64), unbuffered = create(0);
  put_str(0x08000300, "vpl");
  // A live object of another kind must be refused with the same error as an unused uid.
  const u32 vpl = call("sceKernelCreateVpl", {0x08000300, 2, 0, 256, 0});
  // The uid the kernel would hand out next, so no object holds it yet.
  const u32 none = k.next_uid;
  const Case cases[] = {
      {"sceKernelSendMsgPipe", {none, SRC, 4, FULL, 0, 0}, ERR_UNKNOWN_MPPID},
      {"sceKernelSendMsgPipe", {vpl, SRC, 4, FULL, 0, 0}, ERR_UNKNOWN_MPPID},
      {"sceKernelReceiveMsgPipeCB", {vpl, DST, 4, FULL, 0, 0}, ERR_UNKNOWN_MPPID},
      {"sceKernelTrySendMsgPipe", {none, SRC, 4, FULL, 0}, ERR_UNKNOWN_MPPID},
      {"sceKernelDeleteMsgPipe", {vpl}, ERR_UNKNOWN_MPPID},
      {"sceKernelCancelMsgPipe", {none, 0, 0}, ERR_UNKNOWN_MPPID},
      {"sceKernelReferMsgPipeStatus", {vpl, STATUS}, ERR_UNKNOWN_MPPID},
      {"sceKernelSendMsgPipe", {pipe, SRC, 4, 2, 0, 0}, ERR_ILLEGAL_MODE},
      {"sceKernelReceiveMsgPipe", {pipe, DST, 4, 0xFFFFFFFF, 0, 0}, ERR_ILLEGAL_MODE},
      {"sceKernelTryReceiveMsgPipe", {pipe, DST, 4, 2, 0}, ERR_ILLEGAL_MODE},
      {"sceKernelTrySendMsgPipe", {pipe, SRC, 65, FULL, 0}, ERR_ILLEGAL_SIZE},
      {"sceKernelTryReceiveMsgPipe", {pipe, DST, 65, PARTIAL, 0}, ERR_ILLEGAL_SIZE},
      {"sceKernelTryReceiveMsgPipe", {pipe, DST, 1, PARTIAL, 0}, ERR_MPP_EMPTY},
      {"sceKernelTryReceiveMsgPipe", {pipe, DST, 0, PARTIAL, 0}, ERR_MPP_EMPTY},
      // A pipe of size 0 takes any size, but holds nothing without a receiver.
      {"sceKernelTrySendMsgPipe", {unbuffered, SRC, 65, FULL, 0}, ERR_MPP_FULL},
      {"sceKernelTrySendMsgPipe", {unbuffered, SRC, 0, PARTIAL, 0}, ERR_MPP_FULL},
      {"sceKernelTryReceiveMsgPipe", {unbuffered, DST, 65, PARTIAL, 0}, ERR_MPP_EMPTY},
      // Nothing asked, nothing to wait for.
      {"sceKernelTrySendMsgPipe", {unbuffered, SRC, 0, FULL, 0}, 0},
      {"sceKernelTryReceiveMsgPipe", {unbuffered, DST, 0, FULL, 0}, 0},
  };
  // The calls run on a spawned thread, so a call that blocked would leave that thread not Running.
  as(spawn());
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fn << " " << std::hex << c.args[0] << " " << c.args.back());
    EXPECT_EQ(call_with(c.fn, c.args), c.v0);
    // Every case must return at once, including the zero-byte calls that succeed.
    EXPECT_EQ(th(*k.current).status, ThreadStatus::Running);
  }
  // Every try send aimed at the buffered pipe was refused, so it still has all 64 bytes free.
  EXPECT_EQ(free_bytes(pipe), 64u);
}

TEST_F(MsgPipeTest, UnbufferedPipeMovesStraightBetweenThreads) {
  const u32 pipe = create(0);
  const u32 a = spawn(), b = spawn(), c = spawn(), d = spawn();

  // With no receiver and no buffer, a waits having moved 0 of 10.
  EXPECT_EQ(send(a, pipe, 0, 10, FULL, 0), 0u);
  ASSERT_TRUE(waiting(a));
  // The wait arguments are pipe, source, count, bytes moved so far, mode and result-word address.
  EXPECT_EQ(th(a).wait, WaitReason::of(WaitKind::MsgPipeSend, {pipe, SRC, 10, 0, FULL, RES}));
  EXPECT_FALSE(th(a).callbacks);

  // b's full receive of 6 is copied straight from a's source. a keeps waiting with 6 of 10 moved,
  // and its result word is not yet written.
  EXPECT_EQ(receive(b, pipe, 6, FULL, 1), 0u);
  EXPECT_EQ(result_word(1), 6u);
  EXPECT_EQ(received(1, 6), sent(0, 6));
  ASSERT_TRUE(waiting(a));
  EXPECT_EQ(th(a).wait.args[3], 6u);
  EXPECT_EQ(result_word(0), UNTOUCHED);

  // A partial receive of 100 takes the 4 that remain. That completes a, whose result word becomes
  // 10, and the kernel asks for a reschedule.
  EXPECT_EQ(receive(b, pipe, 100, PARTIAL, 1), 0u);
  EXPECT_EQ(result_word(1), 4u);
  EXPECT_EQ(received(1, 4), sent(6, 4));
  EXPECT_EQ(th(a).status, ThreadStatus::Ready);
  EXPECT_EQ(result(a), 0u);
  EXPECT_EQ(result_word(0), 10u);
  EXPECT_TRUE(k.resched);

  // A receive that waits takes nothing; the send hands its bytes over and both complete.
  EXPECT_EQ(receive(c, pipe, 8, FULL, 2, "sceKernelReceiveMsgPipeCB"), 0u);
  ASSERT_TRUE(waiting(c));
  EXPECT_TRUE(th(c).callbacks);
  EXPECT_EQ(send(d, pipe, 20, 8, FULL, 3), 0u);
  EXPECT_EQ(result_word(3), 8u);
  EXPECT_EQ(th(c).status, ThreadStatus::Ready);
  EXPECT_EQ(result_word(2), 8u);
  EXPECT_EQ(received(2, 8), sent(20, 8));
  // Nothing is buffered or waiting, so every field after the name reads zero.
  EXPECT_EQ(status(pipe), (std::vector<u32>{0, 0, 0, 0, 0}));
}

TEST_F(MsgPipeTest, FullSendLargerThanThePipeMovesInPieces) {
  const u32 pipe = create(64);
  const u32 sender = spawn(), other = spawn();
  // A full send of 100 into the empty 64-byte pipe fills it and waits with 64 moved.
  EXPECT_EQ(send(sender, pipe, 0, 100, FULL, 0), 0u);
  ASSERT_TRUE(waiting(sender));
  EXPECT_EQ(th(sender).wait.args[3], 64u);
  EXPECT_EQ(status(pipe), (std::vector<u32>{0, 64, 0, 1, 0}));

  // Taking all 64 makes room, and the waiting sender's remaining 36 go in, leaving 64 - 36 = 28
  // free.
  EXPECT_EQ(receive(other, pipe, 64, FULL, 1), 0u);
  EXPECT_EQ(received(1, 64), sent(0, 64));
  EXPECT_EQ(result_word(1), 64u);
  // The serving that follows moved the sender's last 36 bytes into the pipe.
  EXPECT_EQ(th(sender).status, ThreadStatus::Ready);
  EXPECT_EQ(result_word(0), 100u);
  EXPECT_EQ(free_bytes(pipe), 28u);

  // With 28 free, a partial send moves 28 at once; a try of more than the pipe holds is refused.
  EXPECT_EQ(send(other, pipe, 200, 100, PARTIAL, 2), 0u);
  EXPECT_EQ(result_word(2), 28u);
  // A try send of 100 is above the pipe's size of 64.
  EXPECT_EQ(send(other, pipe, 0, 100, FULL, 3, "sceKernelTrySendMsgPipe"), ERR_ILLEGAL_SIZE);
  EXPECT_EQ(receive(other, pipe, 64, FULL, 4, "sceKernelTryReceiveMsgPipe"), 0u);
  // The pipe hands out bytes in arrival order: the first send's 64..99, then the partial send's
  // 200..227.
  EXPECT_EQ(received(4, 64), concat(sent(64, 36), sent(200, 28)));
}

TEST_F(MsgPipeTest, ReceiversAreServedInArrivalOrder) {
  const u32 pipe = create(64);
  const u32 r1 = spawn(), r2 = spawn(), r3 = spawn(), r4 = spawn(), s = spawn(40);

  // While the pipe is empty a send goes straight into the receivers' buffers, the first first.
  EXPECT_EQ(receive(r1, pipe, 50, FULL, 1), 0u);
  EXPECT_EQ(receive(r2, pipe, 5, PARTIAL, 2), 0u);  // waits behind r1 though it could take bytes
  // The 10 bytes go straight into r1's buffer, which still needs 40. r2 gets nothing, though a
  // partial receive could take bytes.
  EXPECT_EQ(send(s, pipe, 0, 10, FULL, 0), 0u);
  EXPECT_EQ(th(r1).wait.args[3], 10u);
  EXPECT_TRUE(waiting(r2));
  EXPECT_EQ(free_bytes(pipe), 64u);
  // Of 55 more bytes, 40 complete r1 at 50 and 5 complete r2's partial. The last 10 go into the
  // pipe, so 64 - 10 = 54 are free.
  EXPECT_EQ(send(s, pipe, 10, 55, FULL, 0), 0u);
  EXPECT_EQ(result_word(1), 50u);
  EXPECT_EQ(received(1, 50), sent(0, 50));
  EXPECT_EQ(result_word(2), 5u);
  EXPECT_EQ(received(2, 5), sent(50, 5));
  EXPECT_FALSE(waiting(r1) || waiting(r2));
  EXPECT_EQ(free_bytes(pipe), 54u);  // 10 left over went into the pipe

  // With bytes in the pipe a receiver that cannot be served blocks the ones behind it.
  EXPECT_EQ(receive(r3, pipe, 20, FULL, 3), 0u);
  EXPECT_EQ(receive(r4, pipe, 5, PARTIAL, 4), 0u);
  EXPECT_EQ(send(s, pipe, 100, 5, FULL, 0), 0u);
  EXPECT_TRUE(waiting(r3) && waiting(r4));
  // 5 more make 20, and r3 gets 55..64 and 100..109. The pipe is then empty, so r4 keeps waiting
  // with 0 moved.
  EXPECT_EQ(send(s, pipe, 105, 5, FULL, 0), 0u);
  EXPECT_EQ(received(3, 20), concat(sent(55, 10), sent(100, 10)));
  EXPECT_FALSE(waiting(r3));
  EXPECT_TRUE(waiting(r4));  // nothing left for it
  EXPECT_EQ(th(r4).wait.args[3], 0u);
}

TEST_F(MsgPipeTest, SendersNeverOvertakeOneAnother) {
  const u32 pipe = create(0);
  const u32 s1 = spawn(), r1 = spawn(), s2 = spawn(), other = spawn();
  EXPECT_EQ(send(s1, pipe, 0, 10, FULL, 0), 0u);
  // r1 wants 100 in full and s1 offers only 10, so nothing moves and both wait.
  EXPECT_EQ(receive(r1, pipe, 100, FULL, 1), 0u);  // 10 available: waits, taking nothing
  EXPECT_EQ(th(s1).wait.args[3], 0u);
  // Room for 100 bytes, but a sender waits.
  EXPECT_EQ(send(other, pipe, 0, 5, FULL, 2, "sceKernelTrySendMsgPipe"), ERR_MPP_FULL);
  EXPECT_EQ(send(s2, pipe, 0, 5, PARTIAL, 3, "sceKernelSendMsgPipeCB"), 0u);
  EXPECT_EQ(th(s2).wait, WaitReason::of(WaitKind::MsgPipeSend, {pipe, SRC, 5, 0, PARTIAL, RES + 12}));
  EXPECT_TRUE(th(s2).callbacks);
  // Two senders and one receiver wait on an unbuffered pipe.
  EXPECT_EQ(status(pipe), (std::vector<u32>{0, 0, 0, 2, 1}));
}

TEST_F(MsgPipeTest, CancelAndDeleteWakeSendersBeforeReceivers) {
  struct Case {
    const char* fn;
    u32 v0;
  };
  for (const Case& c :
       {Case{"sceKernelCancelMsgPipe", ERR_WAIT_CANCEL}, Case{"sceKernelDeleteMsgPipe", ERR_WAIT_DELETE}}) {
    SCOPED_TRACE(c.fn);
    reset();
    for (u32 i = 0; i < 16; ++i) mem.write_u32(RES + 4 * i, UNTOUCHED);
    const u32 pipe = create(0);
    const u32 r0 = spawn(), s1 = spawn(), r1 = spawn(), s2 = spawn(), other = spawn();
    receive(r0, pipe, 3, FULL, 0);  // takes the first 3 bytes of s1, which then waits with 3 moved
    send(s1, pipe, 0, 10, FULL, 1);
    receive(r1, pipe, 100, FULL, 2);
    send(s2, pipe, 0, 5, FULL, 3);
    ASSERT_TRUE(waiting(s1) && waiting(r1) && waiting(s2));
    EXPECT_EQ(th(s1).wait.args[3], 3u);
    // Presets the two count words, so one the call leaves unwritten still reads 9.
    mem.write_u32(RES + 0x20, 9);
    mem.write_u32(RES + 0x24, 9);
    k.resched = false;
    // Arguments are the pipe, then the addresses for the counts of woken senders and woken
    // receivers.
    EXPECT_EQ(call_as(other, c.fn, {pipe, RES + 0x20, RES + 0x24}), 0u);
    EXPECT_TRUE(k.resched);
    for (u32 t : {s1, s2, r1}) {
      EXPECT_EQ(th(t).status, ThreadStatus::Ready);
      EXPECT_EQ(result(t), c.v0);
    }
    // seq records wake order: both senders wake before r1, though r1 arrived between them.
    EXPECT_LT(th(s1).seq, th(s2).seq);
    EXPECT_LT(th(s2).seq, th(r1).seq);
    // Ended waits leave result words unwritten, even s1's, which had 3 bytes moved.
    for (u32 slot : {1, 2, 3}) EXPECT_EQ(result_word(slot), UNTOUCHED) << slot;
    if (c.v0 == ERR_WAIT_CANCEL) {
      EXPECT_EQ(mem.read_u32(RES + 0x20), 2u);
      EXPECT_EQ(mem.read_u32(RES + 0x24), 1u);
      EXPECT_EQ(status(pipe), (std::vector<u32>{0, 0, 0, 0, 0}));
    } else {
      // Delete leaves the count word alone, and the pipe's uid no longer names an object.
      EXPECT_EQ(mem.read_u32(RES + 0x20), 9u);
      EXPECT_FALSE(k.objects.contains(pipe));
    }
  }
}

TEST_F(MsgPipeTest, CancelEmptiesThePipe) {
  const u32 pipe = create(64);
  const u32 t = spawn();
  // 40 bytes fit the 64-byte pipe, so this send completes without waiting.
  send(t, pipe, 0, 40, FULL, 0);
  EXPECT_EQ(call_as(t, "sceKernelCancelMsgPipe", {pipe, 0, 0}), 0u);
  // Cancel drops the 40 buffered bytes, so all 64 are free again.
  EXPECT_EQ(free_bytes(pipe), 64u);
  EXPECT_EQ(receive(t, pipe, 1, PARTIAL, 1, "sceKernelTryReceiveMsgPipe"), ERR_MPP_EMPTY);
}

TEST_F(MsgPipeTest, BytesOfASenderThatTimesOutStay) {
  const u32 pipe = create(64);
  const u32 t = spawn();
  // Time-out word of 100; the check below shows it counts in microseconds, 100 * 1'000'000
  // picoseconds.
  mem.write_u32(RES + 0x40, 100);
  as(t);
  // 64 of the 100 bytes enter the empty pipe, then the sender waits for room.
  EXPECT_EQ(call("sceKernelSendMsgPipe", {pipe, SRC, 100, FULL, RES, RES + 0x40}), 0u);
  ASSERT_TRUE(waiting(t));
  EXPECT_EQ(th(t).timeout, k.clock_ps + 100 * 1'000'000);
  as(spawn());
  k.clock_ps += 100 * 1'000'000;
  // At the deadline the send ends with a time-out and the time-out word is zeroed. The result word
  // is untouched, and the 64 bytes stay, leaving 0 free.
  k.time_out_waits(mem);
  EXPECT_EQ(result(t), ERR_WAIT_TIMEOUT);
  EXPECT_EQ(mem.read_u32(RES + 0x40), 0u);
  EXPECT_EQ(result_word(0), UNTOUCHED);
  EXPECT_EQ(free_bytes(pipe), 0u);
}

TEST_F(MsgPipeTest, StatusRecord) {
  struct Case {
    u32 size_word;
    u32 written;
  };
  // The name is longer than the 32-byte name field. attr is 0x1234 and size 128.
  const u32 pipe = call("sceKernelCreateMsgPipe",
                        {put_str(NAME, "a pipe whose name is longer than 31 bytes"), 6, 0x1234, 128, 0});
  as(spawn());
  // 28 bytes buffered leave 128 - 28 = 100 free.
  send(*k.current, pipe, 0, 28, FULL, 0);
  // Each case gives a size word and the byte count it should write. The call copies min(size word,
  // 56), so 200 is capped at 56, and the record's first word holds that count.
  const Case cases[] = {{0, 0}, {20, 20}, {56, 56}, {200, 56}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size_word);
    mem.fill(STATUS, 0xAB, 64);
    mem.write_u32(STATUS, c.size_word);
    EXPECT_EQ(call("sceKernelReferMsgPipeStatus", {pipe, STATUS}), 0u);
    std::vector<u8> want(64, 0xAB);
    const u32 words[] = {c.written, 0x1234, 128, 100, 0, 0};
    std::vector<u8> rec(56, 0);
    std::memcpy(rec.data(), &words[0], 4);
    // The name is cut to 31 bytes, and the 32nd byte of the field stays zero.
    std::memcpy(rec.data() + 4, "a pipe whose name is longer tha", 31);
    std::memcpy(rec.data() + 36, &words[1], 20);
    if (c.size_word == 0) want[0] = want[1] = want[2] = want[3] = 0;  // the size word itself
    std::copy_n(rec.begin(), c.written, want.begin());
    EXPECT_EQ(mem.read_bytes(STATUS, 64), want);
  }
}

// A pipe's size is the guest's number: the pipe holds only the bytes that arrived, here the 16 that
// guest memory has before its end.
TEST_F(MsgPipeTest, HugePipeHoldsOnlyWhatArrives) {
  const u32 pipe = create(0xFFFFFFFF);
  EXPECT_EQ(free_bytes(pipe), 0xFFFFFFFFu);
  // A source 16 bytes before the end of RAM, so only 16 bytes can be read from it.
  const u32 tail = Memory::RAM_BASE + Memory::RAM_SIZE - 16;
  const u32 t = spawn();
  as(t);
  EXPECT_EQ(call("sceKernelSendMsgPipe", {pipe, tail, 0xFFFFFFFF, FULL, RES, 0}), 0u);
  ASSERT_TRUE(waiting(t));
  // The 16 readable bytes enter the pipe, and the send waits for the rest.
  EXPECT_EQ(th(t).wait.args[3], 16u);
  EXPECT_EQ(free_bytes(pipe), 0xFFFFFFFFu - 16);
  // The buffer holds only the 16 bytes that arrived, not 0xFFFFFFFF bytes.
  EXPECT_EQ(std::get<MsgPipe>(k.objects.at(pipe)).buffer.size(), 16u);

  // A try call never waits: it reports what moved.
  const u32 other = create(0x1000);
  as(spawn());
  EXPECT_EQ(call("sceKernelTrySendMsgPipe", {other, tail, 0x100, FULL, RES + 4}), 0u);
  EXPECT_EQ(result_word(1), 16u);
  // Slot 1 records the 16 moved, and free drops by 16.
  EXPECT_EQ(free_bytes(other), 0x1000u - 16);
}

TEST(MsgPipeProgram, ThreadsExchangeBytes) {
  Psp psp;
  // The guest prints each call's result, in hex where the call returned an error.
  EXPECT_EQ(test::run_guest(psp, "pipes"),
            "receiver waits: free 64, senders 0, receivers 1\n"
            "send 40: 0, moved 40\n"
            "40 handed over: free 64, senders 0, receivers 1\n"
            "receiver: 0, 100 bytes 0..99\n"
            "receiver, partial: 0, 40 bytes 100..139\n"
            "send 100: 0, moved 100\n"
            "sender waits: free 0, senders 1, receivers 0\n"
            "try send behind a sender: 800201b3\n"
            "try send above the size: 800201bc\n"
            "sender 1: 0, result word 100\n"
            "receive 64: 0, 64 bytes 0..63\n"
            "sender served: free 28, senders 0, receivers 0\n"
            "partial send 100: 0, moved 28\n"
            "try receive 64: 0, 64 bytes 64..27\n"
            "try receive from empty: 800201b4\n"
            "two senders wait: free 0, senders 2, receivers 0\n"
            "sender 1: 800201a9, result word 65535\n"
            "sender 2: 800201a9, result word 65535\n"
            "cancel: 0, senders 2, receivers 0\n"
            "cancelled: free 64, senders 0, receivers 0\n"
            "receive behind a receiver: 800201a8, time-out word 0\n"
            "receiver 3 ended: 800201b5\n"
            "delete: 0\n"
            "refer after delete: 8002019e\n");
}

}  // namespace
}  // namespace tovrane
