// The launcher's test driver (src/launcher/driver) from the outside: it
// prints each state of its supervisor as one JSON line.
#pragma once

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "process.hpp"

namespace tavro::testing {

// The port of the driver's first "running" state, or 0 when none came
// within `limit`.
inline int RunningPort(Process& launcher, std::chrono::milliseconds limit = Process::kPatience) {
  const std::string key = "\"phase\":\"running\"";
  if (!launcher.WaitOutput(key, limit)) return 0;
  const std::string out = launcher.Stdout();
  const std::size_t at = out.find(key);
  const std::size_t start = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
  return nlohmann::json::parse(out.substr(start, out.find('\n', at) - start))["port"];
}

// Whether the log file `file` holds at least `times` records with the
// message `msg`, once it does; false after `limit`. A launcher started by
// another writes nowhere else.
inline bool WaitLogged(const std::string& file, const std::string& msg, int times = 1,
                       std::chrono::milliseconds limit = Process::kPatience) {
  const std::string want = nlohmann::json(msg).dump();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    int seen = 0;
    for (std::size_t at = log.find(want); at != std::string::npos; at = log.find(want, at + 1)) ++seen;
    if (seen >= times) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the poll's pace, not a wait for anything
  }
}

}  // namespace tavro::testing
