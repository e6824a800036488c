/*
 * Loads and saves the configuration of one data folder by delegating to the config module.
 */
#include "system/deps.hpp"

namespace tavro::system {

Result<config::Config> DirConfigStore::Load() { return config::Load(data_dir_); }

Result<void> DirConfigStore::Save(const config::Config& cfg) { return config::Save(data_dir_, cfg); }

}  // namespace tavro::system
