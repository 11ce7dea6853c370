#pragma once
// The console's error codes: the values a system call returns in v0 when it refuses. Each value has one
// name here; where several calls use one value, the name fits all of them. Grouped by the area whose
// range the value sits in, ascending within a group.

#include "base/types.h"

namespace tovrane {

// Argument checks shared by the system libraries.
inline constexpr u32 ERR_INVALID_ID = 0x80000100;
inline constexpr u32 ERR_INVALID_INDEX = 0x80000102;
/// A range that is not mapped memory; the DMA copy answers it for a zero length too.
inline constexpr u32 ERR_INVALID_POINTER = 0x80000103;
inline constexpr u32 ERR_INVALID_SIZE = 0x80000104;
inline constexpr u32 ERR_INVALID_MODE = 0x80000107;
inline constexpr u32 ERR_INVALID_FORMAT = 0x80000108;
/// A value out of range: a date field, a clock frequency.
inline constexpr u32 ERR_INVALID_VALUE = 0x800001FE;

// Files and devices: the host's errno values in the console's error range.
inline constexpr u32 ERR_NOT_FOUND = 0x80010002;
inline constexpr u32 ERR_IO = 0x80010005;
inline constexpr u32 ERR_BAD_FD = 0x80010009;
inline constexpr u32 ERR_ACCESS = 0x8001000D;
inline constexpr u32 ERR_EXISTS = 0x80010011;
/// No such device, or no disc in the drive.
inline constexpr u32 ERR_NO_DEVICE = 0x80010013;
inline constexpr u32 ERR_NOT_DIR = 0x80010014;
inline constexpr u32 ERR_IS_DIR = 0x80010015;
inline constexpr u32 ERR_INVALID = 0x80010016;
inline constexpr u32 ERR_NO_FD = 0x80010018;
inline constexpr u32 ERR_NO_SPACE = 0x8001001C;
inline constexpr u32 ERR_READ_ONLY = 0x8001001E;
inline constexpr u32 ERR_NOT_EMPTY = 0x8001005A;
inline constexpr u32 ERR_NAME_TOO_LONG = 0x8001005B;

// Interrupts and the calling context.
/// No thread to act for, or a call that would wait made inside an interrupt handler.
inline constexpr u32 ERR_ILLEGAL_CONTEXT = 0x80020064;
inline constexpr u32 ERR_ILLEGAL_INTRCODE = 0x80020065;
inline constexpr u32 ERR_FOUND_HANDLER = 0x80020067;
inline constexpr u32 ERR_NOTFOUND_HANDLER = 0x80020068;

// Memory partitions and blocks.
inline constexpr u32 ERR_UNKNOWN_UID = 0x800200CB;
inline constexpr u32 ERR_ILLEGAL_PARTITION = 0x800200D6;
inline constexpr u32 ERR_ILLEGAL_MEMBLOCK_TYPE = 0x800200D8;
inline constexpr u32 ERR_MEMBLOCK_ALLOC_FAILED = 0x800200D9;
inline constexpr u32 ERR_ILLEGAL_ALIGNMENT = 0x800200E4;

// Modules.
inline constexpr u32 ERR_MODULE_LOAD_FAILED = 0x8002012D;
inline constexpr u32 ERR_UNKNOWN_MODULE = 0x8002012E;
inline constexpr u32 ERR_MODULE_ENCRYPTED = 0x80020148;

// Threads and their synchronisation objects.
/// No room for a stack, a pool, a block or a module.
inline constexpr u32 ERR_NO_MEMORY = 0x80020190;
inline constexpr u32 ERR_ILLEGAL_ATTR = 0x80020191;
inline constexpr u32 ERR_ILLEGAL_ENTRY = 0x80020192;
inline constexpr u32 ERR_ILLEGAL_PRIORITY = 0x80020193;
inline constexpr u32 ERR_ILLEGAL_STACK_SIZE = 0x80020194;
inline constexpr u32 ERR_ILLEGAL_MODE = 0x80020195;
inline constexpr u32 ERR_ILLEGAL_THID = 0x80020197;
inline constexpr u32 ERR_UNKNOWN_THID = 0x80020198;
inline constexpr u32 ERR_UNKNOWN_SEMID = 0x80020199;
inline constexpr u32 ERR_UNKNOWN_EVFID = 0x8002019A;
inline constexpr u32 ERR_UNKNOWN_MBXID = 0x8002019B;
inline constexpr u32 ERR_UNKNOWN_VPLID = 0x8002019C;
inline constexpr u32 ERR_UNKNOWN_FPLID = 0x8002019D;
inline constexpr u32 ERR_UNKNOWN_MPPID = 0x8002019E;
inline constexpr u32 ERR_UNKNOWN_CBID = 0x800201A1;
inline constexpr u32 ERR_DORMANT = 0x800201A2;
inline constexpr u32 ERR_SUSPENDED = 0x800201A3;
inline constexpr u32 ERR_NOT_DORMANT = 0x800201A4;
inline constexpr u32 ERR_NOT_SUSPENDED = 0x800201A5;
inline constexpr u32 ERR_WAIT_TIMEOUT = 0x800201A8;
inline constexpr u32 ERR_WAIT_CANCEL = 0x800201A9;  ///< the waits on an object were cancelled
inline constexpr u32 ERR_TERMINATED = 0x800201AC;
inline constexpr u32 ERR_SEMA_ZERO = 0x800201AD;
inline constexpr u32 ERR_SEMA_OVF = 0x800201AE;
inline constexpr u32 ERR_EVF_COND = 0x800201AF;
inline constexpr u32 ERR_EVF_MULTI = 0x800201B0;
inline constexpr u32 ERR_EVF_ILPAT = 0x800201B1;
inline constexpr u32 ERR_MBOX_NOMSG = 0x800201B2;
inline constexpr u32 ERR_MPP_FULL = 0x800201B3;
inline constexpr u32 ERR_MPP_EMPTY = 0x800201B4;
inline constexpr u32 ERR_WAIT_DELETE = 0x800201B5;  ///< the object waited on was deleted
inline constexpr u32 ERR_ILLEGAL_MEMBLOCK = 0x800201B6;
inline constexpr u32 ERR_ILLEGAL_MEMSIZE = 0x800201B7;
inline constexpr u32 ERR_ILLEGAL_SIZE = 0x800201BC;
inline constexpr u32 ERR_ILLEGAL_COUNT = 0x800201BD;
inline constexpr u32 ERR_UNKNOWN_MUTEXID = 0x800201C3;
inline constexpr u32 ERR_MUTEX_LOCKED = 0x800201C4;
inline constexpr u32 ERR_MUTEX_UNLOCKED = 0x800201C5;
inline constexpr u32 ERR_MUTEX_LOCK_OVF = 0x800201C6;
inline constexpr u32 ERR_MUTEX_UNLOCK_UNDERFLOW = 0x800201C7;
inline constexpr u32 ERR_MUTEX_RECURSIVE = 0x800201C8;
inline constexpr u32 ERR_LWMUTEX_NOT_FOUND = 0x800201CA;
inline constexpr u32 ERR_LWMUTEX_LOCKED = 0x800201CB;
inline constexpr u32 ERR_LWMUTEX_UNLOCKED = 0x800201CC;
inline constexpr u32 ERR_LWMUTEX_LOCK_OVF = 0x800201CD;
inline constexpr u32 ERR_LWMUTEX_UNLOCK_UNDERFLOW = 0x800201CE;
inline constexpr u32 ERR_LWMUTEX_RECURSIVE = 0x800201CF;

// Asynchronous file operations.
/// A wait or poll on a descriptor with no operation pending.
inline constexpr u32 ERR_NO_ASYNC_RESULT = 0x8002032A;

// Utility dialogs.
/// A dialog call made in the wrong status.
inline constexpr u32 ERR_UTILITY_WRONG_STATUS = 0x80110001;
/// A system-parameter id without a value.
inline constexpr u32 ERR_UTILITY_BAD_PARAM_ID = 0x80110103;

// Save data, by the family of modes that answers them.
inline constexpr u32 ERR_SAVEDATA_LOAD_NO_STICK = 0x80110301;
inline constexpr u32 ERR_SAVEDATA_LOAD_NOT_FOUND = 0x80110307;
/// The list mode without a list to fill.
inline constexpr u32 ERR_SAVEDATA_NO_LIST = 0x80110308;
inline constexpr u32 ERR_SAVEDATA_QUERY_NO_STICK = 0x80110321;
inline constexpr u32 ERR_SAVEDATA_DATA_WRITE = 0x80110325;
inline constexpr u32 ERR_SAVEDATA_DATA_NO_SAVE = 0x80110327;
inline constexpr u32 ERR_SAVEDATA_DATA_UNREADABLE = 0x80110329;
inline constexpr u32 ERR_SAVEDATA_DELETE_NO_STICK = 0x80110341;
inline constexpr u32 ERR_SAVEDATA_DELETE_FAILED = 0x80110345;
inline constexpr u32 ERR_SAVEDATA_DELETE_NOT_FOUND = 0x80110347;
/// No memory stick to save to, or a save name that gives no folder on it.
inline constexpr u32 ERR_SAVEDATA_SAVE_NO_STICK = 0x80110381;
inline constexpr u32 ERR_SAVEDATA_SAVE_FAILED = 0x80110385;
inline constexpr u32 ERR_SAVEDATA_SIZES_NO_STICK = 0x801103C1;
inline constexpr u32 ERR_SAVEDATA_SIZES_NO_SAVE = 0x801103C7;

// Audio output channels.
inline constexpr u32 ERR_AUDIO_OUTPUT_BUSY = 0x80260002;
inline constexpr u32 ERR_AUDIO_INVALID_CHANNEL = 0x80260003;
inline constexpr u32 ERR_AUDIO_NO_CHANNEL = 0x80260005;
inline constexpr u32 ERR_AUDIO_INVALID_SIZE = 0x80260006;
inline constexpr u32 ERR_AUDIO_INVALID_FORMAT = 0x80260007;
inline constexpr u32 ERR_AUDIO_NOT_RESERVED = 0x80260008;
inline constexpr u32 ERR_AUDIO_INVALID_FREQUENCY = 0x8026000A;
inline constexpr u32 ERR_AUDIO_INVALID_VOLUME = 0x8026000B;

// The sound synthesiser.
inline constexpr u32 ERR_SAS_INVALID_GRAIN = 0x80420001;
inline constexpr u32 ERR_SAS_INVALID_VOICE = 0x80420010;
inline constexpr u32 ERR_SAS_INVALID_PITCH = 0x80420012;
inline constexpr u32 ERR_SAS_INVALID_CURVE = 0x80420013;
inline constexpr u32 ERR_SAS_INVALID_SIZE = 0x80420014;
inline constexpr u32 ERR_SAS_INVALID_VOLUME = 0x80420018;
inline constexpr u32 ERR_SAS_INVALID_PCM_COUNT = 0x8042001A;

// Video streams and their stream files.
/// The work area given is too small.
inline constexpr u32 ERR_MPEG_WORK_AREA = 0x80610022;
/// A bad argument, handle or stream header, for the stream player and the stream-file reader alike.
inline constexpr u32 ERR_MPEG_INVALID_VALUE = 0x806101FE;
/// No access unit ready to decode.
inline constexpr u32 ERR_MPEG_NO_AU = 0x80618001;

// Compressed audio decoding.
inline constexpr u32 ERR_ATRAC_LOADED_ABOVE_BUFFER = 0x80630001;
inline constexpr u32 ERR_ATRAC_NO_FREE_SLOT = 0x80630003;
inline constexpr u32 ERR_ATRAC_BAD_CODEC = 0x80630004;
inline constexpr u32 ERR_ATRAC_BAD_ID = 0x80630005;
inline constexpr u32 ERR_ATRAC_SET_UP_FAILED = 0x80630006;
inline constexpr u32 ERR_ATRAC_ALL_DATA_LOADED = 0x80630009;
inline constexpr u32 ERR_ATRAC_NO_DATA = 0x80630010;
inline constexpr u32 ERR_ATRAC_ADDED_TOO_MUCH = 0x80630018;
inline constexpr u32 ERR_ATRAC_NO_SECOND_BUFFER = 0x80630022;
inline constexpr u32 ERR_ATRAC_NO_MORE_SAMPLES = 0x80630024;

}  // namespace tovrane
