// Held carts: a cart parked by the till with a short label, taken back once.
#include <nlohmann/json.hpp>

#include "base/instant.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "sales/errors.hpp"
#include "sales/internal.hpp"
#include "sales/service.hpp"
#include "text/text.hpp"

namespace tavro::sales {

namespace {

// Counted in bytes of the raw text, white space included.
constexpr std::size_t kMaxPayload = 65'536;
constexpr std::size_t kMaxLabel = 60;
constexpr std::int64_t kMaxHeldPerUser = 20;

// These four are the only white space JSON allows. The standard isspace would also accept form
// feeds and vertical tabs.
bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t SkipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && IsJSONSpace(s[i])) ++i;
  // Equals the size when only white space is left, so callers must check the index before reading
  // at it.
  return i;
}

// `i` at an opening quote; gives the index after the closing one.
std::size_t SkipString(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  // An unclosed string runs to the end of the text, which keeps the index within range.
  return s.size();
}

// `i` at the first byte of a value; gives the index after its last byte.
std::size_t SkipValue(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return SkipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // One counter serves braces and brackets alike, which is enough because the text is already
    // valid JSON. For {"a":[1]} it goes 1, 2, 1, 0, and the value ends at the last brace. Strings
    // are skipped whole, so a brace inside quotes does not count.
    int depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        i = SkipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && !IsJSONSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  // A number, true, false or null ends just before white space, a comma or a closing bracket: from
  // -1.5e3} the brace is left for the caller.
  return i;
}

// The columns of a held cart with its holder's name; scanHeld reads them.
#define TAVRO_HELD_SELECT                                                      \
  "SELECT h.id, h.cashier_id, COALESCE(u.name, ''), h.label, h.payload_json, " \
  "h.created_at FROM held_cart h LEFT JOIN user u ON u.id = h.cashier_id "

// Reads by position, so the order here must match the column list of the select above.
HeldCart ScanHeld(const db::Row& r) {
  return HeldCart{r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), JSONTimeOrRaw(r.Text(5))};
}

// Works on the caller's connection, so within a transaction it sees a row inserted moments ago and
// not yet committed.
Result<HeldCart> GetHeldTx(db::Conn& c, std::string_view id) {
  auto row = TRY_WRAP(c.QueryRow(TAVRO_HELD_SELECT "WHERE h.id = ?", {id}), "load held cart");
  if (!row) return Fail(ErrHeldCartNotFound());
  return ScanHeld(*row);
}

}  // namespace

// Walks the top level of the object only; nested objects are stepped over as whole values, so a
// key of the same name inside them is not found. The result is a view into the given text and
// lasts no longer than that text.
std::optional<std::string_view> RawMember(std::string_view json, std::string_view key) {
  std::size_t i = SkipSpace(json, 0);
  if (i >= json.size() || json[i] != '{') return std::nullopt;
  std::optional<std::string_view> found;
  i = SkipSpace(json, i + 1);
  while (i < json.size() && json[i] == '"') {
    const std::size_t key_end = SkipString(json, i);
    const std::string_view raw_key = json.substr(i, key_end - i);
    std::string name;
    if (raw_key.find('\\') == std::string_view::npos) {
      name = raw_key.substr(1, raw_key.size() - 2);
    } else {
      const auto parsed = nlohmann::json::parse(raw_key, nullptr, false);
      if (parsed.is_string()) name = parsed.get<std::string>();
    }
    i = SkipSpace(json, key_end);
    if (i >= json.size() || json[i] != ':') return std::nullopt;
    const std::size_t start = SkipSpace(json, i + 1);
    const std::size_t end = SkipValue(json, start);
    // Keeps going after a match, so a later duplicate replaces an earlier one.
    if (name == key) found = json.substr(start, end - start);
    i = SkipSpace(json, end);
    if (i < json.size() && json[i] == ',') i = SkipSpace(json, i + 1);
  }
  return found;
}

std::string JSONTimeOrRaw(const std::string& stored) {
  auto t = db::ParseTime(stored);
  return t ? FormatJSONInstant(*t) : stored;
}

Result<HeldCart> Service::Hold(std::string_view label_in, std::string_view payload,
                               const users::User& user) const {
  // Trimmed before it is measured, so surrounding spaces do not count towards the limit and are
  // not stored.
  const std::string label = text::Trim(label_in);
  if (payload.size() > kMaxPayload) return Fail(ErrCartTooLarge());
  if (text::Length(label) > kMaxLabel) return Fail(ErrLabelTooLong());
  const std::size_t first = SkipSpace(payload, 0);
  // The parser accepts any JSON value, so the first byte is checked as well: [1,2] and null are
  // valid JSON but not a cart. Empty text fails on the first test.
  if (first >= payload.size() || payload[first] != '{' || !nlohmann::json::accept(payload)) {
    return Fail(ErrInvalidCart());
  }
  // Counting and inserting share one transaction. Done apart, two requests could each count 19
  // carts and together leave 21.
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<HeldCart> {
    auto count = TRY_WRAP(tx.QueryRow("SELECT COUNT(*) FROM held_cart WHERE cashier_id = ?", {user.id}),
                          "count held carts");
    if (count && count->Int(0) >= kMaxHeldPerUser) return Fail(ErrTooManyHeld());
    const std::string id = id::New();
    TRY_WRAP(tx.Exec("INSERT INTO held_cart (id, cashier_id, label, payload_json, created_at) "
                     "VALUES (?, ?, ?, ?, ?)",
                     {id, user.id, label, payload, db::FormatTime(clock.Now())}),
             "insert held cart");
    // Read back rather than built from the arguments, because the holder's name comes from the
    // join.
    return GetHeldTx(tx, id);
  });
}

Result<std::vector<HeldCart>> Service::ListHeld(const users::User& user) const {
  return pool.Read([&](db::Conn& c) -> Result<std::vector<HeldCart>> {
    const bool all = SeesAll(user);
    // Bound as the first parameter: when true it makes the condition hold for every row. The rowid
    // settles the order of carts held at the same instant.
    auto rows =
        TRY_WRAP(c.Query(TAVRO_HELD_SELECT "WHERE ? OR h.cashier_id = ? ORDER BY h.created_at, h.rowid",
                         {all, user.id}),
                 "list held carts");
    std::vector<HeldCart> out;
    out.reserve(rows.size());
    for (const db::Row& r : rows) out.push_back(ScanHeld(r));
    return out;
  });
}

Result<HeldCart> Service::TakeHeld(std::string_view id, const users::User& user) const {
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<HeldCart> {
    HeldCart cart = TRY(GetHeldTx(tx, id));
    // Another cashier's cart is as good as missing.
    if (!SeesAll(user) && cart.cashier_id != user.id) return Fail(ErrHeldCartNotFound());
    // Reading, checking and deleting share a transaction, so a refused take leaves the cart in
    // place and a second take finds no row.
    TRY_WRAP(tx.Exec("DELETE FROM held_cart WHERE id = ?", {id}), "delete held cart");
    return cart;
  });
}

}  // namespace tavro::sales
