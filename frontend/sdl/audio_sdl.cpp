/*
 * Adapts SDL2's audio subsystem to the AudioHost, AudioDevice and AudioStream interfaces. The host
 * lists output devices by index and records each one's name and reported spec, or the error from
 * reading it. The default device comes from SDL_GetDefaultAudioInfo, or else is a nameless device
 * opened by passing no name. build_output_stream downcasts the device, works out the name to open
 * it by, then builds a stream that starts its own use of the subsystem and opens SDL's device with
 * a callback that hands each buffer to the stream's data function. A removed device reaches the
 * stream's error function only through handle_event.
 */
#include "frontend/sdl/audio_sdl.h"

#include <optional>
#include <string>

#include "base/error.h"
#include "base/fmt.h"

namespace tovrane {

namespace {

// Used when SDL reports 0 for the rate or channel count, as the disk driver does, so a config can
// still be built.
constexpr int fallback_rate = 48000;
constexpr int fallback_channels = 2;

Error sdl_error() {
  return Error(SDL_GetError());
}

/// One output device as SDL knows it: a listed device opens by its name, the default one by no name.
class SdlAudioDevice final : public AudioDevice {
 public:
  SdlAudioDevice(std::optional<std::string> name, bool is_default, SDL_AudioSpec reported,
                 std::optional<std::string> config_error)
      : name_(std::move(name)),
        is_default_(is_default),
        reported_(reported),
        config_error_(std::move(config_error)) {}

  std::optional<std::string> name() const override { return name_; }

  OutputConfig default_output_config() const override {
    if (config_error_) throw Error(*config_error_);
    OutputConfig config;
    config.sample_rate = reported_.freq > 0 ? static_cast<u32>(reported_.freq) : fallback_rate;
    config.channels = reported_.channels > 0 ? reported_.channels : fallback_channels;
    switch (reported_.format) {
      // An unreported format (0) is taken as F32, in line with the other fallbacks.
      case 0:
        config.format = DeviceSampleFormat::F32;
        break;
      case AUDIO_S8:
        config.format = DeviceSampleFormat::I8;
        break;
      case AUDIO_U8:
        config.format = DeviceSampleFormat::U8;
        break;
      case AUDIO_S16LSB:
      case AUDIO_S16MSB:
        config.format = DeviceSampleFormat::I16;
        break;
      case AUDIO_U16LSB:
      case AUDIO_U16MSB:
        config.format = DeviceSampleFormat::U16;
        break;
      case AUDIO_S32LSB:
      case AUDIO_S32MSB:
        config.format = DeviceSampleFormat::I32;
        break;
      case AUDIO_F32LSB:
      case AUDIO_F32MSB:
        config.format = DeviceSampleFormat::F32;
        break;
      // Any format not listed above, such as one SDL adds later, makes the device's config
      // unusable.
      default:
        throw Error("SDL sample format " + fmt::hex(reported_.format) + " is not known here");
    }
    return config;
  }

  /// What SDL_OpenAudioDevice gets: none for the default device.
  std::optional<std::string> open_name() const {
    // The default device opens by null so that SDL chooses it, even when it has a name.
    if (is_default_) return std::nullopt;
    if (!name_) throw Error("the device has no name to open it by");
    return name_;
  }

 private:
  std::optional<std::string> name_;
  bool is_default_;
  SDL_AudioSpec reported_;
  std::optional<std::string> config_error_;
};

/// A stream in the host's byte order; SDL swaps for a device that wants the other one.
SDL_AudioFormat sdl_format(DeviceSampleFormat format) {
  switch (format) {
    case DeviceSampleFormat::I8:
      return AUDIO_S8;
    case DeviceSampleFormat::U8:
      return AUDIO_U8;
    case DeviceSampleFormat::I16:
      return AUDIO_S16SYS;
    case DeviceSampleFormat::U16:
      return AUDIO_U16SYS;
    case DeviceSampleFormat::I32:
      return AUDIO_S32SYS;
    case DeviceSampleFormat::F32:
      return AUDIO_F32SYS;
    default:
      throw Error("SDL has no sample format " + std::string(format_name(format)));
  }
}

class SdlAudioStream final : public AudioStream {
 public:
  explicit SdlAudioStream(StreamParams params) : params_(std::move(params)) {
    // SDL counts subsystem starts, so this start and the destructor's quit pair up whether or not
    // the host is still alive.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) throw sdl_error();
  }

