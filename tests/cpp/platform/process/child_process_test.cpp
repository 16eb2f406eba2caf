/*
 * Checks running a function in a forked child and getting its returned string back in the parent.
 * start_child forks and runs the body, and collect() waits for the message or throws
 * ChildProcessError when the child ends without one or sends too much. Because the fork copies
 * memory, the child's changes to captured variables stay on its side, so the tests learn about the
 * child through the message, its exit status or an extra pipe.
 */
#include "platform/process/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace process = sorvane::platform::process;

TEST(ChildProcess, ReturnsTheChildsMessageWhole) {
  // Larger than a pipe's buffer, so the parent must read while the child writes.
  std::string big(3 << 20, 'x');
  // The marks are 4097 bytes apart, one more than 4096, so their offset shifts from block to block
  // and a lost or swapped block would show. The first mark is a zero byte, which must not end the
  // message.
  for (size_t i = 0; i < big.size(); i += 4097) big[i] = static_cast<char>(i % 251);
  auto child = process::start_child([&] { return big; });
  EXPECT_EQ(child.collect(), big);
}

TEST(ChildProcess, EmptyMessageIsAMessage) {
  auto child = process::start_child([] { return std::string(); });
  EXPECT_EQ(child.collect(), "");
}

TEST(ChildProcess, ChildThatDiesWithoutItsMessageIsReported) {
  struct Case {
    std::function<std::string()> body;
    std::string expected;
  };
  const Case cases[] = {
      {[]() -> std::string { ::_exit(3); }, "exit status 3"},
      {[]() -> std::string {
         ::kill(::getpid(), SIGKILL);
         return "never";
       },
       "signal 9"},
      {[]() -> std::string { throw std::runtime_error("boom"); }, "exit status 70"},
  };
  for (const auto& c : cases) {
    auto child = process::start_child(c.body);
    try {
      child.collect();
      FAIL() << "no error for " << c.expected;
    } catch (const process::ChildProcessError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
  }
}

TEST(ChildProcess, GrandchildHoldingThePipeDoesNotKeepTheParentWaiting) {
  // The child forks a grandchild that sleeps with the pipe open, then sends and ends.
  auto child = process::start_child([] {
    // The grandchild inherits the pipe's write end, so end of file cannot come until its sleep is
    // over. _exit keeps it from returning into the child's code and sending the message a second
    // time.
    if (::fork() == 0) {
      ::sleep(5);
      ::_exit(0);
    }
    return std::string("done");
  });
  EXPECT_EQ(child.collect(), "done");
}

TEST(ChildProcess, MessageAboveTheLimitStopsTheChild) {
  auto child = process::start_child([] { return std::string(1 << 20, 'y'); });
  EXPECT_THROW(child.collect(1000), process::ChildProcessError);
}

TEST(ChildProcess, HooksRunOnTheirSides) {
  int before = 0, parent = 0;
  process::ForkHooks hooks;
  hooks.before = [&] { ++before; };
  hooks.after_in_parent = [&] { ++parent; };
  bool in_child = false;
  hooks.after_in_child = [&] { in_child = true; };
  // The hook sets the flag in the child's copy of memory. The message carries that back, while the
  // parent's own flag stays false.
  auto child = process::start_child([&] { return std::string(in_child ? "child hook ran" : "no hook"); }, hooks);
  EXPECT_EQ(child.collect(), "child hook ran");
  EXPECT_EQ(before, 1);
  EXPECT_EQ(parent, 1);
  EXPECT_FALSE(in_child);
}

namespace {

int open_descriptor_count() {
  // The count includes "." and ".." and the descriptor opendir itself uses. These are the same at
  // each call, so only a comparison of two counts means anything.
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

}  // namespace

TEST(ChildProcess, ThrowingHookLeavesNoDescriptorOrChildBehind) {
  // The child reports its pid through this pipe, then lingers, so a child left unreaped shows.
  int pid_pipe[2];
  // Opened before the baseline is counted, so its two descriptors are part of it.
  ASSERT_EQ(::pipe(pid_pipe), 0);
  const int descriptors = open_descriptor_count();
  for (const bool in_parent : {false, true}) {
    SCOPED_TRACE(in_parent ? "after_in_parent throws" : "before throws");
    pid_t child = -1;
    process::ForkHooks hooks;
    if (in_parent)
      hooks.after_in_parent = [&] {
        // Wait until the child runs, so it is surely alive when the hook fails.
        if (::read(pid_pipe[0], &child, sizeof child) != static_cast<ssize_t>(sizeof child)) child = -1;
        throw std::runtime_error("hook failed");
      };
    else
      hooks.before = [] { throw std::runtime_error("hook failed"); };
    EXPECT_THROW(process::start_child(
                     [&] {
                       const pid_t self = ::getpid();
                       if (::write(pid_pipe[1], &self, sizeof self) != sizeof self) ::_exit(1);
                       ::sleep(5);
                       return std::string("late");
                     },
                     hooks),
                 std::runtime_error);
    EXPECT_EQ(open_descriptor_count(), descriptors);
    if (in_parent) {
      // The pid stays -1 if the read failed, and kill() takes -1 as every process it may signal,
      // so the check below needs a real pid.
      ASSERT_GT(child, 0);
      // Killed and reaped: the pid no longer names any process, not even a zombie.
      EXPECT_EQ(::kill(child, 0), -1);
      EXPECT_EQ(errno, ESRCH);
    }
  }
  ::close(pid_pipe[0]);
  ::close(pid_pipe[1]);
}

TEST(ChildProcess, FramesRoundTripAndDamagedFramesAreRefused) {
  const std::string frame = process::frame_message("payload");
  std::string_view payload;
  ASSERT_TRUE(process::unframe_message(frame, payload));
  EXPECT_EQ(payload, "payload");
  // One byte too few, one too many, no bytes at all, and a changed first byte: a frame has to
  // match exactly to be accepted.
  EXPECT_FALSE(process::unframe_message(frame.substr(0, frame.size() - 1), payload));
  EXPECT_FALSE(process::unframe_message(frame + "z", payload));
  EXPECT_FALSE(process::unframe_message("", payload));
  std::string bad = frame;
  bad[0] = 'X';
  EXPECT_FALSE(process::unframe_message(bad, payload));
}
