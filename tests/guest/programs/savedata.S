# Imports of the savedata program: the savedata dialog.
# NID: the first four bytes of the SHA-1 of the function name, read little-endian.
#include "stubs.inc"

    IMPORT_LIB sceUtility, 3
    IMPORT_FUNC 0x50C4CD57, sceUtilitySavedataInitStart
    IMPORT_FUNC 0x8874DBE0, sceUtilitySavedataGetStatus
    IMPORT_FUNC 0x9790B33C, sceUtilitySavedataShutdownStart
