// The launcher's test driver (src/launcher/driver) from the outside: it
// prints each state of its supervisor as one JSON line.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "process.hpp"

namespace tavro::testing {

// The port of the driver's first "running" state, or 0 when none came
// within `limit`.
inline int RunningPort(Process& launcher, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const std::string key = "\"phase\":\"running\"";
  if (!launcher.WaitOutput(key, limit)) return 0;
  const std::string out = launcher.Stdout();
  const std::size_t at = out.find(key);
  const std::size_t start = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
  return nlohmann::json::parse(out.substr(start, out.find('\n', at) - start))["port"];
}

}  // namespace tavro::testing
