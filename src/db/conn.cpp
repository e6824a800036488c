#include "db/conn.hpp"

#include <sqlite3.h>

#include <mutex>
#include <unordered_map>

#include "db/functions.hpp"
#include "db/sqlite_error.hpp"

namespace tavro::db {
namespace {

constexpr int kBusyTimeoutMs = 10000;
// Query texts are constants of the code, so the cache stays small; the cap
// only guards against a caller that varies its text (an IN list, say).
constexpr std::size_t kMaxCachedStatements = 256;

// A savepoint keeps the pages its work changes in a journal of its own
// (SharedTx gives one to each writer after the first of a transaction). The
// engine keeps that journal in memory up to 64 KiB and writes the rest to a
// temporary file; one sale changes a few hundred KiB, kept in memory up to
// this size instead.
constexpr int kSavepointJournalInMemory = 4 << 20;

// Settings of the engine itself, taken before its first use in the process
// (the engine refuses them later, leaving its defaults).
void ConfigureEngine() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kSavepointJournalInMemory);
    // The engine's count of the memory it holds (nothing here reads it)
    // takes one process-wide lock at every allocation and free of every
    // connection, so readers side by side queue on it.
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

bool onlyBlanks(const char* p, const char* end) {
  for (; p < end; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ';') return false;
  return true;
}

}  // namespace

struct Conn::Cache {
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> stmts;
  ~Cache() { Clear(); }
  void Clear() {
    for (auto& [sql, stmt] : stmts) sqlite3_finalize(stmt);
    stmts.clear();
  }
};

namespace {

Error lastError(sqlite3* db, int rc) {
  // With extended result codes on, a step's return value is the extended
  // code; sqlite3_errmsg holds the matching text.
  return detail::SqliteError(rc, sqlite3_errmsg(db));
}

Result<void> bindAll(sqlite3* db, sqlite3_stmt* stmt, std::span<const Arg> args) {
  const int want = sqlite3_bind_parameter_count(stmt);
  if (want != static_cast<int>(args.size()))
    return Fail("query takes " + std::to_string(want) + " arguments, got " + std::to_string(args.size()));
  for (int i = 0; i < want; ++i) {
    const int at = i + 1;
    const Arg::Value& v = args[static_cast<std::size_t>(i)].value();
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(v)) {
      rc = sqlite3_bind_null(stmt, at);
    } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, at, *n);
    } else if (const auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt, at, *d);
    } else if (const auto* s = std::get_if<std::string_view>(&v)) {
      // A null pointer would bind NULL; an empty text must stay a text.
      rc = sqlite3_bind_text64(stmt, at, s->empty() ? "" : s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else if (const auto* b = std::get_if<Blob>(&v)) {
      rc = b->bytes.empty() ? sqlite3_bind_zeroblob(stmt, at, 0)
                            : sqlite3_bind_blob64(stmt, at, b->bytes.data(), b->bytes.size(), SQLITE_STATIC);
    }
    if (rc != SQLITE_OK) return Fail(lastError(db, rc));
  }
  return {};
}

Row copyRow(sqlite3_stmt* stmt) {
  const int n = sqlite3_column_count(stmt);
  std::vector<Row::Value> values;
  values.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER:
        values.emplace_back(std::int64_t{sqlite3_column_int64(stmt, i)});
        break;
      case SQLITE_FLOAT:
        values.emplace_back(sqlite3_column_double(stmt, i));
        break;
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        values.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
        break;
      }
      case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
        const auto len = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        values.emplace_back(p ? std::string(p, len) : std::string());
        break;
      }
      default:
        values.emplace_back(std::monostate{});
        break;
    }
  }
  return Row(std::move(values));
}

// A prepared statement in use; reset and unbound when done so the cached
// statement holds no pointer into the caller's arguments.
class Using {
 public:
  explicit Using(sqlite3_stmt* s) : s_(s) {}
  ~Using() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Using(const Using&) = delete;
  Using& operator=(const Using&) = delete;

 private:
  sqlite3_stmt* s_;
};

}  // namespace

Conn::Conn(sqlite3* handle) : db_(handle), cache_(std::make_unique<Cache>()) {}

Conn::~Conn() {
  cache_.reset();
  sqlite3_close_v2(db_);
}

