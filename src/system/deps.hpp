// What the server start-up gives the system routes, once per start.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "config/config.hpp"
#include "system/info.hpp"

namespace tavro::db {
class Pool;
}

namespace tavro::system {

// Access to config.json, behind an interface so a failing store can stand
// in for the file.
class ConfigStore {
 public:
  virtual ~ConfigStore() = default;
  virtual Result<config::Config> Load() = 0;
  virtual Result<void> Save(const config::Config& cfg) = 0;
};

// config.json of a data folder (config::Load creates a missing file).
class DirConfigStore final : public ConfigStore {
 public:
  explicit DirConfigStore(std::string data_dir) : data_dir_(std::move(data_dir)) {}
  Result<config::Config> Load() override;
  Result<void> Save(const config::Config& cfg) override;

 private:
  std::string data_dir_;
};

struct Deps {
  std::string data_dir;
  // Facts about the running installation, filled afresh on each call.
  std::function<Result<Info>()> info;
  // Asks the server to restart in-process; only signals, never waits. May be
  // empty.
  std::function<void()> restart;
  std::shared_ptr<ConfigStore> config;
  // For the transaction that records a LAN-mode change; owned by the start-up.
  db::Pool* db = nullptr;
  // Whether the shop has been set up.
  std::function<Result<bool>()> configured;
};

}  // namespace tavro::system
