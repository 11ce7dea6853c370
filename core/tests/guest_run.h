#pragma once
// Runs a guest test program: loads it with the loader, starts its entry as the first thread (priority
// 32, as a game's main thread) and steps frames until the machine stops.

#include <gtest/gtest.h>

#include <string>

#include "elf_fixture.h"
#include "kernel/loader.h"
#include "psp.h"

namespace tovrane::test {

/// The console text of guest program `name` (built into TOVRANE_GUEST_DIR) after it stopped, or
/// after `frames` frames.
inline std::string run_guest(Psp& psp, const std::string& name, int frames = 60) {
  Kernel& k = psp.kernel;
  auto loaded = loader::load_module(k, psp.mem, fixture::read_file(std::string(TOVRANE_GUEST_DIR) + "/" + name), name);
  if (auto* e = std::get_if<LoadError>(&loaded)) {
    ADD_FAILURE() << name << ": " << e->text();
    return {};
  }
  const ModuleRecord& rec = std::get<ModuleRecord>(loaded);
  const u32 main = k.create_thread(psp.mem, "main", rec.entry, 32, 0x10000, 0, rec.gp);
  EXPECT_EQ(k.start_thread(psp.mem, main, 0, 0), 0u);
  k.reschedule(psp.cpu);
  for (int i = 0; i < frames && !k.stop; ++i) psp.run_frame();
  EXPECT_TRUE(k.stop && *k.stop == Stop::game()) << name << ": " << (k.stop ? k.stop->fmt() : "still running");
  EXPECT_TRUE(k.missing_imports.empty()) << name << " calls " << k.missing_imports.begin()->first;
  return k.console_log;
}

}  // namespace tovrane::test
