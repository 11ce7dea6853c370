#include "stubs.inc"

    IMPORT_LIB sceCtrl, 1
    IMPORT_FUNC 0x3A622550, sceCtrlPeekBufferPositive
