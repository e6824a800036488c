#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "cmd/commands.hpp"
#include "control/control.hpp"
#include "flags/flags.hpp"
#include "instance/lock.hpp"
#include "platform/platform.hpp"
#include "webui/webui.hpp"

namespace tavro::cmd {
namespace {

// "TAVRO_READY {"port":N,"boot":"..."}" and a line feed, in one write so a
// reader of the pipe never sees half a line.
void WriteReadyLine(int fd, int port, const std::string& boot) {
  nlohmann::ordered_json line = {{"port", port}, {"boot", boot}};
  const std::string text = "TAVRO_READY " + line.dump() + "\n";
  platform::WriteStd(fd, text);
}

}  // namespace

Result<void> serveMain(std::stop_token stop, const std::vector<std::string>& args, int out_fd) {
  std::string data_dir, host;
  std::int64_t port = 0;
  flags::FlagSet flags("serve");
  flags.String("data-dir", &data_dir, "data folder (default: OS-specific)");
  flags.String("host", &host,
               "bind address (default 127.0.0.1, or 0.0.0.0 in LAN mode; non-loopback needs LAN mode)");
  flags.Int("port", &port,
            "use exactly this port, not saved; 0 picks a free one (default: saved port, then fallbacks)");
  std::string usage;
  if (auto r = flags.Parse(args, &usage); !r) {
    std::fputs(usage.c_str(), stderr);
    return r;
  }
  if (data_dir.empty()) data_dir = TRY(platform::DefaultDataDir());

  app::Options opts;
  opts.data_dir = data_dir;
  opts.host = host;
  if (flags.Set("port")) {
    // Beyond int the value is still no TCP port: keep it one that Listen
    // refuses rather than let the conversion wrap it into a real port.
    const std::int64_t kept =
        std::clamp<std::int64_t>(port, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    opts.ports = std::vector<int>{static_cast<int>(kept)};
  }

  TRY(app::MakeDataDir(data_dir));

  instance::Lock lock = TRY(instance::Acquire(data_dir));
  opts.lock = &lock;
  opts.ui = webui::Handler();
  opts.launcher_install = platform::Getenv("TAVRO_LAUNCHER_INSTALL") == "1";
  // Taken out of the environment, so no program we start sees it.
  if (std::string handed = platform::Getenv(control::kTokenEnv); !handed.empty()) {
    platform::Unsetenv(control::kTokenEnv);
    if (control::IsToken(handed)) opts.control_token = std::move(handed);
  }
  opts.ready = [out_fd](int p, const std::string& boot) { WriteReadyLine(out_fd, p, boot); };

  Result<void> result = app::Run(stop, opts);
  while (!result && result.error().Is(app::ErrRestartRequested)) result = app::Run(stop, opts);
  // The lock's file is closed whatever the unlock says, and the lock goes with it.
  (void)lock.Release();
  return result;
}

}  // namespace tavro::cmd
