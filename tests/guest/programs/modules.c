// Modules loaded by a running game: one from its disc started with an argument while the caller
// waits for its entry function, and a system library answered without code.
#include "psp.h"

static void line(const char* what, int v) {
  print(what);
  print_hex((u32)v);
  print("\n");
}

int main(void) {
  const int uid = sceKernelLoadModule("disc0:/PSP_GAME/USRDIR/MODULE.PRX", 0, 0);
  print(uid > 0 ? "module loaded\n" : "module not loaded\n");
  int status = -1;
  const int started = sceKernelStartModule(uid, 4, "abc", &status, 0);
  print("\n");
  print(started == uid ? "started, " : "not started, ");
  line("exit status ", status);

  const int font = sceKernelLoadModule("disc0:/PSP_GAME/USRDIR/LIBFONT.PRX", 0, 0);
  status = -1;
  print(sceKernelStartModule(font, 0, 0, &status, 0) == font ? "library started, " : "library not started, ");
  line("status ", status);

  int ids[4];
  int count = 0;
  line("list ", sceKernelGetModuleIdList(ids, sizeof ids, &count));
  line("modules ", count);
  print(ids[1] == uid && ids[2] == font ? "in load order\n" : "out of order\n");
  print(sceKernelGetModuleId() == ids[0] ? "caller is the boot module\n" : "caller not found\n");
  line("unload ", sceKernelUnloadModule(font) == font);
  line("again ", sceKernelUnloadModule(font));
  line("missing ", sceKernelLoadModule("disc0:/PSP_GAME/USRDIR/NONE.PRX", 0, 0));
  return 0;
}
