// The program's ending on images it cannot run: one "tovrane: ..." line and exit 2, never a silent run
// or an abort.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/tests/support/scratch_dir.h"
#include "frontend/tests/run_program.h"

// GCC marks an AddressSanitizer build with __SANITIZE_ADDRESS__, clang 14 only through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVRANE_TEST_ASAN 1
#endif
#endif

namespace tovrane {
namespace {

namespace fs = std::filesystem;
using test::Transcript;

void expect_one_error_line(const Transcript& t, const std::string& want) {
  EXPECT_EQ(t.code, 2);
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.err, "tovrane: " + want + "\n");
}

TEST(Entry, ImagesThatCannotRunEndWithOneLine) {
  const test::ScratchDir dir;
  std::ifstream sample(std::string(TOVRANE_SOURCE_DIR) + "/samples/sample.elf", std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(sample), std::istreambuf_iterator<char>()};
  ASSERT_GT(bytes.size(), 1u);
  // The sample without its last byte: its section table is cut off.
  const fs::path cut = dir.path() / "cut.elf";
  std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() - 1));
  expect_one_error_line(
      test::run_tovrane({"--headless", cut.native()}),
      cut.native() + ": load failed: module information at 11007f00 lies outside the image");

  const fs::path data = std::string(TOVRANE_SOURCE_DIR) + "/core/image/tests/data";
  const std::string root = "directory / is 4294965248 bytes; a directory over 4 MiB is damage";
  const std::pair<const char*, std::string> crafted[] = {
      {"chd_bigfile_4g_min.chd",
       "/PSP_GAME/SYSDIR/EBOOT.BIN is 4294965248 bytes; an executable larger than main memory (32 MiB) "
       "cannot load"},
      {"chd_entries_4g_min.chd", root},
      {"chd_slowdir_4g_min.chd", root},
  };
  for (const auto& [file, want] : crafted) {
    SCOPED_TRACE(file);
    const fs::path p = data / file;
    expect_one_error_line(test::run_tovrane({"--headless", p.native()}), p.native() + ": " + want);
  }
}

// The program under an address-space limit that its machine's memory does not fit in.
Transcript run_with_address_space(rlim_t bytes, const std::vector<std::string>& args) {
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  std::vector<std::string> argv_s{TOVRANE_BIN};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit limit{bytes, bytes};
    const int null = open("/dev/null", O_WRONLY);
    if (setrlimit(RLIMIT_AS, &limit) != 0 || dup2(null, 1) < 0 || dup2(err_pipe[1], 2) < 0) _exit(127);
    execv(TOVRANE_BIN, argv.data());
    _exit(127);
  }
  close(err_pipe[1]);
  Transcript t;
  char buf[4096];
  for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) t.err.append(buf, static_cast<size_t>(n));
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  t.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return t;
}

TEST(Entry, OutOfHostMemoryEndsWithOneLine) {
#if defined(__SANITIZE_ADDRESS__) || defined(TOVRANE_TEST_ASAN)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
  // 48 MiB: enough to start the program, not for the machine's 32 MiB of main memory and the rest.
  const Transcript t = run_with_address_space(
      48u << 20, {"--headless", std::string(TOVRANE_SOURCE_DIR) + "/samples/sample.elf"});
  EXPECT_EQ(t.code, 2);
  EXPECT_EQ(t.err, "tovrane: out of host memory\n");
}

}  // namespace
}  // namespace tovrane
