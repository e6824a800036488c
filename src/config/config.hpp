// config.json in the data folder: the server's saved port, the shop
// installation's identifier and whether LAN mode is on.
//
// The file is written whole and atomically, owner-only (0600), as two-space
// indented JSON with the keys in the order below and no final line feed.
// Reading ignores keys it does not know; missing keys are zero.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tavro::config {

// The saved port when none is saved; not one of the fallbacks.
inline constexpr int kDefaultPort = 47815;
// Tried in this order after the saved port.
inline constexpr std::array<int, 4> kFallbackPorts = {47816, 47825, 47835, 47845};

struct Config {
  int port = 0;
  std::string instance_id;  // never changes once written
  bool lan_mode = false;

  // The ports to try, in order: the saved one, then the fallbacks, each
  // once.
  std::vector<int> Ports(std::span<const int> fallbacks = kFallbackPorts) const;
};

// Reads <data_dir>/config.json. A missing file is created (default port, a
// new instance id, LAN mode off); a file without an instance id gets one and
// is saved. A saved port of 0 reads as 47815 without rewriting the file.
// Errors: "read <path>: ...", "parse <path>: ...", "write <path>: ...".
Result<Config> Load(const std::string& data_dir);

// Replaces <data_dir>/config.json with `cfg`.
Result<void> Save(const std::string& data_dir, const Config& cfg);

}  // namespace tavro::config
