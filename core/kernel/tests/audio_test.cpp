// The audio output channels: the rows and their errors, output timing, the rate converter, mixing with
// volumes and the two-second trim, the blocking wait and its wake-up, and draining the mix.

#include "core/kernel/media/audio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/errors.h"
#include "core/kernel/kernel.h"
#include "core/tests/support/wait_fixture.h"

namespace tovrane {
namespace {

using audio::Frame;

constexpr u32 BUF = 0x08900000;
constexpr u32 BUF2 = 0x08A00000;

/// A picosecond inside sample time t, as the wait deadline counts it.
u64 at_sample(u64 t) {
  return audio::sample_deadline(t);
}

class AudioTest : public test::WaitTest {
 protected:
  /// Stores 16-bit samples at `addr`.
  void put_samples(u32 addr, const std::vector<i16>& samples) {
    std::vector<u8> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    mem.write_bytes(addr, bytes);
  }
  Audio& a() { return k.audio; }
  std::vector<Frame> queue() { return {a().mix_queue.begin(), a().mix_queue.end()}; }
};

struct Call {
  const char* name;
  std::vector<u32> args;
  u32 result;
};

constexpr u32 NEG1 = 0xFFFFFFFF;

// Each table runs on a fresh machine, in order; later rows see what earlier ones did.
TEST_F(AudioTest, RowsAndTheirErrors) {
  const std::vector<std::vector<Call>> scripts = {
      // Reserving any free channel, then all eight taken.
      {{"sceAudioChReserve", {NEG1, 1024, 0}, 0},
       {"sceAudioChReserve", {NEG1, 1024, 0}, 1},
       {"sceAudioChReserve", {7, 64, 0x10}, 7},
       {"sceAudioChReserve", {7, 64, 0x10}, ERR_AUDIO_INVALID_CHANNEL},
       {"sceAudioChReserve", {8, 64, 0}, ERR_AUDIO_INVALID_CHANNEL},
       {"sceAudioChReserve", {NEG1, 64, 0}, 2},
       {"sceAudioChReserve", {NEG1, 64, 0}, 3},
       {"sceAudioChReserve", {NEG1, 64, 0}, 4},
       {"sceAudioChReserve", {NEG1, 64, 0}, 5},
       {"sceAudioChReserve", {NEG1, 64, 0}, 6},
       {"sceAudioChReserve", {NEG1, 1024, 0}, ERR_AUDIO_NO_CHANNEL},
       // The count and format are checked before the channel.
       {"sceAudioChReserve", {NEG1, 63, 0}, ERR_AUDIO_INVALID_SIZE},
       {"sceAudioChReserve", {NEG1, 64, 0x20}, ERR_AUDIO_INVALID_FORMAT},
       {"sceAudioChRelease", {3}, 0},
       {"sceAudioChRelease", {3}, ERR_AUDIO_NOT_RESERVED},
       {"sceAudioChRelease", {8}, ERR_AUDIO_INVALID_CHANNEL},
       {"sceAudioChReserve", {NEG1, 0xFFC0, 0}, 3}},
      // Sample counts: 64..0xFFC0 in steps of 64.
      {{"sceAudioChReserve", {0, 63, 0}, ERR_AUDIO_INVALID_SIZE},
       {"sceAudioChReserve", {0, 0xFFC1, 0}, ERR_AUDIO_INVALID_SIZE},
       {"sceAudioChReserve", {0, 0x10000, 0}, ERR_AUDIO_INVALID_SIZE},
       {"sceAudioChReserve", {0, 100, 0}, ERR_AUDIO_INVALID_SIZE},
       {"sceAudioChReserve", {0, 0, 0}, ERR_AUDIO_INVALID_SIZE},
       {"sceAudioChReserve", {0, 64, 1}, ERR_AUDIO_INVALID_FORMAT},
       {"sceAudioChReserve", {0, 64, 0}, 0},
       {"sceAudioChReserve", {1, 0xFFC0, 0x10}, 1},
       {"sceAudioSetChannelDataLen", {1, 100}, ERR_AUDIO_INVALID_SIZE},
       {"sceAudioSetChannelDataLen", {8, 128}, ERR_AUDIO_INVALID_CHANNEL},
       {"sceAudioSetChannelDataLen", {5, 128}, 0},  // no reserved check
       {"sceAudioChangeChannelConfig", {5, 0x11}, ERR_AUDIO_INVALID_FORMAT},
       {"sceAudioChangeChannelConfig", {NEG1, 0}, ERR_AUDIO_INVALID_CHANNEL},
       {"sceAudioChangeChannelConfig", {5, 0x10}, 0},
       {"sceAudioChangeChannelVolume", {9, 1, 1}, ERR_AUDIO_INVALID_CHANNEL},
       {"sceAudioChangeChannelVolume", {5, 0x12345, 7}, 0}},
      // Output, rest length and release on channels that are not reserved or do not exist.
      {{"sceAudioOutput", {8, 0x8000, BUF}, ERR_AUDIO_INVALID_CHANNEL},
       {"sceAudioOutput", {0, 0x8000, BUF}, ERR_AUDIO_NOT_RESERVED},
       {"sceAudioOutput", {0, 0x10000, BUF}, ERR_AUDIO_INVALID_VOLUME},
       {"sceAudioOutputPanned", {0, 0x8000, 0x10000, BUF}, ERR_AUDIO_INVALID_VOLUME},
       {"sceAudioOutputPanned", {0, 0xFFFFFFFF, 0, BUF}, ERR_AUDIO_INVALID_VOLUME},
       {"sceAudioOutputPannedBlocking", {0, 0, 0, BUF}, ERR_AUDIO_NOT_RESERVED},
       {"sceAudioOutputBlocking", {NEG1, 0, BUF}, ERR_AUDIO_INVALID_CHANNEL},
       {"sceAudioGetChannelRestLen", {8}, ERR_AUDIO_INVALID_CHANNEL},
       {"sceAudioGetChannelRestLen", {0}, ERR_AUDIO_NOT_RESERVED},
       {"sceAudioGetChannelRestLength", {0}, ERR_AUDIO_NOT_RESERVED},
       {"sceAudioSRCOutputBlocking", {0x8000, BUF}, ERR_AUDIO_NOT_RESERVED},
       {"sceAudioOutput2OutputBlocking", {0x10000, BUF}, ERR_AUDIO_INVALID_VOLUME},
       {"sceAudioOutput2GetRestSample", {}, 0}},
      // The converting channel: rates, counts, one reservation at a time by either reserve.
      {{"sceAudioSRCChReserve", {256, 22000, 2}, ERR_AUDIO_INVALID_FREQUENCY},
       {"sceAudioSRCChReserve", {0, 22050, 2}, ERR_AUDIO_INVALID_SIZE},
       {"sceAudioSRCChReserve", {0xFFC1, 22050, 2}, ERR_AUDIO_INVALID_SIZE},
       {"sceAudioSRCChReserve", {0x7FFFFFFF, 22050, 2}, ERR_AUDIO_INVALID_SIZE},
       {"sceAudioSRCChReserve", {100, 22050, 2}, 0},
       {"sceAudioSRCChReserve", {100, 22050, 2}, ERR_AUDIO_INVALID_CHANNEL},
       {"sceAudioOutput2Reserve", {100}, ERR_AUDIO_INVALID_CHANNEL},
       {"sceAudioSRCChRelease", {}, 0},
       {"sceAudioSRCChRelease", {}, 0},
       {"sceAudioOutput2Reserve", {0}, ERR_AUDIO_INVALID_SIZE},
       {"sceAudioOutput2Reserve", {0x10000}, ERR_AUDIO_INVALID_SIZE},
       {"sceAudioOutput2Reserve", {1}, 0},
       {"sceAudioOutput2ChangeLength", {0xFFC1}, ERR_AUDIO_INVALID_SIZE},
       {"sceAudioOutput2ChangeLength", {0}, ERR_AUDIO_INVALID_SIZE},
       {"sceAudioOutput2ChangeLength", {0xFFC0}, 0},
       {"sceAudioSRCChReserve", {64, 0, 1}, ERR_AUDIO_INVALID_CHANNEL},
       {"sceAudioOutput2Release", {}, 0},
       {"sceAudioSRCChReserve", {64, 0, 1}, 0}},
  };
  for (size_t s = 0; s < scripts.size(); ++s) {
    reset();
    for (size_t i = 0; i < scripts[s].size(); ++i) {
      const Call& c = scripts[s][i];
      EXPECT_EQ(call_with(c.name, c.args), c.result) << "script " << s << " row " << i << " " << c.name;
    }
  }
}

TEST_F(AudioTest, ReserveSetsTheChannelUpAndTheSettersStoreAsGiven) {
  ASSERT_EQ(call("sceAudioChReserve", {2, 128, 0x10}), 2u);
  audio::Channel expected;
  expected.reserved = true;
  expected.sample_count = 128;
  expected.mono = true;
  expected.left_volume = expected.right_volume = 0x8000;
  EXPECT_EQ(a().channels[2], expected);
  call("sceAudioChangeChannelVolume", {2, 0x12345, 3});
  call("sceAudioChangeChannelConfig", {2, 0});
  call("sceAudioSetChannelDataLen", {2, 192});
  EXPECT_EQ(a().channels[2].left_volume, 0x12345u);
  EXPECT_EQ(a().channels[2].right_volume, 3u);
  EXPECT_FALSE(a().channels[2].mono);
  EXPECT_EQ(a().channels[2].sample_count, 192u);

  // Both reserves of the converting channel: rate 0 means 44,100; Output2 is stereo.
  ASSERT_EQ(call("sceAudioSRCChReserve", {300, 0, 1}), 0u);
  EXPECT_EQ(a().src_channel.frequency, 44100u);
  EXPECT_TRUE(a().src_channel.mono);
  EXPECT_EQ(a().src_channel.sample_count, 300u);
  call("sceAudioSRCChRelease");
  ASSERT_EQ(call("sceAudioOutput2Reserve", {500}), 0u);
  EXPECT_EQ(a().src_channel.frequency, 44100u);
  EXPECT_FALSE(a().src_channel.mono);
  EXPECT_EQ(a().src_channel.left_volume, 0x8000u);
}

TEST(AudioTime, SampleTimeAndDeadlinesAreExact) {
  struct Case {
    u64 clock;
    u64 sample;
  };
  const Case cases[] = {
      {0, 0},
      {22'675'736, 0},  // one sample is 22,675,736.96 ps
      {22'675'737, 1},
      {Kernel::FRAME_PS, 735},
      {1'000'000'000'000, 44100},
      {~u64{0}, 813'501'413'650},  // needs 128 bits in between
  };
  for (const Case& c : cases) EXPECT_EQ(audio::sample_time(c.clock), c.sample) << c.clock;
  for (u64 t : {u64{1}, u64{735}, u64{44100}, u64{1} << 36, u64{813'501'413'649}}) {
    const u64 d = audio::sample_deadline(t);
    EXPECT_EQ(audio::sample_time(d), t) << t;
    // At most one picosecond late: where 10^12 t / 44,100 is whole, the sample began at d - 1.
    EXPECT_EQ(audio::sample_time(d - 2), t - 1) << t;
  }
  EXPECT_EQ(audio::sample_deadline(0), 1u);
}

TEST_F(AudioTest, NonBlockingOutputIsRefusedUntilTheQueuedFramesEnd) {
  ASSERT_EQ(call("sceAudioChReserve", {0, 256, 0}), 0u);
  k.clock_ps = at_sample(1000);
  EXPECT_EQ(call("sceAudioOutput", {0, 0x8000, BUF}), 256u);
  EXPECT_EQ(a().channels[0].busy_until, 1256u);
  struct Step {
    u64 sample;
    u32 rest;
    u32 output;
  };
  const Step steps[] = {
      {1000, 256, ERR_AUDIO_OUTPUT_BUSY}, {1100, 156, ERR_AUDIO_OUTPUT_BUSY},
      {1255, 1, ERR_AUDIO_OUTPUT_BUSY},   {1256, 0, 256},  // joins the first buffer: busy until 1512
      {1300, 212, ERR_AUDIO_OUTPUT_BUSY}, {2000, 0, 256},  // idle since 1512: starts now
  };
  for (const Step& s : steps) {
    k.clock_ps = at_sample(s.sample);
    EXPECT_EQ(call("sceAudioGetChannelRestLen", {0}), s.rest) << s.sample;
    EXPECT_EQ(call("sceAudioOutput", {0, 0x8000, BUF}), s.output) << s.sample;
  }
  EXPECT_EQ(a().channels[0].busy_until, 2256u);
  // A refused output changes nothing.
  const Audio before = a();
  EXPECT_EQ(call("sceAudioOutput", {0, 0x8000, BUF}), ERR_AUDIO_OUTPUT_BUSY);
  EXPECT_EQ(a(), before);
}

TEST_F(AudioTest, RestLengthsAndAZeroBuffer) {
  ASSERT_EQ(call("sceAudioChReserve", {0, 64, 0}), 0u);
  ASSERT_EQ(call("sceAudioOutput2Reserve", {4096}), 0u);
  // A null buffer queues nothing but keeps the channel busy for its count.
  EXPECT_EQ(call("sceAudioOutput", {0, 0x8000, 0}), 64u);
  EXPECT_TRUE(a().mix_queue.empty());
  EXPECT_EQ(a().channels[0].busy_until, 64u);
  EXPECT_EQ(call("sceAudioOutput2OutputBlocking", {0x8000, 0}), 4096u);
  EXPECT_EQ(call("sceAudioOutput2OutputBlocking", {0x8000, 0}), 4096u);
  EXPECT_TRUE(a().mix_queue.empty());
  // The rest of channel 8 is not limited by its count; that of channels 0..7 is.
  EXPECT_EQ(call("sceAudioOutput2GetRestSample"), 8192u);
  k.clock_ps = at_sample(10);
  EXPECT_EQ(call("sceAudioOutput2GetRestSample"), 8182u);
  EXPECT_EQ(call("sceAudioGetChannelRestLen", {0}), 54u);
  call("sceAudioOutput2Release");
  EXPECT_EQ(call("sceAudioOutput2GetRestSample"), 8182u);  // no reserved check
  // Releasing keeps what was queued.
  put_samples(BUF, {100, 200});
  k.clock_ps = at_sample(64);
  ASSERT_EQ(call("sceAudioOutput", {0, 0x8000, BUF}), 64u);
  EXPECT_EQ(call("sceAudioChRelease", {0}), 0u);
  EXPECT_EQ(a().mix_queue.size(), 128u);
  EXPECT_EQ(a().mix_queue[64], (Frame{100, 200}));
}

// Volumes scale by v / 0x8000 with an arithmetic shift; channels add in the queue without saturating.
TEST_F(AudioTest, ChannelsMixWithTheirVolumes) {
  ASSERT_EQ(call("sceAudioChReserve", {0, 64, 0}), 0u);
  ASSERT_EQ(call("sceAudioChReserve", {1, 64, 0x10}), 1u);
  ASSERT_EQ(call("sceAudioChReserve", {2, 64, 0}), 2u);
  std::vector<i16> stereo(128), mono(64);
  for (int i = 0; i < 64; ++i) {
    stereo[2 * i] = static_cast<i16>(i * 500 - 16000);
    stereo[2 * i + 1] = static_cast<i16>(-i * 300);
    mono[i] = static_cast<i16>(i % 2 ? 32767 : -32768);
  }
  put_samples(BUF, stereo);
  put_samples(BUF2, mono);
  EXPECT_EQ(call("sceAudioOutputPanned", {0, 0x8000, 0x4000, BUF}), 64u);
  k.clock_ps = at_sample(10);
  EXPECT_EQ(call("sceAudioOutputPanned", {1, 0xFFFF, 0x2000, BUF2}), 64u);
  EXPECT_EQ(call("sceAudioOutput", {2, 0, BUF}), 64u);  // volume 0 adds zeros
  ASSERT_EQ(a().mix_queue.size(), 74u);
  for (int j = 0; j < 74; ++j) {
    i32 l = 0, r = 0;
    if (j < 64) {
      l += stereo[2 * j];  // 0x8000 passes samples unchanged
      r += (0x4000 * stereo[2 * j + 1]) >> 15;
    }
    if (j >= 10) {
      l += (0xFFFF * mono[j - 10]) >> 15;
      r += (0x2000 * mono[j - 10]) >> 15;
    }
    EXPECT_EQ(a().mix_queue[j], (Frame{l, r})) << j;
  }
  // 0xFFFF nearly doubles: the sum leaves 16 bits in the queue and is saturated only by the drain.
  EXPECT_EQ(a().mix_queue[11].left, stereo[22] + ((0xFFFF * 32767) >> 15));
  EXPECT_GT(a().mix_queue[11].left, 32767);
  std::vector<i16> out;
  a().drain(at_sample(74), out);
  ASSERT_EQ(out.size(), 148u);
  EXPECT_EQ(out[22], 32767);
  EXPECT_EQ(out[20], std::max(-32768, stereo[20] + ((0xFFFF * -32768) >> 15)));
}

TEST_F(AudioTest, UnreadableSamplesAreSilence) {
  ASSERT_EQ(call("sceAudioChReserve", {0, 64, 0}), 0u);
  // The last two frames fit main RAM, the rest of the buffer runs past its end.
  const u32 tail = 0x0A000000 - 8;
  put_samples(tail, {1, 2, 3, 4});
  EXPECT_EQ(call("sceAudioOutput", {0, 0x8000, tail}), 64u);
  ASSERT_EQ(a().mix_queue.size(), 64u);
  EXPECT_EQ(a().mix_queue[1], (Frame{3, 4}));
  EXPECT_EQ(a().mix_queue[2], (Frame{}));
  EXPECT_EQ(a().channels[0].busy_until, 64u);
}

/// The converter as a function of the whole input stream: output frame j lies j × rate / 44,100 input
/// frames in, between the frame before that position and the frame at it, with a silent frame before
/// the first.
std::vector<Frame> converted(const std::vector<Frame>& in, u32 rate, size_t outputs) {
  std::vector<Frame> out;
  for (size_t j = 0; j < outputs; ++j) {
    const u64 pos = j * u64{rate};
    const size_t q = pos / 44100;
    const i64 r = static_cast<i64>(pos % 44100);
    const Frame prev = q == 0 ? Frame{} : in.at(q - 1), cur = in.at(q);
    out.push_back({static_cast<i32>(prev.left + r * (cur.left - prev.left) / 44100),
                   static_cast<i32>(prev.right + r * (cur.right - prev.right) / 44100)});
  }
  return out;
}

TEST_F(AudioTest, TheConverterJoinsConsecutiveCallsWithoutAGap) {
  struct Case {
    u32 rate;
    u32 count;
    std::vector<u32> outputs;  ///< frames each call yields
  };
  const Case cases[] = {
      {22050, 512, {1024, 1024, 1024}},
      {32000, 512, {706, 706, 705}},  // the carried position moves the edges
      {48000, 441, {406, 405, 405}},
      {8000, 64, {353, 353, 353}},
  };
  for (const Case& c : cases) {
    reset();
    ASSERT_EQ(call("sceAudioSRCChReserve", {c.count, c.rate, 2}), 0u);
    std::vector<Frame> input;
    size_t total = 0;
    for (size_t n = 0; n < c.outputs.size(); ++n) {
      std::vector<i16> samples;
      for (u32 i = 0; i < c.count; ++i) {
        const i32 x = static_cast<i32>(input.size());
        input.push_back({(x * 37) % 20011 - 10000, 9000 - (x * x) % 17000});
        samples.push_back(static_cast<i16>(input.back().left));
        samples.push_back(static_cast<i16>(input.back().right));
      }
      put_samples(BUF, samples);
      // Blocking calls without a thread to wait: each starts where the last ended.
      EXPECT_EQ(call("sceAudioSRCOutputBlocking", {0x8000, BUF}), c.count);
      total += c.outputs[n];
      EXPECT_EQ(a().src_channel.busy_until, total) << c.rate << " call " << n;
    }
    EXPECT_EQ(queue(), converted(input, c.rate, total)) << c.rate;
  }
}

TEST_F(AudioTest, TheQueueKeepsTwoSecondsBehindThePresent) {
  ASSERT_EQ(call("sceAudioChReserve", {0, 1024, 0x10}), 0u);
  ASSERT_EQ(call("sceAudioChReserve", {1, 1024, 0x10}), 1u);
  put_samples(BUF, std::vector<i16>(1024, 5));
  ASSERT_EQ(call("sceAudioOutput", {0, 0x8000, BUF}), 1024u);
  // 88,200 frames after the start nothing is dropped yet.
  k.clock_ps = at_sample(88'200 + 100);
  ASSERT_EQ(call("sceAudioOutput", {1, 0x8000, BUF}), 1024u);
  EXPECT_EQ(a().mix_start, 100u);
  EXPECT_EQ(a().mix_queue.size(), 88'200u + 1024);
  EXPECT_EQ(a().mix_queue.front(), (Frame{5, 5}));
  EXPECT_EQ(a().mix_queue[923], (Frame{5, 5}));
  EXPECT_EQ(a().mix_queue[924], (Frame{}));
  EXPECT_EQ(a().mix_queue[88'200], (Frame{5, 5}));
  // Much later, every old frame goes and the new ones sit two seconds in.
  k.clock_ps = at_sample(1'000'000);
  ASSERT_EQ(call("sceAudioOutput", {0, 0x8000, BUF}), 1024u);
  EXPECT_EQ(a().mix_start, 1'000'000u - 88'200);
  ASSERT_EQ(a().mix_queue.size(), 88'200u + 1024);
  EXPECT_EQ(a().mix_queue[88'199], (Frame{}));
  EXPECT_EQ(a().mix_queue[88'200], (Frame{5, 5}));
  // Frames whose time was drained already are not added, but the channel still takes their time.
  std::vector<i16> sink;
  a().drain(at_sample(1'000'000 + 5000), sink);
  k.clock_ps = at_sample(1'000'000 + 2000);
  ASSERT_EQ(call("sceAudioOutput", {1, 0x8000, BUF}), 1024u);
  EXPECT_TRUE(a().mix_queue.empty());
  EXPECT_EQ(a().channels[1].busy_until, 1'000'000u + 3024);
}

TEST_F(AudioTest, ABlockingOutputWaitsUntilTheEarlierBufferEnds) {
  const u32 t = spawn();
  as(t);
  ASSERT_EQ(call("sceAudioChReserve", {0, 512, 0}), 0u);
  k.clock_ps = at_sample(100) + 5;
  k.resched = false;
  // On an idle channel a blocking output does not wait.
  EXPECT_EQ(call("sceAudioOutputBlocking", {0, 0x8000, BUF}), 512u);
  EXPECT_FALSE(waiting(t));
  EXPECT_FALSE(k.resched);
  EXPECT_EQ(call("sceAudioOutputPannedBlocking", {0, 0x8000, 0x8000, BUF}), 512u);
  ASSERT_TRUE(waiting(t));
  EXPECT_TRUE(k.resched);
  const Thread& th_ = th(t);
  EXPECT_EQ(th_.wait.kind, WaitKind::Audio);
  EXPECT_EQ(th_.timeout, audio::sample_deadline(612));
  EXPECT_EQ(th_.timeout_addr, 0u);
  EXPECT_FALSE(th_.callbacks);
  EXPECT_EQ(th_.seq, k.seq);
  EXPECT_EQ(a().channels[0].busy_until, 1124u);

  // The frame step's timer: not a picosecond before sample 612 begins, and with the call's result.
  th(t).ctx.save(cpu);
  k.current.reset();
  k.clock_ps = audio::sample_deadline(612) - 1;
  k.time_out_waits(mem);
  EXPECT_TRUE(waiting(t));
  k.clock_ps = audio::sample_deadline(612);
  k.time_out_waits(mem);
  EXPECT_EQ(th(t).status, ThreadStatus::Ready);
  EXPECT_EQ(result(t), 512u);
}

TEST_F(AudioTest, TheConvertingChannelWaitsToo) {
  const u32 t = spawn();
  as(t);
  ASSERT_EQ(call("sceAudioSRCChReserve", {512, 22050, 2}), 0u);
  EXPECT_EQ(call("sceAudioSRCOutputBlocking", {0x8000, BUF}), 512u);
  EXPECT_FALSE(waiting(t));
  EXPECT_EQ(call("sceAudioSRCOutputBlocking", {0x8000, BUF}), 512u);
  ASSERT_TRUE(waiting(t));
  EXPECT_EQ(th(t).timeout, audio::sample_deadline(1024));
}

TEST_F(AudioTest, DrainSaturatesAndPadsWithSilence) {
  ASSERT_EQ(call("sceAudioChReserve", {0, 64, 0}), 0u);
  ASSERT_EQ(call("sceAudioChReserve", {1, 64, 0}), 1u);
  std::vector<i16> samples(128, 0);
  samples[0] = 30000;
  samples[1] = -30000;
  samples[2] = 7;
  put_samples(BUF, samples);
  ASSERT_EQ(call("sceAudioOutput", {0, 0x8000, BUF}), 64u);
  ASSERT_EQ(call("sceAudioOutput", {1, 0x8000, BUF}), 64u);
  std::vector<i16> out = {1, 2};  // the sink grows; what it held stays
  a().drain(at_sample(100), out);
  ASSERT_EQ(out.size(), 2u + 200);
  EXPECT_EQ(out[2], 32767);
  EXPECT_EQ(out[3], -32768);
  EXPECT_EQ(out[4], 14);
  for (size_t i = 6; i < out.size(); ++i) EXPECT_EQ(out[i], 0) << i;
  EXPECT_EQ(a().mix_start, 100u);
  EXPECT_TRUE(a().mix_queue.empty());
  // The same clock again takes nothing; an earlier one neither.
  a().drain(at_sample(100), out);
  a().drain(at_sample(50), out);
  EXPECT_EQ(out.size(), 202u);
  // After a long pause at most two seconds of silence come out.
  a().drain(at_sample(100 + 10 * 44100), out);
  EXPECT_EQ(out.size(), 202u + 2 * 88'200);
  EXPECT_EQ(a().mix_start, 100u + 10 * 44100);
}

TEST_F(AudioTest, SavedChannelsRoundTripAndRefuseWhatOutputCannotServe) {
  ASSERT_EQ(call("sceAudioChReserve", {3, 128, 0x10}), 3u);
  ASSERT_EQ(call("sceAudioSRCChReserve", {500, 32000, 2}), 0u);
  put_samples(BUF, std::vector<i16>(1000, 9));
  call("sceAudioOutput", {3, 0x8000, BUF});
  call("sceAudioSRCOutputBlocking", {0x8000, BUF});
  const std::vector<u8> bytes = state::write(a());
  Audio back;
  ASSERT_EQ(state::read(bytes, back), "");
  EXPECT_EQ(back, a());
  EXPECT_EQ(state::write(back), bytes);

  // Fields in order: reserved, sample_count (offset 1), mono, volumes, busy_until, frequency (offset 22).
  audio::Channel c;
  c.sample_count = 0x10000;
  audio::Channel fresh;
  EXPECT_EQ(state::read(state::write(c), fresh), "a channel sample count of 65536");
  std::vector<u8> rate = state::write(audio::Channel{});
  rate[22] = 7;
  EXPECT_EQ(state::read(rate, fresh), "a channel rate of 7");
  EXPECT_EQ(state::write(audio::Channel{}).size(), 1 + 4 + 1 + 4 + 4 + 8 + 4 + 8 + 8u);
}

}  // namespace
}  // namespace tovrane
