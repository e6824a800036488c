/*
 * Tests Child by starting this same executable again, with an environment variable choosing the
 * part it plays. The part is played while statics are initialized and ends in an exit or a hang,
 * so the started copy never reaches the tests. A test that compares output calls Wait, then
 * FinishOutput, and then looks at the collected strings: bytes may still be in the pipe when the
 * program ends, and once the reading threads are joined the strings can be read without the lock.
 */
#include "platform/child.hpp"

#include <gmock/gmock.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "base/testenv.hpp"
#include "platform/console.hpp"
#include "platform/env.hpp"
#include "platform/exe.hpp"
#include "testkit/result.hpp"

namespace tavro::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// This test program doubles as the child: started with TAVRO_TEST_CHILD
// set, it plays that part before the tests' own main runs.
//   echo    writes $CHILD_OUT and $CHILD_ERR, each $CHILD_TIMES times (once
//           when unset), exits with $CHILD_CODE
//   hang    waits to be ended
//   parent  starts a tied `hang` child, writes its id and a line feed, hangs
[[noreturn]] void Hang() {
  for (;;) std::this_thread::sleep_for(1h);
}

[[maybe_unused]] const bool kPlayedChild = [] {
  const std::string mode = Getenv("TAVRO_TEST_CHILD");
  if (mode.empty()) return false;
  if (mode == "echo") {
    const int times = Getenv("CHILD_TIMES").empty() ? 1 : std::atoi(Getenv("CHILD_TIMES").c_str());
    std::string out, err;
    for (int i = 0; i < times; ++i) out += Getenv("CHILD_OUT"), err += Getenv("CHILD_ERR");
    WriteStd(kStdout, out);
    WriteStd(kStderr, err);
    // Leaves at once, without static destructors or exit handlers, since this runs in the middle
    // of static initialization.
    std::_Exit(std::atoi(Getenv("CHILD_CODE").c_str()));
  }
  if (mode == "parent") {
    auto c = Child::Start({.program = Executable().value(), .env = {"TAVRO_TEST_CHILD=hang"}, .tied = true},
                          nullptr, nullptr);
    // No id has been written at this point, so the test on the other side finds no line and stops
    // at its check for an id above 0.
    if (!c) std::_Exit(2);
    WriteStd(kStdout, std::to_string((*c)->Pid()) + "\n");
    Hang();
  }
  Hang();
}();

// What a child wrote, as it arrives.
struct Collected {
  std::mutex mu;
  std::condition_variable cv;
  std::string out, err;
  OutputSink Out() {
    return [this](std::string_view b) {
      std::lock_guard l(mu);
      out.append(b);
      cv.notify_all();
    };
  }
  OutputSink Err() {
    return [this](std::string_view b) {
      std::lock_guard l(mu);
      err.append(b);
      cv.notify_all();
    };
  }
  // Standard output once it holds a line feed.
  std::string FirstLine() {
    // After 60 s without a line feed, find gives npos and substr returns all that came so far; for
    // an empty string atol then makes 0, which the caller rejects.
    std::unique_lock l(mu);
    cv.wait_for(l, 60s, [this] { return out.find('\n') != std::string::npos; });
    return out.substr(0, out.find('\n'));
  }
};

// The sinks keep a pointer to `got`, so it has to outlive the child. The tests declare it first,
// which destroys it last. A failed start is recorded here and gives null, so callers check the
// pointer before using it.
std::unique_ptr<Child> StartSelf(const std::vector<std::string>& env, Collected& got, bool tied = false) {
  auto c = Child::Start({.program = Executable().value(), .env = env, .tied = tied}, got.Out(), got.Err());
  EXPECT_THAT(c, testkit::IsOk());
  return c ? std::move(*c) : nullptr;
}

TEST(Child, HandsOnBothStreamsWholeAndGivesTheExitCode) {
  struct Case {
    std::string out, err;
    int times, code;
  } cases[] = {
      {"TAVRO_READY {\"port\":1}\n", "", 1, 0},
      {"", "TAVRO_FATAL broken\r\n", 1, 4},
      // More than a pipe holds, so the child blocks until it is read.
      {std::string(1000, 'o'), std::string(1000, 'e'), 300, 3},
      {"no line end", "x", 1, 255},
  };
  for (const Case& c : cases) {
    Collected got;
    auto child = StartSelf({"TAVRO_TEST_CHILD=echo", "CHILD_OUT=" + c.out, "CHILD_ERR=" + c.err,
                            "CHILD_TIMES=" + std::to_string(c.times), "CHILD_CODE=" + std::to_string(c.code)},
                           got);
    ASSERT_TRUE(child);
    // In the third case each stream carries 300 x 1000 = 300,000 bytes. Wait can return because
    // the pump's threads go on reading both streams while this thread blocks.
    EXPECT_EQ(child->Wait(), c.code);
    child->FinishOutput(60s);
    std::string out, err;
    for (int i = 0; i < c.times; ++i) out += c.out, err += c.err;
    EXPECT_EQ(got.out, out) << c.code;
    EXPECT_EQ(got.err, err) << c.code;
  }
}

