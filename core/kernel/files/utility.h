#pragma once
// The system dialogs (savedata, on-screen keyboard, message dialog) and system parameters. Nothing is
// shown: each dialog is a status machine the game steps through with its GetStatus calls.

#include "base/types.h"
#include "core/kernel/hle.h"

namespace tovrane::utility {

/// The status word a game reads from a dialog's GetStatus.
enum DialogStatus : u32 { Idle = 0, Starting = 1, Visible = 2, Done = 3, Closing = 4 };

void sceUtilityGetSystemParamInt(HleCtx& ctx);
void sceUtilityGetSystemParamString(HleCtx& ctx);
void sceUtilitySavedataInitStart(HleCtx& ctx);
void sceUtilitySavedataGetStatus(HleCtx& ctx);
void sceUtilitySavedataShutdownStart(HleCtx& ctx);
void sceUtilityOskInitStart(HleCtx& ctx);
void sceUtilityOskGetStatus(HleCtx& ctx);
void sceUtilityOskShutdownStart(HleCtx& ctx);
void sceUtilityMsgDialogInitStart(HleCtx& ctx);
void sceUtilityMsgDialogGetStatus(HleCtx& ctx);
void sceUtilityMsgDialogShutdownStart(HleCtx& ctx);
void sceUtilityMsgDialogAbort(HleCtx& ctx);

}  // namespace tovrane::utility
