/*
 * Finds the port on which this shop's server answers, using the folder's saved config and a list
 * of fallback ports, and opens its address through the caller's function.
 */
#include <filesystem>
#include <system_error>

#include "base/path.hpp"
#include "config/config.hpp"
#include "control/control.hpp"
#include "fsx/fsx.hpp"
#include "launcher/launcher.hpp"

namespace tavro::launcher {

Result<int> findRunning(std::stop_token stop, const std::string& data_dir) {
  return findRunningOn(std::move(stop), data_dir, config::kFallbackPorts);
}

Result<int> findRunningOn(std::stop_token stop, const std::string& data_dir, std::span<const int> fallbacks) {
  // Loading would make the file for a folder that has none.
  const std::filesystem::path file = PathOf(data_dir) / "config.json";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    // ec is clear when the file is simply absent and set when the check itself failed; both cases
    // carry ErrNotExist.
    std::string cause = "stat " + PathText(file) + ": ";
    cause += ec ? ec.message() : "no such file or directory";
    return Fail(Error::WithCauses("no Tavro set up in " + data_dir + ": " + cause, {fsx::ErrNotExist}));
  }
  const config::Config cfg = TRY(config::Load(data_dir));
  const std::vector<int> ports = cfg.Ports(fallbacks);
  // Matching on the instance id passes over another shop's server on the saved port.
  if (auto port = control::FindShop(stop, cfg.instance_id, ports, std::chrono::seconds(2))) return *port;
  return Fail(ErrNotAnswering);
}

std::string ShopURL(int port) { return std::string("http://") + kShopHost + ":" + std::to_string(port); }

Result<void> OpenRunning(const std::string& data_dir, const OpenFn& open) {
  // An empty token cannot be stopped; a failed search returns before open is called.
  const int port = TRY(findRunning({}, data_dir));
  return open(ShopURL(port));
}

}  // namespace tavro::launcher
