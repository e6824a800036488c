#include <algorithm>
#include <filesystem>
#include <set>

#include "backup/internal.hpp"
#include "base/path.hpp"

namespace tavro::backup {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr std::size_t kKeepNewest = 48;
constexpr int kKeepDays = 29;
constexpr std::size_t kKeepPreRestore = 5;
constexpr std::size_t kKeepPreMigrate = 3;

// The file and the companions that go with it: a snapshot's sidecar, a kept
// database's journals.
Result<void> removeWithSidecar(const std::string& path) {
  std::optional<Error> first;
  for (const char* suffix : {"", ".sha256", "-wal", "-journal", "-shm"}) {
    std::error_code ec;
    fs::remove(PathOf(path + suffix), ec);
    if (ec && ec != std::errc::no_such_file_or_directory && !first)
      first = Error("prune backups: remove " + path + suffix + ": " + ec.message());
  }
  if (first) return Fail(*first);
  return {};
}

sys_days localDay(Instant t, const LocalZone& zone) { return floor<days>(t + zone.offset(t)); }

// The instant at which a local day begins.
Instant localMidnight(sys_days day, const LocalZone& zone) {
  const Instant guess = Instant(day) - zone.offset(Instant(day));
  return Instant(day) - zone.offset(guess);
}

}  // namespace

Result<void> Service::pruneLocked() {
  const std::vector<Snapshot> list = TRY(ListSnapshots(dir_));
  std::set<std::string> keep;
  for (std::size_t i = 0; i < list.size() && i < kKeepNewest; ++i) keep.insert(list[i].name);
  const sys_days today = localDay(clock_.Now(), zone_);
  const Instant cutoff = localMidnight(today - days(kKeepDays), zone_);
  std::set<sys_days> seen;
  for (const Snapshot& s : list) {
    if (s.at < cutoff) continue;
    if (seen.insert(localDay(s.at, zone_)).second) keep.insert(s.name);
  }
  std::optional<Error> first;
  auto note = [&first](Result<void> r) {
    if (!r && !first) first = r.error();
  };
  for (const Snapshot& s : list)
    if (!keep.contains(s.name)) note(removeWithSidecar(dir_ + "/" + s.name));

  // Copies of the database a restore replaced: the five newest. None while a
  // restore is under way: it may still have to put its copy back, which need
  // not be among the newest names after the clock was set back.
  note([&]() -> Result<void> {
    if (Exists(RestoreDir(data_dir_) + "/" + std::string(kPendingMarker))) return {};
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(PathOf(dir_), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string n = PathText(it->path().filename());
      if (!n.starts_with("pre-restore-")) continue;
      bool companion = false;
      for (const char* suffix : {".sha256", ".tmp", "-wal", "-journal", "-shm"})
        companion |= n.ends_with(suffix);
      if (!companion) names.push_back(n);
    }
    if (ec) return Fail("prune backups: " + ec.message());
    std::sort(names.begin(), names.end(), std::greater<>());
    std::optional<Error> err;
    for (std::size_t i = kKeepPreRestore; i < names.size(); ++i)
      if (auto r = removeWithSidecar(dir_ + "/" + names[i]); !r && !err) err = r.error();
    if (err) return Fail(*err);
    return {};
  }());

  // Pre-migration snapshots: the three newest.
  note([&]() -> Result<void> {
    const std::vector<Snapshot> pre = TRY(PreMigrateFiles(dir_));
    std::optional<Error> err;
    for (std::size_t i = kKeepPreMigrate; i < pre.size(); ++i)
      if (auto r = removeWithSidecar(dir_ + "/" + pre[i].name); !r && !err) err = r.error();
    if (err) return Fail(*err);
    return {};
  }());
  if (first) return Fail(*first);
  return {};
}

}  // namespace tavro::backup
