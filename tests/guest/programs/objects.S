# Imports of the kernel-object programs: message pipes, pools, power and DMA.
# NID: the first four bytes of the SHA-1 of the function name, read little-endian.
#include "stubs.inc"

    IMPORT_LIB ThreadManForUser, 25
    IMPORT_FUNC_STACK 0x7C0DC2A0, sceKernelCreateMsgPipe
    IMPORT_FUNC 0xF0B7DA1C, sceKernelDeleteMsgPipe
    IMPORT_FUNC_STACK 0x876DBFAD, sceKernelSendMsgPipe
    IMPORT_FUNC_STACK 0x7C41F2C2, sceKernelSendMsgPipeCB
    IMPORT_FUNC_STACK 0x884C9F90, sceKernelTrySendMsgPipe
    IMPORT_FUNC_STACK 0x74829B76, sceKernelReceiveMsgPipe
    IMPORT_FUNC_STACK 0xFBFA697D, sceKernelReceiveMsgPipeCB
    IMPORT_FUNC_STACK 0xDF52098F, sceKernelTryReceiveMsgPipe
    IMPORT_FUNC 0x349B864D, sceKernelCancelMsgPipe
    IMPORT_FUNC 0x33BE4024, sceKernelReferMsgPipeStatus
    IMPORT_FUNC_STACK 0x56C039B5, sceKernelCreateVpl
    IMPORT_FUNC 0x89B3D48C, sceKernelDeleteVpl
    IMPORT_FUNC 0xBED27435, sceKernelAllocateVpl
    IMPORT_FUNC 0xAF36D708, sceKernelTryAllocateVpl
    IMPORT_FUNC 0xB736E9FF, sceKernelFreeVpl
    IMPORT_FUNC 0x1D371B8A, sceKernelCancelVpl
    IMPORT_FUNC 0x39810265, sceKernelReferVplStatus
    IMPORT_FUNC_STACK 0xC07BB470, sceKernelCreateFpl
    IMPORT_FUNC 0xED1410E0, sceKernelDeleteFpl
    IMPORT_FUNC 0xD979E9BF, sceKernelAllocateFpl
    IMPORT_FUNC 0x623AE665, sceKernelTryAllocateFpl
    IMPORT_FUNC 0xF6414A71, sceKernelFreeFpl
    IMPORT_FUNC 0xA8AA591F, sceKernelCancelFpl
    IMPORT_FUNC 0xD8199E4C, sceKernelReferFplStatus
    IMPORT_FUNC 0x71BC9871, sceKernelChangeThreadPriority

    IMPORT_LIB scePower, 3
    IMPORT_FUNC 0x737486F2, scePowerSetClockFrequency
    IMPORT_FUNC 0xFEE03A2F, scePowerGetCpuClockFrequency
    IMPORT_FUNC 0x34F9C463, scePowerGetPllClockFrequencyInt

    IMPORT_LIB sceDmac, 1
    IMPORT_FUNC 0x617F3FE6, sceDmacMemcpy
