/*
 * Binds each imported library function to the handler that emulates it. Each table lists one
 * library's functions as name, handler and argument count, and HLE_MODULES pairs each table with
 * its library name. Kernel::dispatch_syscall in frame.cpp reaches a row through
 * hle_function(*entry.row) and calls its handler with an HleCtx of CPU, memory and kernel; when
 * tracing, it uses the argument count to format the trace line. One library can span several
 * tables, as ThreadManForUser does across the first five. Rows pointing at hle::return_zero report
 * success and change nothing, and several rows share one handler.
 */
#include "core/kernel/hle.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/kernel/files/io.h"
#include "core/kernel/files/umd.h"
#include "core/kernel/files/utility.h"
#include "core/kernel/kernel.h"
#include "core/kernel/media/atrac.h"
#include "core/kernel/media/audio.h"
#include "core/kernel/media/mpeg.h"
#include "core/kernel/media/psmf.h"
#include "core/kernel/system/ctrl.h"
#include "core/kernel/system/display.h"
#include "core/kernel/system/dmac.h"
#include "core/kernel/system/impose.h"
#include "core/kernel/system/modmgr.h"
#include "core/kernel/system/power.h"
#include "core/kernel/system/rtc.h"
#include "core/kernel/system/sce_ge.h"
#include "core/kernel/system/suspend.h"
#include "core/kernel/system/sysmem.h"
#include "core/kernel/threads/callback.h"
#include "core/kernel/threads/event_flag.h"
#include "core/kernel/threads/intr.h"
#include "core/kernel/threads/mbx.h"
#include "core/kernel/threads/msgpipe.h"
#include "core/kernel/threads/mutex.h"
#include "core/kernel/threads/pool.h"
#include "core/kernel/threads/sema.h"
#include "core/kernel/threads/thread.h"
#include "core/mem.h"