Result<std::unique_ptr<Conn>> Conn::Open(const std::string& path) {
  ConfigureEngine();
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &handle,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error err = handle ? lastError(handle, sqlite3_extended_errcode(handle)) : Error(sqlite3_errstr(rc));
    sqlite3_close_v2(handle);
    return Fail(std::move(err));
  }
  sqlite3_extended_result_codes(handle, 1);
  // Waiting starts before the first pragma: switching a new file to WAL
  // needs a lock another connection may hold for a moment.
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);
  std::unique_ptr<Conn> conn(new Conn(handle));
  if (const int rc = detail::RegisterFunctions(handle); rc != SQLITE_OK) return Fail(lastError(handle, rc));

  struct Setting {
    const char* set;
    const char* check;
    const char* want;
  };
  static constexpr Setting kSettings[] = {
      {"PRAGMA journal_mode = WAL", "PRAGMA journal_mode", "wal"},
      {"PRAGMA synchronous = FULL", "PRAGMA synchronous", "2"},
      {"PRAGMA foreign_keys = ON", "PRAGMA foreign_keys", "1"},
      {"PRAGMA busy_timeout = 10000", "PRAGMA busy_timeout", "10000"},
  };
  for (const Setting& s : kSettings) {
    TRY(conn->ExecScript(s.set));
    auto row = TRY(conn->QueryRow(s.check));
    const std::string got = row ? row->Text(0) : std::string("nothing");
    if (got != s.want) return Fail(std::string(s.check) + " is " + got + ", not " + s.want);
  }
  return conn;
}

Result<sqlite3_stmt*> Conn::Prepared(std::string_view sql) {
  if (auto found = cache_->stmts.find(sql); found != cache_->stmts.end()) return found->second;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, &tail);
  if (rc != SQLITE_OK) return Fail(lastError(db_, rc));
  if (stmt == nullptr) return Fail("empty query");
  if (!onlyBlanks(tail, sql.data() + sql.size())) {
    // Running only the first statement would silently drop the rest.
    sqlite3_finalize(stmt);
    return Fail("a query holds one statement; use ExecScript for several");
  }
  if (cache_->stmts.size() >= kMaxCachedStatements) cache_->Clear();
  cache_->stmts.emplace(std::string(sql), stmt);
  return stmt;
}

Result<void> Conn::Run(sqlite3_stmt* stmt, std::span<const Arg> args, std::vector<Row>* rows,
                       bool first_only) {
  Using use(stmt);
  TRY(bindAll(db_, stmt, args));
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return Fail(lastError(db_, rc));
    if (rows) {
      rows->push_back(copyRow(stmt));
      if (first_only) return {};
    }
  }
}

Result<std::int64_t> Conn::Exec(std::string_view sql, std::span<const Arg> args) {
  sqlite3_stmt* stmt = TRY(Prepared(sql));
  TRY(Run(stmt, args, nullptr, false));
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

Result<std::optional<Row>> Conn::QueryRow(std::string_view sql, std::span<const Arg> args) {
  sqlite3_stmt* stmt = TRY(Prepared(sql));
  std::vector<Row> rows;
  TRY(Run(stmt, args, &rows, true));
  if (rows.empty()) return std::optional<Row>();
  return std::optional<Row>(std::move(rows.front()));
}

Result<std::vector<Row>> Conn::Query(std::string_view sql, std::span<const Arg> args) {
  sqlite3_stmt* stmt = TRY(Prepared(sql));
  std::vector<Row> rows;
  TRY(Run(stmt, args, &rows, false));
  return rows;
}

Result<void> Conn::Each(std::string_view sql, std::span<const Arg> args,
                        const std::function<Result<void>(const RowView&)>& fn) {
  sqlite3_stmt* stmt = TRY(Prepared(sql));
  Using use(stmt);
  TRY(bindAll(db_, stmt, args));
  const RowView row(stmt);
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return Fail(lastError(db_, rc));
    TRY(fn(row));
  }
}

Result<void> Conn::ExecScript(std::string_view sql) {
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &stmt, &tail);
    if (rc != SQLITE_OK) return Fail(lastError(db_, rc));
    p = tail;
    if (stmt == nullptr) continue;  // only blanks or comments were left
    do rc = sqlite3_step(stmt);
    while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) {
      Error err = lastError(db_, rc);
      sqlite3_finalize(stmt);
      return Fail(std::move(err));
    }
    sqlite3_finalize(stmt);
  }
  return {};
}

bool Conn::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Conn::Interrupt() { sqlite3_interrupt(db_); }

namespace {

// A path as the path part of a file URI: forward slashes, a leading slash,
// and every byte a URI path cannot hold as itself percent-escaped.
std::string fileURI(const std::string& path, bool immutable) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : p) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c == ':';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out += immutable ? "?mode=ro&immutable=1" : "?mode=ro";
  return out;
}

}  // namespace

Result<std::unique_ptr<Conn>> Conn::OpenReadOnly(const std::string& path, bool immutable) {
  ConfigureEngine();
  sqlite3* handle = nullptr;
  const std::string uri = fileURI(path, immutable);
  const int rc = sqlite3_open_v2(uri.c_str(), &handle,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error err = handle ? lastError(handle, sqlite3_extended_errcode(handle)) : Error(sqlite3_errstr(rc));
    sqlite3_close_v2(handle);
    return Fail(std::move(err));
  }
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  return std::unique_ptr<Conn>(new Conn(handle));
}

}  // namespace tavro::db
