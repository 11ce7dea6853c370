#pragma once
// Temporary folders, a scripted System and channel draining for the library tests.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "veskel-app/library/channel.h"
#include "veskel-app/library/index.h"
#include "veskel-app/library/model.h"

namespace tovrane::test {

namespace fs = std::filesystem;

/// An index entry with the four keys a file must have; the rest as a file without them reads.
inline IndexEntry entry(std::string path, u64 size, i64 mtime, std::string title) {
  IndexEntry e;
  e.path = std::move(path);
  e.size = size;
  e.mtime = mtime;
  e.title = std::move(title);
  e.save = "none";
  return e;
}

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tovrane-lib-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Sets the file's modification time to `secs` seconds since 1970.
inline void set_mtime(const fs::path& path, i64 secs) {
  const timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

inline Identity identity(std::string code, std::string title, std::string system) {
  Identity id;
  id.code = std::move(code);
  id.save = "stick";
  id.title = std::move(title);
  id.rom_len = 7;
  id.system = std::move(system);
  return id;
}

/// A System whose answers the test scripts; it records the calls it gets and on which threads.
class FakeSystem : public System {
 public:
  std::vector<std::string> claimed = {"iso", "cso"};
  /// Identities by file name; other files get `standard`.
  std::map<std::string, Identity> identities;
  Identity standard = identity("TEST-00001", "", "fake");
  /// File names whose identification throws.
  std::set<std::string> throwing;
  /// State pictures by file name.
  std::map<std::string, RgbImage> state_pictures;

  bool extensions_throw = false;

  std::vector<std::string> extensions() override {
    note("extensions", "");
    if (extensions_throw) throw std::runtime_error("no extensions today");
    return claimed;
  }
  Identity probe(const fs::path& game) override { return identify(game); }
  Identity identify(const fs::path& game) override {
    const std::string name = game.filename().string();
    note("identify", name);
    if (throwing.contains(name)) throw std::runtime_error("broken image");
    const auto it = identities.find(name);
    return it == identities.end() ? standard : it->second;
  }
  std::optional<RgbImage> latest_state_picture(const fs::path& game) override {
    const std::string name = game.filename().string();
    note("state", name);
    const auto it = state_pictures.find(name);
    if (it == state_pictures.end()) return std::nullopt;
    return it->second;
  }
  /// Writes a 1 x 1 capture of colour (7, 8, 9) and returns it.
  RgbImage capture_title_picture(const fs::path& game, const fs::path& png) override {
    note("capture", game.filename().string());
    static constexpr char kPng[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
        "\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\x60\xe7"
        "\xe0\x04\x00\x00\x32\x00\x19\x8f\xe4\x1d\x06\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
    fs::create_directories(png.parent_path());
    std::ofstream(png, std::ios::binary).write(kPng, sizeof kPng - 1);
    return RgbImage{{7, 8, 9}, 1, 1, capture::next_picture_id()};
  }

  /// "operation name" for every call so far, in call order.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  /// The thread each operation last ran on, and the size of that thread's stack.
  std::string thread_of(const std::string& op) {
    std::lock_guard lock(mutex_);
    return threads_[op];
  }
  size_t stack_of(const std::string& op) {
    std::lock_guard lock(mutex_);
    return stacks_[op];
  }

 private:
  void note(const std::string& op, const std::string& name) {
    std::lock_guard lock(mutex_);
    calls_.push_back(name.empty() ? op : op + " " + name);
    threads_[op] = thread_name();
    pthread_attr_t attr;
    size_t stack = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    stacks_[op] = stack;
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, std::string> threads_;
  std::map<std::string, size_t> stacks_;
};

/// Every scan message up to and including Finished (the test fails if it does not come within a
/// generous bound).
inline std::vector<ScanMessage> drain_scan(Receiver<ScanMessage>& rx) {
  std::vector<ScanMessage> out;
  while (auto m = rx.recv_for(std::chrono::seconds(20))) {
    const bool finished = std::holds_alternative<ScanMessage::Finished>(m->message);
    out.push_back(std::move(*m));
    if (finished) return out;
  }
  ADD_FAILURE() << "the scan did not finish";
  return out;
}

}  // namespace tovrane::test
