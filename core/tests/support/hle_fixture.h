#pragma once
// A powered-on machine whose tests call HLE functions the way a game does: through an import entry
// and its `syscall` code, arguments in a0.., the result in v0.

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/kernel/nid.h"
#include "core/psp.h"

namespace tovrane::test {

class HleTest : public ::testing::Test {
 protected:
  std::unique_ptr<Psp> owned = std::make_unique<Psp>();
  Psp& psp = *owned;
  Cpu& cpu = psp.cpu;
  Memory& mem = psp.mem;
  Kernel& k = psp.kernel;

  /// Puts the machine back into its power-on state.
  void reset() {
    *owned = Psp();
    codes_.clear();
  }

  /// The syscall code of an import of `name` from `library`, added on first use.
  u32 import(std::string_view library, std::string_view name) {
    const std::string key = std::string(library) + "::" + std::string(name);
    if (auto it = codes_.find(key); it != codes_.end()) return it->second;
    ImportEntry e;
    e.library = library;
    e.nid = nid::nid_of(name);
    if (auto row = k.nid_map.find(e.nid); row != k.nid_map.end()) e.row = row->second;
    k.imports.push_back(e);
    const u32 code = FIRST_IMPORT_CODE + static_cast<u32>(k.imports.size() - 1);
    codes_[key] = code;
    return code;
  }

  /// Calls the function `name` (which must have a row) with argument words a0, a1, ...; returns v0.
  u32 call(std::string_view name, std::initializer_list<u32> args = {}) {
    const auto row = k.nid_map.find(nid::nid_of(name));
    EXPECT_NE(row, k.nid_map.end()) << name << " has no row";
    if (row == k.nid_map.end()) return 0xDEADDEAD;
    const u32 code = import(HLE_MODULES[row->second.module].name, name);
    int i = 0;
    for (u32 a : args) cpu.gpr[reg::A0 + i++] = a;
    psp.dispatch_syscall(code);
    return cpu.gpr[reg::V0];
  }

  /// Stores a NUL-terminated string in guest memory; returns its address.
  u32 put_str(u32 addr, std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) mem.write_u8(addr + static_cast<u32>(i), static_cast<u8>(s[i]));
    mem.write_u8(addr + static_cast<u32>(s.size()), 0);
    return addr;
  }

 private:
  std::map<std::string, u32> codes_;
};

}  // namespace tovrane::test
