# Imports of the ATRAC program.
# NID: the first four bytes of the SHA-1 of the function name, read little-endian.
#include "stubs.inc"

    IMPORT_LIB sceAtrac3plus, 13
    IMPORT_FUNC 0x780F88D1, sceAtracGetAtracID
    IMPORT_FUNC 0x61EB33F5, sceAtracReleaseAtracID
    IMPORT_FUNC 0x0E2A73AB, sceAtracSetData
    IMPORT_FUNC 0x7A20E7AF, sceAtracSetDataAndGetID
    IMPORT_FUNC 0x3F6E26B5, sceAtracSetHalfwayBuffer
    IMPORT_FUNC_STACK 0x6A8C3CD5, sceAtracDecodeData
    IMPORT_FUNC 0x9AE849A7, sceAtracGetRemainFrame
    IMPORT_FUNC 0x5D268707, sceAtracGetStreamDataInfo
    IMPORT_FUNC 0x7DB31251, sceAtracAddStreamData
    IMPORT_FUNC 0x31668BAA, sceAtracGetChannel
    IMPORT_FUNC 0x868120B5, sceAtracSetLoopNum
    IMPORT_FUNC 0xD6A5F2F7, sceAtracGetMaxSample
    IMPORT_FUNC 0xA2BBA8BE, sceAtracGetSoundSample
