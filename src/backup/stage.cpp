/*
 * Turns a backup, either an uploaded encrypted file or a snapshot on this computer, into a checked
 * database waiting in the restore folder. StageUpload and StageLocal each take the restore mutex,
 * clear the folder and hand a byte reader to stageStream. From there the bytes are unpacked into
 * incoming.db, the result is validated as a database, and it is renamed to its staged name beside
 * a small record. Readers return 0 at the end of input, and errors are sorted on the way into
 * faults of this disk, cancellation and faults of the backup.
 */
#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "backup/internal.hpp"
#include "backup/keys.hpp"
#include "base/path.hpp"
#include "db/conn.hpp"
#include "db/errors.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "db/time.hpp"
#include "fsx/fsx.hpp"
#include "httpx/body.hpp"
#include "id/id.hpp"
#include "logging/logging.hpp"
#include "settings/settings.hpp"
#include "text/text.hpp"

namespace tavro::backup {

namespace fs = std::filesystem;

// The two size errors share one code and differ in text: ErrTooLargeToRestore is raised for the
// unpacked stream, ErrUploadTooLarge for the bytes received.
TAVRO_FIXED_ERROR(ErrNotABackup, apperr::Invalid, "not_a_backup", "This file isn't an Tavro backup.")
TAVRO_FIXED_ERROR(ErrDamagedBackup, apperr::Invalid, "damaged_backup",
                  "This backup is damaged and can't be restored.")
TAVRO_FIXED_ERROR(ErrNewerBackup, apperr::Invalid, "newer_backup",
                  "This backup is from a newer Tavro. Update Tavro first.")
TAVRO_FIXED_ERROR(ErrTooLargeToRestore, apperr::Invalid, "upload_too_large",
                  "This backup is too large to restore.")
TAVRO_FIXED_ERROR(ErrUploadTooLarge, apperr::Invalid, "upload_too_large",
                  "This file is too large to be an Tavro backup.")
TAVRO_FIXED_ERROR(ErrRestorePending, apperr::Conflict, "restore_pending",
                  "A restore is already under way. Tavro is restarting.")
TAVRO_FIXED_ERROR(ErrSnapshotNotFound, apperr::NotFound, "snapshot_not_found",
                  "That backup isn't on this computer any more.")

std::int64_t UploadCap() {
  // Worked out once per process, so a later change of the variable has no effect. The variable can
  // only lower the cap: "5000" gives 5000, while "0", "12x", an empty string or a number above
  // kUploadCap leaves kUploadCap in force.
  static const std::int64_t cap = [] {
    const char* v = std::getenv("TAVRO_TEST_UPLOAD_CAP");
    if (!v) return kUploadCap;
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    return end != v && *end == '\0' && n > 0 && n <= kUploadCap ? static_cast<std::int64_t>(n) : kUploadCap;
  }();
  return cap;
}
// The limit for unpacked data follows the upload cap: with an upload cap of 5000 bytes a database
// may unpack to 20000.
std::int64_t StagedCap() { return 4 * UploadCap(); }

// Shows the same text as ErrNotABackup but also carries ErrNoShopName as a cause, so callers can
// tell this case apart with Is.
Error NotABackupNoShop() {
  return Error::WithCauses(ErrNotABackup().Text(), {Error(ErrNotABackup()), Error(ErrNoShopName)});
}

// Borrows the file: the caller must keep it open as long as the reader is used and close it
// afterwards. A short count is normal at the end of the file, so ferror decides whether it was a
// failure.
ReadFn FileReader(std::FILE* f) {
  return [f](char* buf, std::size_t n) -> Result<std::size_t> {
    const std::size_t got = std::fread(buf, 1, n, f);
    if (got < n && std::ferror(f)) return Fail(std::string("read: ") + std::strerror(errno));
    return got;
  };
}

namespace {

// Failures of this computer's disk are not the backup's fault.
inline constexpr Sentinel kWriteFault{"write fault"};

// How much may be written between two looks at the free disk space.
constexpr std::int64_t kSpaceStep = std::int64_t{8} << 20;

// Decides whom an error blames. Write faults, a full disk and cancellation keep their identity;
// anything else is logged and replaced by the fallback, so the underlying detail is found only in
// the log.
Error mapRead(const Error& err, const apperr::Error& fallback) {
  if (err.Is(kWriteFault) || fsx::IsDiskFull(err)) return Wrap(err, "stage restore");
  if (err.Is(ErrCancelled)) return err;
  logging::Warn("backup content unreadable", {{"err", err}});
  return fallback;
}

}  // namespace

// Streams the unpacked bytes to the sink in pieces of at most 64 KiB. Success means one complete
// gzip stream with nothing after it; on failure the sink may already have taken some of the data.
Result<void> gunzipInto(std::stop_token stop, const ReadFn& read, const ByteSink& sink, std::int64_t cap) {
  std::vector<char> in(1 << 16);
  std::size_t have = 0;
  // Reads in behind the first `have` bytes. The magic check relies on this, because a reader may
  // deliver a single byte at a time; the later callers set `have` to 0 first to reuse the whole
  // buffer.
  auto fill = [&]() -> Result<std::size_t> {
    if (stop.stop_requested()) return Fail(ErrCancelled);
    return read(in.data() + have, in.size() - have);
  };
  // The gzip magic first: anything else is not a backup at all.
  while (have < 2) {
    auto n = fill();
    if (!n) return Fail(mapRead(n.error(), ErrDamagedBackup()));
    // Input that ends before two bytes, an empty file included, is no backup rather than a damaged
    // one.
    if (*n == 0) return Fail(ErrNotABackup());
    have += *n;
  }
  if (static_cast<unsigned char>(in[0]) != 0x1f || static_cast<unsigned char>(in[1]) != 0x8b)
    return Fail(ErrNotABackup());

  z_stream z{};
  // 15 selects the largest window, and adding 16 makes zlib accept a gzip wrapper only.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return Fail("stage restore: inflate init failed");
  // Declared only after a successful init, so inflateEnd runs on every return below.
  struct Ender {
    z_stream* z;
    ~Ender() { inflateEnd(z); }
  } end_z{&z};

  std::vector<unsigned char> obuf(1 << 16);
  std::int64_t total = 0;
  z.next_in = reinterpret_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(have);
  bool eof = false;
  for (;;) {
    // Refill only once zlib has used up the input, since the read overwrites the buffer from its
    // start.
    if (z.avail_in == 0 && !eof) {
      have = 0;
      auto n = fill();
      if (!n) return Fail(mapRead(n.error(), ErrDamagedBackup()));
      eof = *n == 0;
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(*n);
    }
    z.next_out = obuf.data();
    z.avail_out = static_cast<uInt>(obuf.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR means no progress was possible. Before the end of input that is harmless, but
    // after it the stream was cut short, which counts as damage.
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && !eof))
      return Fail(
          mapRead(Error(std::string("gzip: ") + (z.msg ? z.msg : "stream ended early")), ErrDamagedBackup()));
    const std::size_t produced = obuf.size() - z.avail_out;
    total += static_cast<std::int64_t>(produced);
    // Checked before the sink sees the piece, so no more than `cap` bytes are ever passed on. A
    // total exactly equal to the cap is accepted.
    if (total > cap) return Fail(ErrTooLargeToRestore());
    if (produced > 0) {
      auto took = sink(std::string_view(reinterpret_cast<const char*>(obuf.data()), produced));
      // The tag keeps a failed write from being taken for bad backup content further up.
      if (!took) return Fail(Error::WithCauses(took.error().Text(), {took.error(), Error(kWriteFault)}));
    }
    // Tested after the sink call because the final inflate can deliver bytes and end the stream at
    // once.
    if (rc == Z_STREAM_END) break;
  }
  // Nothing may follow the stream: reading on to the end also proves an
  // encrypted source whole, up to its last chunk.
  if (z.avail_in > 0)
    return Fail(mapRead(Error("gzip: data after the end of the stream"), ErrDamagedBackup()));
  for (;;) {
    have = 0;
    auto n = fill();
    if (!n) return Fail(mapRead(n.error(), ErrDamagedBackup()));
    if (*n == 0) break;
    return Fail(mapRead(Error("gzip: data after the end of the stream"), ErrDamagedBackup()));
  }
  return {};
}

