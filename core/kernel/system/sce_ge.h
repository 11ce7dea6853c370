#pragma once
// The sceGe_user functions: display lists handed to the GE, their sync calls, GE callbacks and reads
// and saves of GE state. Lists run at once inside the list calls.

#include "base/types.h"

namespace tovrane {

struct HleCtx;

namespace ge {

void sceGeEdramGetAddr(HleCtx& ctx);
void sceGeEdramGetSize(HleCtx& ctx);
void sceGeListEnQueue(HleCtx& ctx);
void sceGeListEnQueueHead(HleCtx& ctx);
void sceGeListDeQueue(HleCtx& ctx);
void sceGeListUpdateStallAddr(HleCtx& ctx);
void sceGeListSync(HleCtx& ctx);
void sceGeDrawSync(HleCtx& ctx);
void sceGeSetCallback(HleCtx& ctx);
void sceGeUnsetCallback(HleCtx& ctx);
void sceGeGetCmd(HleCtx& ctx);
void sceGeGetMtx(HleCtx& ctx);
void sceGeSaveContext(HleCtx& ctx);
void sceGeRestoreContext(HleCtx& ctx);

}  // namespace ge
}  // namespace tovrane
