#include <sodium.h>
#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "backup/internal.hpp"
#include "base/path.hpp"
#include "db/conn.hpp"
#include "db/image.hpp"
#include "db/pool.hpp"
#include "fsx/fsx.hpp"
#include "logging/logging.hpp"

namespace tavro::backup {

namespace fs = std::filesystem;

std::string RandomPart() {
  unsigned char b[8];
  randombytes_buf(b, sizeof b);
  char hex[sizeof b * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, b, sizeof b);
  return hex;
}

namespace {

// A consistent read of the database file needs a moment in which every
// commit is in the file itself; a reader holding an older state can deny
// it, so it is tried a few times before the copy goes through VACUUM INTO.
constexpr int kFreezeTries = 5;
constexpr std::chrono::milliseconds kFreezePause{20};
constexpr std::chrono::milliseconds kFreezeTurnWait{2000};
constexpr std::size_t kReadBlock = std::size_t{1} << 20;
// A write this recent means the shop is selling: the snapshot then leaves
// the processors to it (see PackGzip).
constexpr std::chrono::milliseconds kBusyWindow{1000};

std::string trimmed(std::string s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  return s.substr(i);
}

// Whether the shop committed within the last kBusyWindow, told by the data
// version its own connection sees move; never busy when it cannot tell.
class WriteWatch {
 public:
  explicit WriteWatch(const std::string& path) {
    if (auto opened = db::Conn::Open(path)) conn_ = std::move(*opened);
    seen_ = version();
  }
  bool Busy() {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    if (const std::optional<std::int64_t> v = version(); v && v != seen_) {
      seen_ = v;
      last_ = now;
    }
    return last_ && now - *last_ < kBusyWindow;
  }

