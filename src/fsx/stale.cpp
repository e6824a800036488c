/*
 * Sweeps one folder, without descending, for leftover temporary files of the given names. An entry
 * must fit the name pattern and be a regular file before it is removed. Failures do not stop the
 * sweep unless the listing itself breaks, and the first is returned.
 */
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/path.hpp"
#include "fsx/fsx.hpp"

namespace tavro::fsx {
namespace {

namespace fs = std::filesystem;

// "<name>-<something>.tmp" with at least one character of something.
bool IsTempOf(std::string_view entry, std::string_view name) {
  // The 6 is a dash, one character and ".tmp". For "config.json" (11), "config.json-1.tmp" has 17
  // and passes; "config.json-.tmp" has 16 and fails.
  return entry.size() >= name.size() + 6 && entry.starts_with(name) && entry[name.size()] == '-' &&
         entry.ends_with(".tmp");
}

// Links are judged as links, not as what they point to.
bool IsRegular(const fs::directory_entry& e) {
  std::error_code ec;
  return fs::is_regular_file(e.symlink_status(ec)) && !ec;
}

}  // namespace

Result<void> RemoveStaleTemps(const std::string& folder, const std::vector<std::string>& names) {
  constexpr std::string_view kContext = "remove stale temp files";
  std::error_code ec;
  fs::directory_iterator it(PathOf(folder), ec);
  if (ec) return Fail(Wrap(Error("open " + folder + ": " + ec.message()), kContext));

  std::optional<Error> first;
  for (const fs::directory_iterator end; it != end;) {
    const std::string entry = PathText(it->path().filename());
    for (const std::string& name : names) {
      if (!IsTempOf(entry, name) || !IsRegular(*it)) continue;
      std::error_code rm_ec;
      fs::remove(it->path(), rm_ec);
      if (rm_ec && rm_ec != std::errc::no_such_file_or_directory && !first)
        first = Wrap(Error("remove " + PathText(it->path()) + ": " + rm_ec.message()), kContext);
      // One match settles the entry, so a name listed twice does not remove it again.
      break;
    }
    it.increment(ec);
    if (ec) {
      if (!first) first = Wrap(Error("read " + folder + ": " + ec.message()), kContext);
      break;
    }
  }
  if (first) return Fail(*first);
  return {};
}

}  // namespace tavro::fsx
