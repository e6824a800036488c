// The cash-up of a business day: the day is shown with its expected money,
// closed against the counted cash and MoMo (with a note where the difference
// is too large or the opening float was changed), which locks it against
// further postings, and reopened by the owner. Every refusal is an
// application error; roles are checked here again although the routes are
// guarded too.
//
// A cash_up row exists only once a day has been closed. Reopening sets its
// status to "open" and keeps every stored amount; the next close reuses the
// row, judges the float against the one stored at the first close, and
// overwrites the rest.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "cashup/expected.hpp"
#include "db/pool.hpp"
#include "httpx/fields.hpp"
#include "users/user.hpp"

namespace tavro::cashup {

inline constexpr std::int64_t kMaxAmount = 1'000'000'000;  // of a close's entries
inline constexpr std::size_t kMaxNote = 200;               // code points
inline constexpr std::int64_t kDefaultThreshold = 500;     // pesewas
inline constexpr std::int64_t kMaxThreshold = 10'000'000;  // pesewas
inline constexpr int kMaxListDays = 366;
inline constexpr std::string_view kThresholdKey = "cashup_variance_threshold_pesewas";

// The body of a close. Bank money is not counted.
struct CloseInput {
  std::int64_t opening_float_pesewas = 0;
  std::int64_t counted_cash_pesewas = 0;
  std::int64_t counted_momo_pesewas = 0;
  std::string note = {};
};

// One day as the cash-up shows it. A variance is counted minus expected
// (positive: more money than expected).
struct CashUp {
  std::string business_date;
  std::string status;  // not_closed, closed or reopened
  std::int64_t opening_float_pesewas = 0;
  std::optional<std::int64_t> reference_float_pesewas;
  ExpectedMoney terms;
  std::int64_t expected_cash = 0, expected_momo = 0, expected_bank = 0;
  std::optional<std::int64_t> counted_cash, counted_momo;
  std::optional<std::int64_t> variance_cash, variance_momo;
  std::string variance_note;
  std::optional<Instant> closed_at;
  std::string closed_by_name;
  std::optional<Instant> reopened_at;
  std::string reopened_by_name;
  std::int64_t threshold_pesewas = 0;
  TAVRO_JSON_FIELDS(business_date, status, opening_float_pesewas, reference_float_pesewas, terms,
                    (expected_cash_pesewas, expected_cash), (expected_momo_pesewas, expected_momo),
                    (expected_bank_pesewas, expected_bank), (counted_cash_pesewas, counted_cash),
                    (counted_momo_pesewas, counted_momo), (variance_cash_pesewas, variance_cash),
                    (variance_momo_pesewas, variance_momo), variance_note, closed_at, closed_by_name,
                    reopened_at, reopened_by_name, threshold_pesewas);
};

// One day of a list: the stored amounts of a closed day, none otherwise.
struct CashUpSummary {
  std::string business_date = {};
  std::string status = {};
  std::optional<std::int64_t> expected_cash = {}, counted_cash = {}, variance_cash = {};
  std::optional<std::int64_t> expected_momo = {}, counted_momo = {}, variance_momo = {};
  TAVRO_JSON_FIELDS(business_date, status, (expected_cash_pesewas, expected_cash),
                    (counted_cash_pesewas, counted_cash), (variance_cash_pesewas, variance_cash),
                    (expected_momo_pesewas, expected_momo), (counted_momo_pesewas, counted_momo),
                    (variance_momo_pesewas, variance_momo));
};

struct Settings {
  std::int64_t variance_threshold_pesewas = kDefaultThreshold;
  TAVRO_JSON_FIELDS(variance_threshold_pesewas);
};

// The replies: the declared fields, in their order.

nlohmann::ordered_json ToJSON(const CashUp& c);
nlohmann::ordered_json ToJSON(const CashUpSummary& s);
nlohmann::ordered_json ToJSON(const Settings& s);

struct Service {
  db::Pool& pool;
  const Clock& clock;

  // The day `date` (a real date from 2000-01-01 up to today), read in one
  // snapshot.
  Result<CashUp> Get(std::string_view date) const;
  // Closes `date`: owners and managers any accepted day, cashiers today
  // only and with the reference float.
  Result<CashUp> Close(std::string_view date, const users::User& actor, const CloseInput& in) const;
  // Reopens a closed day; owners only, with a reason kept in the audit log.
  Result<CashUp> Reopen(std::string_view date, std::string_view reason, const users::User& actor) const;
  // The days from `from` to `to` (both included, at most 366) on which money
  // moved or that have a cash-up, newest first.
  Result<std::vector<CashUpSummary>> List(std::string_view from, std::string_view to) const;

  Result<Settings> GetSettings() const;
  // Owners only; 0 to GH₵ 100,000.00.
  Result<Settings> UpdateSettings(std::int64_t threshold_pesewas, const users::User& actor) const;
};

}  // namespace tavro::cashup