// A negative reserve turns the free-space checks off. A failure can leave a partial file at
// `dest`, which the caller has to remove; stageStream does so.
Result<void> gunzipTo(std::stop_token stop, const std::string& dest, const ReadFn& read, std::int64_t cap,
                      std::int64_t reserve) {
  const std::string folder = PathText(PathOf(dest).parent_path());
  // The extra step covers what may be written before the next check.
  if (reserve >= 0) TRY(EnsureFreeSpace(folder, reserve + kSpaceStep));
  fsx::OutFile out = TRY_WRAP(fsx::OutFile::Create(dest, 0600, false), "stage restore");
  std::int64_t written = 0;
  auto unpacked = gunzipInto(
      stop, read,
      [&](std::string_view bytes) -> Result<void> {
        // The database's size is known only at its end: the disk is
        // checked again at every step of the way.
        const auto after = written + static_cast<std::int64_t>(bytes.size());
        // The quotient changes when a write crosses an 8 MiB boundary: going from 8380000 to
        // 8445536 bytes takes it from 0 to 1 and triggers a check.
        if (reserve >= 0 && after / kSpaceStep != written / kSpaceStep)
          TRY(EnsureFreeSpace(folder, reserve + kSpaceStep));
        written = after;
        return out.Write(bytes);
      },
      cap);
  if (!unpacked)
    return Fail(unpacked.error().Is(kWriteFault) ? Wrap(unpacked.error(), "stage restore")
                                                 : unpacked.error());
  // The data is flushed to disk before the file is closed and later renamed, so that the staged
  // name does not come to stand for unwritten content.
  TRY_WRAP(out.Sync(), "stage restore");
  TRY(out.Close());
  return {};
}

