// The sound calls of the audio and SAS programs.
#pragma once
#include "psp.h"

// Each output call takes a channel number and a sample buffer. The Panned form takes separate left
// and right volumes instead of one.
int sceAudioChReserve(int channel, int samples, int format);
int sceAudioChRelease(int channel);
int sceAudioOutput(int channel, int volume, const void* buf);
int sceAudioOutputBlocking(int channel, int volume, const void* buf);
int sceAudioOutputPanned(int channel, int left, int right, const void* buf);
int sceAudioGetChannelRestLen(int channel);
int sceAudioOutput2GetRestSample(void);

// Every SAS call takes the same core pointer that __sceSasInit receives, and per-voice calls name
// the voice by index.
int __sceSasInit(void* core, int grain, int voices, int output_mode, int rate);
int __sceSasCore(void* core, void* out);
int __sceSasGetEndFlag(void* core);
int __sceSasSetVoice(void* core, int voice, const void* vag, int size, int loop);
int __sceSasSetPitch(void* core, int voice, int pitch);
int __sceSasSetVolume(void* core, int voice, int left, int right, int effect_left, int effect_right);
int __sceSasSetSimpleADSR(void* core, int voice, u32 env1, u32 env2);
int __sceSasSetKeyOn(void* core, int voice);
int __sceSasSetKeyOff(void* core, int voice);
int __sceSasGetEnvelopeHeight(void* core, int voice);
