// Directories, status and path operations: list a disc folder and a stick folder, stat files, make,
// rename and remove files and folders on the stick, and find the disc and the stick's root untouchable.
#include "io.h"

// Prints the path, then one line per entry until sceIoDread returns anything other than 1; that
// last value is printed as "end", followed by the close result. If the open fails, only its error
// code is printed.
static void list(const char* path) {
  print("list ");
  print(path);
  print("\n");
  const int d = sceIoDopen(path);
  if (d < 0) {
    show("  dopen", d);
    return;
  }
  IoDirent e;
  int n;
  while ((n = sceIoDread(d, &e)) == 1) {
    print("  ");
    print(e.name);
    // Only a mode of exactly 0x11FF gets the slash marker; any other mode prints a plain space.
    print(e.stat.mode == 0x11FF ? "/ " : " ");
    print_dec((int)e.stat.size);
    print("\n");
  }
  show("  end", n);
  show("  dclose", sceIoDclose(d));
}

// The 0xEE fill makes any field the call leaves unwritten print as a fixed pattern rather than
// stack leftovers. On failure, show("") yields "stat <path>: <code>".
static void stat(const char* path) {
  IoStat st;
  memset(&st, 0xEE, sizeof st);
  const int r = sceIoGetstat(path, &st);
  print("stat ");
  print(path);
  if (r < 0) {
    show("", r);
    return;
  }
  print(": mode ");
  print_hex(st.mode);
  print(" attr ");
  print_hex(st.attr);
  print(" size ");
  print_dec((int)st.size);
  print(" sector ");
  print_dec((int)st.private_words[0]);
  print("\n");
}

// Creates or truncates, then writes the text without its terminator. The write's result is not
// checked.
static void put_file(const char* path, const char* text) {
  const int fd = sceIoOpen(path, PSP_O_WRONLY | PSP_O_CREAT | PSP_O_TRUNC, 0777);
  if (fd < 0) {
    show("create", fd);
    return;
  }
  sceIoWrite(fd, text, strlen(text));
  sceIoClose(fd);
}

int main(void) {
  list("disc0:/PSP_GAME");
  list("umd0:/PSP_GAME/USRDIR");
  // A file, not a folder, is passed to list, so the dopen result is what gets printed.
  list("disc0:/UMD_DATA.BIN");
  stat("disc0:/PSP_GAME/SYSDIR/BOOT.BIN");
  stat("disc0:/PSP_GAME/SYSDIR");
  stat("disc0:/PSP_GAME/NONE");

  list("ms0:/PSP/GAME");
  // Lower-case spelling of the upper-case folder listed just above, so the output shows how letter
  // case is matched.
  stat("ms0:/psp/game/b.txt");
  show("mkdir SAVEDATA", sceIoMkdir("ms0:/PSP/SAVEDATA", 0777));
  show("mkdir again", sceIoMkdir("ms0:/psp/savedata", 0777));
  // This must come before "mkdir GAME01" so the folder is still missing.
  show("create in a missing folder", sceIoOpen("ms0:/PSP/SAVEDATA/GAME01/DATA.BIN", PSP_O_WRONLY | PSP_O_CREAT, 0));
  show("mkdir GAME01", sceIoMkdir("ms0:/PSP/SAVEDATA/GAME01", 0777));
  put_file("ms0:/PSP/SAVEDATA/GAME01/DATA.BIN", "saved!");
  put_file("ms0:/PSP/SAVEDATA/GAME01/ICON0.PNG", "png");
  stat("ms0:/psp/savedata/game01/data.bin");
  show("rename", sceIoRename("ms0:/PSP/SAVEDATA/GAME01/DATA.BIN", "ms0:/PSP/SAVEDATA/GAME01/SAVE.BIN"));
  // The source is on the stick and the target on the disc.
  show("rename onto the disc", sceIoRename("ms0:/PSP/SAVEDATA/GAME01/SAVE.BIN", "disc0:/SAVE.BIN"));
  list("ms0:/PSP/SAVEDATA/GAME01");

  // From here on, relative paths such as SAVE.BIN and ../GAME01 resolve inside GAME01. The buffer
  // is zeroed and read with one byte to spare, so println always finds a terminator.
  show("chdir", sceIoChdir("ms0:/PSP/SAVEDATA/GAME01"));
  char buf[16];
  memset(buf, 0, sizeof buf);
  const int fd = sceIoOpen("SAVE.BIN", PSP_O_RDONLY, 0);
  show("read relative", sceIoRead(fd, buf, sizeof buf - 1));
  print("  ");
  println(buf);
  sceIoClose(fd);

  // Both files are still inside here, because their removal comes next.
  show("rmdir a full folder", sceIoRmdir("ms0:/PSP/SAVEDATA/GAME01"));
  show("remove a folder", sceIoRemove("ms0:/PSP/SAVEDATA/GAME01"));
  show("remove SAVE.BIN", sceIoRemove("SAVE.BIN"));
  show("remove ICON0.PNG", sceIoRemove("icon0.png"));
  show("remove again", sceIoRemove("SAVE.BIN"));
  // The path climbs out of the current folder and names it again, so the folder being removed is
  // the current directory.
  show("rmdir GAME01", sceIoRmdir("../GAME01"));
  show("rmdir the stick", sceIoRmdir("ms0:/"));
  show("rename the stick", sceIoRename("ms0:/", "ms0:/PSP/ROOT"));
  show("remove from the disc", sceIoRemove("disc0:/UMD_DATA.BIN"));
  show("mkdir on the disc", sceIoMkdir("disc0:/NEW", 0777));
  // The final listing shows whether GAME01 and SAVEDATA are still there.
  list("ms0:/PSP");
  return 0;
}