namespace {

using SchemaItem = std::tuple<std::string, std::string, std::string, std::string>;
using Schema = std::set<SchemaItem>;

// A set makes two schemas comparable whatever order their objects were created in. The SQL text is
// part of each item, so a same-named object with a different definition counts as a difference.
Result<Schema> schemaOf(db::Conn& c) {
  Schema s;
  auto rows = TRY(c.Query(
      "SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'"));
  for (const db::Row& r : rows) s.emplace(r.Text(0), r.Text(1), r.Text(2), r.Text(3));
  return s;
}

// The schema that the embedded migrations up to `version` make, built once
// per version in a scratch database.
Result<Schema> referenceSchema(std::int64_t version) {
  static std::mutex mu;
  static std::map<std::int64_t, Schema> cache;
  // Held through the build as well, so concurrent callers do not build the same version twice.
  std::lock_guard lock(mu);
  if (auto it = cache.find(version); it != cache.end()) return it->second;
  std::vector<db::Migration> ms = TRY(db::LoadMigrations());
  // For version 7, migrations 1 to 7 stay and 8 onwards are dropped.
  std::erase_if(ms, [version](const db::Migration& m) { return m.version > version; });
  const std::string path = PathText(fs::temp_directory_path() / ("tavro-schema-" + RandomPart() + ".db"));
  // The inner function ends the lease and then the pool before the scratch files are deleted
  // below.
  auto built = [&]() -> Result<Schema> {
    auto pool = TRY(db::Open(path));
    TRY(db::MigrateWith(*pool, ms));
    auto lease = TRY(pool->Borrow());
    return schemaOf(*lease);
  }();
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::error_code ec;
    fs::remove(PathOf(path + suffix), ec);
  }
  if (!built) return Fail(Wrap(built.error(), "stage restore: reference schema"));
  // Only a successful build is kept; after a failure the next call tries again.
  cache.emplace(version, *built);
  return built;
}

// MAX over an empty table still returns one row, holding NULL, which becomes an empty optional.
// The table name is pasted into the SQL, so pass fixed names only, as readPreview does.
Result<std::optional<Instant>> newestCreated(db::Conn& c, const std::string& table) {
  auto row = TRY(c.QueryRow("SELECT MAX(created_at) FROM \"" + table + "\""));
  if (!row || row->IsNull(0)) return std::optional<Instant>();
  return std::optional<Instant>(TRY(db::ParseTime(row->Text(0))));
}

