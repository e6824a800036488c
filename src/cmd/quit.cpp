/*
 * Asks the server of a data folder to stop, over its local control interface. The folder supplies
 * the token and the config, and the config supplies the ports to try and the identifier the server
 * must answer with.
 */
#include <chrono>
#include <filesystem>

#include "base/path.hpp"
#include "cmd/commands.hpp"
#include "config/config.hpp"
#include "control/control.hpp"
#include "flags/flags.hpp"
#include "platform/platform.hpp"

namespace tavro::cmd {
namespace {

void Say(int fd, const std::string& line) { platform::WriteStd(fd, line + "\n"); }

}  // namespace

bool quitRunning(const std::string& data_dir) {
  auto token = control::ReadToken(data_dir);
  if (!token || token->empty()) return false;
  std::error_code ec;
  // config::Load creates a missing file, so without this test a mere quit would write a new config
  // into the folder.
  if (!std::filesystem::exists(PathOf(data_dir) / "config.json", ec)) return false;
  auto cfg = config::Load(data_dir);
  if (!cfg) return false;
  for (int port : cfg->Ports()) {
    // Another program may hold one of these ports. The token goes only to a port that answers as
    // this installation.
    if (!control::IsShop({}, cfg->instance_id, port, std::chrono::seconds(1))) continue;
    control::Client client;
    client.port = port;
    client.token = *token;
    client.timeout = std::chrono::seconds(3);
    if (client.Do("POST", "/api/control/quit", 202)) return true;
  }
  return false;
}

Result<void> quitMain(const std::vector<std::string>& args, int out_fd) {
  platform::AttachParentConsole();
  std::string data_dir;
  flags::FlagSet flags("quit");
  flags.String("data-dir", &data_dir, "data folder (default: OS-specific)");
  TRY(flags.Parse(args, nullptr));
  if (data_dir.empty()) {
    auto def = platform::DefaultDataDir();
    if (!def) {
      Say(out_fd, "Tavro isn't running.");
      return {};
    }
    data_dir = *def;
  }
  // Finding no server is also a success, so either line ends with exit code 0.
  Say(out_fd, quitRunning(data_dir) ? "Tavro is closing." : "Tavro isn't running.");
  return {};
}

}  // namespace tavro::cmd
