#pragma once
// The module manager: the kernel's module list, loading further modules by path or from an open file,
// starting them on a thread of their own, unloading them and the queries about them. System libraries
// that games load are answered with placeholder records without code: the HLE tables serve them.

#include <span>
#include <string>
#include <string_view>

#include "base/types.h"
#include "core/kernel/system/loader.h"

namespace tovrane {

struct HleCtx;

namespace modmgr {

/// The size of the record sceKernelQueryModuleInfo writes.
inline constexpr u32 INFO_SIZE = 96;

/// Whether the text names a system library served by the HLE tables: a "flash0:" path, or a file name
/// of the known list (ASCII case ignored).
bool known_system_module(std::string_view path);
/// The name in an encrypted ("~PSP") file's header; empty when the file is shorter than the header.
std::string encrypted_name(std::span<const u8> file);
/// Appends a record without code named after the text's last component; its id.
u32 add_module_record(Kernel& kernel, std::string_view path);
/// Loads a module and appends its record: its id, or a PSP error code (with a console line for
/// files the loader refuses).
u32 load_module_bytes(Memory& mem, Kernel& kernel, std::span<const u8> file, const std::string& path);

void sceKernelLoadModule(HleCtx& ctx);
void sceKernelLoadModuleByID(HleCtx& ctx);
void sceKernelStartModule(HleCtx& ctx);
void sceKernelUnloadModule(HleCtx& ctx);
/// Also sceKernelStopUnloadSelfModule.
void sceKernelSelfStopUnloadModule(HleCtx& ctx);
void sceKernelGetModuleIdByAddress(HleCtx& ctx);
void sceKernelGetModuleId(HleCtx& ctx);
void sceKernelGetModuleIdList(HleCtx& ctx);
void sceKernelQueryModuleInfo(HleCtx& ctx);

}  // namespace modmgr

namespace loader {

/// Creates and starts a module's entry thread with `args` as its argument block; the thread's id, or a
/// PSP error code.
u32 start_module(Memory& mem, Kernel& kernel, const ModuleRecord& record, std::span<const u8> args);

}  // namespace loader
}  // namespace tovrane