Result<Preview> readPreview(db::Conn& c) {
  std::set<std::string> tables;
  for (const db::Row& r : TRY(c.Query("SELECT name FROM sqlite_master WHERE type = 'table'")))
    tables.insert(r.Text(0));
  // Checked first because the shop name and the schema version are read from the database next.
  if (!tables.contains("goose_db_version") || !tables.contains("setting")) return Fail(ErrNotABackup());
  Preview p;
  if (!TRY(settings::Get(c, "shop_name", p.shop_name))) return Fail(NotABackupNoShop());
  const std::int64_t version = TRY(SchemaVersionOf(c));
  auto newest = TRY_WRAP(db::NewestMigration(), "stage restore");
  // Must come before the schema comparison: the embedded migrations cannot build a version they do
  // not have, and the user should be told to update instead.
  if (version > newest) return Fail(ErrNewerBackup());
  // The backup's schema becomes the live one: it must hold exactly what the
  // migrations of its version make, no extra trigger, view or table.
  const Schema want = TRY(referenceSchema(version));
  if (TRY(schemaOf(c)) != want) {
    logging::Warn("backup schema differs from its version's", {{"version", version}});
    return Fail(ErrNotABackup());
  }
  // A missing table leaves its count at the default; querying it would fail and make
  // validateStaged reject the backup.
  if (tables.contains("sale")) p.sales = TRY(c.QueryRow("SELECT count(*) FROM sale"))->Int(0);
  if (tables.contains("product")) p.products = TRY(c.QueryRow("SELECT count(*) FROM product"))->Int(0);
  // Keeps the later of the two times: a newest sale at 10:00 and a newest audit entry at 10:05
  // give 10:05. With no rows in either table the field stays empty.
  for (const char* t : {"sale", "audit_log"}) {
    if (!tables.contains(t)) continue;
    auto at = TRY(newestCreated(c, t));
    if (at && (!p.last_activity_at || *at > *p.last_activity_at)) p.last_activity_at = at;
  }
  return p;
}

}  // namespace

// Runs from the general to the specific: file structure, then identity, version and schema, then
// references between rows. The database is opened read-only.
Result<Preview> validateStaged(const std::string& path) {
  std::error_code ec;
  const fs::path abs = fs::absolute(PathOf(path), ec);
  if (ec) return Fail("stage restore: " + ec.message());
  auto conn = TRY_WRAP(db::Conn::OpenReadOnly(PathText(abs), true), "stage restore");
  auto check = (conn)->QueryRow("PRAGMA integrity_check");
  // A file SQLite does not recognise is no backup; any other failure of the check counts as
  // damage, unless the disk is full.
  if (!check)
    return Fail(
        mapRead(check.error(), db::IsNotADatabase(check.error()) ? ErrNotABackup() : ErrDamagedBackup()));
  // A sound database yields the single row "ok". Otherwise the first row describes a problem, and
  // a missing row is treated as a failure too.
  const std::string result = *check ? (*check)->Text(0) : std::string();
  if (result != "ok") {
    logging::Warn("staged backup failed quick_check", {{"result", result}});
    return Fail(ErrDamagedBackup());
  }
  auto preview = readPreview(*conn);
  if (!preview) {
    // Errors meant for the user, such as the one for a newer backup, pass unchanged; the rest go
    // through mapRead.
    if (preview.error().App()) return Fail(preview.error());
    return Fail(mapRead(preview.error(), ErrNotABackup()));
  }
  // Needed besides integrity_check, which does not look at foreign keys. Each violation is one
  // row, so no row at all means success.
  auto fk = (conn)->QueryRow("PRAGMA foreign_key_check");
  if (!fk) return Fail(mapRead(fk.error(), ErrDamagedBackup()));
  if (*fk) {
    logging::Warn("staged backup failed foreign_key_check", {{"table", (*fk)->Text(0)}});
    return Fail(ErrDamagedBackup());
  }
  return preview;
}

// Moves the side files along with the database, since the -wal file can hold committed data that
// the main file lacks. Stops at the first rename that fails, with the earlier ones already made.
Result<void> moveDatabaseAside(const std::string& db, const std::string& dest, std::string_view context) {
  for (const char* suffix : {"", "-wal", "-journal", "-shm"}) {
    const std::string from = db + suffix;
    if (!Exists(from)) continue;
    // Never onto an existing file: that would lose an earlier copy.
    if (auto moved = fsx::RenameNoReplace(from, dest + suffix); !moved)
      return Fail(Wrap(moved.error(), context));
  }
  // Best effort: the rename stands; an unsynced folder only risks it at a power cut.
  (void)fsx::SyncFolder(PathText(PathOf(db).parent_path()));
  (void)fsx::SyncFolder(PathText(PathOf(dest).parent_path()));
  return {};
}

