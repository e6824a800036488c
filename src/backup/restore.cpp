#include <filesystem>

#include "backup/internal.hpp"

namespace tavro::backup {

namespace fs = std::filesystem;

Result<std::optional<Applied>> ApplyPending(const std::string&, const Clock&) {
  return std::optional<Applied>{};
}

Result<void> FinishRestore(const std::string&) { return {}; }

bool RestorePending(const std::string& data_dir) { return Exists(data_dir + "/restore/pending.json"); }

}  // namespace tavro::backup