 private:
  std::optional<std::int64_t> version() {
    if (!conn_) return std::nullopt;
    auto row = conn_->QueryRow("PRAGMA data_version");
    if (!row || !*row) return std::nullopt;
    return (*row)->Int(0);
  }
  std::mutex mu_;
  std::unique_ptr<db::Conn> conn_;
  std::optional<std::int64_t> seen_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// Removes a file on every way out unless released.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(PathOf(path_), ec);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::string path_;
};

}  // namespace

Service::Service(db::Pool& pool, std::string data_dir, const Clock& clock, LocalZone zone)
    : pool_(pool),
      data_dir_(std::move(data_dir)),
      dir_(data_dir_ + "/backups"),
      clock_(clock),
      zone_(std::move(zone)) {}

Service::~Service() = default;

std::optional<std::int64_t> Service::dataVersion() {
  if (!watch_) {
    auto opened = db::Conn::Open(pool_.Path());
    if (!opened) return std::nullopt;
    watch_ = std::move(*opened);
  }
  auto row = watch_->QueryRow("PRAGMA data_version");
  if (!row || !*row) return std::nullopt;
  return (*row)->Int(0);
}

namespace {

// The size and modification time of a file, as far as they can be read.
std::optional<std::pair<std::int64_t, std::int64_t>> fileStamp(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(PathOf(path), ec);
  if (ec) return std::nullopt;
  const auto modified = fs::last_write_time(PathOf(path), ec);
  if (ec) return std::nullopt;
  return std::pair{static_cast<std::int64_t>(size),
                   static_cast<std::int64_t>(modified.time_since_epoch().count())};
}

}  // namespace

void Service::remember(Known k) {
  std::lock_guard lock(known_mu_);
  known_ = std::move(k);
}

std::optional<Service::Known> Service::known(std::string_view name) const {
  std::lock_guard lock(known_mu_);
  if (!known_ || (!name.empty() && known_->name != name)) return std::nullopt;
  return known_;
}

void Service::setErr(const Result<void>& outcome) {
  std::lock_guard lock(err_mu_);
  last_err_ = outcome ? std::string() : outcome.error().Text();
}

Status Service::GetStatus() const {
  Status st;
  if (auto list = ListSnapshots(dir_); list)
    if (const Snapshot* newest = NewestBelievable(*list, clock_.Now())) st.last_snapshot_at = newest->at;
  std::lock_guard lock(err_mu_);
  st.last_error = last_err_;
  return st;
}

void Service::removeStaleTemps() {
  std::error_code ec;
  for (fs::directory_iterator it(PathOf(dir_), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = PathText(it->path().filename());
    // SQLite keeps a journal beside a copy it is writing ("-journal", or
    // "-wal" and "-shm"): a killed copy leaves it behind too.
    const auto temp = [&name](std::string_view suffix) { return name.ends_with(suffix); };
    if (temp(".tmp") || temp(".tmp-journal") || temp(".tmp-wal") || temp(".tmp-shm")) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

Result<std::string> Service::vacuumToTemp(std::stop_token stop) {
  // The copy is a full copy of the shop's data, so it exists with mode 0600
  // from the start: VACUUM INTO accepts an empty file as its target.
  const std::string path = dir_ + "/vacuum-" + RandomPart() + ".tmp";
  auto reserved = TRY_WRAP(fsx::OutFile::Create(path, 0600, true), "snapshot");
  if (auto closed = reserved.Close(); !closed) {
    std::error_code ec;
    fs::remove(PathOf(path), ec);
    return Fail(Wrap(closed.error(), "snapshot"));
  }
  auto copied = [&]() -> Result<void> {
    if (stop.stop_requested()) return Fail("interrupted");
    db::Pool::Lease conn = TRY(pool_.Borrow());
    std::stop_callback interrupt(stop, [&conn] { conn->Interrupt(); });
    // SQLite forgets an interrupt that comes while nothing runs on the
    // connection, so a stop during the borrow is looked at again here.
    if (stop.stop_requested()) return Fail("interrupted");
    TRY(conn->Exec("VACUUM INTO ?", {path}));
    return {};
  }();
  if (!copied) {
    std::error_code ec;
    fs::remove(PathOf(path), ec);
    return Fail(Wrap(copied.error(), "snapshot: copy database"));
  }
  CrashPoint("snapshot-vacuum");
  return path;
}

Result<sha256::Digest> Service::gzipTo(std::stop_token stop, const std::string& source,
                                       const std::string& target) {
  std::FILE* in = OpenStdio(source, "rb");
  if (!in) return Fail("snapshot: open " + source + ": " + std::strerror(errno));
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } close_in{in};

  const std::string tmp = PathText(PathOf(target).parent_path()) + "/gzip-" + RandomPart() + ".tmp";
  // Made before the file so that the file is closed before it is removed
  // (Windows keeps the name of an open file).
  RemoveOnExit remove_tmp(tmp);
  fsx::OutFile out = TRY_WRAP(fsx::OutFile::Create(tmp, 0600, true), "snapshot");
  const ReadFn read = FileReader(in);
  auto packed = PackGzip(
      stop,
      [&](char* buf, std::size_t n) -> Result<std::size_t> {
        return TRY_WRAP(read(buf, n), "compress: read " + source);
      },
      out, PackThreads());
  if (!packed) {
    if (packed.error().Is(ErrCancelled)) return Fail("snapshot: compress: interrupted");
    return Fail(Wrap(packed.error(), "snapshot"));
  }
  TRY_WRAP(out.Sync(), "snapshot");
  TRY_WRAP(out.Close(), "snapshot");
  std::error_code ec;
  fs::rename(PathOf(tmp), PathOf(target), ec);
  if (ec) return Fail("snapshot: rename " + tmp + ": " + ec.message());
  return packed->file;
}

Result<std::optional<std::int64_t>> Service::readDatabase(
    std::stop_token stop, std::string& copy, const std::function<Result<void>(const ReadFn&)>& use) {
  for (int attempt = 0; attempt < kFreezeTries; ++attempt) {
    if (stop.stop_requested()) return Fail(Wrap(Error(ErrCancelled), "snapshot: copy database"));
    // The data version at the moment no commit can come: the image's.
    std::optional<std::int64_t> version;
    auto frozen = TRY_WRAP(db::FileImage::Freeze(pool_, kFreezeTurnWait, [&] { version = dataVersion(); }),
                           "snapshot: copy database");
    if (frozen) {
      db::FileImage& image = *frozen;
      TRY(use([&image](char* buf, std::size_t n) -> Result<std::size_t> {
        return TRY_WRAP(image.Read(buf, n), "copy database");
      }));
      return version;
    }
    // A pause for the reader to end; a stop ends it at once.
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, kFreezePause * (attempt + 1), [] { return false; });
  }
  logging::Info("snapshot copies through VACUUM INTO: a reader kept the database's log in use");
  const std::optional<std::int64_t> before = dataVersion();
  copy = TRY(vacuumToTemp(stop));
  const std::optional<std::int64_t> after = dataVersion();
  std::FILE* in = OpenStdio(copy, "rb");
  if (!in) return Fail("snapshot: open " + copy + ": " + std::strerror(errno));
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } close_in{in};
  const ReadFn read = FileReader(in);
  TRY(use([&](char* buf, std::size_t n) -> Result<std::size_t> {
    return TRY_WRAP(read(buf, n), "copy database: read " + copy);
  }));
  // The same data version before and after: no commit came between, so the
  // copy is the database as it was then and still is while the version
  // holds.
  if (before && after && *before == *after) return before;
  return std::optional<std::int64_t>();
}

Result<Service::Copy> Service::copyAndHash(std::stop_token stop, std::string& path) {
  sha256::Hasher digest;
  std::vector<char> buf(kReadBlock);
  Copy out;
  out.data_version = TRY(readDatabase(stop, path, [&](const ReadFn& read) -> Result<void> {
    for (;;) {
      if (stop.stop_requested()) return Fail(Wrap(Error(ErrCancelled), "snapshot: copy database"));
      const std::size_t n = TRY_WRAP(read(buf.data(), buf.size()), "snapshot");
      if (n == 0) return {};
      digest.Update({buf.data(), n});
    }
  }));
  out.hash = sha256::Hex(digest.Final());
  return out;
}

Result<std::optional<Snapshot>> Service::stillEqual() {
  std::optional<Known> k = known();
  if (!k || !k->data_version) return std::nullopt;
  const std::optional<std::int64_t> now = dataVersion();
  if (!now || *now != *k->data_version) return std::nullopt;
  const std::vector<Snapshot> list = TRY(ListSnapshots(dir_, clock_.Now()));
  if (list.empty() || list.front().name != k->name) return std::nullopt;
  // The sidecar still names the same digest.
  auto side = fsx::ReadFile(dir_ + "/" + k->name + ".sha256");
  if (!side || trimmed(*side) != k->hash) return std::nullopt;
  return list.front();
}

std::optional<CleanClose> Service::AtClose() {
  std::lock_guard lock(mu_);
  auto same = stillEqual();
  if (!same || !*same) return std::nullopt;
  const Known k = *known();
  return CleanClose{.name = (*same)->name,
                    .hash = k.hash,
                    .file_digest = k.file_digest,
                    .file_size = k.size,
                    .file_modified = k.modified};
}

namespace {

std::string closeNotePath(const std::string& backups_dir) { return backups_dir + "/clean-close.json"; }

// The write-ahead log beside a database holds nothing: it is missing, or
// empty as SQLite keeps it from the first read until the first write.
// Anything else that cannot be told counts as holding something.
bool logEmpty(const std::string& db) {
  std::error_code ec;
  const fs::file_status st = fs::status(PathOf(db + "-wal"), ec);
  if (st.type() == fs::file_type::not_found) return true;
  if (ec || st.type() != fs::file_type::regular) return false;
  const auto size = fs::file_size(PathOf(db + "-wal"), ec);
  return !ec && size == 0;
}

// What a clean close noted, read once: the note is removed as it is read.
struct CloseNote {
  CleanClose at;
  std::int64_t size = 0;
  std::int64_t modified = 0;
};

std::optional<CloseNote> takeCloseNote(const std::string& backups_dir) {
  const std::string path = closeNotePath(backups_dir);
  auto text = fsx::ReadFile(path);
  if (!text) return std::nullopt;
  std::error_code ec;
  fs::remove(PathOf(path), ec);
  if (ec) return std::nullopt;  // a note that cannot be used up is not used
  const nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  try {
    CloseNote out{.at = {.name = j.at("snapshot").get<std::string>(),
                         .hash = j.at("sha256").get<std::string>(),
                         .file_digest = std::nullopt},
                  .size = j.at("database_size").get<std::int64_t>(),
                  .modified = j.at("database_modified").get<std::int64_t>()};
    if (j.contains("snapshot_file_sha256")) {
      const std::string hex = j.at("snapshot_file_sha256").get<std::string>();
      sha256::Digest d{};
      std::size_t n = 0;
      if (sodium_hex2bin(d.data(), d.size(), hex.data(), hex.size(), nullptr, &n, nullptr) == 0 &&
          n == d.size()) {
        out.at.file_digest = d;
        out.at.file_size = j.at("snapshot_size").get<std::int64_t>();
        out.at.file_modified = j.at("snapshot_modified").get<std::int64_t>();
      }
    }
    return out;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// The run before closed the database `db` equal to the snapshot `newest`,
// whose sidecar names `hash`, and since then no commit has reached the file
// (it has the size and time it had then) or its log (still empty).
bool closedAsNoted(const std::optional<CloseNote>& note, const std::string& db, const std::string& newest,
                   const std::string& hash) {
  if (!note || note->at.name != newest || note->at.hash != hash) return false;
  const auto stamp = fileStamp(db);
  return stamp && note->size == stamp->first && note->modified == stamp->second && logEmpty(db);
}

}  // namespace

Result<void> NoteCleanClose(const std::string& data_dir, const CleanClose& at) {
  const std::string db = data_dir + "/tavro.db";
  if (!logEmpty(db)) {
    logging::Info("clean close not noted: the database's log is still there");
    return {};
  }
  const auto stamp = fileStamp(db);
  if (!stamp) return Fail("clean close: stat " + db + " failed");
  nlohmann::ordered_json j = {{"snapshot", at.name},
                              {"sha256", at.hash},
                              {"database_size", stamp->first},
                              {"database_modified", stamp->second}};
  if (at.file_digest) {
    j["snapshot_file_sha256"] = sha256::Hex(*at.file_digest);
    j["snapshot_size"] = at.file_size;
    j["snapshot_modified"] = at.file_modified;
  }
  TRY_WRAP(fsx::WriteFileAtomic(closeNotePath(data_dir + "/backups"), j.dump(), 0600), "clean close");
  return {};
}

Result<SnapshotResult> Service::TakeSnapshot(std::stop_token stop) {
  std::lock_guard lock(mu_);
  std::string copy;
  auto made = [&]() -> Result<SnapshotResult> {
    std::error_code ec;
    if (auto made = MakeBackupsFolder(dir_); !made)
      return Fail("create backups folder: " + made.error().Text());
    removeStaleTemps();
    // Nothing committed since the database was found equal to the newest
    // snapshot: the copy would only find that again.
    if (std::optional<Snapshot> same = TRY(stillEqual())) return SnapshotResult{*same, false};
    // The database is read once: hashed, and compressed beside the read
    // into a temporary file that becomes the snapshot unless it equals the
    // newest one.
    const std::string tmp = dir_ + "/gzip-" + RandomPart() + ".tmp";
    RemoveOnExit remove_tmp(tmp);  // before the file: see gzipTo
    fsx::OutFile out = TRY_WRAP(fsx::OutFile::Create(tmp, 0600, true), "snapshot");
    std::optional<Packed> packed;
    Copy got;
    got.data_version = TRY(readDatabase(stop, copy, [&](const ReadFn& read) -> Result<void> {
      CrashPoint("snapshot-vacuum");
      // From the copy's moment on: a commit after it is the shop's own.
      WriteWatch writes(pool_.Path());
      auto done = PackGzip(stop, read, out, PackThreads(), [&writes] { return writes.Busy(); });
      if (!done)
        return Fail(
            Wrap(done.error(), done.error().Is(ErrCancelled) ? "snapshot: copy database" : "snapshot"));
      packed = *done;
      return {};
    }));
    got.hash = sha256::Hex(packed->plain);
    const std::vector<Snapshot> list = TRY(ListSnapshots(dir_, clock_.Now()));
    if (!list.empty()) {
      auto side = fsx::ReadFile(dir_ + "/" + list.front().name + ".sha256");
      if (side && trimmed(*side) == got.hash) {
        // The file's own check stays valid while the file is as it was.
        std::optional<Known> k = known(list.front().name);
        const auto stamp = fileStamp(dir_ + "/" + list.front().name);
        const bool same_file = k && stamp && k->size == stamp->first && k->modified == stamp->second;
        remember({.name = list.front().name,
                  .size = stamp ? stamp->first : 0,
                  .modified = stamp ? stamp->second : 0,
                  .hash = got.hash,
                  .data_version = got.data_version,
                  .file_digest = same_file ? k->file_digest : std::nullopt});
        return SnapshotResult{list.front(), false};
      }
    }
    // After the newest name the clock can believe; one further ahead is
    // left out, lest every later name follow it into the future.
    Instant at = std::chrono::floor<std::chrono::seconds>(clock_.Now());
    if (const Snapshot* newest = NewestBelievable(list, clock_.Now()); newest && at <= newest->at)
      at = newest->at + std::chrono::seconds(1);
    const std::string name = SnapshotName(at);
    const std::string path = dir_ + "/" + name;
    TRY_WRAP(out.Sync(), "snapshot");
    TRY_WRAP(out.Close(), "snapshot");
    fs::rename(PathOf(tmp), PathOf(path), ec);
    if (ec) return Fail("snapshot: rename " + tmp + ": " + ec.message());
    const sha256::Digest file_digest = packed->file;
    TRY(fsx::WriteFileAtomic(path + ".sha256", got.hash, 0600));
    const auto size = fs::file_size(PathOf(path), ec);
    if (ec) return Fail("stat snapshot: " + ec.message());
    const auto stamp = fileStamp(path);
    remember({.name = name,
              .size = static_cast<std::int64_t>(size),
              .modified = stamp ? stamp->second : 0,
              .hash = got.hash,
              .data_version = got.data_version,
              .file_digest = stamp ? std::optional(file_digest) : std::nullopt});
    if (auto pruned = pruneLocked(); !pruned)
      logging::Warn("prune snapshots failed", {{"err", pruned.error()}});
    return SnapshotResult{{name, at, static_cast<std::int64_t>(size)}, true};
  }();
  if (!copy.empty()) {
    std::error_code ec;
    fs::remove(PathOf(copy), ec);
  }
  setErr(made ? Result<void>{} : Result<void>(Fail(made.error())));
  return made;
}

Result<void> Service::LearnNewest(std::stop_token stop) {
  std::lock_guard lock(mu_);
  std::string copy;
  auto learned = [&]() -> Result<void> {
    // Read before the files are looked at: a commit after this moves it,
    // one before it shows in the files.
    const std::optional<std::int64_t> base = dataVersion();
    const std::optional<CloseNote> note = takeCloseNote(dir_);
    const std::vector<Snapshot> list = TRY(ListSnapshots(dir_, clock_.Now()));
    if (list.empty()) return {};
    auto side = fsx::ReadFile(dir_ + "/" + list.front().name + ".sha256");
    if (!side) return {};
    const std::string hash = trimmed(*side);
    const std::string path = dir_ + "/" + list.front().name;
    if (base && closedAsNoted(note, pool_.Path(), list.front().name, hash)) {
      logging::Info("snapshot check spared: the database is as it was closed",
                    {{"snapshot", list.front().name}});
      // The run that noted it checked the file whole; while the file has
      // the size and time it had then, that check still holds. Without one
      // the file is checked when first needed (an export), not here.
      const auto stamp = fileStamp(path);
      if (!stamp) return {};
      const CleanClose& at = note->at;
      const bool same_file =
          at.file_digest && at.file_size == stamp->first && at.file_modified == stamp->second;
      remember({.name = list.front().name,
                .size = stamp->first,
                .modified = stamp->second,
                .hash = hash,
                .data_version = base,
                .file_digest = same_file ? at.file_digest : std::nullopt});
      return {};
    }
    logging::Info("snapshot check began", {{"snapshot", list.front().name}});
    // A stop cuts the copy short: the shutdown's own snapshot, which then
    // decides afresh, has a deadline that a copy here would not keep. A
    // copy cut short is removed and nothing is learned from it.
    auto got_copy = copyAndHash(stop, copy);
    if (!got_copy && stop.stop_requested()) {
      logging::Info("snapshot check cut short", {{"snapshot", list.front().name}});
      return {};
    }
    const Copy got = TRY(std::move(got_copy));
    if (hash != got.hash || !got.data_version) return {};
    const auto stamp = fileStamp(path);
    if (!stamp) return {};
    // The database equals the file: a later snapshot needs no copy.
    remember({.name = list.front().name,
              .size = stamp->first,
              .modified = stamp->second,
              .hash = hash,
              .data_version = got.data_version,
              .file_digest = std::nullopt});
    if (stop.stop_requested()) return {};
    const sha256::Digest file_digest = TRY(VerifySnapshot(path, stop));
    std::lock_guard known_lock(known_mu_);
    if (known_ && known_->name == list.front().name && fileStamp(path) == stamp)
      known_->file_digest = file_digest;
    return {};
  }();
  if (!copy.empty()) {
    std::error_code ec;
    fs::remove(PathOf(copy), ec);
  }
  return learned;
}

Result<sha256::Digest> Service::CheckSnapshot(const Snapshot& snap) {
  const std::string path = dir_ + "/" + snap.name;
  const auto stamp = fileStamp(path);
  if (std::optional<Known> k = known(snap.name);
      k && k->file_digest && stamp && k->size == stamp->first && k->modified == stamp->second)
    return *k->file_digest;
  const sha256::Digest digest = TRY(VerifySnapshot(path));
  std::lock_guard lock(known_mu_);
  if (known_ && known_->name == snap.name && stamp && known_->size == stamp->first &&
      known_->modified == stamp->second && fileStamp(path) == stamp)
    known_->file_digest = digest;
  return digest;
}

std::function<void()> Start(Service& service, std::chrono::milliseconds interval,
                            std::function<void(const Snapshot&)> on_new) {
  auto task = std::make_shared<std::jthread>([&service, interval, on_new](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    // What it learns spares the first tick, export or shutdown the copy; a
    // failure here shows again at the first tick, which does the whole work.
    (void)service.LearnNewest(stop);
    for (;;) {
      {
        std::unique_lock lock(mu);
        if (cv.wait_for(lock, stop, interval, [] { return false; }) || stop.stop_requested()) return;
      }
      auto made = service.TakeSnapshot(stop);
      if (!made) {
        if (!stop.stop_requested()) logging::Warn("snapshot failed", {{"err", made.error()}});
        continue;
      }
      if (made->created && on_new) on_new(made->snapshot);
    }
  });
  return [task] {
    task->request_stop();
    if (task->joinable()) task->join();
  };
}

}  // namespace tavro::backup
