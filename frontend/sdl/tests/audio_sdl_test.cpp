#include "frontend/sdl/audio_sdl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovrane {
namespace {

namespace fs = std::filesystem;

u32 pack(i16 left, i16 right) {
  return static_cast<u16>(left) | static_cast<u32>(static_cast<u16>(right)) << 16;
}

/// SDL's disk driver plays into a file at the pace of a real device.
class DiskAudio : public testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("tovrane-sdl-audio-" + std::to_string(getpid()) + ".raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
  }
  void TearDown() override { fs::remove(path_); }

  std::vector<float> written() const {
    std::ifstream in(path_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

  fs::path path_;
};

TEST_F(DiskAudio, APushedToneReachesTheDevice) {
  SdlAudioHost host;
  testing::internal::CaptureStdout();
  std::optional<AudioOutput> out;
  out.emplace(AudioOutput::open(host, false, std::nullopt));
  // The disk driver reports no format: the stream takes 48 kHz stereo F32, which the driver keeps.
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "audio: System audio output device @ 48000 Hz, 2 ch, F32, ring 12000 frames, target 2400 frames\n");
  EXPECT_NE(sdl_audio::device_id(*out), 0u);

  // 1 kHz, half scale, the right channel inverted; ten video frames queued at once (about 8,000
  // device frames, more than the driver drains before the check below).
  std::vector<u32> batch;
  for (int n = 0; n < 7350; ++n) {
    const double v = 16384 * std::sin(2 * std::numbers::pi * 1000 * n / 44100 + 0.5);
    const auto s = static_cast<i16>(std::lround(v));
    batch.push_back(pack(s, static_cast<i16>(-s)));
  }
  for (size_t at = 0; at < batch.size(); at += 735) out->push(std::span(batch).subspan(at, 735));
  EXPECT_TRUE(out->ring->playing());
  EXPECT_EQ(out->dropped, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  out.reset();  // closes the device and its file

  const std::vector<float> samples = written();
  size_t first = 0;
  while (first < samples.size() && samples[first] == 0.0f) ++first;  // silence until the queue primed
  const size_t window = 4800;                                        // 0.1 s of stereo frames
  ASSERT_GE(samples.size(), first + 2 * window) << "the driver wrote " << samples.size() << " samples";
  EXPECT_EQ(first % 2, 0u);  // the tone begins on a left sample
  float peak = 0;
  int crossings = 0;
  for (size_t i = 0; i < window; ++i) {
    const float left = samples[first + 2 * i];
    const float right = samples[first + 2 * i + 1];
    ASSERT_EQ(right, -left) << "frame " << i;
    peak = std::max(peak, std::abs(left));
    if (i > 0 && (samples[first + 2 * i - 2] < 0) != (left < 0)) ++crossings;
  }
  EXPECT_NEAR(peak, 0.5f, 0.001f);
  EXPECT_NEAR(crossings / 2.0 / 0.1, 1000.0, 10.0);  // cycles per second
}

TEST_F(DiskAudio, RemovalOfTheOpenDeviceIsAStreamError) {
  SdlAudioHost host;
  testing::internal::CaptureStdout();
  AudioOutput out = AudioOutput::open(host, false, std::nullopt);
  testing::internal::GetCapturedStdout();

  SDL_Event event{};
  event.type = SDL_AUDIODEVICEREMOVED;
  event.adevice.which = sdl_audio::device_id(out) + 1;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(sdl_audio::handle_event(event, out));  // another device
  event.adevice.which = sdl_audio::device_id(out);
  event.adevice.iscapture = 1;
  EXPECT_FALSE(sdl_audio::handle_event(event, out));  // a capture device with the same number
  event.adevice.iscapture = 0;
  EXPECT_TRUE(sdl_audio::handle_event(event, out));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "audio stream error: device removed\n");
}

TEST_F(DiskAudio, DevicesAreListedAndFoundByName) {
  SdlAudioHost host;
  const std::vector<std::string> names = audio::device_names(host);
  ASSERT_EQ(names, (std::vector<std::string>{"System audio output device"}));

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  AudioOutput named = AudioOutput::open(host, true, names[0]);
  testing::internal::GetCapturedStdout();
  // The driver itself announces its file on standard error.
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("warning:"), std::string::npos);
  EXPECT_EQ(named.device_name, names[0]);
}

}  // namespace
}  // namespace tovrane
