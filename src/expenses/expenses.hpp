// Package expenses: money that leaves the shop other than to suppliers.
//
// An expense (rent, electricity, wages, ...) is filed under a category; a
// drawing is money the owner takes out of the business. Both are paid in
// cash, MoMo or by bank, belong to a business date, count in that day's
// cash-up, and are never edited or deleted: a mistake is voided with a
// reason, and the void is booked on the day it is made, so voiding an older
// record moves money on today.
//
// Categories start as the nine rows the schema seeds ("expcat-1" Rent to
// "expcat-9" Other); the owner adds, renames and retires them, never
// deletes them (expenses keep pointing at theirs).
//
//   expenses.hpp  the records and Service
//   errors.hpp    the application errors
//   handler.hpp   Handler: the routes
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "db/conn.hpp"
#include "db/pool.hpp"
#include "httpx/fields.hpp"
#include "users/user.hpp"

namespace tavro::expenses {

inline constexpr std::size_t kCategoryNameMax = 40;
inline constexpr std::int64_t kAmountMax = 1'000'000'000;
inline constexpr std::size_t kMomoRefMax = 40;
inline constexpr std::size_t kNoteMax = 200;
inline constexpr std::size_t kReasonMax = 200;
// The longest list range, both ends counted, as for the other lists.
inline constexpr int kRangeDaysMax = 366;

struct Category {
  std::string id;
  std::string name;
  bool active = true;
  TAVRO_JSON_FIELDS(id, name, active);
};

// What expenses and drawings share.
struct MoneyOut {
  std::string id = {};
  std::string method = {};    // cash, momo or bank
  std::string momo_ref = {};  // "" when none
  std::string note = {};      // "" when none
  std::string date = {};      // the business date it belongs to
  std::int64_t amount_pesewas = 0;
  bool voided = false;
  std::string void_reason = {};         // "" unless voided
  std::string void_business_date = {};  // "" unless voided
  Instant created_at{};
  std::string created_by_name;  // "" when that user is gone
};

struct Expense : MoneyOut {
  std::string category_id = {};
  std::string category_name = {};  // the category's current name
  TAVRO_JSON_FIELDS(id, category_id, category_name, method, momo_ref, note, (expense_date, date),
                    amount_pesewas, voided, void_reason, void_business_date, created_at, created_by_name);
};

struct Drawing : MoneyOut {
  TAVRO_JSON_FIELDS(id, method, momo_ref, note, (drawing_date, date), amount_pesewas, voided, void_reason,
                    void_business_date, created_at, created_by_name);
};

// Request bodies. An empty date means today.
struct NewExpense {
  std::string category_id = {};
  std::string method = {};
  std::string momo_ref = {};
  std::string note = {};
  std::string expense_date = {};
  std::int64_t amount_pesewas = 0;
  TAVRO_JSON_FIELDS(category_id, method, momo_ref, note, expense_date, amount_pesewas);
};

struct NewDrawing {
  std::string method = {};
  std::string momo_ref = {};
  std::string note = {};
  std::string drawing_date = {};
  std::int64_t amount_pesewas = 0;
  TAVRO_JSON_FIELDS(method, momo_ref, note, drawing_date, amount_pesewas);
};

// A create's record, and whether it is the stored reply of an earlier
// request with the same key.
template <class R>
struct Created {
  R record;
  bool replayed = false;
};

// The replies: the declared fields, in their order.
nlohmann::ordered_json ToJSON(const Category& c);
nlohmann::ordered_json ToJSON(const Expense& e);
nlohmann::ordered_json ToJSON(const Drawing& d);

// Built once per start-up pass. Roles are checked here again, behind the
// route groups, with messages of their own.
struct Service {
  db::Pool& pool;
  const Clock& clock;

  // Seeded categories first, by number; then the others oldest first.
  Result<std::vector<Category>> ListCategories(bool include_inactive) const;
  // Owner only. Names are trimmed, 1 to 40 characters, and unique among
  // active categories regardless of the letter case of A to Z.
  Result<Category> CreateCategory(std::string_view name, const users::User& user) const;
  Result<Category> RenameCategory(std::string_view id, std::string_view name, const users::User& user) const;
  // Takes a category out of use for good; an inactive one comes back as it
  // is, with nothing written.
  Result<Category> DeactivateCategory(std::string_view id, const users::User& user) const;

  // Owner or manager. `fingerprint` is idem::Hash of the request, made by
  // the caller from the raw body; a repeat of the key by the same user with
  // the same fingerprint answers the first record and writes nothing.
  Result<Created<Expense>> CreateExpense(std::string_view key, std::string_view fingerprint,
                                         const users::User& user, const NewExpense& in) const;
  // Owner or manager; a manager only what was recorded today.
  Result<Expense> VoidExpense(std::string_view id, std::string_view reason, const users::User& user) const;
  // Dates from..to inclusive ("" for the current month's first or last
  // day); only the category's when `category_id` is not empty. Newest
  // first, voided ones included.
  Result<std::vector<Expense>> ListExpenses(std::string_view from, std::string_view to,
                                            std::string_view category_id) const;

  // The owner's alone.
  Result<Created<Drawing>> CreateDrawing(std::string_view key, std::string_view fingerprint,
                                         const users::User& user, const NewDrawing& in) const;
  Result<Drawing> VoidDrawing(std::string_view id, std::string_view reason, const users::User& user) const;
  Result<std::vector<Drawing>> ListDrawings(std::string_view from, std::string_view to,
                                            const users::User& user) const;
};

}  // namespace tavro::expenses
