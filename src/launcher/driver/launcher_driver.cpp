// For tests and measurements: a supervisor as the launcher runs it, without
// the tray. Prints each state as one JSON line (with the own child's
// process id) and ends, stopping the child, on an interrupt or termination.
//
//   launcher_driver <data folder> <program> [child arguments...]
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>

#include "launcher/supervisor.hpp"
#include "platform/console.hpp"
#include "platform/signals.hpp"

int main(int argc, char** argv) {
  using namespace tavro;
  platform::IgnoreSigpipe();
  platform::SignalWatch signals;
  const std::vector<std::string> args = platform::Arguments(argc, argv);
  if (args.size() < 2) {
    platform::WriteStd(platform::kStderr, "usage: launcher_driver <data folder> <program> [arguments...]\n");
    return 2;
  }
  launcher::Supervisor sup(
      {.exe = args[1], .args = std::vector<std::string>(args.begin() + 2, args.end()), .data_dir = args[0]});
  // On the signal watch's thread: the stop may wait for the child a while.
  std::stop_callback on_signal(signals.Token(), [&] { (void)sup.Stop(); });
  std::jthread printer([&] {
    while (auto st = sup.States().Next()) {
      nlohmann::ordered_json line = {{"phase", st->phase},
                                     {"port", st->port},
                                     {"watching", st->watching},
                                     {"message", st->message},
                                     {"pid", sup.ChildPid()}};
      platform::WriteStd(platform::kStdout, line.dump() + "\n");
    }
  });
  const auto result = sup.Run({});
  printer.join();
  platform::WriteStd(platform::kStdout, result ? "ended\n" : "ended: " + result.error().Text() + "\n");
  return result ? 0 : 1;
}