namespace tovrane {

namespace hle {

// Handler for calls that need no emulated effect: the game gets 0 as the return value and no other
// state changes.
void return_zero(HleCtx& ctx) {
  ctx.ret(0);
}

// Fills a guest status record that begins with its own size word. The game stores the size it
// expects at addr. The record is a 36-byte header, made of the size word and the name, followed by
// one 32-bit word per entry in words.
void write_status(Memory& mem, u32 addr, std::string_view name, std::initializer_list<u32> words) {
  std::vector<u8> rec(36 + 4 * words.size());
  // Writes no more than the guest asked for and no more than the record holds. With three words
  // the record is 48 bytes, so a guest size of 40 gets the header and the first word only, while
  // 100 gets all 48.
  const u32 size = std::min(mem.read_u32(addr), static_cast<u32>(rec.size()));
  std::memcpy(rec.data(), &size, 4);
  // The name fills at most 31 of the 32 bytes from offset 4, so the zeroed vector always leaves a
  // terminator at byte 35.
  std::memcpy(rec.data() + 4, name.data(), std::min<size_t>(name.size(), 31));
  u8* p = rec.data() + 36;
  for (u32 w : words) {
    std::memcpy(p, &w, 4);
    p += 4;
  }
  // A guest size of 0 writes nothing, not even the size word.
  if (size != 0) mem.write_bytes(addr, std::span<const u8>(rec.data(), size));
}

}  // namespace hle

namespace {

// Rows stay in their library's table order; a service's rows join its table when the service is built.
constexpr HleFunction T00_ThreadManForUser[] = {
    {"sceKernelCreateThread", thread::sceKernelCreateThread, 6},
    {"sceKernelStartThread", thread::sceKernelStartThread, 3},
    {"sceKernelExitThread", thread::sceKernelExitThread, 1},
    {"sceKernelExitDeleteThread", thread::sceKernelExitDeleteThread, 1},
    {"sceKernelDeleteThread", thread::sceKernelDeleteThread, 1},
    {"sceKernelTerminateThread", thread::sceKernelTerminateThread, 1},
    {"sceKernelTerminateDeleteThread", thread::sceKernelTerminateDeleteThread, 1},
    {"sceKernelGetThreadId", thread::sceKernelGetThreadId, 0},
    {"sceKernelGetThreadCurrentPriority", thread::sceKernelGetThreadCurrentPriority, 0},
    {"sceKernelChangeThreadPriority", thread::sceKernelChangeThreadPriority, 2},
    {"sceKernelChangeCurrentThreadAttr", thread::sceKernelChangeCurrentThreadAttr, 2},
    {"sceKernelRotateThreadReadyQueue", thread::sceKernelRotateThreadReadyQueue, 1},
    {"sceKernelReferThreadStatus", thread::sceKernelReferThreadStatus, 2},
    {"sceKernelGetThreadExitStatus", thread::sceKernelGetThreadExitStatus, 1},
    {"sceKernelWaitThreadEnd", thread::sceKernelWaitThreadEnd, 2},
    {"sceKernelWaitThreadEndCB", thread::sceKernelWaitThreadEndCB, 2},
    {"sceKernelDelayThread", thread::sceKernelDelayThread, 1},
    {"sceKernelDelayThreadCB", thread::sceKernelDelayThreadCB, 1},
    {"sceKernelSleepThread", thread::sceKernelSleepThread, 0},
    {"sceKernelSleepThreadCB", thread::sceKernelSleepThreadCB, 0},
    {"sceKernelWakeupThread", thread::sceKernelWakeupThread, 1},
    {"sceKernelSuspendThread", thread::sceKernelSuspendThread, 1},
    {"sceKernelResumeThread", thread::sceKernelResumeThread, 1},
    {"sceKernelReferThreadProfiler", hle::return_zero, 0},
    {"sceKernelReferGlobalProfiler", hle::return_zero, 0},
    {"sceKernelCreateSema", sema::sceKernelCreateSema, 5},
    {"sceKernelDeleteSema", sema::sceKernelDeleteSema, 1},
    {"sceKernelCancelSema", sema::sceKernelCancelSema, 3},
    {"sceKernelSignalSema", sema::sceKernelSignalSema, 2},
    {"sceKernelWaitSema", sema::sceKernelWaitSema, 3},
    {"sceKernelWaitSemaCB", sema::sceKernelWaitSemaCB, 3},
    {"sceKernelPollSema", sema::sceKernelPollSema, 2},
    {"sceKernelReferSemaStatus", sema::sceKernelReferSemaStatus, 2},
    {"sceKernelCreateLwMutex", mutex::sceKernelCreateLwMutex, 5},
    {"sceKernelDeleteLwMutex", mutex::sceKernelDeleteLwMutex, 1},
    {"sceKernelLockLwMutex", mutex::sceKernelLockLwMutex, 3},
    {"sceKernelLockLwMutexCB", mutex::sceKernelLockLwMutexCB, 3},
    {"sceKernelTryLockLwMutex", mutex::sceKernelTryLockLwMutex, 2},
    {"sceKernelUnlockLwMutex", mutex::sceKernelUnlockLwMutex, 2},
    {"sceKernelGetSystemTimeLow", rtc::sceKernelGetSystemTimeLow, 0},
    {"sceKernelGetSystemTimeWide", rtc::sceKernelGetSystemTimeWide, 0},
    {"sceKernelSysClock2USec", rtc::sceKernelSysClock2USec, 3},
    {"sceKernelSysClock2USecWide", rtc::sceKernelSysClock2USecWide, 4},
    {"sceKernelUSec2SysClock", rtc::sceKernelUSec2SysClock, 2},
    {"sceKernelUSec2SysClockWide", rtc::sceKernelUSec2SysClockWide, 1},
    {"sceKernelGetSystemTime", rtc::sceKernelGetSystemTime, 1},
    {"sceKernelCreateCallback", callback::sceKernelCreateCallback, 3},
    {"sceKernelDeleteCallback", callback::sceKernelDeleteCallback, 1},
    {"sceKernelNotifyCallback", callback::sceKernelNotifyCallback, 2},
    {"sceKernelCancelCallback", callback::sceKernelCancelCallback, 1},
    {"sceKernelGetCallbackCount", callback::sceKernelGetCallbackCount, 1},
    {"sceKernelCheckCallback", callback::sceKernelCheckCallback, 0},
    {"sceKernelReferCallbackStatus", callback::sceKernelReferCallbackStatus, 2},
};

// Event-flag calls of ThreadManForUser, kept in a table of their own. Every row has a dedicated
// event_flag handler. The two waits take five arguments and the poll takes four, which is how many
// values the trace prints for them.
constexpr HleFunction T01_ThreadManForUser[] = {
    {"sceKernelCreateEventFlag", event_flag::sceKernelCreateEventFlag, 4},
    {"sceKernelDeleteEventFlag", event_flag::sceKernelDeleteEventFlag, 1},
    {"sceKernelSetEventFlag", event_flag::sceKernelSetEventFlag, 2},
    {"sceKernelClearEventFlag", event_flag::sceKernelClearEventFlag, 2},
    {"sceKernelWaitEventFlag", event_flag::sceKernelWaitEventFlag, 5},
    {"sceKernelWaitEventFlagCB", event_flag::sceKernelWaitEventFlagCB, 5},
    {"sceKernelPollEventFlag", event_flag::sceKernelPollEventFlag, 4},
    {"sceKernelCancelEventFlag", event_flag::sceKernelCancelEventFlag, 3},
    {"sceKernelReferEventFlagStatus", event_flag::sceKernelReferEventFlagStatus, 2},
};

// Vpl and Fpl pool calls, each row with its own pool handler. Each Vpl allocation takes one
// argument more than its Fpl counterpart (4 against 3 for the blocking forms), and each Try form
// takes one fewer than its blocking form.
constexpr HleFunction T02_ThreadManForUser[] = {
    {"sceKernelCreateVpl", pool::sceKernelCreateVpl, 5},
    {"sceKernelDeleteVpl", pool::sceKernelDeleteVpl, 1},
    {"sceKernelAllocateVpl", pool::sceKernelAllocateVpl, 4},
    {"sceKernelAllocateVplCB", pool::sceKernelAllocateVplCB, 4},
    {"sceKernelTryAllocateVpl", pool::sceKernelTryAllocateVpl, 3},
    {"sceKernelFreeVpl", pool::sceKernelFreeVpl, 2},
    {"sceKernelCancelVpl", pool::sceKernelCancelVpl, 2},
    {"sceKernelReferVplStatus", pool::sceKernelReferVplStatus, 2},
    {"sceKernelCreateFpl", pool::sceKernelCreateFpl, 6},
    {"sceKernelDeleteFpl", pool::sceKernelDeleteFpl, 1},
    {"sceKernelAllocateFpl", pool::sceKernelAllocateFpl, 3},
    {"sceKernelAllocateFplCB", pool::sceKernelAllocateFplCB, 3},
    {"sceKernelTryAllocateFpl", pool::sceKernelTryAllocateFpl, 2},
    {"sceKernelFreeFpl", pool::sceKernelFreeFpl, 2},
    {"sceKernelCancelFpl", pool::sceKernelCancelFpl, 2},
    {"sceKernelReferFplStatus", pool::sceKernelReferFplStatus, 2},
};

// Mutex and Mbx calls of ThreadManForUser. The LwMutex rows sit in the first ThreadManForUser
// table, so mutex changes can touch rows in both tables. Every row here has its own handler.
constexpr HleFunction T03_ThreadManForUser[] = {
    {"sceKernelCreateMutex", mutex::sceKernelCreateMutex, 4},
    {"sceKernelDeleteMutex", mutex::sceKernelDeleteMutex, 1},
    {"sceKernelLockMutex", mutex::sceKernelLockMutex, 3},
    {"sceKernelLockMutexCB", mutex::sceKernelLockMutexCB, 3},
    {"sceKernelTryLockMutex", mutex::sceKernelTryLockMutex, 2},
    {"sceKernelUnlockMutex", mutex::sceKernelUnlockMutex, 2},
    {"sceKernelCancelMutex", mutex::sceKernelCancelMutex, 3},
    {"sceKernelReferMutexStatus", mutex::sceKernelReferMutexStatus, 2},
    {"sceKernelCreateMbx", mbx::sceKernelCreateMbx, 3},
    {"sceKernelDeleteMbx", mbx::sceKernelDeleteMbx, 1},
    {"sceKernelSendMbx", mbx::sceKernelSendMbx, 2},
    {"sceKernelReceiveMbx", mbx::sceKernelReceiveMbx, 3},
    {"sceKernelReceiveMbxCB", mbx::sceKernelReceiveMbxCB, 3},
    {"sceKernelPollMbx", mbx::sceKernelPollMbx, 2},
    {"sceKernelCancelReceiveMbx", mbx::sceKernelCancelReceiveMbx, 2},
    {"sceKernelReferMbxStatus", mbx::sceKernelReferMbxStatus, 2},
};

// Message-pipe calls. Send and receive, blocking or CB, take six arguments and their Try forms
// take five; every row has its own msgpipe handler.
constexpr HleFunction T04_ThreadManForUser[] = {
    {"sceKernelCreateMsgPipe", msgpipe::sceKernelCreateMsgPipe, 5},
    {"sceKernelDeleteMsgPipe", msgpipe::sceKernelDeleteMsgPipe, 1},
    {"sceKernelSendMsgPipe", msgpipe::sceKernelSendMsgPipe, 6},
    {"sceKernelSendMsgPipeCB", msgpipe::sceKernelSendMsgPipeCB, 6},
    {"sceKernelTrySendMsgPipe", msgpipe::sceKernelTrySendMsgPipe, 5},
    {"sceKernelReceiveMsgPipe", msgpipe::sceKernelReceiveMsgPipe, 6},
    {"sceKernelReceiveMsgPipeCB", msgpipe::sceKernelReceiveMsgPipeCB, 6},
    {"sceKernelTryReceiveMsgPipe", msgpipe::sceKernelTryReceiveMsgPipe, 5},
    {"sceKernelCancelMsgPipe", msgpipe::sceKernelCancelMsgPipe, 3},
    {"sceKernelReferMsgPipeStatus", msgpipe::sceKernelReferMsgPipeStatus, 2},
};

// sceMpeg calls. Seven rows go to return_zero and succeed without touching decoder state: Init,
// Finish, UnRegistStream, FreeAvcEsBuf, AvcDecodeFlush, ChangeGetAuMode and ChangeGetAvcAuMode.
// FlushAllStream and FlushStream share mpeg::flush_streams, although their argument counts are 1
// and 2.
constexpr HleFunction T05_sceMpeg[] = {
    {"sceMpegInit", hle::return_zero, 0},
    {"sceMpegFinish", hle::return_zero, 0},
    {"sceMpegQueryMemSize", mpeg::sceMpegQueryMemSize, 1},
    {"sceMpegRingbufferQueryMemSize", mpeg::sceMpegRingbufferQueryMemSize, 1},
    {"sceMpegRingbufferConstruct", mpeg::sceMpegRingbufferConstruct, 6},
    {"sceMpegRingbufferDestruct", mpeg::sceMpegRingbufferDestruct, 1},
    {"sceMpegRingbufferAvailableSize", mpeg::sceMpegRingbufferAvailableSize, 1},
    {"sceMpegRingbufferPut", mpeg::sceMpegRingbufferPut, 3},
    {"sceMpegCreate", mpeg::sceMpegCreate, 7},
    {"sceMpegDelete", mpeg::sceMpegDelete, 1},
    {"sceMpegQueryStreamOffset", mpeg::sceMpegQueryStreamOffset, 3},
    {"sceMpegQueryStreamSize", mpeg::sceMpegQueryStreamSize, 2},
    {"sceMpegRegistStream", mpeg::sceMpegRegistStream, 3},
    {"sceMpegUnRegistStream", hle::return_zero, 2},
    {"sceMpegFlushAllStream", mpeg::flush_streams, 1},
    {"sceMpegFlushStream", mpeg::flush_streams, 2},
    {"sceMpegMallocAvcEsBuf", mpeg::sceMpegMallocAvcEsBuf, 1},
    {"sceMpegFreeAvcEsBuf", hle::return_zero, 2},
    {"sceMpegQueryAtracEsSize", mpeg::sceMpegQueryAtracEsSize, 3},
    {"sceMpegInitAu", mpeg::sceMpegInitAu, 3},
    {"sceMpegGetAvcAu", mpeg::sceMpegGetAvcAu, 4},
    {"sceMpegGetAtracAu", mpeg::sceMpegGetAtracAu, 4},
    {"sceMpegAvcDecodeMode", mpeg::sceMpegAvcDecodeMode, 2},
    {"sceMpegAvcDecode", mpeg::sceMpegAvcDecode, 5},
    {"sceMpegAvcDecodeStop", mpeg::sceMpegAvcDecodeStop, 4},
    {"sceMpegAvcDecodeFlush", hle::return_zero, 1},
    {"sceMpegAtracDecode", mpeg::sceMpegAtracDecode, 4},
    {"sceMpegChangeGetAuMode", hle::return_zero, 3},
    {"sceMpegChangeGetAvcAuMode", hle::return_zero, 3},
    {"sceMpegAvcQueryYCbCrSize", mpeg::sceMpegAvcQueryYCbCrSize, 5},
    {"sceMpegAvcInitYCbCr", mpeg::sceMpegAvcInitYCbCr, 5},
    {"sceMpegAvcDecodeYCbCr", mpeg::sceMpegAvcDecodeYCbCr, 4},
    {"sceMpegAvcDecodeStopYCbCr", mpeg::sceMpegAvcDecodeStopYCbCr, 3},
    {"sceMpegAvcCsc", mpeg::sceMpegAvcCsc, 5},
};

// PSMF stream queries. Each of the seven rows has its own psmf handler and takes at most three
// arguments.
constexpr HleFunction T06_scePsmf[] = {
    {"scePsmfSetPsmf", psmf::scePsmfSetPsmf, 2},
    {"scePsmfGetPsmfVersion", psmf::scePsmfGetPsmfVersion, 1},
    {"scePsmfGetNumberOfStreams", psmf::scePsmfGetNumberOfStreams, 1},
    {"scePsmfGetNumberOfSpecificStreams", psmf::scePsmfGetNumberOfSpecificStreams, 2},
    {"scePsmfSpecifyStream", psmf::scePsmfSpecifyStream, 2},
    {"scePsmfGetCurrentStreamType", psmf::scePsmfGetCurrentStreamType, 3},
    {"scePsmfGetVideoInfo", psmf::scePsmfGetVideoInfo, 2},
};

// Sub-interrupt calls. Once per vblank, vertical_blank in frame.cpp raises every enabled entry it
// finds in subintr under interrupt 30.
constexpr HleFunction T07_InterruptManager[] = {
    {"sceKernelRegisterSubIntrHandler", intr::sceKernelRegisterSubIntrHandler, 4},
    {"sceKernelReleaseSubIntrHandler", intr::sceKernelReleaseSubIntrHandler, 2},
    {"sceKernelEnableSubIntr", intr::sceKernelEnableSubIntr, 2},
    {"sceKernelDisableSubIntr", intr::sceKernelDisableSubIntr, 2},
};

// Suspend calls. The power lock, unlock and tick rows and VolatileMemUnlock return 0 with no
// effect. VolatileMemTryLock is served by the same handler as VolatileMemLock, so the two behave
// alike.
constexpr HleFunction T08_sceSuspendForUser[] = {
    {"sceKernelPowerLock", hle::return_zero, 1},
    {"sceKernelPowerUnlock", hle::return_zero, 1},
    {"sceKernelPowerTick", hle::return_zero, 1},
    {"sceKernelVolatileMemLock", suspend::sceKernelVolatileMemLock, 3},
    {"sceKernelVolatileMemTryLock", suspend::sceKernelVolatileMemLock, 3},
    {"sceKernelVolatileMemUnlock", hle::return_zero, 1},
};

// Impose calls. The popup getters and setters and SetLanguageMode go to return_zero, so a
// Get...Popup call always reports 0 whatever was set before. Only GetLanguageMode and
// GetBatteryIconStatus have their own handlers.
constexpr HleFunction T09_sceImpose[] = {
    {"sceImposeSetUMDPopup", hle::return_zero, 1},
    {"sceImposeGetUMDPopup", hle::return_zero, 0},
    {"sceImposeSetHomePopup", hle::return_zero, 1},
    {"sceImposeGetHomePopup", hle::return_zero, 0},
    {"sceImposeSetLanguageMode", hle::return_zero, 2},
    {"sceImposeGetLanguageMode", impose::sceImposeGetLanguageMode, 2},
    {"sceImposeGetBatteryIconStatus", impose::sceImposeGetBatteryIconStatus, 2},
};

// RTC calls. Both AccumulativeTime rows reuse sceKernelGetSystemTimeWide, the same handler
// ThreadManForUser uses for its wide system time. As a result, those three calls return the same
// reading for the same kernel state.
constexpr HleFunction T10_sceRtc[] = {
    {"sceRtcGetTickResolution", rtc::sceRtcGetTickResolution, 0},
    {"sceRtcGetCurrentTick", rtc::sceRtcGetCurrentTick, 1},
    {"sceRtcGetAccumulativeTime", rtc::sceKernelGetSystemTimeWide, 0},
    {"sceRtcGetAccumlativeTime", rtc::sceKernelGetSystemTimeWide, 0},
    {"sceRtcGetCurrentClock", rtc::sceRtcGetCurrentClock, 2},
    {"sceRtcGetCurrentClockLocalTime", rtc::sceRtcGetCurrentClockLocalTime, 1},
    {"sceRtcGetTick", rtc::sceRtcGetTick, 2},
    {"sceRtcSetTick", rtc::sceRtcSetTick, 2},
    {"sceRtcConvertUtcToLocalTime", rtc::sceRtcConvertUtcToLocalTime, 2},
    {"sceRtcConvertLocalTimeToUTC", rtc::sceRtcConvertUtcToLocalTime, 2},
    {"sceRtcIsLeapYear", rtc::sceRtcIsLeapYear, 1},
    {"sceRtcGetDaysInMonth", rtc::sceRtcGetDaysInMonth, 2},
    {"sceRtcGetDayOfWeek", rtc::sceRtcGetDayOfWeek, 3},
    {"sceRtcCheckValid", rtc::sceRtcCheckValid, 1},
    {"sceRtcTickAddMicroseconds", rtc::sceRtcTickAddMicroseconds, 4},
    {"sceRtcTickAddSeconds", rtc::sceRtcTickAddSeconds, 4},
    {"sceRtcTickAddDays", rtc::sceRtcTickAddDays, 4},
    {"sceRtcCompareTick", rtc::sceRtcCompareTick, 2},
};

// Atrac calls, every row with its own atrac handler. DecodeData takes five arguments, the most in
// this table, and each AndGetID form takes one argument fewer than its plain counterpart.
constexpr HleFunction T11_sceAtrac3plus[] = {
    {"sceAtracGetAtracID", atrac::sceAtracGetAtracID, 1},
    {"sceAtracReleaseAtracID", atrac::sceAtracReleaseAtracID, 1},
    {"sceAtracSetData", atrac::sceAtracSetData, 3},
    {"sceAtracSetDataAndGetID", atrac::sceAtracSetDataAndGetID, 2},
    {"sceAtracSetHalfwayBuffer", atrac::sceAtracSetHalfwayBuffer, 4},
    {"sceAtracSetHalfwayBufferAndGetID", atrac::sceAtracSetHalfwayBufferAndGetID, 3},
    {"sceAtracDecodeData", atrac::sceAtracDecodeData, 5},
    {"sceAtracGetRemainFrame", atrac::sceAtracGetRemainFrame, 2},
    {"sceAtracGetStreamDataInfo", atrac::sceAtracGetStreamDataInfo, 4},
    {"sceAtracAddStreamData", atrac::sceAtracAddStreamData, 2},
    {"sceAtracGetBitrate", atrac::sceAtracGetBitrate, 2},
    {"sceAtracGetChannel", atrac::sceAtracGetChannel, 2},
    {"sceAtracGetOutputChannel", atrac::sceAtracGetOutputChannel, 2},
    {"sceAtracSetLoopNum", atrac::sceAtracSetLoopNum, 2},
    {"sceAtracGetLoopStatus", atrac::sceAtracGetLoopStatus, 3},
    {"sceAtracGetNextSample", atrac::sceAtracGetNextSample, 2},
    {"sceAtracGetMaxSample", atrac::sceAtracGetMaxSample, 2},
    {"sceAtracGetNextDecodePosition", atrac::sceAtracGetNextDecodePosition, 2},
    {"sceAtracGetSoundSample", atrac::sceAtracGetSoundSample, 4},
    {"sceAtracGetBufferInfoForReseting", atrac::sceAtracGetBufferInfoForReseting, 3},
    {"sceAtracResetPlayPosition", atrac::sceAtracResetPlayPosition, 4},
    {"sceAtracGetSecondBufferInfo", atrac::sceAtracGetSecondBufferInfo, 3},
    {"sceAtracSetSecondBuffer", atrac::sceAtracSetSecondBuffer, 3},
    {"sceAtracGetInternalErrorInfo", atrac::sceAtracGetInternalErrorInfo, 2},
};

// System-memory calls. The plain SetCompiledSdkVersion row, its nine suffixed variants and
// SysMemUserForUser_342061E5 all use one handler with one argument. sceKernelPrintf is traced with
// four argument values.
constexpr HleFunction T12_SysMemUserForUser[] = {
    {"sceKernelMaxFreeMemSize", sysmem::sceKernelMaxFreeMemSize, 0},
    {"sceKernelTotalFreeMemSize", sysmem::sceKernelTotalFreeMemSize, 0},
    {"sceKernelAllocPartitionMemory", sysmem::sceKernelAllocPartitionMemory, 5},
    {"sceKernelFreePartitionMemory", sysmem::sceKernelFreePartitionMemory, 1},
    {"sceKernelGetBlockHeadAddr", sysmem::sceKernelGetBlockHeadAddr, 1},
    {"sceKernelDevkitVersion", sysmem::sceKernelDevkitVersion, 0},
    {"sceKernelSetCompiledSdkVersion", sysmem::sceKernelSetCompiledSdkVersion, 1},
    {"sceKernelSetCompiledSdkVersion370", sysmem::sceKernelSetCompiledSdkVersion, 1},
    {"sceKernelSetCompiledSdkVersion380_390", sysmem::sceKernelSetCompiledSdkVersion, 1},
    {"sceKernelSetCompiledSdkVersion395", sysmem::sceKernelSetCompiledSdkVersion, 1},
    {"sceKernelSetCompiledSdkVersion401_402", sysmem::sceKernelSetCompiledSdkVersion, 1},
    {"sceKernelSetCompiledSdkVersion500_505", sysmem::sceKernelSetCompiledSdkVersion, 1},
    {"sceKernelSetCompiledSdkVersion507", sysmem::sceKernelSetCompiledSdkVersion, 1},
    {"sceKernelSetCompiledSdkVersion600_602", sysmem::sceKernelSetCompiledSdkVersion, 1},
    {"sceKernelSetCompiledSdkVersion603_605", sysmem::sceKernelSetCompiledSdkVersion, 1},
    {"sceKernelSetCompiledSdkVersion606", sysmem::sceKernelSetCompiledSdkVersion, 1},
    {"SysMemUserForUser_342061E5", sysmem::sceKernelSetCompiledSdkVersion, 1},
    {"sceKernelGetCompiledSdkVersion", sysmem::sceKernelGetCompiledSdkVersion, 0},
    {"sceKernelSetCompilerVersion", sysmem::sceKernelSetCompilerVersion, 1},
    {"sceKernelPrintf", sysmem::sceKernelPrintf, 4},
};

// File I/O calls. sceIoAssign and sceIoChangeAsyncPriority return 0 without effect, and WaitAsync
// and WaitAsyncCB share one handler. The Lseek rows, sync and async, take six arguments; the
// Lseek32 rows take three.
constexpr HleFunction T13_IoFileMgrForUser[] = {
    {"sceIoOpen", io::sceIoOpen, 3},
    {"sceIoClose", io::sceIoClose, 1},
    {"sceIoRead", io::sceIoRead, 3},
    {"sceIoWrite", io::sceIoWrite, 3},
    {"sceIoLseek", io::sceIoLseek, 6},
    {"sceIoLseek32", io::sceIoLseek32, 3},
    {"sceIoDopen", io::sceIoDopen, 1},
    {"sceIoDread", io::sceIoDread, 2},
    {"sceIoDclose", io::sceIoDclose, 1},
    {"sceIoGetstat", io::sceIoGetstat, 2},
    {"sceIoChdir", io::sceIoChdir, 1},
    {"sceIoAssign", hle::return_zero, 6},
    {"sceIoMkdir", io::sceIoMkdir, 2},
    {"sceIoRmdir", io::sceIoRmdir, 1},
    {"sceIoRemove", io::sceIoRemove, 1},
    {"sceIoRename", io::sceIoRename, 2},
    {"sceIoDevctl", io::sceIoDevctl, 6},
    {"sceIoOpenAsync", io::sceIoOpenAsync, 3},
    {"sceIoCloseAsync", io::sceIoCloseAsync, 1},
    {"sceIoReadAsync", io::sceIoReadAsync, 3},
    {"sceIoWriteAsync", io::sceIoWriteAsync, 3},
    {"sceIoLseekAsync", io::sceIoLseekAsync, 6},
    {"sceIoLseek32Async", io::sceIoLseek32Async, 3},
    {"sceIoWaitAsync", io::sceIoWaitAsync, 2},
    {"sceIoWaitAsyncCB", io::sceIoWaitAsync, 2},
    {"sceIoPollAsync", io::sceIoWaitAsync, 2},
    {"sceIoGetAsyncStat", io::sceIoGetAsyncStat, 3},
    {"sceIoChangeAsyncPriority", hle::return_zero, 2},
    {"sceIoSetAsyncCallback", io::sceIoSetAsyncCallback, 3},
    {"sceIoIoctlAsync", io::sceIoIoctlAsync, 6},
    {"sceIoIoctl", io::sceIoIoctl, 6},
};

// Standard-stream calls: sceKernelStdin returns 0 through return_zero, while Stdout and Stderr
// have io handlers.
constexpr HleFunction T14_StdioForUser[] = {
    {"sceKernelStdin", hle::return_zero, 0},
    {"sceKernelStdout", io::sceKernelStdout, 0},
    {"sceKernelStderr", io::sceKernelStderr, 0},
};

// Display calls. All four vblank waits, with or without CB, share sceDisplayWaitVblankStart, and
// vertical_blank in frame.cpp wakes every WaitKind::Vblank waiter with 0. sceDisplayIsVblank
// always returns 0.
constexpr HleFunction T15_sceDisplay[] = {
    {"sceDisplaySetMode", display::sceDisplaySetMode, 3},
    {"sceDisplayGetMode", display::sceDisplayGetMode, 3},
    {"sceDisplaySetFrameBuf", display::sceDisplaySetFrameBuf, 4},
    {"sceDisplayGetFrameBuf", display::sceDisplayGetFrameBuf, 4},
    {"sceDisplayWaitVblankStart", display::sceDisplayWaitVblankStart, 0},
    {"sceDisplayWaitVblankStartCB", display::sceDisplayWaitVblankStart, 0},
    {"sceDisplayWaitVblank", display::sceDisplayWaitVblankStart, 0},
    {"sceDisplayWaitVblankCB", display::sceDisplayWaitVblankStart, 0},
    {"sceDisplayGetVcount", display::sceDisplayGetVcount, 0},
    {"sceDisplayGetCurrentHcount", display::sceDisplayGetCurrentHcount, 0},
    {"sceDisplayGetAccumulatedHcount", display::sceDisplayGetAccumulatedHcount, 0},
    {"sceDisplayIsVblank", hle::return_zero, 0},
    {"sceDisplayGetFramePerSec", display::sceDisplayGetFramePerSec, 0},
};

// GE calls. Break, Continue and EdramSetAddrTranslation answer 0 without effect; every other row
// has its own ge handler.
constexpr HleFunction T16_sceGe_user[] = {
    {"sceGeEdramGetAddr", ge::sceGeEdramGetAddr, 0},
    {"sceGeEdramGetSize", ge::sceGeEdramGetSize, 0},
    {"sceGeListEnQueue", ge::sceGeListEnQueue, 4},
    {"sceGeListEnQueueHead", ge::sceGeListEnQueueHead, 4},
    {"sceGeListDeQueue", ge::sceGeListDeQueue, 1},
    {"sceGeListUpdateStallAddr", ge::sceGeListUpdateStallAddr, 2},
    {"sceGeListSync", ge::sceGeListSync, 2},
    {"sceGeDrawSync", ge::sceGeDrawSync, 1},
    {"sceGeSetCallback", ge::sceGeSetCallback, 1},
    {"sceGeUnsetCallback", ge::sceGeUnsetCallback, 1},
    {"sceGeGetCmd", ge::sceGeGetCmd, 1},
    {"sceGeGetMtx", ge::sceGeGetMtx, 2},
    {"sceGeSaveContext", ge::sceGeSaveContext, 1},
    {"sceGeRestoreContext", ge::sceGeRestoreContext, 1},
    {"sceGeBreak", hle::return_zero, 2},
    {"sceGeContinue", hle::return_zero, 0},
    {"sceGeEdramSetAddrTranslation", hle::return_zero, 1},
};

// LoadExec calls. ExitGame and ExitGameWithStatus share one handler, and RegisterExitCallback
// answers 0 and stores nothing.
constexpr HleFunction T17_LoadExecForUser[] = {
    {"sceKernelExitGame", thread::sceKernelExitGame, 0},
    {"sceKernelExitGameWithStatus", thread::sceKernelExitGame, 1},
    {"sceKernelRegisterExitCallback", hle::return_zero, 1},
};

// Utils calls. Every cache writeback and invalidate row returns 0, as does SetGPO. LibcClock
// reuses sceKernelGetSystemTimeLow, while LibcTime and LibcGettimeofday have rtc handlers.
constexpr HleFunction T18_UtilsForUser[] = {
    {"sceKernelDcacheWritebackAll", hle::return_zero, 0},
    {"sceKernelDcacheWritebackInvalidateAll", hle::return_zero, 0},
    {"sceKernelDcacheWritebackRange", hle::return_zero, 2},
    {"sceKernelDcacheWritebackInvalidateRange", hle::return_zero, 2},
    {"sceKernelDcacheInvalidateRange", hle::return_zero, 2},
    {"sceKernelIcacheInvalidateAll", hle::return_zero, 0},
    {"sceKernelIcacheInvalidateRange", hle::return_zero, 2},
    {"sceKernelLibcTime", rtc::sceKernelLibcTime, 1},
    {"sceKernelLibcClock", rtc::sceKernelGetSystemTimeLow, 0},
    {"sceKernelLibcGettimeofday", rtc::sceKernelLibcGettimeofday, 2},
    {"sceKernelSetGPO", hle::return_zero, 1},
};

// Utility calls. The module load and unload rows and the three Update rows return 0. The dialogs
// in utility.cpp advance only through their GetStatus calls, and the keyboard also by vblank
// count, so Update has nothing to do.
constexpr HleFunction T19_sceUtility[] = {
    {"sceUtilityGetSystemParamInt", utility::sceUtilityGetSystemParamInt, 2},
    {"sceUtilityGetSystemParamString", utility::sceUtilityGetSystemParamString, 3},
    {"sceUtilityLoadModule", hle::return_zero, 1},
    {"sceUtilityUnloadModule", hle::return_zero, 1},
    {"sceUtilityLoadNetModule", hle::return_zero, 1},
    {"sceUtilityUnloadNetModule", hle::return_zero, 1},
    {"sceUtilityLoadAvModule", hle::return_zero, 1},
    {"sceUtilityUnloadAvModule", hle::return_zero, 1},
    {"sceUtilitySavedataInitStart", utility::sceUtilitySavedataInitStart, 1},
    {"sceUtilitySavedataGetStatus", utility::sceUtilitySavedataGetStatus, 0},
    {"sceUtilitySavedataUpdate", hle::return_zero, 1},
    {"sceUtilitySavedataShutdownStart", utility::sceUtilitySavedataShutdownStart, 0},
    {"sceUtilityOskInitStart", utility::sceUtilityOskInitStart, 1},
    {"sceUtilityOskGetStatus", utility::sceUtilityOskGetStatus, 0},
    {"sceUtilityOskUpdate", hle::return_zero, 1},
    {"sceUtilityOskShutdownStart", utility::sceUtilityOskShutdownStart, 0},
    {"sceUtilityMsgDialogInitStart", utility::sceUtilityMsgDialogInitStart, 1},
    {"sceUtilityMsgDialogGetStatus", utility::sceUtilityMsgDialogGetStatus, 0},
    {"sceUtilityMsgDialogUpdate", hle::return_zero, 1},
    {"sceUtilityMsgDialogShutdownStart", utility::sceUtilityMsgDialogShutdownStart, 0},
    {"sceUtilityMsgDialogAbort", utility::sceUtilityMsgDialogAbort, 0},
};

// Power calls. scePower_EBD177D6 shares the SetClockFrequency handler with three arguments. The
// Cpu and Bus Get...Int rows share their plain forms' handlers. The callback, lock, unlock, tick,
// charging and low-battery rows return 0.
constexpr HleFunction T20_scePower[] = {
    {"scePowerSetClockFrequency", power::scePowerSetClockFrequency, 3},
    {"scePower_EBD177D6", power::scePowerSetClockFrequency, 3},
    {"scePowerSetCpuClockFrequency", power::scePowerSetCpuClockFrequency, 1},
    {"scePowerSetBusClockFrequency", power::scePowerSetBusClockFrequency, 1},
    {"scePowerGetCpuClockFrequency", power::scePowerGetCpuClockFrequency, 0},
    {"scePowerGetCpuClockFrequencyInt", power::scePowerGetCpuClockFrequency, 0},
    {"scePowerGetBusClockFrequency", power::scePowerGetBusClockFrequency, 0},
    {"scePowerGetBusClockFrequencyInt", power::scePowerGetBusClockFrequency, 0},
    {"scePowerGetPllClockFrequencyInt", power::scePowerGetPllClockFrequencyInt, 0},
    {"scePowerRegisterCallback", hle::return_zero, 2},
    {"scePowerUnregisterCallback", hle::return_zero, 1},
    {"scePowerIsPowerOnline", io::sceKernelStdout, 0},
    {"scePowerIsBatteryExist", io::sceKernelStdout, 0},
    {"scePowerIsBatteryCharging", hle::return_zero, 0},
    {"scePowerIsLowBattery", hle::return_zero, 0},
    {"scePowerGetBatteryLifePercent", power::scePowerGetBatteryLifePercent, 0},
    {"scePowerGetBatteryLifeTime", power::scePowerGetBatteryLifeTime, 0},
    {"scePowerLock", hle::return_zero, 1},
    {"scePowerUnlock", hle::return_zero, 1},
    {"scePowerTick", hle::return_zero, 1},
};

// DMA copy: TryMemcpy uses the same handler as Memcpy, with the same three arguments.
constexpr HleFunction T21_sceDmac[] = {
    {"sceDmacMemcpy", dmac::sceDmacMemcpy, 3},
    {"sceDmacTryMemcpy", dmac::sceDmacMemcpy, 3},
};

// Interrupt enable calls. ResumeIntrWithSync shares the ResumeIntr handler and takes the same
// single argument.
constexpr HleFunction T22_Kernel_Library[] = {
    {"sceKernelCpuSuspendIntr", intr::sceKernelCpuSuspendIntr, 0},
    {"sceKernelCpuResumeIntr", intr::sceKernelCpuResumeIntr, 1},
    {"sceKernelCpuResumeIntrWithSync", intr::sceKernelCpuResumeIntr, 1},
    {"sceKernelIsCpuIntrEnable", intr::sceKernelIsCpuIntrEnable, 0},
    {"sceKernelIsCpuIntrSuspended", intr::sceKernelIsCpuIntrSuspended, 1},
};

// UMD drive calls. GetErrorStat, ReplacePermit and ReplaceProhibit return 0; every other row has
// its own umd handler, and Activate and Deactivate take two arguments.
constexpr HleFunction T23_sceUmdUser[] = {
    {"sceUmdCheckMedium", umd::sceUmdCheckMedium, 0},
    {"sceUmdActivate", umd::sceUmdActivate, 2},
    {"sceUmdDeactivate", umd::sceUmdDeactivate, 2},
    {"sceUmdGetDriveStat", umd::sceUmdGetDriveStat, 0},
    {"sceUmdWaitDriveStat", umd::sceUmdWaitDriveStat, 1},
    {"sceUmdWaitDriveStatWithTimer", umd::sceUmdWaitDriveStatWithTimer, 2},
    {"sceUmdWaitDriveStatCB", umd::sceUmdWaitDriveStatCB, 2},
    {"sceUmdCancelWaitDriveStat", umd::sceUmdCancelWaitDriveStat, 0},
    {"sceUmdGetErrorStat", hle::return_zero, 0},
    {"sceUmdGetDiscInfo", umd::sceUmdGetDiscInfo, 1},
    {"sceUmdRegisterUMDCallBack", umd::sceUmdRegisterUMDCallBack, 1},
    {"sceUmdUnRegisterUMDCallBack", umd::sceUmdUnRegisterUMDCallBack, 1},
    {"sceUmdReplacePermit", hle::return_zero, 0},
    {"sceUmdReplaceProhibit", hle::return_zero, 0},
};

// Module manager calls. SelfStopUnloadModule and StopUnloadSelfModule share one handler, though
// their traces print three and four arguments.
constexpr HleFunction T24_ModuleMgrForUser[] = {
    {"sceKernelLoadModule", modmgr::sceKernelLoadModule, 3},
    {"sceKernelLoadModuleByID", modmgr::sceKernelLoadModuleByID, 3},
    {"sceKernelStartModule", modmgr::sceKernelStartModule, 5},
    {"sceKernelStopModule", mpeg::sceMpegAvcDecodeStop, 5},
    {"sceKernelUnloadModule", modmgr::sceKernelUnloadModule, 1},
    {"sceKernelSelfStopUnloadModule", modmgr::sceKernelSelfStopUnloadModule, 3},
    {"sceKernelStopUnloadSelfModule", modmgr::sceKernelSelfStopUnloadModule, 4},
    {"sceKernelGetModuleIdByAddress", modmgr::sceKernelGetModuleIdByAddress, 1},
    {"sceKernelGetModuleId", modmgr::sceKernelGetModuleId, 0},
    {"sceKernelGetModuleIdList", modmgr::sceKernelGetModuleIdList, 3},
    {"sceKernelQueryModuleInfo", modmgr::sceKernelQueryModuleInfo, 2},
};

// Audio calls. GetChannelRestLen and GetChannelRestLength share a handler. The Output2 release and
// blocking-output rows reuse the SRC channel handlers, so both channel families run through the
// same code.
constexpr HleFunction T25_sceAudio[] = {
    {"sceAudioChReserve", audio::sceAudioChReserve, 3},
    {"sceAudioChRelease", audio::sceAudioChRelease, 1},
    {"sceAudioOutput", audio::sceAudioOutput, 3},
    {"sceAudioOutputBlocking", audio::sceAudioOutputBlocking, 3},
    {"sceAudioOutputPanned", audio::sceAudioOutputPanned, 4},
    {"sceAudioOutputPannedBlocking", audio::sceAudioOutputPannedBlocking, 4},
    {"sceAudioGetChannelRestLen", audio::sceAudioGetChannelRestLen, 1},
    {"sceAudioGetChannelRestLength", audio::sceAudioGetChannelRestLen, 1},
    {"sceAudioSetChannelDataLen", audio::sceAudioSetChannelDataLen, 2},
    {"sceAudioChangeChannelConfig", audio::sceAudioChangeChannelConfig, 2},
    {"sceAudioChangeChannelVolume", audio::sceAudioChangeChannelVolume, 3},
    {"sceAudioSRCChReserve", audio::sceAudioSRCChReserve, 3},
    {"sceAudioSRCChRelease", audio::sceAudioSRCChRelease, 0},
    {"sceAudioSRCOutputBlocking", audio::sceAudioSRCOutputBlocking, 2},
    {"sceAudioOutput2Reserve", audio::sceAudioOutput2Reserve, 1},
    {"sceAudioOutput2Release", audio::sceAudioSRCChRelease, 0},
    {"sceAudioOutput2ChangeLength", audio::sceAudioOutput2ChangeLength, 1},
    {"sceAudioOutput2OutputBlocking", audio::sceAudioSRCOutputBlocking, 2},
    {"sceAudioOutput2GetRestSample", audio::sceAudioOutput2GetRestSample, 0},
};

// SAS calls. SetTrianglarWave, SetSteepWave and RevParam return 0 without effect. Every other row
// has its own sas handler, and SetADSR and SetADSRmode take seven arguments, as many as
// sceMpegCreate.
constexpr HleFunction T26_sceSasCore[] = {
    {"__sceSasInit", sas::__sceSasInit, 5},
    {"__sceSasCore", sas::__sceSasCore, 2},
    {"__sceSasCoreWithMix", sas::__sceSasCoreWithMix, 4},
    {"__sceSasGetEndFlag", sas::__sceSasGetEndFlag, 1},
    {"__sceSasGetPauseFlag", sas::__sceSasGetPauseFlag, 1},
    {"__sceSasGetEnvelopeHeight", sas::__sceSasGetEnvelopeHeight, 2},
    {"__sceSasGetGrain", sas::__sceSasGetGrain, 1},
    {"__sceSasGetOutputmode", sas::__sceSasGetOutputmode, 1},
    {"__sceSasSetVoice", sas::__sceSasSetVoice, 5},
    {"__sceSasSetVoicePCM", sas::__sceSasSetVoicePCM, 5},
    {"__sceSasSetPitch", sas::__sceSasSetPitch, 3},
    {"__sceSasSetVolume", sas::__sceSasSetVolume, 6},
    {"__sceSasSetADSR", sas::__sceSasSetADSR, 7},
    {"__sceSasSetADSRmode", sas::__sceSasSetADSRmode, 7},
    {"__sceSasSetSL", sas::__sceSasSetSL, 3},
    {"__sceSasSetSimpleADSR", sas::__sceSasSetSimpleADSR, 4},
    {"__sceSasSetNoise", sas::__sceSasSetNoise, 3},
    {"__sceSasSetKeyOn", sas::__sceSasSetKeyOn, 2},
    {"__sceSasSetKeyOff", sas::__sceSasSetKeyOff, 2},
    {"__sceSasSetPause", sas::__sceSasSetPause, 3},
    {"__sceSasSetGrain", sas::__sceSasSetGrain, 2},
    {"__sceSasSetOutputmode", sas::__sceSasSetOutputmode, 2},
    {"__sceSasSetTrianglarWave", hle::return_zero, 3},
    {"__sceSasSetSteepWave", hle::return_zero, 3},
    {"__sceSasRevType", sas::__sceSasRevType, 2},
    {"__sceSasRevParam", hle::return_zero, 3},
    {"__sceSasRevEVOL", sas::__sceSasRevEVOL, 3},
    {"__sceSasRevVON", sas::__sceSasRevVON, 3},
};

// Controller calls. SetIdleCancelThreshold returns 0 without storing anything, while
// GetIdleCancelThreshold has its own handler. Separately, vertical_blank in frame.cpp calls
// ctrl::vertical_blank once per frame.
constexpr HleFunction T27_sceCtrl[] = {
    {"sceCtrlSetSamplingCycle", ctrl::sceCtrlSetSamplingCycle, 1},
    {"sceCtrlGetSamplingCycle", ctrl::sceCtrlGetSamplingCycle, 1},
    {"sceCtrlSetSamplingMode", ctrl::sceCtrlSetSamplingMode, 1},
    {"sceCtrlGetSamplingMode", ctrl::sceCtrlGetSamplingMode, 1},
    {"sceCtrlPeekBufferPositive", ctrl::sceCtrlPeekBufferPositive, 2},
    {"sceCtrlPeekBufferNegative", ctrl::sceCtrlPeekBufferNegative, 2},
    {"sceCtrlReadBufferPositive", ctrl::sceCtrlReadBufferPositive, 2},
    {"sceCtrlReadBufferNegative", ctrl::sceCtrlReadBufferNegative, 2},
    {"sceCtrlPeekLatch", ctrl::sceCtrlPeekLatch, 1},
    {"sceCtrlReadLatch", ctrl::sceCtrlReadLatch, 1},
    {"sceCtrlSetIdleCancelThreshold", hle::return_zero, 2},
    {"sceCtrlGetIdleCancelThreshold", ctrl::sceCtrlGetIdleCancelThreshold, 2},
};

}  // namespace

// Pairs each library name with its table. ThreadManForUser fills the first five entries, one per
// table. The 28 is the count of tables: a shorter initializer list would leave value-initialized
// entries at the end, and a longer one does not compile.
const std::array<HleModule, 28> HLE_MODULES = {{
    {"ThreadManForUser", T00_ThreadManForUser},
    {"ThreadManForUser", T01_ThreadManForUser},
    {"ThreadManForUser", T02_ThreadManForUser},
    {"ThreadManForUser", T03_ThreadManForUser},
    {"ThreadManForUser", T04_ThreadManForUser},
    {"sceMpeg", T05_sceMpeg},
    {"scePsmf", T06_scePsmf},
    {"InterruptManager", T07_InterruptManager},
    {"sceSuspendForUser", T08_sceSuspendForUser},
    {"sceImpose", T09_sceImpose},
    {"sceRtc", T10_sceRtc},
    {"sceAtrac3plus", T11_sceAtrac3plus},
    {"SysMemUserForUser", T12_SysMemUserForUser},
    {"IoFileMgrForUser", T13_IoFileMgrForUser},
    {"StdioForUser", T14_StdioForUser},
    {"sceDisplay", T15_sceDisplay},
    {"sceGe_user", T16_sceGe_user},
    {"LoadExecForUser", T17_LoadExecForUser},
    {"UtilsForUser", T18_UtilsForUser},
    {"sceUtility", T19_sceUtility},
    {"scePower", T20_scePower},
    {"sceDmac", T21_sceDmac},
    {"Kernel_Library", T22_Kernel_Library},
    {"sceUmdUser", T23_sceUmdUser},
    {"ModuleMgrForUser", T24_ModuleMgrForUser},
    {"sceAudio", T25_sceAudio},
    {"sceSasCore", T26_sceSasCore},
    {"sceCtrl", T27_sceCtrl},
}};

}  // namespace tovrane
