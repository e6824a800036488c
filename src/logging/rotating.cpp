/*
 * Appends records to a log file and moves it aside under a timed name when the next record would
 * pass the size limit. Write opens, rotates and writes under mu_; a rotation then sets a flag
 * under mill_mu_ and wakes a background thread. That thread scans the folder, compresses rotated
 * files and deletes those too many or too old. It does not take mu_, so writers need not wait for
 * compression. Close ends both parts and lets requested work finish first.
 */
#include "logging/rotating.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/path.hpp"
#include "logging/record.hpp"
#include "platform/oserror/oserror.hpp"
#if defined(_WIN32)
#include <io.h>

#include "base/wide.hpp"
#endif

namespace tavro::logging {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
// The C runtime's wide forms, so that a data folder outside the system's
// code page works; the descriptors stay out of child processes.
constexpr int kFileMode = _S_IREAD | _S_IWRITE;
// Binary mode rides along with each open here; without it the runtime would turn line feeds into
// two bytes and the sizes counted in Write would be wrong.
constexpr int O_CLOEXEC = _O_NOINHERIT | _O_BINARY;
int OpenFile(const std::string& path, int flags, int mode) {
  return ::_wopen(Widen(path).c_str(), flags, mode);
}
int RenameFile(const std::string& from, const std::string& to) {
  return ::_wrename(Widen(from).c_str(), Widen(to).c_str());
}
int RemoveFile(const std::string& path) { return ::_wunlink(Widen(path).c_str()); }
#else
constexpr mode_t kFileMode = 0600;
int OpenFile(const std::string& path, int flags, mode_t mode) { return ::open(path.c_str(), flags, mode); }
int RenameFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }
int RemoveFile(const std::string& path) { return ::unlink(path.c_str()); }
#endif

// "2026-12-15T06-30-00.000": the time in rotated names (no colons, which
// some systems do not allow in file names).
std::string NameTime(Instant t) {
  std::string s = FormatTime(t);  // 2026-12-15T06:30:00.000Z
  std::replace(s.begin(), s.end(), ':', '-');
  // Drops the "Z", which leaves the 23 characters ParseNameTime expects.
  s.pop_back();
  return s;
}

// The reverse of NameTime. Anything of another shape gives nullopt, which is how MillOnce leaves
// unrelated files alone.
std::optional<Instant> ParseNameTime(std::string_view s) {
  // YYYY-MM-DDTHH-MM-SS.mmm
  if (s.size() != 23) return std::nullopt;
  // A 'd' stands for any digit; every other character must match exactly.
  constexpr std::string_view kShape = "dddd-dd-ddTdd-dd-dd.ddd";
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != kShape[i]) return std::nullopt;
  }
  const auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  using namespace std::chrono;
  const year_month_day ymd{year(num(0, 4)), month(static_cast<unsigned>(num(5, 2))),
                           day(static_cast<unsigned>(num(8, 2)))};
  // Right digits can still be no date: 2026-02-30 is refused here.
  if (!ymd.ok()) return std::nullopt;
  return Instant(sys_days(ymd) + hours(num(11, 2)) + minutes(num(14, 2)) + seconds(num(17, 2)) +
                 milliseconds(num(20, 3)));
}

// Gzips `src` into `src`.gz, then deletes `src`. A failure leaves `src` and
// no partial .gz, so the next pass tries again.
bool Compress(const std::string& src) {
  const std::string dst = src + ".gz";
  const int in = OpenFile(src, O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) return false;
  // Truncating replaces a partial .gz left behind by a run that was cut off.
  const int out = OpenFile(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (out < 0) {
    ::close(in);
    return false;
  }
  // From here gzclose also closes the descriptor; it is closed by hand only when gzdopen fails.
  gzFile gz = ::gzdopen(out, "wb");
  if (gz == nullptr) {
    ::close(out);
    ::close(in);
    RemoveFile(dst);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (::gzwrite(gz, buf, static_cast<unsigned>(n)) != n) {
      ok = false;
      break;
    }
  }
  ::close(in);
  // gzclose writes out the last compressed data, so a full disk may show up only here. Its result
  // must be known before the source is deleted.
  if (::gzclose(gz) != Z_OK) ok = false;
  if (!ok) {
    RemoveFile(dst);
    return false;
  }
  RemoveFile(src);
  return true;
}

}  // namespace

RotatingFile::RotatingFile(std::string path, RotationPolicy policy, const Clock& clock)
    : path_(std::move(path)), policy_(policy), clock_(clock) {
  const fs::path p = PathOf(path_);
  dir_ = PathText(p.parent_path());
  if (dir_.empty()) dir_ = ".";
  stem_ = PathText(p.stem());
  // The extension keeps its dot: "tavro.log" splits into "tavro" and ".log", and rotated names put
  // the time between them.
  ext_ = PathText(p.extension());
  {
    std::lock_guard lock(mu_);
    (void)OpenLocked();  // a failure is retried at the first write
  }
  // Started last, because the thread reads dir_, stem_ and ext_ without a lock.
  mill_ = std::thread([this] { MillLoop(); });
}

// At shutdown there is nowhere left to report a log that does not close.
RotatingFile::~RotatingFile() { (void)Close(); }

// The caller holds mu_. On failure fd_ stays negative, which makes the next Write try again.
Result<void> RotatingFile::OpenLocked() {
  fd_ = OpenFile(path_, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode);
  if (fd_ < 0) return Fail(platform::ErrnoError("open", path_, errno));
  struct stat st {};
  // Counts what the file already holds, so a log continued after a restart still rotates on time.
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return {};
}

