#pragma once
// Environment variables set for the life of an object, and a scratch home: HOME and the XDG base folders
// pointed at a fresh temporary folder, so that code which finds the user's folders from them (settings,
// memory stick, library index, captures, screenshots) never reaches the real ones.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/tests/support/scratch_dir.h"

namespace tovrane::test {

/// Sets or removes one variable for the life of the object, then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

/// HOME at a fresh scratch folder, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_STATE_HOME at its "config",
/// "data" and "state" (created on first use by the code under test), all put back and the folder removed
/// at the end.
class ScratchHome {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  ScratchDir dir_;
  ScopedEnv home_{"HOME", dir_.path().c_str()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").c_str()};
  ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").c_str()};
  ScopedEnv state_{"XDG_STATE_HOME", (dir_.path() / "state").c_str()};
};

}  // namespace tovrane::test