  ~SdlAudioStream() override {
    if (id_ != 0) SDL_CloseAudioDevice(id_);  // waits for the callback thread to end
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  void open(const std::optional<std::string>& device_name) {
    const SDL_AudioFormat format = sdl_format(params_.config.format);
    // want.channels is a Uint8, so a larger count would be cut short.
    if (params_.config.channels > 255) throw Error("SDL plays at most 255 channels");
    // Bytes per sample, for example 32 / 8 = 4 for F32; fill divides SDL's byte count by it.
    sample_size_ = SDL_AUDIO_BITSIZE(format) / 8;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(params_.config.sample_rate);
    want.format = format;
    want.channels = static_cast<Uint8>(params_.config.channels);
    want.samples = 0;  // SDL's default buffer size
    want.callback = &SdlAudioStream::fill;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No allowed changes: SDL converts from exactly this format, rate and layout to the device's.
    id_ = SDL_OpenAudioDevice(device_name ? device_name->c_str() : nullptr, 0, &want, &have, 0);
    // SDL returns 0 on failure; id_ then stays 0, so the destructor skips the close and only quits
    // the subsystem.
    if (id_ == 0) throw sdl_error();
  }

  void play() override {
    // Unpausing starts SDL's callback thread; a device that does not reach the playing state
    // counts as a failure.
    SDL_PauseAudioDevice(id_, 0);
    if (SDL_GetAudioDeviceStatus(id_) != SDL_AUDIO_PLAYING) throw sdl_error();
  }

  SDL_AudioDeviceID id() const { return id_; }
  void report(const StreamError& error) const { params_.error(error); }

 private:
  static void SDLCALL fill(void* userdata, Uint8* bytes, int len) {
    auto* self = static_cast<SdlAudioStream*>(userdata);
    // Runs on SDL's audio thread. The count is in samples across all channels: 4,096 bytes of F32
    // gives 1,024 samples, 512 stereo frames.
    self->params_.data(self->params_.state, bytes, static_cast<size_t>(len) / self->sample_size_);
  }

  StreamParams params_;
  size_t sample_size_ = 1;
  SDL_AudioDeviceID id_ = 0;
};

}  // namespace

SdlAudioHost::SdlAudioHost() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) throw Error("starting SDL audio", sdl_error());
}

SdlAudioHost::~SdlAudioHost() {
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::vector<std::unique_ptr<AudioDevice>> SdlAudioHost::output_devices() {
  // The 0 asks for playback devices, not capture ones; a negative count means the driver cannot
  // list them.
  const int count = SDL_GetNumAudioDevices(0);
  if (count < 0) throw Error("SDL cannot list the audio output devices");
  std::vector<std::unique_ptr<AudioDevice>> devices;
  for (int i = 0; i < count; ++i) {
    std::optional<std::string> name;
    if (const char* n = SDL_GetAudioDeviceName(i, 0)) name = n;
    SDL_AudioSpec reported{};
    std::optional<std::string> config_error;
    // A device whose spec cannot be read stays in the list; the saved error is thrown when its
    // config is asked for.
    if (SDL_GetAudioDeviceSpec(i, 0, &reported) != 0) config_error = SDL_GetError();
    devices.push_back(std::make_unique<SdlAudioDevice>(name, false, reported, config_error));
  }
  return devices;
}

std::unique_ptr<AudioDevice> SdlAudioHost::default_output_device() {
  char* name = nullptr;
  SDL_AudioSpec reported{};
  // On success SDL allocates the name, so it is copied first and then freed with SDL_free.
  if (SDL_GetDefaultAudioInfo(&name, &reported, 0) == 0) {
    std::optional<std::string> n;
    if (name) n = name;
    SDL_free(name);
    return std::make_unique<SdlAudioDevice>(n, true, reported, std::nullopt);
  }
  // Drivers that cannot name their default still open one when asked for no device in particular.
  const int count = SDL_GetNumAudioDevices(0);
  if (count <= 0) return nullptr;
  std::optional<std::string> only_name;
  SDL_AudioSpec only_reported{};
  // Only a single listed device can stand for the default; with several, the name stays empty and
  // the spec zero, which gives the fallbacks.
  if (count == 1) {
    if (const char* n = SDL_GetAudioDeviceName(0, 0)) only_name = n;
    // A failed read is reset to zero so that a partly filled spec does not reach the config.
    if (SDL_GetAudioDeviceSpec(0, 0, &only_reported) != 0) only_reported = SDL_AudioSpec{};
  }
  return std::make_unique<SdlAudioDevice>(only_name, true, only_reported, std::nullopt);
}

std::unique_ptr<AudioStream> SdlAudioHost::build_output_stream(const AudioDevice& device,
                                                               StreamParams params) {
  // The reference cast throws std::bad_cast for a device from another host.
  const auto& sdl_device = dynamic_cast<const SdlAudioDevice&>(device);
  // Resolved before the stream exists, so a device with no name to open fails before the subsystem
  // is started again.
  const std::optional<std::string> open_name = sdl_device.open_name();
  auto stream = std::make_unique<SdlAudioStream>(std::move(params));
  // If open throws, the unique_ptr destroys the stream, which ends its use of the subsystem.
  stream->open(open_name);
  return stream;
}

SDL_AudioDeviceID sdl_audio::device_id(const AudioOutput& output) {
  // The pointer cast gives null for a stream from another host, and so the id 0.
  const auto* stream = dynamic_cast<const SdlAudioStream*>(output.stream.get());
  return stream ? stream->id() : 0;
}

bool sdl_audio::handle_event(const SDL_Event& event, AudioOutput& output) {
  // Capture devices are numbered apart from playback ones, so a capture removal with the same
  // number is not ours.
  if (event.type != SDL_AUDIODEVICEREMOVED || event.adevice.iscapture) return false;
  const auto* stream = dynamic_cast<const SdlAudioStream*>(output.stream.get());
  if (!stream || stream->id() != event.adevice.which) return false;
  stream->report({StreamError::Kind::Other, "device removed"});
  return true;
}

}  // namespace tovrane
