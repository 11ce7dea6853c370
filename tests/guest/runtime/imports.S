#include "stubs.inc"

    IMPORT_LIB IoFileMgrForUser, 6
    IMPORT_FUNC 0x109F50BC, sceIoOpen
    IMPORT_FUNC 0x810C4BC3, sceIoClose
    IMPORT_FUNC 0x6A638D83, sceIoRead
    IMPORT_FUNC 0x42EC03AC, sceIoWrite
    IMPORT_FUNC_STACK 0x27EB27B8, sceIoLseek
    IMPORT_FUNC 0x68963324, sceIoLseek32

    IMPORT_LIB LoadExecForUser, 1
    IMPORT_FUNC 0x05572A5F, sceKernelExitGame

    IMPORT_LIB ThreadManForUser, 18
    IMPORT_FUNC_STACK 0x446D8DE6, sceKernelCreateThread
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
    IMPORT_FUNC 0xE81CAF8F, sceKernelCreateCallback
    IMPORT_FUNC 0xC11BA8C4, sceKernelNotifyCallback
    IMPORT_FUNC 0x349D6D6C, sceKernelCheckCallback
    IMPORT_FUNC 0x2A3D44FF, sceKernelGetCallbackCount
    IMPORT_FUNC 0x82826F70, sceKernelSleepThreadCB
    IMPORT_FUNC 0x840E8133, sceKernelWaitThreadEndCB
    IMPORT_FUNC 0x68DA9E36, sceKernelDelayThreadCB

    IMPORT_LIB SysMemUserForUser, 4
    IMPORT_FUNC 0x237DBD4F, sceKernelAllocPartitionMemory
    IMPORT_FUNC 0xB6D61D02, sceKernelFreePartitionMemory
    IMPORT_FUNC 0x9D9A5BA1, sceKernelGetBlockHeadAddr
    IMPORT_FUNC_STACK 0x13A5ABEF, sceKernelPrintf

    IMPORT_LIB sceDisplay, 2
    IMPORT_FUNC 0x289D82FE, sceDisplaySetFrameBuf
    IMPORT_FUNC 0x984C27E7, sceDisplayWaitVblankStart

    IMPORT_LIB InterruptManager, 4
    IMPORT_FUNC 0xCA04A2B9, sceKernelRegisterSubIntrHandler
    IMPORT_FUNC 0xD61E6961, sceKernelReleaseSubIntrHandler
    IMPORT_FUNC 0xFB8E22EC, sceKernelEnableSubIntr
    IMPORT_FUNC 0x8A389411, sceKernelDisableSubIntr

    IMPORT_LIB Kernel_Library, 2
    IMPORT_FUNC 0x092968F4, sceKernelCpuSuspendIntr
    IMPORT_FUNC 0x5F10D406, sceKernelCpuResumeIntr

    IMPORT_LIB sceCtrl, 4
    IMPORT_FUNC 0x1F4011E6, sceCtrlSetSamplingMode
    IMPORT_FUNC 0x1F803938, sceCtrlReadBufferPositive
    IMPORT_FUNC 0xC152080A, sceCtrlPeekBufferNegative
    IMPORT_FUNC 0x0B588501, sceCtrlReadLatch

    IMPORT_LIB sceRtc, 1
    IMPORT_FUNC 0xE7C27D1B, sceRtcGetCurrentClockLocalTime

    IMPORT_LIB ModuleMgrForUser, 7
    IMPORT_FUNC 0x977DE386, sceKernelLoadModule
    IMPORT_FUNC 0xB7F46618, sceKernelLoadModuleByID
    IMPORT_FUNC_STACK 0x50F0C1EC, sceKernelStartModule
    IMPORT_FUNC 0x2E0911AA, sceKernelUnloadModule
    IMPORT_FUNC 0x644395E2, sceKernelGetModuleIdList
    IMPORT_FUNC 0x748CBED9, sceKernelQueryModuleInfo
    IMPORT_FUNC 0xF0A26395, sceKernelGetModuleId
