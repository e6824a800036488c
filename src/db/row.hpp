// One result row, copied out of the statement so it stays valid after the
// statement is reused. Columns are addressed by their position in the SELECT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3_stmt;

namespace tavro::db {

class Row {
 public:
  using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

  explicit Row(std::vector<Value> values) : values_(std::move(values)) {}

  std::size_t Size() const { return values_.size(); }
  // True for SQL NULL (and for a column past the end).
  bool IsNull(std::size_t i) const;

  // The plain getters read NULL as 0, 0.0 or "", the way a NOT NULL column
  // never is; use the Opt getters for columns that may hold NULL. Values of
  // another storage class are converted as SQLite would (text "12" reads as
  // 12, the integer 12 as "12").
  std::int64_t Int(std::size_t i) const;
  // True when the value is an integer. A sum past the 64-bit range comes
  // back as a floating-point value, which Int holds at the range's end.
  bool Exact(std::size_t i) const;
  // Int for an exact value; for one that is not, the end of the range on
  // its side, so that a balance read so fails the plain overflow test of
  // whatever is added to it.
  std::int64_t Saturated(std::size_t i) const;
  // A total read as a whole number: its value, 0 for NULL; nullopt for a
  // value that is not an integer (a sum or arithmetic past the 64-bit range,
  // which SQLite gives as floating point), which callers refuse as too large.
  std::optional<std::int64_t> Total(std::size_t i) const;
  double Double(std::size_t i) const;
  std::string Text(std::size_t i) const;
  // Integer flags: true only for the value 1.
  bool Bool(std::size_t i) const { return Int(i) == 1; }

  std::optional<std::int64_t> OptInt(std::size_t i) const;
  std::optional<std::string> OptText(std::size_t i) const;

 private:
  std::vector<Value> values_;
};

// The row a statement stands on, read in place: valid only inside the call
// that hands it over (Conn::Each), so texts come as views, not copies. The
// getters convert as Row's do.
class RowView {
 public:
  explicit RowView(sqlite3_stmt* stmt) : stmt_(stmt) {}

  bool IsNull(std::size_t i) const;
  std::int64_t Int(std::size_t i) const;
  std::string_view Text(std::size_t i) const;
  bool Bool(std::size_t i) const { return Int(i) == 1; }

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace tavro::db
