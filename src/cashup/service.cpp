/*
 * Shows, closes and reopens a single business day. Get, Close and Reopen check their input first,
 * then work inside one snapshot or transaction, and all three build their result with getTx. Close
 * stores the expected and counted amounts in the day's cash_up row, and Reopen only flips its
 * status, so a later Close finds the old row and its float. Both writes add an audit entry in the
 * same transaction.
 */
#include "cashup/service.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "cashup/date.hpp"
#include "cashup/errors.hpp"
#include "cashup/internal.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "httpx/encode.hpp"
#include "id/id.hpp"
#include "money/money.hpp"
#include "text/text.hpp"
#include "users/errors.hpp"

namespace tavro::cashup {

using nlohmann::ordered_json;
using users::Role;

namespace {

// A day's cash_up row with the names of the users who closed and reopened it.
struct Row {
  std::string id;
  std::string status;  // open or closed
  std::string variance_note;
  // Null columns stay empty rather than turning into 0. opening_float is the float entered at the
  // close; reference_float is the one it was judged against.
  std::optional<std::int64_t> opening_float, expected_cash, counted_cash, expected_momo, counted_momo,
      expected_bank, reference_float;
  std::optional<std::string> closed_at, reopened_at;
  std::string closed_by_name, reopened_by_name;
};

// Finds the row by date, the table's conflict key. The left joins keep a row that has no matching
// user, such as one never reopened, and give an empty name for it.
Result<std::optional<Row>> loadTx(db::Conn& c, std::string_view date) {
  auto got = TRY_WRAP(
      c.QueryRow(
          "SELECT c.id, c.status, c.variance_note, c.opening_float_pesewas, c.expected_cash_pesewas, "
          "c.counted_cash_pesewas, c.expected_momo_pesewas, c.counted_momo_pesewas, c.expected_bank_pesewas, "
          "c.reference_float_pesewas, c.closed_at, c.reopened_at, COALESCE(cb.name, ''), COALESCE(rb.name, "
          "'') "
          "FROM cash_up c LEFT JOIN user cb ON cb.id = c.closed_by LEFT JOIN user rb ON rb.id = "
          "c.reopened_by "
          "WHERE c.business_date = ?",
          {date}),
      "load cash-up");
  // No row is a normal answer, not an error: the day has never been closed.
  if (!got) return std::optional<Row>();
  const db::Row& r = *got;
  // Filled by position, so the order of the selected columns must match the order of the members
  // of Row.
  return Row{r.Text(0),   r.Text(1),   r.Text(2),   r.OptInt(3),   r.OptInt(4),   r.OptInt(5), r.OptInt(6),
             r.OptInt(7), r.OptInt(8), r.OptInt(9), r.OptText(10), r.OptText(11), r.Text(12),  r.Text(13)};
}

// The counted cash of the latest earlier day that has one, closed or
// reopened; 0 when there is none.
Result<std::int64_t> defaultFloatTx(db::Conn& c, std::string_view date) {
  // Strictly earlier days only, so a day's own count never becomes its own opening float. Days
  // without a count are skipped, however many lie between.
  auto got = TRY_WRAP(c.QueryRow("SELECT counted_cash_pesewas FROM cash_up WHERE business_date < ? AND "
                                 "counted_cash_pesewas IS NOT NULL "
                                 "ORDER BY business_date DESC LIMIT 1",
                                 {date}),
                      "default opening float");
  return got ? (got)->Int(0) : 0;
}

// How the audit log keeps a cash-up.
ordered_json snapshot(std::string_view status, const std::optional<std::int64_t>& opening_float,
                      const std::optional<std::int64_t>& expected_cash,
                      const std::optional<std::int64_t>& counted_cash,
                      const std::optional<std::int64_t>& expected_momo,
                      const std::optional<std::int64_t>& counted_momo,
                      const std::optional<std::int64_t>& expected_bank, std::string_view note) {
  return {{"status", status},
          {"opening_float_pesewas", httpx::EncodeValue(opening_float)},
          {"expected_cash_pesewas", httpx::EncodeValue(expected_cash)},
          {"counted_cash_pesewas", httpx::EncodeValue(counted_cash)},
          {"expected_momo_pesewas", httpx::EncodeValue(expected_momo)},
          {"counted_momo_pesewas", httpx::EncodeValue(counted_momo)},
          {"expected_bank_pesewas", httpx::EncodeValue(expected_bank)},
          {"variance_note", note}};
}

// Gives a stored row the same keys as the figures of a new close, so the before and after of an
// audit entry can be compared.
ordered_json snapshot(const Row& r) {
  return snapshot(r.status, r.opening_float, r.expected_cash, r.counted_cash, r.expected_momo, r.counted_momo,
                  r.expected_bank, r.variance_note);
}

// An absent time stays absent, while a stored text that does not parse fails the whole read.
Result<std::optional<Instant>> parseStored(const std::optional<std::string>& text) {
  if (!text) return std::optional<Instant>();
  return std::optional<Instant>(TRY(db::ParseTime(*text)));
}

// A method's expected money, refused when it does not fit in 64 bits: a
// figure held at the range's end would read as a real amount.
Result<std::int64_t> expectedOf(const Terms& t) {
  const std::optional<std::int64_t> sum = t.Expected();
  if (!sum) return Fail(money::ErrAmountTooLarge());
  return *sum;
}

// Builds the day from what the given connection sees. Close and Reopen call it after their writes,
// so their reply shows the new state. A closed day gets its totals from the row; any other day
// gets them from the postings as they are now.
Result<CashUp> getTx(db::Conn& c, std::string_view date) {
  const std::optional<Row> row = TRY(loadTx(c, date));
  CashUp out;
  out.business_date = std::string(date);
  out.threshold_pesewas = TRY(internal::ThresholdTx(c));
  out.terms = TRY(ExpectedTx(c, date));
  // A row whose status is not "closed" has been closed before, so it reads as reopened; a day
  // without a row was never closed.
  out.status = !row ? "not_closed" : row->status == "closed" ? "closed" : "reopened";
  // A stored float wins over the default, so a reopened day keeps its float even if the count of
  // an earlier day changes later.
  out.opening_float_pesewas = row && row->opening_float ? *row->opening_float : TRY(defaultFloatTx(c, date));
  // Must come before the sums below, because the expected cash includes the opening float: a float
  // of 20000 and no cash movement gives 20000.
  out.terms.cash.opening_float = out.opening_float_pesewas;
  if (out.status == "closed") {
    // The totals frozen at the close are shown, not the sum of the terms, which are read afresh
    // even for a closed day.
    out.expected_cash = row->expected_cash.value_or(0);
    out.expected_momo = row->expected_momo.value_or(0);
    out.expected_bank = row->expected_bank.value_or(0);
    out.counted_cash = row->counted_cash;
    out.counted_momo = row->counted_momo;
    out.reference_float_pesewas = row->reference_float;
    // Works on the optional columns rather than the defaulted totals above, so a missing figure
    // gives no variance instead of one measured from 0.
    out.variance_cash = TRY(internal::Variance(row->counted_cash, row->expected_cash));
    out.variance_momo = TRY(internal::Variance(row->counted_momo, row->expected_momo));
  } else {
    // Counts and variances stay empty here, even when a reopened row still stores them.
    out.expected_cash = TRY(expectedOf(out.terms.cash));
    out.expected_momo = TRY(expectedOf(out.terms.momo));
    out.expected_bank = TRY(expectedOf(out.terms.bank));
  }
  // The note, names and times are shown for a reopened day as well, so the reader can see who
  // closed it and what was explained.
  if (row) {
    out.variance_note = row->variance_note;
    out.closed_by_name = row->closed_by_name;
    out.reopened_by_name = row->reopened_by_name;
    out.closed_at = TRY(parseStored(row->closed_at));
    out.reopened_at = TRY(parseStored(row->reopened_at));
  }
  return out;
}

bool inRange(std::int64_t v) { return v >= 0 && v <= kMaxAmount; }

// More mobile money may have gone out of the wallet than came in on the
// day, so its count may be below zero by as much as it may be above.
bool MomoInRange(std::int64_t v) { return v >= -kMaxAmount && v <= kMaxAmount; }

// |counted - expected| without overflow: counted lies within the close's
// bounds, but expected is whatever the day's postings sum to.
std::int64_t difference(std::int64_t counted, std::int64_t expected) {
  std::int64_t d = 0;
  // INT64_MIN has no positive counterpart, so it is treated like an overflow, and both give the
  // largest value. Counting 2900 against 3000 gives -100 and returns 100.
  if (__builtin_sub_overflow(counted, expected, &d) || d == INT64_MIN) return INT64_MAX;
  return d < 0 ? -d : d;
}

}  // namespace

// Row, terms, threshold and default float come from separate queries; the snapshot keeps a posting
// made meanwhile from appearing in one and not another.
Result<CashUp> Service::Get(std::string_view date) const {
  TRY(CheckDay(date, clock.Now()));
  return db::WithSnapshot(pool, [&](db::Conn& c) { return getTx(c, date); });
}

// Runs the checks that need no database first, in a fixed order that decides which error a request
// with several faults gets. The rest happens in one transaction, so the expected money that is
// judged is also the expected money that is stored.
Result<CashUp> Service::Close(std::string_view date, const users::User& actor, const CloseInput& in) const {
  // Comes before the role checks, so a cashier naming a future day is told the date is invalid,
  // not that the day is forbidden.
  TRY(CheckDay(date, clock.Now()));
  if (actor.id.empty()) return Fail(users::ErrForbidden());
  const bool cashier = actor.role == Role::Cashier;
  if (cashier && date != LocalDate(clock.Now())) return Fail(ErrCashierOtherDay());
  if (!inRange(in.opening_float_pesewas) || !inRange(in.counted_cash_pesewas))
    return Fail(ErrInvalidAmount());
  if (!MomoInRange(in.counted_momo_pesewas)) return Fail(ErrInvalidMomoAmount());
  // Trimmed before both the length check and the test for an empty note, so a note of blanks
  // explains nothing.
  const std::string note = text::Trim(in.note);
  if (text::Length(note) > kMaxNote) return Fail(ErrNoteTooLong());

  return db::WithTx(pool, [&](db::Conn& tx) -> Result<CashUp> {
    const std::optional<Row> row = TRY(loadTx(tx, date));
    if (row && row->status == "closed") return Fail(ErrAlreadyClosed());
    // A reopened day is judged against the float already on its row, a first close against the
    // latest earlier count.
    const std::int64_t reference =
        row && row->opening_float ? *row->opening_float : TRY(defaultFloatTx(tx, date));
    // Placed outside the note test below, because a cashier may not change the float even with an
    // explanation.
    if (cashier && in.opening_float_pesewas != reference) return Fail(ErrFloatLocked());

    const std::int64_t threshold = TRY(internal::ThresholdTx(tx));
    ExpectedMoney terms = TRY(ExpectedTx(tx, date));
    // The expected cash follows the float as entered, not the reference: entering 15000 where
    // 20000 was carried over expects 15000 when no cash moved.
    terms.cash.opening_float = in.opening_float_pesewas;
    const std::int64_t expected_cash = TRY(expectedOf(terms.cash));
    const std::int64_t expected_momo = TRY(expectedOf(terms.momo));
    const std::int64_t expected_bank = TRY(expectedOf(terms.bank));
    // One note covers both a large difference and a changed float. Without one, the difference is
    // reported first.
    if (note.empty()) {
      // Cash and MoMo are judged separately and never offset each other: 100 over in cash and 600
      // short in MoMo gives 600, above a threshold of 500. A difference equal to the threshold
      // passes.
      const std::int64_t largest = std::max(difference(in.counted_cash_pesewas, expected_cash),
                                            difference(in.counted_momo_pesewas, expected_momo));
      if (largest > threshold) return Fail(DifferenceNeedsNote(largest));
      if (in.opening_float_pesewas != reference) return Fail(FloatNeedsNote(reference));
    }

    const Instant now = clock.Now();
    const std::string at = db::FormatTime(now);
    // Reusing the id of a reopened row keeps the audit entry pointing at the row that is updated.
    const std::string row_id = row ? row->id : id::New();
    // Inserts on the first close and updates on a later one. The update leaves id, created_at,
    // created_by and the reopening columns alone, so they outlive a second close. Its WHERE clause
    // lets only an open row be overwritten; a closed one counts as no change.
    auto stored = TRY_WRAP(
        tx.Exec(
            "INSERT INTO cash_up (id, business_date, status, opening_float_pesewas, expected_cash_pesewas, "
            "counted_cash_pesewas, expected_momo_pesewas, counted_momo_pesewas, expected_bank_pesewas, "
            "variance_note, closed_at, closed_by, created_at, created_by, reference_float_pesewas) "
            "VALUES (?, ?, 'closed', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT (business_date) DO UPDATE SET status = 'closed', "
            "opening_float_pesewas = excluded.opening_float_pesewas, "
            "expected_cash_pesewas = excluded.expected_cash_pesewas, "
            "counted_cash_pesewas = excluded.counted_cash_pesewas, "
            "expected_momo_pesewas = excluded.expected_momo_pesewas, "
            "counted_momo_pesewas = excluded.counted_momo_pesewas, "
            "expected_bank_pesewas = excluded.expected_bank_pesewas, variance_note = excluded.variance_note, "
            "closed_at = excluded.closed_at, closed_by = excluded.closed_by, "
            "reference_float_pesewas = excluded.reference_float_pesewas "
            "WHERE cash_up.status = 'open'",
            {row_id, date, in.opening_float_pesewas, expected_cash, in.counted_cash_pesewas, expected_momo,
             in.counted_momo_pesewas, expected_bank, note, at, actor.id, at, actor.id, reference}),
        "close cash-up");
    if (stored == 0) return Fail(ErrAlreadyClosed());

    // Taken from the row as loaded before the write. A first close has nothing earlier to show, so
    // the audit entry gets a null pointer.
    const ordered_json before = row ? snapshot(*row) : ordered_json();
    const ordered_json after =
        snapshot("closed", in.opening_float_pesewas, expected_cash, in.counted_cash_pesewas, expected_momo,
                 in.counted_momo_pesewas, expected_bank, note);
    TRY(audit::Record(tx, {.user_id = actor.id,
                           .action = "cashup.close",
                           .entity = "cash_up",
                           .entity_id = row_id,
                           .before = row ? &before : nullptr,
                           .after = &after,
                           .at = now}));
    return getTx(tx, date);
  });
}

// Checks the role first, then the reason, then the date, so a user who is not the owner learns
// nothing about the other two. The amounts, note and float stay on the row for the next close.
Result<CashUp> Service::Reopen(std::string_view date, std::string_view reason_in,
                               const users::User& actor) const {
  if (actor.id.empty() || actor.role != Role::Owner) return Fail(ErrOwnerReopens());
  const std::string reason =
      TRY(audit::CheckReason(reason_in, kMaxNote, ErrReasonRequired(), ErrReasonTooLong()));
  TRY(CheckDay(date, clock.Now()));

  return db::WithTx(pool, [&](db::Conn& tx) -> Result<CashUp> {
    const std::optional<Row> row = TRY(loadTx(tx, date));
    // A day never closed and a day already reopened are refused alike.
    if (!row || row->status != "closed") return Fail(ErrNotClosed());
    const Instant now = clock.Now();
    // Repeats the status test in the statement, so a row that is no longer closed is left alone
    // and reported as not closed.
    auto changed = TRY_WRAP(
        tx.Exec(
            "UPDATE cash_up SET status = 'open', reopened_at = ?, reopened_by = ? WHERE id = ? AND status = "
            "'closed'",
            {db::FormatTime(now), actor.id, row->id}),
        "reopen cash-up");
    if (changed == 0) return Fail(ErrNotClosed());
    const ordered_json before = snapshot(*row);
    // Only the status and the reason are recorded, since the amounts do not change and the before
    // snapshot already holds them.
    const ordered_json after = {{"status", "open"}, {"reason", reason}};
    TRY(audit::Record(tx, {.user_id = actor.id,
                           .action = "cashup.reopen",
                           .entity = "cash_up",
                           .entity_id = row->id,
                           .before = &before,
                           .after = &after,
                           .at = now}));
    return getTx(tx, date);
  });
}

}  // namespace tavro::cashup
