// The file-manager and disc-drive calls of the io programs, and their shared output helpers.
#pragma once
#include "psp.h"

// The record sceIoGetstat fills, also embedded at the start of every IoDirent. size is 64 bits
// wide, and files.c prints only its low word.
typedef struct {
  u32 mode, attr;
  u64 size;
  u8 ctime[16], atime[16], mtime[16];
  u32 private_words[6];
} IoStat;

// sceIoDread fills one of these per entry; name is printed directly as a string.
typedef struct {
  IoStat stat;
  char name[256];
  u32 reserved[2];
} IoDirent;

// The callers treat a negative result as an error code, and any non-negative descriptor or count
// as success.
int sceIoDopen(const char* path);
int sceIoDread(int fd, IoDirent* entry);
int sceIoDclose(int fd);
int sceIoGetstat(const char* path, IoStat* stat);
int sceIoChdir(const char* path);
int sceIoMkdir(const char* path, int mode);
int sceIoRmdir(const char* path);
int sceIoRemove(const char* path);
int sceIoRename(const char* from, const char* to);
int sceIoDevctl(const char* dev, u32 cmd, void* in, u32 in_len, void* out, u32 out_len);
int sceIoOpenAsync(const char* path, int flags, int mode);
int sceIoCloseAsync(int fd);
int sceIoReadAsync(int fd, void* buf, u32 len);
int sceIoWriteAsync(int fd, const void* buf, u32 len);
int sceIoLseekAsync(int fd, i64 offset, int whence);
int sceIoWaitAsync(int fd, i64* result);
int sceIoWaitAsyncCB(int fd, i64* result);
int sceIoPollAsync(int fd, i64* result);
int sceIoGetAsyncStat(int fd, int poll, i64* result);
int sceIoSetAsyncCallback(int fd, int cbid, void* arg);
int sceIoIoctl(int fd, u32 cmd, void* in, u32 in_len, void* out, u32 out_len);

// Filled by sceUmdGetDiscInfo.
typedef struct {
  u32 size;
  u32 type;
} UmdInfo;

int sceUmdCheckMedium(void);
int sceUmdActivate(int mode, const char* drive);
int sceUmdDeactivate(int mode, const char* drive);
int sceUmdGetDriveStat(void);
int sceUmdWaitDriveStat(int wanted);
int sceUmdWaitDriveStatWithTimer(int wanted, u32 timeout_us);
int sceUmdWaitDriveStatCB(int wanted, u32 timeout_us);
int sceUmdCancelWaitDriveStat(void);
int sceUmdGetDiscInfo(UmdInfo* info);
int sceUmdRegisterUMDCallBack(int cbid);
int sceUmdUnRegisterUMDCallBack(int cbid);

// "what: 0x........" and a line break.
static inline void show(const char* what, int result) {
  print(what);
  print(": ");
  // The cast makes negative error codes print as their full 32-bit word, so -1 prints as FFFFFFFF.
  print_hex((u32)result);
  print("\n");
}
