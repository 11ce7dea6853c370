// Message pipes, pools, power and DMA calls of the kernel-object programs (imports in objects.S).
#pragma once

#include "psp.h"

// Values for the mode argument of the pipe send and receive calls; pipes.c uses PIPE_FULL to ask
// for the whole size and PIPE_PARTIAL to accept less.
#define PIPE_FULL 0
#define PIPE_PARTIAL 1

// The size argument is the pipe's buffer in bytes. pipes.c creates a pipe of 64 in partition 2 and
// then tries a send of 65 against it.
int sceKernelCreateMsgPipe(const char* name, int partition, u32 attr, u32 size, void* options);
int sceKernelDeleteMsgPipe(int uid);
// The result word receives the number of bytes moved. The timeout pointer is null where callers
// wait without a limit, and callers read the word back after a timed wait.
int sceKernelSendMsgPipe(int uid, const void* data, u32 size, int mode, u32* result, u32* timeout);
// The try variants take no timeout and return a code at once instead of waiting.
int sceKernelTrySendMsgPipe(int uid, const void* data, u32 size, int mode, u32* result);
int sceKernelReceiveMsgPipe(int uid, void* data, u32 size, int mode, u32* result, u32* timeout);
int sceKernelTryReceiveMsgPipe(int uid, void* data, u32 size, int mode, u32* result);
int sceKernelCancelMsgPipe(int uid, u32* senders, u32* receivers);
int sceKernelReferMsgPipeStatus(int uid, void* status);

int sceKernelCreateVpl(const char* name, int partition, u32 attr, u32 size, void* options);
int sceKernelDeleteVpl(int uid);
// The block word receives the allocated address; pools.c prints it as an offset from the pool's
// first block.
int sceKernelAllocateVpl(int uid, u32 size, u32* block, u32* timeout);
int sceKernelTryAllocateVpl(int uid, u32 size, u32* block);
int sceKernelFreeVpl(int uid, u32 block);
// The waiting word receives how many threads the cancel woke.
int sceKernelCancelVpl(int uid, u32* waiting);
int sceKernelReferVplStatus(int uid, void* status);

// Creates count blocks of block_size bytes each; pools.c finds blocks of 10 bytes placed 12 apart.
int sceKernelCreateFpl(const char* name, int partition, u32 attr, u32 block_size, u32 count, void* options);
int sceKernelDeleteFpl(int uid);
int sceKernelAllocateFpl(int uid, u32* block, u32* timeout);
int sceKernelTryAllocateFpl(int uid, u32* block);
int sceKernelFreeFpl(int uid, u32 block);
int sceKernelCancelFpl(int uid, u32* waiting);
int sceKernelReferFplStatus(int uid, void* status);

int sceKernelChangeThreadPriority(int thid, int priority);

int scePowerSetClockFrequency(int pll, int cpu, int bus);
int scePowerGetCpuClockFrequency(void);
int scePowerGetPllClockFrequencyInt(void);

// Copies len bytes from src to dst.
int sceDmacMemcpy(void* dst, const void* src, u32 len);
