// Semaphores, event flags, mutexes, lightweight mutexes and message boxes, and the helpers their guest
// test programs share.
#pragma once

#include "psp.h"
#include "threads.h"

int sceKernelCreateSema(const char* name, u32 attr, int initial, int max, void* option);
int sceKernelDeleteSema(int id);
int sceKernelCancelSema(int id, int count, int* waiters);
int sceKernelSignalSema(int id, int count);
int sceKernelWaitSema(int id, int count, u32* timeout);
int sceKernelWaitSemaCB(int id, int count, u32* timeout);
int sceKernelPollSema(int id, int count);
int sceKernelReferSemaStatus(int id, void* record);

int sceKernelCreateEventFlag(const char* name, u32 attr, u32 pattern, void* option);
int sceKernelDeleteEventFlag(int id);
int sceKernelSetEventFlag(int id, u32 bits);
int sceKernelClearEventFlag(int id, u32 mask);
int sceKernelWaitEventFlag(int id, u32 bits, u32 mode, u32* result, u32* timeout);
int sceKernelWaitEventFlagCB(int id, u32 bits, u32 mode, u32* result, u32* timeout);
int sceKernelPollEventFlag(int id, u32 bits, u32 mode, u32* result);
int sceKernelCancelEventFlag(int id, u32 pattern, int* waiters);
int sceKernelReferEventFlagStatus(int id, void* record);

int sceKernelCreateMutex(const char* name, u32 attr, int count, void* option);
int sceKernelDeleteMutex(int id);
int sceKernelLockMutex(int id, int count, u32* timeout);
int sceKernelLockMutexCB(int id, int count, u32* timeout);
int sceKernelTryLockMutex(int id, int count);
int sceKernelUnlockMutex(int id, int count);
int sceKernelCancelMutex(int id, int count, int* waiters);
int sceKernelReferMutexStatus(int id, void* record);

typedef struct {
  int count;
  int owner;
  u32 attr;
  int waiters;
  int uid;
} LwMutexWork;

int sceKernelCreateLwMutex(LwMutexWork* work, const char* name, u32 attr, int count, void* option);
int sceKernelDeleteLwMutex(LwMutexWork* work);
int sceKernelLockLwMutex(LwMutexWork* work, int count, u32* timeout);
int sceKernelLockLwMutexCB(LwMutexWork* work, int count, u32* timeout);
int sceKernelTryLockLwMutex(LwMutexWork* work, int count);
int sceKernelUnlockLwMutex(LwMutexWork* work, int count);

typedef struct Msg {
  struct Msg* link;
  u8 priority;
  u8 pad[3];
  const char* text;
} Msg;

int sceKernelCreateMbx(const char* name, u32 attr, void* option);
int sceKernelDeleteMbx(int id);
int sceKernelSendMbx(int id, Msg* msg);
int sceKernelReceiveMbx(int id, Msg** msg, u32* timeout);
int sceKernelReceiveMbxCB(int id, Msg** msg, u32* timeout);
int sceKernelPollMbx(int id, Msg** msg);
int sceKernelCancelReceiveMbx(int id, int* waiters);
int sceKernelReferMbxStatus(int id, void* record);

// Output goes to the kernel console; at most three values per line, all in registers.
#define say sceKernelPrintf

// Spare memory below user memory, for messages at addresses the test can predict.
#define SPARE 0x08101000u

/// Prints `len` bytes at `p` as hex, 16 to a line.
void dump(const void* p, int len);
/// Fills a record buffer with 0xEE and puts `size` in its first word.
void prepare(void* record, int len, u32 size);
