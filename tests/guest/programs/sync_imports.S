# Import stubs of the calls in sync.h.
#include "stubs.inc"

    IMPORT_LIB ThreadManForUser, 39
    IMPORT_FUNC 0xD6DA4BA1, sceKernelCreateSema
    IMPORT_FUNC 0x28B6489C, sceKernelDeleteSema
    IMPORT_FUNC 0x8FFDF9A2, sceKernelCancelSema
    IMPORT_FUNC 0x3F53E640, sceKernelSignalSema
    IMPORT_FUNC 0x4E3A1105, sceKernelWaitSema
    IMPORT_FUNC 0x6D212BAC, sceKernelWaitSemaCB
    IMPORT_FUNC 0x58B1F937, sceKernelPollSema
    IMPORT_FUNC 0xBC6FEBC5, sceKernelReferSemaStatus
    IMPORT_FUNC 0x55C20A00, sceKernelCreateEventFlag
    IMPORT_FUNC 0xEF9E4C70, sceKernelDeleteEventFlag
    IMPORT_FUNC 0x1FB15A32, sceKernelSetEventFlag
    IMPORT_FUNC 0x812346E4, sceKernelClearEventFlag
    IMPORT_FUNC_STACK 0x402FCF22, sceKernelWaitEventFlag
    IMPORT_FUNC_STACK 0x328C546A, sceKernelWaitEventFlagCB
    IMPORT_FUNC 0x30FD48F0, sceKernelPollEventFlag
    IMPORT_FUNC 0xCD203292, sceKernelCancelEventFlag
    IMPORT_FUNC 0xA66B0120, sceKernelReferEventFlagStatus
    IMPORT_FUNC 0xB7D098C6, sceKernelCreateMutex
    IMPORT_FUNC 0xF8170FBE, sceKernelDeleteMutex
    IMPORT_FUNC 0xB011B11F, sceKernelLockMutex
    IMPORT_FUNC 0x5BF4DD27, sceKernelLockMutexCB
    IMPORT_FUNC 0x0DDCD2C9, sceKernelTryLockMutex
    IMPORT_FUNC 0x6B30100F, sceKernelUnlockMutex
    IMPORT_FUNC 0x87D9223C, sceKernelCancelMutex
    IMPORT_FUNC 0xA9C2CB9A, sceKernelReferMutexStatus
    IMPORT_FUNC 0x19CFF145, sceKernelCreateLwMutex
    IMPORT_FUNC 0x60107536, sceKernelDeleteLwMutex
    IMPORT_FUNC 0xBEA46419, sceKernelLockLwMutex
    IMPORT_FUNC 0x1FC64E09, sceKernelLockLwMutexCB
    IMPORT_FUNC 0xDC692EE3, sceKernelTryLockLwMutex
    IMPORT_FUNC 0x15B6446B, sceKernelUnlockLwMutex
    IMPORT_FUNC 0x8125221D, sceKernelCreateMbx
    IMPORT_FUNC 0x86255ADA, sceKernelDeleteMbx
    IMPORT_FUNC 0xE9B3061E, sceKernelSendMbx
    IMPORT_FUNC 0x18260574, sceKernelReceiveMbx
    IMPORT_FUNC 0xF3986382, sceKernelReceiveMbxCB
    IMPORT_FUNC 0x0D81716A, sceKernelPollMbx
    IMPORT_FUNC 0x87D4DD36, sceKernelCancelReceiveMbx
    IMPORT_FUNC 0xA8E8C846, sceKernelReferMbxStatus

