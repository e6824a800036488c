#include "db/errors.hpp"

#include <sqlite3.h>

#include "db/check.hpp"
#include "db/sqlite_error.hpp"
#include "fsx/fsx.hpp"

namespace tavro::db {
namespace {

// The classes of engine failure the rest of the program asks about. Their
// texts are never shown: the error's own text is the engine's message.
constexpr Sentinel kUnique{"unique constraint"};
constexpr Sentinel kPrimaryKey{"primary key constraint"};
constexpr Sentinel kCorrupt{"database file is damaged"};
constexpr Sentinel kNotADatabase{"file is not a database"};

const Sentinel* classOf(int code) {
  switch (code) {
    case SQLITE_CONSTRAINT_UNIQUE:
      return &kUnique;
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return &kPrimaryKey;
  }
  switch (code & 0xff) {
    case SQLITE_CORRUPT:
      return &kCorrupt;
    case SQLITE_NOTADB:
      return &kNotADatabase;
  }
  return nullptr;
}

}  // namespace

namespace detail {
Error SqliteError(int code, std::string message) {
  // The engine's "database or disk is full": the user is told so plainly.
  if ((code & 0xff) == SQLITE_FULL) return fsx::DiskFull(std::move(message));
  if (const Sentinel* s = classOf(code)) return Error::WithCauses(std::move(message), {Error(*s)});
  return Error(std::move(message));
}
}  // namespace detail

bool IsNotADatabase(const Error& err) { return err.Is(kNotADatabase); }

bool IsUniqueViolation(const Error& err) { return err.Is(kUnique) || err.Is(kPrimaryKey); }

bool IsUniqueViolationOn(const Error& err, std::string_view column) {
  if (!IsUniqueViolation(err)) return false;
  // The engine's message closes the chain's text: "UNIQUE constraint
  // failed: variant.product_id, variant.name".
  const std::string& text = err.Text();
  constexpr std::string_view marker = "constraint failed: ";
  const std::size_t at = text.rfind(marker);
  if (at == std::string::npos) return false;
  std::string_view list = std::string_view(text).substr(at + marker.size());
  while (!list.empty()) {
    const std::size_t comma = list.find(", ");
    if (list.substr(0, comma) == column) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 2);
  }
  return false;
}

bool IsCorrupt(const Error& err) {
  return err.Is(ErrIntegrityCheckFailed) || err.Is(kCorrupt) || err.Is(kNotADatabase);
}

}  // namespace tavro::db
