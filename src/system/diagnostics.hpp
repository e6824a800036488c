// The diagnostics download: one zip an owner sends to whoever supports the
// shop. It holds facts about the installation, the log files, the notices
// and a listing of the local backups, and nothing of the shop's data: never
// the database, config.json, keys or tokens.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "httpx/http.hpp"
#include "system/info.hpp"

namespace tavro::system {

class ZipWriter;

// Streams the archive into `out`, entries in this order: "info.json",
// "logs/<name>" for each regular file in <data_dir>/logs (name order),
// "notices.json" when there is one, and "backups.txt" ("<name>\t<bytes>\n"
// per regular file in <data_dir>/backups, name order). One file at a time is
// held in memory. Stops at the first failure; reads files only.
Result<void> WriteDiagnostics(const httpx::Sink& out, const std::string& data_dir, const Info& info);

// "tavro-diagnostics-20250102-1504.zip", in the computer's local time.
std::string DiagnosticsFileName(Instant now);

// The regular files directly inside `folder` (no folders, links or special
// files), in name order; a missing folder has none.
Result<std::vector<std::filesystem::directory_entry>> regularFiles(const std::string& folder);

// One Deflate entry from memory, or from a file read whole.
Result<void> addBytes(ZipWriter& zip, std::string_view name, std::string_view bytes);
Result<void> addFile(ZipWriter& zip, std::string_view name, const std::string& path);

}  // namespace tavro::system
