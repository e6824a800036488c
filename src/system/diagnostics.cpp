/*
 * Builds the diagnostics zip entry by entry into the caller's sink and names the download.
 * WriteDiagnostics owns the ZipWriter and lends it to addBytes and addFile, while regularFiles
 * supplies both the logs to copy and the backups to list. An error returns before Close, so what
 * the sink has already received is an unfinished archive the caller must discard.
 */
#include "system/diagnostics.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/local_time.hpp"
#include "base/path.hpp"
#include "fsx/fsx.hpp"
#include "system/zip_writer.hpp"

namespace tavro::system {

namespace fs = std::filesystem;

Result<std::vector<fs::directory_entry>> regularFiles(const std::string& folder) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(PathOf(folder), ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    return Fail("list " + folder + ": " + ec.message());
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // symlink_status, so a link is never followed out of the folder.
    std::error_code sec;
    // The type is read before sec is tested, so an entry whose status cannot be read is left out
    // and does not fail the listing.
    if (it->symlink_status(sec).type() == fs::file_type::regular && !sec) out.push_back(*it);
  }
  // A failed increment also turns the iterator into the end iterator, so only ec tells a broken
  // listing from a finished one.
  if (ec) return Fail("list " + folder + ": " + ec.message());
  // Directory iteration has no specified order. Native names compare by code unit, so "B" sorts
  // before "a".
  std::sort(out.begin(), out.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return out;
}

Result<void> addBytes(ZipWriter& zip, std::string_view name, std::string_view bytes) {
  return zip.Add(name, bytes);
}

Result<void> addFile(ZipWriter& zip, std::string_view name, const std::string& path) {
  const std::string data = TRY(fsx::ReadFile(path));
  return zip.Add(name, data);
}

Result<void> WriteDiagnostics(const httpx::Sink& out, const std::string& data_dir, const Info& info) {
  ZipWriter zip(out);
  const fs::path dir = PathOf(data_dir);

  // With the default handler dump throws on text that is not valid UTF-8; replace substitutes such
  // bytes and the archive still gets made.
  TRY(addBytes(zip, "info.json",
               InfoToJSON(info).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)));

  const auto logs = TRY(regularFiles(PathText(dir / "logs")));
  for (const auto& f : logs) {
    auto added = addFile(zip, "logs/" + PathText(f.path().filename()), PathText(f.path()));
    // A log rotated away since the listing is simply no longer there.
    if (!added && !added.error().Is(fsx::ErrNotExist)) return added;
  }

  if (auto added = addFile(zip, "notices.json", PathText(dir / "notices.json"));
      !added && !added.error().Is(fsx::ErrNotExist))
    return added;

  std::string listing;
  const auto backups = TRY(regularFiles(PathText(dir / "backups")));
  for (const auto& f : backups) {
    std::error_code ec;
    const auto size = fs::file_size(f.path(), ec);
    // A backup whose size cannot be read, for instance one deleted since the listing, loses its
    // line only.
    if (ec) continue;
    listing += PathText(f.path().filename());
    listing += '\t';
    listing += std::to_string(size);
    listing += '\n';
  }
  TRY(addBytes(zip, "backups.txt", listing));

  return zip.Close();
}

std::string DiagnosticsFileName(Instant now) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const std::tm local = LocalTm(secs);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as 202501.
  std::snprintf(buf, sizeof buf, "tavro-diagnostics-%04d%02d%02d-%02d%02d.zip", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  return buf;
}

}  // namespace tavro::system
