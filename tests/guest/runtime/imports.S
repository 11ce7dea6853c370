#include "stubs.inc"

    IMPORT_LIB IoFileMgrForUser, 5
    IMPORT_FUNC 0x109F50BC, sceIoOpen
    IMPORT_FUNC 0x810C4BC3, sceIoClose
    IMPORT_FUNC 0x6A638D83, sceIoRead
    IMPORT_FUNC 0x42EC03AC, sceIoWrite
    IMPORT_FUNC 0x27EB27B8, sceIoLseek

    IMPORT_LIB LoadExecForUser, 1
    IMPORT_FUNC 0x05572A5F, sceKernelExitGame

    IMPORT_LIB ThreadManForUser, 11
    IMPORT_FUNC 0x446D8DE6, sceKernelCreateThread
    IMPORT_FUNC 0xF475845D, sceKernelStartThread
    IMPORT_FUNC 0xAA73C935, sceKernelExitThread
    IMPORT_FUNC 0x809CE29B, sceKernelExitDeleteThread
    IMPORT_FUNC 0x9FA03CD3, sceKernelDeleteThread
    IMPORT_FUNC 0xCEADEB47, sceKernelDelayThread
    IMPORT_FUNC 0x293B45B8, sceKernelGetThreadId
    IMPORT_FUNC 0x9ACE131E, sceKernelSleepThread
    IMPORT_FUNC 0xD59EAD2F, sceKernelWakeupThread
    IMPORT_FUNC 0x278C0DF5, sceKernelWaitThreadEnd
    IMPORT_FUNC 0x369ED59D, sceKernelGetSystemTimeLow

    IMPORT_LIB SysMemUserForUser, 4
    IMPORT_FUNC 0x237DBD4F, sceKernelAllocPartitionMemory
    IMPORT_FUNC 0xB6D61D02, sceKernelFreePartitionMemory
    IMPORT_FUNC 0x9D9A5BA1, sceKernelGetBlockHeadAddr
    IMPORT_FUNC 0x13A5ABEF, sceKernelPrintf

    IMPORT_LIB sceDisplay, 2
    IMPORT_FUNC 0x289D82FE, sceDisplaySetFrameBuf
    IMPORT_FUNC 0x984C27E7, sceDisplayWaitVblankStart