TEST(Child, EnvironmentEntriesReplaceOursByName) {
  // CHILD_OUT is set on both sides and must come out as the given value; CHILD_ERR is set on our
  // side alone and must be inherited.
  SetEnv("CHILD_OUT", "ours");
  SetEnv("CHILD_ERR", "kept");
  Collected got;
  auto child = StartSelf({"TAVRO_TEST_CHILD=echo", "CHILD_OUT=given", "CHILD_CODE=0"}, got);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Wait(), 0);
  child->FinishOutput(60s);
  EXPECT_EQ(got.out, "given");
  EXPECT_EQ(got.err, "kept");
  UnsetEnv("CHILD_OUT");
  UnsetEnv("CHILD_ERR");
}

TEST(Child, KillEndsItAndIsHarmlessOnceItEnded) {
  Collected got;
  auto child = StartSelf({"TAVRO_TEST_CHILD=hang"}, got);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->Kill());
  // A killed program gives -1 on Linux, where a signal leaves no exit code, and 1 on Windows, the
  // code passed to TerminateProcess.
  EXPECT_NE(child->Wait(), 0);
  // After Wait, Linux answers from the `reaped` flag without sending a signal; Windows finds the
  // process handle already signalled.
  EXPECT_TRUE(child->Kill());
  child->FinishOutput(60s);
}

TEST(Child, AProgramThatCannotRunIsAnError) {
  // On Linux the fork succeeds and the reason comes back through the exec pipe; on Windows
  // CreateProcessW itself fails. Both must give the same prefix.
  auto c = Child::Start({.program = "/nonexistent/tavro-no-such-program"}, nullptr, nullptr);
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().Text(), HasSubstr("start /nonexistent/tavro-no-such-program: "));
}

// The process id's end, within `limit`.
bool Ends(long pid, std::chrono::milliseconds limit) {
#if defined(_WIN32)
  // An id that can no longer be opened counts as ended.
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;
  const bool ended = ::WaitForSingleObject(h, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
#else
  // The process asked about is a grandchild, which waitpid cannot wait for. A pidfd works for it
  // too and polls readable once the process has ended; poll gives 0 when the limit passes first.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  ::close(fd);
  return ended;
#endif
}

TEST(Child, ATiedChildEndsWithItsParentHoweverTheParentEnds) {
  Collected got;
  auto parent = StartSelf({"TAVRO_TEST_CHILD=parent"}, got);
  ASSERT_TRUE(parent);
  const long tied = std::atol(got.FirstLine().c_str());
  ASSERT_GT(tied, 0) << got.out << got.err;
  // Shows that the tied program is alive before its parent is killed, so that its end afterwards
  // can be put down to the parent's.
  EXPECT_FALSE(Ends(tied, 0ms));
  ASSERT_TRUE(parent->Kill());  // SIGKILL; TerminateProcess
  parent->Wait();
  EXPECT_TRUE(Ends(tied, 1s));
  parent->FinishOutput(60s);
}

#if !defined(_WIN32)
// A program the child started keeps the pipe open after the child ended.
TEST(Child, OutputLeftOpenByAGrandchildIsGivenUpAfterTheLimit) {
  Collected got;
  auto c = Child::Start({.program = "/bin/sh", .args = {"-c", "echo last; sleep 60 & echo $! >&2; exit 0"}},
                        got.Out(), got.Err());
  ASSERT_THAT(c, testkit::IsOk());
  EXPECT_EQ((*c)->Wait(), 0);
  (*c)->FinishOutput(2s);
  // The sleep inherited both pipes, so neither stream ends by itself: FinishOutput waits its 2 s,
  // cancels the reads, and what had arrived before is kept.
  EXPECT_EQ(got.out, "last\n");
  const pid_t grandchild = std::atoi(got.err.c_str());
  ASSERT_GT(grandchild, 0) << got.err;
  // Signalling succeeds while the id still exists, which shows that we did not wait out the 60 s
  // sleep. It also ends the sleep.
  EXPECT_EQ(::kill(grandchild, SIGKILL), 0) << "the wait lasted as long as the grandchild";
}
#endif

}  // namespace
}  // namespace tavro::platform
