/*
 * Drives AudioOutput::open and audio::device_names against FakeHost, an in-memory AudioHost whose
 * device table, default index and scripted failures each test sets before opening. open_captured
 * runs the open with stdout and stderr captured, so a test can check the info line, the warnings
 * and the error text together. FakeHost keeps a raw pointer to the last stream it built, which
 * lets a test call that stream's data and error callbacks as the audio thread would. The stream
 * clears that pointer when it is destroyed, so a null pointer after a failure or a reset shows
 * that no stream was left alive.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "veskel-app/audio.h"

namespace tovrane {
namespace {

using Format = DeviceSampleFormat;

// One row of the fake device table. A nullopt name models a device whose name can't be read, and
// the config defaults to stereo 48 kHz F32.
struct FakeDeviceInfo {
  FakeDeviceInfo(std::optional<std::string> name, OutputConfig config = {2, 48000, Format::F32})
      : name(std::move(name)), config(config) {}
  std::optional<std::string> name;
  OutputConfig config;
  std::optional<std::string> config_error;  ///< the library's reason when the configuration fails
};

/// The audio library as a table of devices; remembers the stream it built so a test can act as the
/// stream thread.
class FakeHost : public AudioHost {
 public:
  // The stream handed back to the code under test. It holds a reference to its host, so the host
  // must outlive it.
  struct Stream : AudioStream {
    Stream(FakeHost& host, StreamParams params) : host(host), params(std::move(params)) {}
    ~Stream() override {
      // Clears live only while it still points at this stream, so destroying an older stream can't
      // blank out a newer one.
      if (host.live == this) host.live = nullptr;
    }
    void play() override {
      // Throws before setting playing, which lets the start-failure case check that the already
      // built stream is then dropped.
      if (host.play_error) throw Error(*host.play_error);
      playing = true;
    }
    FakeHost& host;
    StreamParams params;
    bool playing = false;
  };

  std::vector<FakeDeviceInfo> devices;
  // Index into devices of the default; reset it to model a host with no default. It starts at 0,
  // so devices must be non-empty whenever the default is asked for.
  std::optional<size_t> default_index = 0;
  bool list_fails = false;
  std::optional<std::string> build_error, play_error;
  Stream* live = nullptr;
  std::optional<std::string> built_on;  ///< name of the device the stream was built for

  // Each call makes fresh Device copies of the table, so later edits to devices don't reach
  // devices already handed out.
  std::vector<std::unique_ptr<AudioDevice>> output_devices() override {
    if (list_fails) throw Error("enumeration failed");
    std::vector<std::unique_ptr<AudioDevice>> out;
    for (const FakeDeviceInfo& info : devices) out.push_back(std::make_unique<Device>(info));
    return out;
  }
  std::unique_ptr<AudioDevice> default_output_device() override {
    if (!default_index) return nullptr;
    return std::make_unique<Device>(devices[*default_index]);
  }
  // Records the device's name and the live stream before returning. A build_error throws first,
  // leaving both untouched.
  std::unique_ptr<AudioStream> build_output_stream(const AudioDevice& device, StreamParams params) override {
    if (build_error) throw Error(*build_error);
    built_on = device.name();
    auto stream = std::make_unique<Stream>(*this, std::move(params));
    live = stream.get();
    return stream;
  }

 private:
  // Private, so tests reach devices only through the host's calls. A set config_error makes the
  // config query throw instead of returning.
  struct Device : AudioDevice {
    explicit Device(FakeDeviceInfo info) : info(std::move(info)) {}
    std::optional<std::string> name() const override { return info.name; }
    OutputConfig default_output_config() const override {
      if (info.config_error) throw Error(*info.config_error);
      return info.config;
    }
    FakeDeviceInfo info;
  };
};

struct Opened {
  std::optional<AudioOutput> output;
  std::string error, out, err;
};

// Runs AudioOutput::open with both outputs captured, storing either the opened output or the
// Error's text, never both. Only Error is caught here.
Opened open_captured(FakeHost& host, std::optional<std::string_view> name = std::nullopt,
                     bool muted = false) {
  Opened r;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    r.output.emplace(AudioOutput::open(host, muted, name));
  } catch (const Error& e) {
    r.error = e.text();
  }
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

// At 48 kHz the resampler step is 44100 / 48000 = 0.91875, the ring holds a quarter second (48000
// / 4 = 12000 frames) and playback waits for a twentieth (2400 frames).
TEST(AudioOpen, DefaultDeviceAt48kStereoF32) {
  FakeHost host;
  host.devices = {{"Speakers", {2, 48000, Format::F32}}};
  Opened r = open_captured(host, std::nullopt, true);
  ASSERT_TRUE(r.output) << r.error;
  EXPECT_EQ(r.out, "audio: Speakers @ 48000 Hz, 2 ch, F32, ring 12000 frames, target 2400 frames\n");
  EXPECT_EQ(r.err, "");
  AudioOutput& out = *r.output;
  EXPECT_EQ(out.device_name, "Speakers");
  EXPECT_EQ(out.device_rate, 48000u);
  EXPECT_EQ(out.target, 2400u);
  EXPECT_EQ(out.ring->capacity(), 12000u);
  EXPECT_EQ(out.resampler.step(), 0.91875);
  EXPECT_TRUE(out.muted);
  EXPECT_EQ(out.dropped, 0u);
  // The stream is started at once, but the ring starts playing only when its fill reaches the
  // target, and nothing has been pushed yet.
  EXPECT_FALSE(out.ring->playing());
  ASSERT_NE(host.live, nullptr);
  EXPECT_TRUE(host.live->playing);
  EXPECT_EQ(host.live->params.config.sample_rate, 48000u);
  EXPECT_EQ(host.live->params.state.channels, 2);
  // The stream's callback state shares the very ring the output pushes into.
  EXPECT_EQ(host.live->params.state.ring, out.ring);

  r.output.reset();  // dropping the output drops its stream
  EXPECT_EQ(host.live, nullptr);
}

// Each case opens a one-channel 44.1 kHz device in one format and checks the first sample the data
// callback writes for a queued left value of 16384. Signed formats scale the 0.5 by half their
// range (I16: 0.5 × 32768 = 16384), unsigned ones add the midpoint (U8: 128 + 64 = 192), and I24
// and U24 take four bytes each.
TEST(AudioOpen, TheStreamCallsTheFillOfTheDeviceFormat) {
  struct Case {
    Format format;
    size_t size;
    u64 bits;  // first sample for a left value of 0.5
  };
  const Case cases[] = {
      {Format::I8, 1, 64},
      {Format::I16, 2, 16384},
      {Format::I24, 4, 4194304},
      {Format::I32, 4, u64{1} << 30},
      {Format::I64, 8, u64{1} << 62},
      {Format::U8, 1, 192},
      {Format::U16, 2, 49152},
      {Format::U24, 4, 12582912},
      {Format::U32, 4, u64{3} << 30},
      {Format::U64, 8, u64{3} << 62},
      {Format::F32, 4, 0x3F000000},
      {Format::F64, 8, 0x3FE0000000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(format_name(c.format)));
    FakeHost host;
    host.devices = {{"Out", {1, 44100, c.format}}};
    Opened r = open_captured(host);
    ASSERT_TRUE(r.output) << r.error;
    // The low 16 bits are the left sample, so this frame is left 16384, half of full scale, and
    // right 0.
    r.output->ring->push(16384);
    r.output->ring->set_playing(true);
    u8 buffer[16] = {};
    // Asks for two frames into the raw buffer, as the device thread would, while only one frame is
    // queued.
    host.live->params.data(host.live->params.state, buffer, 2);
    u64 first = 0;
    // Copies just the sample's width; the rest of first stays zero, so the comparison covers
    // exactly one sample.
    std::memcpy(&first, buffer, c.size);
    EXPECT_EQ(first, c.bits);
    EXPECT_EQ(r.output->ring->underruns(), 1u);  // the second one-channel frame found the ring empty
  }
}

// Each failure's text is its context joined to the cause by ': '. In the start case the stream is
// built before play throws, so a null live afterwards shows that stream was destroyed.
TEST(AudioOpen, FailuresCarryTheirChains) {
  struct Case {
    const char* what;
    void (*setup)(FakeHost&);
    const char* error;
  };
  const Case cases[] = {
      {"no default", [](FakeHost& h) { h.default_index.reset(); }, "no default output device"},
      {"config", [](FakeHost& h) { h.devices[0].config_error = "no mix format"; },
       "querying default output config: no mix format"},
      {"zero channels", [](FakeHost& h) { h.devices[0].config.channels = 0; },
       "output device reports zero channels"},
      {"zero rate", [](FakeHost& h) { h.devices[0].config.sample_rate = 0; },
       "output device reports zero sample rate"},
      {"DsdU8", [](FakeHost& h) { h.devices[0].config.format = Format::DsdU8; },
       "unsupported device sample format DsdU8"},
      {"DsdU16", [](FakeHost& h) { h.devices[0].config.format = Format::DsdU16; },
       "unsupported device sample format DsdU16"},
      {"DsdU32", [](FakeHost& h) { h.devices[0].config.format = Format::DsdU32; },
       "unsupported device sample format DsdU32"},
      {"build", [](FakeHost& h) { h.build_error = "thread failed"; },
       "building output stream: thread failed"},
      {"start", [](FakeHost& h) { h.play_error = "device busy"; }, "starting audio stream: device busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    // Only a name: stereo 48 kHz F32 from the FakeDeviceInfo default, which each setup then
    // changes.
    host.devices = {{"Speakers"}};
    c.setup(host);
    Opened r = open_captured(host);
    EXPECT_FALSE(r.output);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.out, "");           // no info line
    EXPECT_EQ(host.live, nullptr);  // nothing half-built stays behind
  }
}

// Matching is exact and case-sensitive, passes over the unnamed device, and takes the first of two
// devices with the same name, here the 44.1 kHz one.
TEST(AudioOpen, ANamedDeviceIsPickedByItsExactName) {
  FakeHost host;
  host.devices = {{"Speakers", {2, 48000, Format::F32}},
                  {std::nullopt, {2, 32000, Format::I16}},
                  {"USB", {1, 44100, Format::I16}},
                  {"USB", {6, 96000, Format::I16}}};
  Opened r = open_captured(host, "USB");
  ASSERT_TRUE(r.output) << r.error;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.output->device_rate, 44100u);  // the first of two equal names
  // At 44.1 kHz the ring is 44100 / 4 = 11025 frames and the target 44100 / 20 = 2205.
  EXPECT_EQ(r.out, "audio: USB @ 44100 Hz, 1 ch, I16, ring 11025 frames, target 2205 frames\n");

  // A name that matches nothing is not an error: one warning on stderr, then the default device.
  r = open_captured(host, "usb");  // case matters
  ASSERT_TRUE(r.output) << r.error;
  EXPECT_EQ(r.err, "warning: audio device usb not found; using the default\n");
  EXPECT_EQ(r.output->device_name, "Speakers");
}

// When listing throws, the requested name can't be found, so the open warns and builds on the
// default instead of failing.
TEST(AudioOpen, AnUnlistableHostFallsBackToTheDefaultWithAWarning) {
  FakeHost host;
  host.devices = {{"Speakers"}};
  host.list_fails = true;
  Opened r = open_captured(host, "Headset");
  ASSERT_TRUE(r.output) << r.error;
  EXPECT_EQ(r.err, "warning: audio device Headset not found; using the default\n");
  EXPECT_EQ(host.built_on, "Speakers");
}

// Once the name has matched, a bad config on that device is the error; the default is not tried
// and no warning is printed.
TEST(AudioOpen, AFoundDeviceThatFailsIsNotReplacedByTheDefault) {
  FakeHost host;
  host.devices = {{"Speakers"}, {"USB", {0, 48000, Format::F32}}};
  Opened r = open_captured(host, "USB");
  EXPECT_EQ(r.error, "output device reports zero channels");
  EXPECT_EQ(r.err, "");
}

// A nullopt name becomes "<unknown>" both in device_name and in the info line.
TEST(AudioOpen, AnUnreadableNameShowsAsUnknown) {
  FakeHost host;
  host.devices = {{std::nullopt, {2, 44100, Format::I16}}};
  Opened r = open_captured(host);
  ASSERT_TRUE(r.output) << r.error;
  EXPECT_EQ(r.output->device_name, "<unknown>");
  EXPECT_EQ(r.out, "audio: <unknown> @ 44100 Hz, 2 ch, I16, ring 11025 frames, target 2205 frames\n");
}

// Xrun errors are silent; every other kind prints one line, "audio stream error: " plus its text.
TEST(AudioOpen, StreamErrorsPrintExceptUnderrunsAndOverruns) {
  FakeHost host;
  host.devices = {{"Speakers"}};
  Opened r = open_captured(host);
  ASSERT_TRUE(r.output) << r.error;
  testing::internal::CaptureStderr();
  host.live->params.error({StreamError::Kind::Xrun, "buffer underrun"});
  host.live->params.error({StreamError::Kind::Other, "device removed"});
  host.live->params.error({StreamError::Kind::Xrun, "buffer overrun"});
  host.live->params.error({StreamError::Kind::Other, "device invalidated"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "audio stream error: device removed\naudio stream error: device invalidated\n");
  EXPECT_FALSE(r.output->ring->playing());  // the callback leaves the ring alone
}

// Unreadable names are left out rather than shown as "<unknown>", and unlike open, a listing
// failure propagates.
TEST(AudioOpen, DeviceNamesSkipUnreadableOnesAndListingFailuresThrow) {
  FakeHost host;
  host.devices = {{"A"}, {std::nullopt}, {"B"}};
  EXPECT_EQ(audio::device_names(host), (std::vector<std::string>{"A", "B"}));
  host.list_fails = true;
  EXPECT_THROW(audio::device_names(host), Error);
}

}  // namespace
}  // namespace tovrane
