#pragma once
// sceImpose: the system settings shown over the game. Fixed answers; nothing is stored.

namespace tovrane {

struct HleCtx;

namespace impose {

void sceImposeGetLanguageMode(HleCtx& ctx);
void sceImposeGetBatteryIconStatus(HleCtx& ctx);

}  // namespace impose
}  // namespace tovrane
