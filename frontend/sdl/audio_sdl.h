#pragma once
// SDL2's audio subsystem as the audio library behind AudioOutput. SDL delivers S8, U8, S16, U16, S32
// and F32 buffers, so only those fill callbacks serve it. SDL reports no playback errors to a callback;
// the removal of the open device arrives as an event, which handle_event turns into a stream error.

#include <SDL.h>

#include <memory>
#include <vector>

#include "veskel-app/audio.h"

namespace tovrane {

class SdlAudioHost final : public AudioHost {
 public:
  /// Starts SDL's audio subsystem. Throws Error when no audio driver can start.
  SdlAudioHost();
  ~SdlAudioHost() override;
  SdlAudioHost(const SdlAudioHost&) = delete;
  SdlAudioHost& operator=(const SdlAudioHost&) = delete;

  std::vector<std::unique_ptr<AudioDevice>> output_devices() override;
  /// The device SDL opens when given no name. A configuration field the driver cannot report (SDL
  /// gives 0) reads as 48,000 Hz, 2 channels or F32, and SDL converts to whatever the device plays.
  std::unique_ptr<AudioDevice> default_output_device() override;
  std::unique_ptr<AudioStream> build_output_stream(const AudioDevice& device, StreamParams params) override;
};

namespace sdl_audio {

/// SDL's id of the output's open device, 0 when its stream is not an SDL one.
SDL_AudioDeviceID device_id(const AudioOutput& output);

/// Reports the removal of the output's device to its stream's error callback as "device removed".
/// True when the event was about that device.
bool handle_event(const SDL_Event& event, AudioOutput& output);

}  // namespace sdl_audio

}  // namespace tovrane
