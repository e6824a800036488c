// What the server reads of the updater's files.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"

namespace tavro::update {

// The swap record of update-state.json.
struct SwapState {
  std::string phase;  // "swapping", "swapped", "committed" or "rolled_back"
  std::string from;
  std::string to;
  std::string at;
  std::string note;
  std::string prev_snapshot;
  bool db_pending = false;  // the database of an undone update is still to be put back
};

// None when the file is missing.
Result<std::optional<SwapState>> ReadSwapState(const std::string& data_dir);

}  // namespace tavro::update
