// save_file's temporary files: a writer killed while writing leaves nothing for good, and the
// files of writers that still run are never taken for stale ones.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "sorvane/utils/file_utils.hpp"

namespace sorvane::utils {
namespace {

namespace fs = std::filesystem;

class SaveFileTemporaries : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("sorvane-save-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    target_ = (folder_ / "big.txt").string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::set<std::string> entries() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder_)) out.insert(entry.path().filename().string());
    return out;
  }

  void touch(const std::string& name) const { std::ofstream(folder_ / name) << "left"; }

  // A pid that no process has any more: a child that has ended and been reaped.
  static pid_t ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }

  // Runs save_file of 8 MiB in a child process that the file size limit stops with SIGXFSZ
  // after one.
  void save_killed_midway(TemporaryFile temporary) const {
    const pid_t child = ::fork();
    if (child == 0) {
      const rlimit none{0, 0};
      const rlimit one_mib{1 << 20, 1 << 20};
      ::setrlimit(RLIMIT_CORE, &none);
      ::setrlimit(RLIMIT_FSIZE, &one_mib);
      save_file(std::string(8 << 20, 'x'), target_, temporary);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  }

  fs::path folder_;
  std::string target_;
};

TEST_F(SaveFileTemporaries, AKilledWriterLeavesNothingAfterTheNextSave) {
  for (const auto temporary : {TemporaryFile::UnnamedWherePossible, TemporaryFile::Named}) {
    save_killed_midway(temporary);
    if (temporary == TemporaryFile::UnnamedWherePossible) {
      // This file system has unnamed files: nothing is left even before the next save.
      EXPECT_EQ(entries(), std::set<std::string>{});
    } else {
      ASSERT_EQ(entries().size(), 1u);
      EXPECT_EQ(entries().begin()->rfind(".big.txt.sorvane-", 0), 0u) << *entries().begin();
    }
    save_file("small", target_, temporary);
    EXPECT_EQ(entries(), std::set<std::string>{"big.txt"});
    fs::remove(target_);
  }
}

TEST_F(SaveFileTemporaries, OnlyFilesOfEndedWritersAreRemoved) {
  const std::string gone = std::to_string(ended_pid());
  const std::string running = std::to_string(::getppid());
  const std::string own = std::to_string(::getpid());
  const std::set<std::string> kept = {
      ".big.txt.sorvane-" + running + "-AbC123",   // its writer runs
      ".big.txt.sorvane-" + own + "-AbC123",       // a writer in this very process
      ".big.txt.sorvane-" + gone + "-Locked",      // locked: a writer this process cannot see
      ".big.txt.sorvane-" + gone + "-AbC1234",     // not a temporary name
      ".big.txt.2024.backup",                      // a file of someone else's
      ".big.txt.XlGvNk",                           // nothing tells whether its writer runs
      ".other.txt.sorvane-" + gone + "-AbC123",    // another target's
  };
  for (const auto& name : kept) touch(name);
  touch(".big.txt.sorvane-" + gone + "-AbC123");
  const int held = ::open((folder_ / (".big.txt.sorvane-" + gone + "-Locked")).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  save_file("new", target_, TemporaryFile::Named);
  ::close(held);
  std::set<std::string> expected = kept;
  expected.insert("big.txt");
  EXPECT_EQ(entries(), expected);
}

}  // namespace
}  // namespace sorvane::utils