// The caller holds mu_. If the rename fails, fd_ stays -1; the next Write reopens the full file,
// reads its size and tries the rotation again.
Result<void> RotatingFile::RotateLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Two rotations in one millisecond must not overwrite each other.
  Instant t = clock_.Now();
  std::string rotated;
  for (;;) {
    rotated = dir_ + "/" + stem_ + "-" + NameTime(t) + ext_;
    std::error_code ec;
    // The .gz name counts as taken too, since the plain file is gone after compression. If
    // 06-30-00.000 is in use, the loop tries 06-30-00.001.
    if (!fs::exists(PathOf(rotated), ec) && !fs::exists(PathOf(rotated + ".gz"), ec)) break;
    t += std::chrono::milliseconds(1);
  }
  // A log file that someone removed is no error: there is nothing to keep, and a new one is
  // opened.
  if (RenameFile(path_, rotated) != 0 && errno != ENOENT)
    return Fail(platform::ErrnoError("rename", path_, errno));
  TRY(OpenLocked());
  {
    // Setting the flag under the lock keeps the wake-up from falling between the thread's check
    // and its sleep. One flag is enough for several rotations, as a pass looks at the whole
    // folder.
    std::lock_guard lock(mill_mu_);
    mill_pending_ = true;
  }
  mill_cv_.notify_one();
  return {};
}

Result<void> RotatingFile::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (closed_) return Fail("write " + path_ + ": log file closed");
  if (fd_ < 0) TRY(OpenLocked());
  // A record larger than the limit still goes whole into a file of its own.
  if (size_ > 0 && size_ + data.size() > policy_.max_bytes) TRY(RotateLocked());
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(platform::ErrnoError("write", path_, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    // Counted after each partial write, so the size stays right even if a later part fails.
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<void> RotatingFile::Close() {
  int rc = 0, err = 0;
  {
    std::lock_guard lock(mu_);
    // A repeated call, such as the destructor's after an explicit Close, ends here.
    if (closed_) return {};
    closed_ = true;
    if (fd_ >= 0) {
      rc = ::close(fd_);
      err = errno;
      fd_ = -1;
    }
  }
  {
    std::lock_guard lock(mill_mu_);
    mill_stop_ = true;
  }
  mill_cv_.notify_one();
  // Joined with no lock held, because the thread needs mill_mu_ to finish.
  if (mill_.joinable()) mill_.join();
  if (rc != 0) return Fail(platform::ErrnoError("close", path_, err));
  return {};
}

void RotatingFile::MillLoop() {
  std::unique_lock lock(mill_mu_);
  for (;;) {
    mill_cv_.wait(lock, [&] { return mill_pending_ || mill_stop_; });
    // Work asked for before Close is still done, so a rotation just before
    // shutdown is compressed too.
    if (mill_pending_) {
      // Cleared before the work, so a rotation during MillOnce sets it again and gets a pass of
      // its own. The lock is released meanwhile so that RotateLocked does not wait.
      mill_pending_ = false;
      lock.unlock();
      MillOnce();
      lock.lock();
      continue;
    }
    if (mill_stop_) return;
  }
}

void RotatingFile::MillOnce() {
  // One rotated log, whether plain, compressed or both. Both exist if a run stopped before the
  // plain file was deleted; they then count as one backup.
  struct Backup {
    Instant time;
    std::string path;  // without ".gz"
    bool plain = false, gz = false;
  };
  std::vector<Backup> backups;
  const std::string prefix = stem_ + "-";
  std::error_code ec;
  for (fs::directory_iterator it(PathOf(dir_), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    if (!it->is_regular_file(st_ec)) continue;
    std::string name = PathText(it->path().filename());
    bool gz = false;
    if (name.ends_with(".gz")) {
      gz = true;
      name.resize(name.size() - 3);
    }
    // The live file has no "-" after the stem, so it is not taken for a backup.
    if (!name.starts_with(prefix) || !name.ends_with(ext_)) continue;
    const auto t = ParseNameTime(
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - ext_.size()));
    if (!t) continue;
    const std::string base = dir_ + "/" + name;
    auto found =
        std::find_if(backups.begin(), backups.end(), [&](const Backup& b) { return b.path == base; });
    if (found == backups.end()) found = backups.insert(backups.end(), Backup{*t, base});
    (gz ? found->gz : found->plain) = true;
  }
  // Newest first, so the index below is also the number of newer backups.
  std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) { return a.time > b.time; });

  const Instant cutoff = clock_.Now() - policy_.max_age;
  for (std::size_t i = 0; i < backups.size(); ++i) {
    const Backup& b = backups[i];
    // With max_backups at 5, indexes 0 to 4 stay and the rest go. A zero turns off the limit it
    // belongs to.
    const bool drop = (policy_.max_backups > 0 && i >= static_cast<std::size_t>(policy_.max_backups)) ||
                      (policy_.max_age.count() > 0 && b.time < cutoff);
    if (drop) {
      if (b.plain) RemoveFile(b.path);
      if (b.gz) RemoveFile(b.path + ".gz");
    } else if (b.plain) {
      // A file that does not compress stays plain and is tried again at the next rotation.
      (void)Compress(b.path);
    }
  }
}

}  // namespace tavro::logging
