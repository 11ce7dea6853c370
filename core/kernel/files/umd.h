#pragma once
// The UMD drive (sceUmdUser): a drive-state word that only the game's own activate and deactivate
// calls change, the threads waiting for drive states, and the callback told of every change.

#include "base/types.h"

namespace tovrane {

struct HleCtx;

namespace umd {

inline constexpr u32 STATE_PRESENT = 0x02;
inline constexpr u32 STATE_INITIALISED = 0x10;
inline constexpr u32 STATE_READY = 0x20;

/// Stores a new drive state: wakes the waiters whose wanted bits it meets, in the order they began to
/// wait, and notifies the UMD callback. Nothing happens when the state does not change.
void set_drive_state(HleCtx& ctx, u32 state);

void sceUmdCheckMedium(HleCtx& ctx);
void sceUmdActivate(HleCtx& ctx);
void sceUmdDeactivate(HleCtx& ctx);
void sceUmdGetDriveStat(HleCtx& ctx);
void sceUmdWaitDriveStat(HleCtx& ctx);
void sceUmdWaitDriveStatWithTimer(HleCtx& ctx);
void sceUmdWaitDriveStatCB(HleCtx& ctx);
void sceUmdCancelWaitDriveStat(HleCtx& ctx);
void sceUmdGetDiscInfo(HleCtx& ctx);
void sceUmdRegisterUMDCallBack(HleCtx& ctx);
void sceUmdUnRegisterUMDCallBack(HleCtx& ctx);

}  // namespace umd
}  // namespace tovrane