Result<void> MakeRestoreFolder(const std::string& data_dir) {
  const std::string dir = RestoreDir(data_dir);
  std::error_code ec;
  // create_directory returns false without an error when the folder exists, so permissions are set
  // only on a folder made here. The parent must already exist.
  if (fs::create_directory(PathOf(dir), ec)) fs::permissions(PathOf(dir), fs::perms::owner_all, ec);
  if (ec) return Fail("restore folder: " + ec.message());
  return {};
}

namespace {

// The files of one staging in the restore folder.
struct StagePaths {
  explicit StagePaths(const std::string& data_dir)
      : dir(RestoreDir(data_dir)),
        upload(dir + "/upload.tmp"),
        incoming(dir + "/incoming.db"),
        staged_db(dir + "/" + std::string(kStagedDB)),
        staged_json(dir + "/" + std::string(kStagedMeta)) {}
  // The order matters: members are initialised as declared, and the other paths are built from
  // `dir`.
  std::string dir, upload, incoming, staged_db, staged_json;
};

// For clean-up where a failure must not hide the real result; the error_code overload also keeps
// filesystem errors from throwing in a destructor.
void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(PathOf(path), ec);
}

// The first step of both stagings: an earlier unconfirmed staging is
// discarded, a confirmed one refused.
Result<void> resetRestoreFolder(const std::string& data_dir, const StagePaths& p) {
  // Has to precede the deletions below, which would otherwise destroy a restore already confirmed.
  if (RestorePending(data_dir)) return Fail(ErrRestorePending());
  TRY(MakeRestoreFolder(data_dir));
  // A file that is already gone is no error here, but one that cannot be removed is: a leftover
  // staged database would make the final no-replace rename fail.
  for (const std::string* f : {&p.staged_db, &p.staged_json, &p.incoming, &p.upload}) {
    std::error_code ec;
    fs::remove(PathOf(*f), ec);
    if (ec) return Fail("clear earlier restore: " + ec.message());
  }
  return {};
}

// The body into upload.tmp: at most the upload cap, the disk's reserve
// kept.
Result<void> saveUpload(std::stop_token stop, const StagePaths& p, const ReadFn& body) {
  TRY(EnsureFreeSpace(p.dir, kDiskReserve + kSpaceStep));
  fsx::OutFile out = TRY_WRAP(fsx::OutFile::Create(p.upload, 0600, false), "save upload");
  const std::int64_t cap = UploadCap();
  std::vector<char> buf(1 << 16);
  std::int64_t total = 0;
  for (;;) {
    if (stop.stop_requested()) return Fail(ErrCancelled);
    auto n = body(buf.data(), buf.size());
    // The body reader may enforce a limit of its own; both limits give the user the same error.
    if (!n && n.error().Is(httpx::ErrBodyTooLarge)) return Fail(ErrUploadTooLarge());
    if (!n) return Fail(Wrap(n.error(), "save upload"));
    if (*n == 0) break;
    const std::int64_t after = total + static_cast<std::int64_t>(*n);
    if (after > cap) return Fail(ErrUploadTooLarge());
    // The same boundary test as in gunzipTo, made before the bytes are written.
    if (after / kSpaceStep != total / kSpaceStep) TRY(EnsureFreeSpace(p.dir, kDiskReserve + kSpaceStep));
    total = after;
    TRY_WRAP(out.Write(std::string_view(buf.data(), *n)), "save upload");
  }
  return out.Close();
}

// Decompresses and checks one backup and keeps it as staged.db with its
// record; nothing of it is left behind on a failure.
Result<Preview> stageStream(std::stop_token stop, const StagePaths& p, const ReadFn& read,
                            const std::string& source, const std::string& recovery_key) {
  // Wrapped in a function so that each early return still reaches the removal of incoming.db
  // below.
  auto staged = [&]() -> Result<Preview> {
    TRY(gunzipTo(stop, p.incoming, read, StagedCap(), kDiskReserve));
    Preview preview = TRY(validateStaged(p.incoming));
    preview.source = source;
    preview.staged_id = id::New();
    // The record goes first and the rename last, so the staged database does not appear without
    // its record. If the rename fails, the record is taken back.
    TRY(fsx::WriteFileAtomic(p.staged_json,
                             EncodeStagedMeta({.source = source,
                                               .recovery_key = recovery_key,
                                               .last_activity_at = preview.last_activity_at,
                                               .staged_id = preview.staged_id}),
                             0600));
    if (auto moved = fsx::RenameNoReplace(p.incoming, p.staged_db); !moved) {
      removeQuietly(p.staged_json);
      return Fail(Wrap(moved.error(), "stage restore"));
    }
    // Best effort: the rename stands either way; an unsynced folder only makes it less sure to outlive a
    // power cut.
    (void)fsx::SyncFolder(p.dir);
    return preview;
  }();
  // After a successful rename nothing is left under this name and the call does nothing.
  removeQuietly(p.incoming);
  return staged;
}

}  // namespace

