# Imports of the sound programs.
# NID: the first four bytes of the SHA-1 of the function name, read little-endian.
#include "stubs.inc"

    IMPORT_LIB sceAudio, 7
    IMPORT_FUNC 0x5EC81C55, sceAudioChReserve
    IMPORT_FUNC 0x6FC46853, sceAudioChRelease
    IMPORT_FUNC 0x8C1009B2, sceAudioOutput
    IMPORT_FUNC 0x136CAF51, sceAudioOutputBlocking
    IMPORT_FUNC 0xE2D56B2D, sceAudioOutputPanned
    IMPORT_FUNC 0xE9D97901, sceAudioGetChannelRestLen
    IMPORT_FUNC 0x647CEF33, sceAudioOutput2GetRestSample

    IMPORT_LIB sceSasCore, 10
    IMPORT_FUNC_STACK 0x42778A9F, __sceSasInit
    IMPORT_FUNC 0xA3589D81, __sceSasCore
    IMPORT_FUNC 0x68A46B95, __sceSasGetEndFlag
    IMPORT_FUNC_STACK 0x99944089, __sceSasSetVoice
    IMPORT_FUNC 0xAD84D37F, __sceSasSetPitch
    IMPORT_FUNC_STACK 0x440CA7D8, __sceSasSetVolume
    IMPORT_FUNC 0xCBCD4F79, __sceSasSetSimpleADSR
    IMPORT_FUNC 0x76F01ACA, __sceSasSetKeyOn
    IMPORT_FUNC 0xA0CF2FA4, __sceSasSetKeyOff
    IMPORT_FUNC 0x74AE582A, __sceSasGetEnvelopeHeight
