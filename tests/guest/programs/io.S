# Imports of the file-manager and disc-drive programs.
# NID: the first four bytes of the SHA-1 of the function name, read little-endian.
#include "stubs.inc"

    IMPORT_LIB IoFileMgrForUser, 21
    IMPORT_FUNC 0xB29DDF9C, sceIoDopen
    IMPORT_FUNC 0xE3EB004C, sceIoDread
    IMPORT_FUNC 0xEB092469, sceIoDclose
    IMPORT_FUNC 0xACE946E8, sceIoGetstat
    IMPORT_FUNC 0x55F4717D, sceIoChdir
    IMPORT_FUNC 0x06A70004, sceIoMkdir
    IMPORT_FUNC 0x1117C65F, sceIoRmdir
    IMPORT_FUNC 0xF27A9C51, sceIoRemove
    IMPORT_FUNC 0x779103A0, sceIoRename
    IMPORT_FUNC_STACK 0x54F5FB11, sceIoDevctl
    IMPORT_FUNC 0x89AA9906, sceIoOpenAsync
    IMPORT_FUNC 0xFF5940B6, sceIoCloseAsync
    IMPORT_FUNC 0xA0B5A7C2, sceIoReadAsync
    IMPORT_FUNC 0x0FACAB19, sceIoWriteAsync
    IMPORT_FUNC_STACK 0x71B19E77, sceIoLseekAsync
    IMPORT_FUNC 0xE23EEC33, sceIoWaitAsync
    IMPORT_FUNC 0x35DBD746, sceIoWaitAsyncCB
    IMPORT_FUNC 0x3251EA56, sceIoPollAsync
    IMPORT_FUNC 0xCB05F8D6, sceIoGetAsyncStat
    IMPORT_FUNC 0xA12A0514, sceIoSetAsyncCallback
    IMPORT_FUNC_STACK 0x63632449, sceIoIoctl

    IMPORT_LIB sceUmdUser, 11
    IMPORT_FUNC 0x46EBB729, sceUmdCheckMedium
    IMPORT_FUNC 0xC6183D47, sceUmdActivate
    IMPORT_FUNC 0xE83742BA, sceUmdDeactivate
    IMPORT_FUNC 0x6B4A146C, sceUmdGetDriveStat
    IMPORT_FUNC 0x8EF08FCE, sceUmdWaitDriveStat
    IMPORT_FUNC 0x56202973, sceUmdWaitDriveStatWithTimer
    IMPORT_FUNC 0x4A9E5E29, sceUmdWaitDriveStatCB
    IMPORT_FUNC 0x6AF9B50A, sceUmdCancelWaitDriveStat
    IMPORT_FUNC 0x340B7686, sceUmdGetDiscInfo
    IMPORT_FUNC 0xAEE7404D, sceUmdRegisterUMDCallBack
    IMPORT_FUNC 0xBD2BDE07, sceUmdUnRegisterUMDCallBack