Result<Preview> Service::StageUpload(std::stop_token stop, const ReadFn& body,
                                     std::string_view recovery_key) {
  // A key of blanks counts as none. Parsing comes before the folder is touched, so a mistyped key
  // does not discard an earlier staging.
  const std::string typed = text::Trim(recovery_key);
  std::optional<age::Identity> recovery;
  if (!typed.empty()) recovery.emplace(TRY(ParseRecoveryKey(typed)));
  if (!key_ && !recovery) return Fail(ErrKeyUnavailable());

  // Held to the end, because both kinds of staging use the same file names in the restore folder.
  std::lock_guard lock(restore_mu_);
  const StagePaths p(data_dir_);
  TRY(resetRestoreFolder(data_dir_, p));
  // Declared before the file closer, so on return the upload is closed first and deleted after.
  struct Remover {
    const std::string& path;
    ~Remover() { removeQuietly(path); }
  } remove_upload{p.upload};
  TRY(saveUpload(stop, p, body));

  // The backup key first; the recovery key only when the file is another
  // shop's, or when there is no backup key.
  std::FILE* f = nullptr;
  // Holds a reference because `open` may replace the handle; the one current at the end is closed.
  struct Closer {
    std::FILE*& f;
    ~Closer() {
      if (f) std::fclose(f);
    }
  } closer{f};
  // Each attempt opens the file afresh, since a failed one has already consumed part of it. The
  // decryptor reads through `f`, which must stay open until staging is done.
  auto open = [&](const age::Identity& id) -> Result<std::unique_ptr<age::Decryptor>> {
    if (f) std::fclose(f);
    f = OpenStdio(p.upload, "rb");
    if (!f) return Fail(std::string("open upload: ") + std::strerror(errno));
    return Decrypt(FileReader(f), std::span<const age::Identity>(&id, 1));
  };
  std::string adopted;
  // Starting as a wrong-key failure lets the recovery key be tried directly when there is no
  // backup key.
  Result<std::unique_ptr<age::Decryptor>> dec = Fail(ErrWrongKey());
  if (key_) dec = open(*key_);
  // Only a wrong key leads to the second attempt; a read error or a damaged file is reported as it
  // is.
  if (!dec && recovery && dec.error().App() && dec.error().App()->code == ErrWrongKey().code) {
    dec = open(*recovery);
    // Stays empty when the backup key opened the file, so the staged record names a recovery key
    // only if it was needed.
    if (dec) adopted = recovery->String();
  }
  if (!dec) return Fail(dec.error());
  age::Decryptor& d = **dec;
  return stageStream(
      stop, p, [&d](char* buf, std::size_t n) { return d.Read(buf, n); }, "file", adopted);
}

// The name must match a listed snapshot before it is joined to the folder path. Snapshots are not
// decrypted: their bytes go straight to the gunzip step.
Result<Preview> Service::StageLocal(std::stop_token stop, std::string_view name) {
  const std::vector<Snapshot> list = TRY(ListSnapshots(dir_));
  if (std::none_of(list.begin(), list.end(), [name](const Snapshot& s) { return s.name == name; }))
    return Fail(ErrSnapshotNotFound());
  std::lock_guard lock(restore_mu_);
  const StagePaths p(data_dir_);
  TRY(resetRestoreFolder(data_dir_, p));
  const std::string path = dir_ + "/" + std::string(name);
  std::FILE* f = OpenStdio(path, "rb");
  if (!f) {
    // The snapshot can disappear between the listing and this open, which gives the same answer as
    // an unknown name.
    if (errno == ENOENT) return Fail(ErrSnapshotNotFound());
    return Fail(std::string("stage snapshot: open ") + path + ": " + std::strerror(errno));
  }
  auto staged = stageStream(stop, p, FileReader(f), std::string(name), "");
  std::fclose(f);
  return staged;
}

}  // namespace tavro::backup
