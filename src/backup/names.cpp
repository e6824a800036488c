/*
 * Turns instants into fixed-width UTC stamps and back, and uses them to name backup files and find
 * them again. A listing takes each file's time from its name, not from the file system, so copying
 * a file does not change its place. Every listing runs through listNamed, which is handed the
 * parser for the wanted kind of name. The rest are small helpers for hashing a file, local time,
 * existence checks, test crashes and creating the backups folder.
 */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "backup/internal.hpp"
#include "base/local_time.hpp"
#include "base/path.hpp"

namespace tavro::backup {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr std::string_view kPrefix = "tavro-";
constexpr std::string_view kSuffix = ".db.gz";
constexpr std::string_view kPreMigratePrefix = "pre-migrate-";

bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks nothing: the caller must have passed the text through digits first and keep it short
// enough for an int. ParseStamp hands it four digits at most.
int num(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// The files of a folder whose names `parse` accepts, newest first.
Result<std::vector<Snapshot>> listNamed(const std::string& folder,
                                        std::optional<Instant> (*parse)(std::string_view), bool sizes) {
  std::vector<Snapshot> out;
  std::error_code ec;
  fs::directory_iterator it(PathOf(folder), ec);
  // A folder that does not exist yet simply holds no backups; other failures to open it are
  // errors.
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return Fail("list backups: " + ec.message());
  for (const fs::directory_entry& e : it) {
    const std::string name = PathText(e.path().filename());
    auto at = parse(name);
    if (!at) continue;
    std::error_code st;
    // The call fills st before the second operand reads it. An entry that cannot be examined,
    // perhaps because it was just deleted, is skipped and does not fail the listing.
    if (e.is_directory(st) || st) continue;
    Snapshot s{name, *at, 0};
    if (sizes) {
      const auto size = e.file_size(st);
      if (st) continue;
      s.size_bytes = static_cast<std::int64_t>(size);
    }
    out.push_back(std::move(s));
  }
  // Orders by the time in the name; files with equal times come in no particular order.
  std::sort(out.begin(), out.end(), [](const Snapshot& a, const Snapshot& b) { return a.at > b.at; });
  return out;
}

// The prefixes end in a dash and the suffix has none, so the two cannot overlap and the length
// left between them cannot go below zero.
std::optional<Instant> parseNamed(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) return std::nullopt;
  return ParseStamp(name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size()));
}

std::optional<Instant> parsePreMigrate(std::string_view name) { return parseNamed(name, kPreMigratePrefix); }

}  // namespace

// Rounds down to the second, giving for example "20250303T090500Z". With four-digit years the
// width is fixed, so sorting the text also sorts by time.
std::string Stamp(Instant t) {
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd(day);
  const hh_mm_ss hms(secs - day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<Instant> ParseStamp(std::string_view s) {
  // The length is tested first, which makes the fixed positions after it valid to read.
  if (s.size() != 16 || s[8] != 'T' || s[15] != 'Z' || !digits(s.substr(0, 8)) || !digits(s.substr(9, 6)))
    return std::nullopt;
  const year_month_day ymd{year(num(s.substr(0, 4))), month(static_cast<unsigned>(num(s.substr(4, 2)))),
                           day(static_cast<unsigned>(num(s.substr(6, 2))))};
  const int h = num(s.substr(9, 2)), m = num(s.substr(11, 2)), sec = num(s.substr(13, 2));
  // Digits alone do not make a date: 20250230 is refused here, and so is a leap second written as
  // 60.
  if (!ymd.ok() || h > 23 || m > 59 || sec > 59) return std::nullopt;
  return Instant(sys_days(ymd) + hours(h) + minutes(m) + seconds(sec));
}

std::string SnapshotName(Instant t) { return std::string(kPrefix) + Stamp(t) + std::string(kSuffix); }

std::optional<Instant> ParseSnapshotName(std::string_view name) { return parseNamed(name, kPrefix); }

Result<std::vector<Snapshot>> ListSnapshots(const std::string& folder) {
  return listNamed(folder, &ParseSnapshotName, true);
}

// Moves snapshots dated too far ahead of the clock behind the others. Both parts stay newest
// first, so the last entries may carry later times than the first.
Result<std::vector<Snapshot>> ListSnapshots(const std::string& folder, Instant now) {
  std::vector<Snapshot> list = TRY(ListSnapshots(folder));
  std::stable_partition(list.begin(), list.end(),
                        [now](const Snapshot& s) { return s.at <= now + kAheadOfClock; });
  return list;
}

// Relies on newest-first order among the believable entries, which both ListSnapshots forms give.
// The pointer leads into `list`, so it is valid only while that vector lives unchanged; it is null
// when no entry qualifies.
const Snapshot* NewestBelievable(const std::vector<Snapshot>& list, Instant now) {
  for (const Snapshot& s : list)
    if (s.at <= now + kAheadOfClock) return &s;
  return nullptr;
}

// Sizes are not looked up, so size_bytes stays 0 in these entries.
Result<std::vector<Snapshot>> PreMigrateFiles(const std::string& folder) {
  return listNamed(folder, &parsePreMigrate, false);
}

Result<std::string> FileSHA256(const std::string& path) {
  std::FILE* f = OpenStdio(path, "rb");
  if (!f) return Fail("open " + path + ": " + std::strerror(errno));
  sha256::Hasher h;
  std::vector<char> buf(std::size_t{1} << 20);
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n > 0) h.Update({buf.data(), n});
    // A short read means either the end or a failure; ferror tells them apart, and must be asked
    // before the file is closed.
    if (n < buf.size()) break;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return Fail(Error("hash: read " + path + " failed"));
  return sha256::Hex(h.Final());
}

LocalZone LocalZone::System() {
  // The offset is looked up for each instant, so times on either side of a daylight saving change
  // get their own.
  return {[](Instant t) {
    const std::time_t secs = system_clock::to_time_t(t);
    return LocalOffset(secs);
  }};
}

LocalZone LocalZone::Fixed(seconds offset) {
  return {[offset](Instant) { return offset; }};
}

std::string LocalMinute(Instant t, const LocalZone& zone) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Adding the offset before splitting into day and time lets the date roll over: 23:30 UTC on 3
  // March at +1 hour prints as "4 Mar 2025 00:30".
  const auto local = floor<seconds>(t) + zone.offset(t);
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss hms(local - day);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%u %s %d %02d:%02d", static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
  return buf;
}

// Does not follow symbolic links, so a dangling link counts as existing. So does a path whose
// state cannot be determined, which keeps callers from treating its name as free.
bool Exists(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(PathOf(path), ec);
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return st.type() != fs::file_type::not_found;
}

void CrashPoint(std::string_view name) {
  // Read once, at the first call; later changes to the variable have no effect.
  static const char* const want = std::getenv("TAVRO_TEST_CRASH_AT");
#if defined(SIGKILL)
  if (want && name == want) std::raise(SIGKILL);
#else
  // No SIGKILL here: end at once, without destructors or flushing, as a
  // killed process would.
  if (want && name == want) std::_Exit(137);
#endif
}

Result<void> MakeBackupsFolder(const std::string& dir) {
  std::error_code ec;
  // True only when the folder was newly made, so the permissions of an existing one are left
  // alone. A failed creation returns false with ec set and reaches the check below.
  if (fs::create_directories(PathOf(dir), ec))
    fs::permissions(PathOf(dir), fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return Fail(ec.message());
  return {};
}

}  // namespace tavro::backup
