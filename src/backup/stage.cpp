#include <sodium.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "backup/internal.hpp"
#include "db/conn.hpp"
#include "db/errors.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "db/time.hpp"
#include "fsx/fsx.hpp"
#include "logging/logging.hpp"
#include "settings/settings.hpp"

namespace tavro::backup {

namespace fs = std::filesystem;

const apperr::Error& ErrNotABackup() {
  static const apperr::Error e = apperr::Invalid("not_a_backup", "This file isn't an Tavro backup.");
  return e;
}
const apperr::Error& ErrDamagedBackup() {
  static const apperr::Error e =
      apperr::Invalid("damaged_backup", "This backup is damaged and can't be restored.");
  return e;
}
const apperr::Error& ErrNewerBackup() {
  static const apperr::Error e =
      apperr::Invalid("newer_backup", "This backup is from a newer Tavro. Update Tavro first.");
  return e;
}
const apperr::Error& ErrTooLargeToRestore() {
  static const apperr::Error e = apperr::Invalid("upload_too_large", "This backup is too large to restore.");
  return e;
}
Error NotABackupNoShop() {
  return Error::WithCauses(ErrNotABackup().Text(), {Error(ErrNotABackup()), Error(ErrNoShopName)});
}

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

Error mapRead(const Error& err, const apperr::Error& fallback) {
  if (err.Is(kWriteFault)) return Wrap(err, "stage restore");
  if (err.Is(ErrCancelled)) return err;
  logging::Warn("backup content unreadable", {{"err", err}});
  return fallback;
}

}  // namespace

Result<void> gunzipInto(std::stop_token stop, const ReadFn& read, const ByteSink& sink, std::int64_t cap) {
  std::vector<char> in(1 << 16);
  std::size_t have = 0;
  auto fill = [&]() -> Result<std::size_t> {
    if (stop.stop_requested()) return Fail(ErrCancelled);
    return read(in.data() + have, in.size() - have);
  };
  // The gzip magic first: anything else is not a backup at all.
  while (have < 2) {
    auto n = fill();
    if (!n) return Fail(mapRead(n.error(), ErrDamagedBackup()));
    if (*n == 0) return Fail(ErrNotABackup());
    have += *n;
  }
  if (static_cast<unsigned char>(in[0]) != 0x1f || static_cast<unsigned char>(in[1]) != 0x8b)
    return Fail(ErrNotABackup());

  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return Fail("stage restore: inflate init failed");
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
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && !eof))
      return Fail(
          mapRead(Error(std::string("gzip: ") + (z.msg ? z.msg : "stream ended early")), ErrDamagedBackup()));
    const std::size_t produced = obuf.size() - z.avail_out;
    total += static_cast<std::int64_t>(produced);
    if (total > cap) return Fail(ErrTooLargeToRestore());
    if (produced > 0) {
      auto took = sink(std::string_view(reinterpret_cast<const char*>(obuf.data()), produced));
      if (!took) return Fail(Error::WithCauses(took.error().Text(), {took.error(), Error(kWriteFault)}));
    }
    if (rc == Z_STREAM_END) break;
  }
  return {};
}

Result<void> gunzipTo(std::stop_token stop, const std::string& dest, const ReadFn& read, std::int64_t cap) {
  fsx::OutFile out = TRY_WRAP(fsx::OutFile::Create(dest, 0600, false), "stage restore");
  auto unpacked = gunzipInto(
      stop, read, [&out](std::string_view bytes) { return out.Write(bytes); }, cap);
  if (!unpacked)
    return Fail(unpacked.error().Is(kWriteFault) ? Wrap(unpacked.error(), "stage restore")
                                                 : unpacked.error());
  TRY_WRAP(out.Sync(), "stage restore");
  TRY(out.Close());
  return {};
}

namespace {

using SchemaItem = std::tuple<std::string, std::string, std::string, std::string>;
using Schema = std::set<SchemaItem>;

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
  std::lock_guard lock(mu);
  if (auto it = cache.find(version); it != cache.end()) return it->second;
  std::vector<db::Migration> ms = TRY(db::LoadMigrations());
  std::erase_if(ms, [version](const db::Migration& m) { return m.version > version; });
  const std::string path = (fs::temp_directory_path() / ("tavro-schema-" + RandomPart() + ".db")).string();
  auto built = [&]() -> Result<Schema> {
    auto pool = TRY(db::Open(path));
    TRY(db::MigrateWith(*pool, ms));
    auto lease = TRY(pool->Borrow());
    return schemaOf(*lease);
  }();
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::error_code ec;
    fs::remove(path + suffix, ec);
  }
  if (!built) return Fail(Wrap(built.error(), "stage restore: reference schema"));
  cache.emplace(version, *built);
  return built;
}

