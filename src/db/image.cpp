#include "db/image.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "db/pool.hpp"
#include "db/sqlite_error.hpp"

namespace tavro::db {

namespace {

Error EngineError(sqlite3* h, int rc) { return detail::SqliteError(rc, sqlite3_errmsg(h)); }

// The integers of a statement's first row.
Result<std::vector<std::int64_t>> Ints(sqlite3* h, const char* sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
  if (rc != SQLITE_OK) return Fail(EngineError(h, rc));
  std::vector<std::int64_t> out;
  rc = sqlite3_step(st);
  if (rc == SQLITE_ROW)
    for (int i = 0; i < sqlite3_column_count(st); ++i) out.push_back(sqlite3_column_int64(st, i));
  const int done = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
  sqlite3_finalize(st);
  if (done != SQLITE_OK) return Fail(EngineError(h, done));
  return out;
}

std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

Result<void> ReadAt(sqlite3* h, std::int64_t offset, char* buf, std::size_t n) {
  // Through the reader's own handle of the file: a second handle opened
  // and closed outside the engine would drop the locks it holds on it.
  sqlite3_file* file = nullptr;
  int rc = sqlite3_file_control(h, "main", SQLITE_FCNTL_FILE_POINTER, &file);
  if (rc != SQLITE_OK || file == nullptr || file->pMethods == nullptr)
    return Fail(detail::SqliteError(rc == SQLITE_OK ? SQLITE_MISUSE : rc, "no database file to read"));
  rc = file->pMethods->xRead(file, buf, static_cast<int>(n), offset);
  if (rc != SQLITE_OK) return Fail(detail::SqliteError(rc, "read database file"));
  return {};
}

}  // namespace

Result<std::optional<FileImage>> FileImage::Freeze(Pool& pool, std::chrono::milliseconds turn_wait,
                                                   const std::function<void()>& at_moment) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(pool.Path().c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error err = h ? EngineError(h, rc) : Error(sqlite3_errstr(rc));
    sqlite3_close_v2(h);
    return Fail(std::move(err));
  }
  std::optional<FileImage> image(FileImage(h, 0));
  sqlite3_extended_result_codes(h, 1);
  sqlite3_busy_timeout(h, 10000);

  auto turn = pool.AwaitWriteTurn(turn_wait);
  if (!turn) return std::optional<FileImage>();
  Pool::Lease writer = TRY(pool.Borrow(*turn));
  TRY(writer->Exec("BEGIN IMMEDIATE"));
  // Busy, or frames left in the log that a reader of an older state needs.
  const std::vector<std::int64_t> done = TRY(Ints(h, "PRAGMA wal_checkpoint(PASSIVE)"));
  if (done.size() != 3 || done[0] != 0 || done[1] < 0 || done[1] != done[2])
    return std::optional<FileImage>();
  if (rc = sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr); rc != SQLITE_OK)
    return Fail(EngineError(h, rc));
  const std::vector<std::int64_t> pages = TRY(Ints(h, "PRAGMA page_count"));
  const std::vector<std::int64_t> page_size = TRY(Ints(h, "PRAGMA page_size"));
  if (pages.size() != 1 || page_size.size() != 1) return std::optional<FileImage>();
  // The file's own header agrees: its size in pages, valid for its latest
  // change, is the reader's.
  unsigned char head[100];
  TRY(ReadAt(h, 0, reinterpret_cast<char*>(head), sizeof head));
  if (std::memcmp(head, "SQLite format 3", 16) != 0 || BigEndian32(head + 24) != BigEndian32(head + 92) ||
      BigEndian32(head + 28) != static_cast<std::uint32_t>(pages[0]))
    return std::optional<FileImage>();
  image->size_ = pages[0] * page_size[0];
  if (at_moment) at_moment();
  TRY(writer->Exec("ROLLBACK"));
  return image;
}

FileImage::FileImage(FileImage&& other) noexcept
    : reader_(other.reader_), size_(other.size_), at_(other.at_) {
  other.reader_ = nullptr;
}

FileImage::~FileImage() {
  if (!reader_) return;
  sqlite3_exec(reader_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(reader_);
}

Result<std::size_t> FileImage::Read(char* buf, std::size_t n) {
  n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), size_ - at_));
  if (n == 0) return std::size_t{0};
  TRY(ReadAt(reader_, at_, buf, n));
  // Bytes 18 and 19, the file format's write and read versions: 1, the
  // rollback journal, where the live file says 2, write-ahead log.
  for (std::int64_t i : {18, 19})
    if (at_ <= i && i < at_ + static_cast<std::int64_t>(n)) buf[i - at_] = 1;
  at_ += static_cast<std::int64_t>(n);
  return n;
}

}  // namespace tavro::db
