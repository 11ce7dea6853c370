// The slice of the PSP system libraries that guest test programs call, and a small print.
#pragma once

// Declares the part of the PSP system libraries that the guest test programs call: file I/O,
// module loading, threads and their callbacks, sub-interrupt handlers, the controller, the
// real-time clock, partition memory and the display. It also declares a few console and string
// helpers. No standard header is included, so the fixed-width integer types are defined here.
// Programs pass handles such as thread, callback and memory-block ids from one call to the next.
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef int i32;
typedef unsigned long long u64;
typedef long long i64;
// size_t is defined here as 32 bits wide, the same as u32, because no standard header supplies it.
typedef unsigned int size_t;

#define PSP_O_RDONLY 0x0001
#define PSP_O_WRONLY 0x0002
// Read-write is the bitwise OR of the read-only and write-only bits, 0x0001 | 0x0002. The flags
// combine by OR, so write-only with create and truncate is 0x0602.
#define PSP_O_RDWR 0x0003
#define PSP_O_APPEND 0x0100
#define PSP_O_CREAT 0x0200
#define PSP_O_TRUNC 0x0400

// The entry receives the byte count and the pointer that were given to sceKernelStartThread.
typedef int (*ThreadEntry)(u32 args, void* argp);

int sceIoOpen(const char* path, int flags, int mode);
int sceIoClose(int fd);
int sceIoRead(int fd, void* buf, u32 len);
int sceIoWrite(int fd, const void* buf, u32 len);
i64 sceIoLseek(int fd, i64 offset, int whence);
int sceIoLseek32(int fd, int offset, int whence);

void sceKernelExitGame(void);

int sceKernelLoadModule(const char* path, int flags, void* option);
int sceKernelLoadModuleByID(int fd, int flags, void* option);
int sceKernelStartModule(int uid, u32 args, const void* argp, int* status, void* option);
int sceKernelUnloadModule(int uid);
int sceKernelGetModuleIdList(int* ids, u32 size, int* count);
int sceKernelQueryModuleInfo(int uid, void* info);
int sceKernelGetModuleId(void);

int sceKernelCreateThread(const char* name, ThreadEntry entry, int priority, int stack_size, u32 attr, void* option);
int sceKernelStartThread(int thid, u32 args, void* argp);
int sceKernelExitThread(int status);
int sceKernelExitDeleteThread(int status);
int sceKernelDeleteThread(int thid);
int sceKernelDelayThread(u32 usec);
int sceKernelGetThreadId(void);
int sceKernelSleepThread(void);
int sceKernelWakeupThread(int thid);
int sceKernelWaitThreadEnd(int thid, u32* timeout);
u32 sceKernelGetSystemTimeLow(void);

// report_callback returns 0 and stays registered, so 0 is the value that keeps a callback.
typedef int (*CallbackFunc)(int count, int arg, void* common);
int sceKernelCreateCallback(const char* name, CallbackFunc func, void* common);
int sceKernelNotifyCallback(int cbid, int arg);
int sceKernelCheckCallback(void);
int sceKernelGetCallbackCount(int cbid);
int sceKernelSleepThreadCB(void);
int sceKernelWaitThreadEndCB(int thid, u32* timeout);
int sceKernelDelayThreadCB(u32 usec);

typedef void (*SubIntrHandler)(int sub, void* arg);
int sceKernelRegisterSubIntrHandler(int intno, int sub, SubIntrHandler handler, void* arg);
int sceKernelReleaseSubIntrHandler(int intno, int sub);
int sceKernelEnableSubIntr(int intno, int sub);
int sceKernelDisableSubIntr(int intno, int sub);
// The returned word is passed to sceKernelCpuResumeIntr to bring back the earlier interrupt state.
u32 sceKernelCpuSuspendIntr(void);
void sceKernelCpuResumeIntr(u32 flags);

typedef struct {
  u32 time;
  u32 buttons;
  u8 x, y;
  // The padding makes the record 16 bytes: 4 + 4 + 1 + 1 + 6.
  u8 reserved[6];
} CtrlData;
typedef struct {
  u32 make, brk, press, release;
} CtrlLatch;
int sceCtrlSetSamplingMode(int mode);
int sceCtrlReadBufferPositive(CtrlData* data, int count);
int sceCtrlPeekBufferNegative(CtrlData* data, int count);
int sceCtrlReadLatch(CtrlLatch* latch);

typedef struct {
  u16 year, month, day, hour, minute, second;
  u32 microsecond;
} DateTime;
int sceRtcGetCurrentClockLocalTime(DateTime* time);

// The result is a block uid; sceKernelGetBlockHeadAddr gives the block's address and
// sceKernelFreePartitionMemory releases it.
int sceKernelAllocPartitionMemory(int partition, const char* name, int type, u32 size, void* addr);
int sceKernelFreePartitionMemory(int uid);
void* sceKernelGetBlockHeadAddr(int uid);
int sceKernelPrintf(const char* fmt, ...);

int sceDisplaySetFrameBuf(void* top, int width, int format, int sync);
int sceDisplayWaitVblankStart(void);

// Console output through sceIoWrite(1, ...).
void print(const char* s);
void print_dec(int v);
void print_hex(u32 v);
void println(const char* s);

void* memset(void* dst, int c, size_t n);
void* memcpy(void* dst, const void* src, size_t n);
size_t strlen(const char* s);