Result<std::optional<Instant>> newestCreated(db::Conn& c, const std::string& table) {
  auto row = TRY(c.QueryRow("SELECT MAX(created_at) FROM \"" + table + "\""));
  if (!row || row->IsNull(0)) return std::optional<Instant>();
  return std::optional<Instant>(TRY(db::ParseTime(row->Text(0))));
}

Result<Preview> readPreview(db::Conn& c) {
  std::set<std::string> tables;
  for (const db::Row& r : TRY(c.Query("SELECT name FROM sqlite_master WHERE type = 'table'")))
    tables.insert(r.Text(0));
  if (!tables.contains("goose_db_version") || !tables.contains("setting")) return Fail(ErrNotABackup());
  Preview p;
  if (!TRY(settings::Get(c, "shop_name", p.shop_name))) return Fail(NotABackupNoShop());
  const std::int64_t version = TRY(SchemaVersionOf(c));
  auto newest = db::NewestMigration();
  if (!newest) return Fail(Wrap(newest.error(), "stage restore"));
  if (version > *newest) return Fail(ErrNewerBackup());
  // The backup's schema becomes the live one: it must hold exactly what the
  // migrations of its version make, no extra trigger, view or table.
  const Schema want = TRY(referenceSchema(version));
  if (TRY(schemaOf(c)) != want) {
    logging::Warn("backup schema differs from its version's", {{"version", version}});
    return Fail(ErrNotABackup());
  }
  if (tables.contains("sale")) p.sales = TRY(c.QueryRow("SELECT count(*) FROM sale"))->Int(0);
  if (tables.contains("product")) p.products = TRY(c.QueryRow("SELECT count(*) FROM product"))->Int(0);
  for (const char* t : {"sale", "audit_log"}) {
    if (!tables.contains(t)) continue;
    auto at = TRY(newestCreated(c, t));
    if (at && (!p.last_activity_at || *at > *p.last_activity_at)) p.last_activity_at = at;
  }
  return p;
}

}  // namespace

Result<Preview> validateStaged(const std::string& path) {
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  if (ec) return Fail("stage restore: " + ec.message());
  auto conn = db::Conn::OpenReadOnly(abs.string(), true);
  if (!conn) return Fail(Wrap(conn.error(), "stage restore"));
  auto check = (*conn)->QueryRow("PRAGMA integrity_check");
  if (!check)
    return Fail(
        mapRead(check.error(), db::IsNotADatabase(check.error()) ? ErrNotABackup() : ErrDamagedBackup()));
  const std::string result = *check ? (*check)->Text(0) : std::string();
  if (result != "ok") {
    logging::Warn("staged backup failed quick_check", {{"result", result}});
    return Fail(ErrDamagedBackup());
  }
  auto preview = readPreview(**conn);
  if (!preview) {
    if (preview.error().App()) return Fail(preview.error());
    return Fail(mapRead(preview.error(), ErrNotABackup()));
  }
  auto fk = (*conn)->QueryRow("PRAGMA foreign_key_check");
  if (!fk) return Fail(mapRead(fk.error(), ErrDamagedBackup()));
  if (*fk) {
    logging::Warn("staged backup failed foreign_key_check", {{"table", (*fk)->Text(0)}});
    return Fail(ErrDamagedBackup());
  }
  return preview;
}

Result<void> moveDatabaseAside(const std::string& db, const std::string& dest, std::string_view context) {
  for (const char* suffix : {"", "-wal", "-journal", "-shm"}) {
    const std::string from = db + suffix;
    if (!Exists(from)) continue;
    // Never onto an existing file: that would lose an earlier copy.
    if (auto moved = fsx::RenameNoReplace(from, dest + suffix); !moved)
      return Fail(Wrap(moved.error(), context));
  }
  (void)fsx::SyncFolder(fs::path(db).parent_path().string());
  (void)fsx::SyncFolder(fs::path(dest).parent_path().string());
  return {};
}

}  // namespace tavro::backup
