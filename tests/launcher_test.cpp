// The launcher's server child never outlives the launcher: killed the hard
// way (as a crash or the task manager would), the launcher takes its
// server with it, and the shop's data folder is free for the next start.
#include "launcher.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "process.hpp"
#include "raw.hpp"

namespace tavro::testing {
namespace {

TEST(Launcher, KilledHardItTakesItsServerWithIt) {
  TempDir dir;
  Process launcher(Program{TAVRO_LAUNCHER_DRIVER},
                   {dir.path(), TavroBin(), "serve", "--data-dir", dir.path(), "--port", "0"});
  const int port = RunningPort(launcher);
  ASSERT_GT(port, 0) << launcher.Stdout() << launcher.Stderr();
  RawConn conn(port);
  ASSERT_TRUE(conn.Ok());

  launcher.Signal(SIGKILL);
  // The bound only keeps a hang from holding the run.
  EXPECT_TRUE(conn.ReadUntilClosed(Process::kPatience)) << "the server outlived its launcher";
  // Its lock went with it.
  Process next({"serve", "--data-dir", dir.path(), "--port", "0"});
  EXPECT_TRUE(next.WaitReady()) << next.Stderr();
}

}  // namespace
}  // namespace tavro::testing
