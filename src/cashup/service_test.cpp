/*
 * Tests the cash-up service through a shop fixture that provides users, a clock, a database and
 * helpers for posting money. The close tests follow a day from its first close through reopening
 * to the next close, checking the returned value, the stored row and the audit log. The list and
 * settings tests each build a shop of their own. Amounts are in pesewas, and a default float comes
 * from earlier counts, so tests that span several days control those counts with care.
 */
#include "cashup/service.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cashup/fixture_test.hpp"
#include "cashup/lock.hpp"
#include "db/tx.hpp"
#include "testkit/result.hpp"
#include "text/text.hpp"

namespace tavro::cashup {
namespace {

using testing::CodeOf;
using testing::MessageOf;
using testing::Shop;

class CashUpClose : public ::testing::Test {
 protected:
  // Leaving the date out means today in the shop's clock, which is the only day a cashier may
  // close.
  Result<CashUp> Close(const users::User& who, CloseInput in, std::string date = "") {
    return shop_.svc.Close(date.empty() ? shop_.Today() : date, who, in);
  }
  Shop shop_;
};

// Follows a day from before its first close to the lock, then checks what the audit log kept.
TEST_F(CashUpClose, FirstCloseStoresTheDayAndLocksIt) {
  // Each method feeds its own total: 3000 cash, 1200 MoMo and 500 bank. The 900 on credit brings
  // in no money and appears in none of them.
  shop_.Sale(shop_.Today(), {{"cash", 3000}, {"momo", 1200}, {"bank", 500}, {"credit", 900}});
  auto before = shop_.svc.Get(shop_.Today());
  ASSERT_THAT(before, testkit::IsOk());
  EXPECT_EQ(before->status, "not_closed");
  EXPECT_EQ(before->opening_float_pesewas, 0) << "no earlier day";
  EXPECT_EQ(before->expected_cash, 3000);
  EXPECT_FALSE(before->counted_cash);
  // A reference float exists only once a close has stored it, so it is absent here although the
  // opening float already reads 0.
  EXPECT_FALSE(before->reference_float_pesewas);
  EXPECT_EQ(before->threshold_pesewas, 500);

  // Counting 2900 against 3000 is 100 short, within the default threshold of 500, so no note is
  // needed.
  auto closed = Close(shop_.manager, {.counted_cash_pesewas = 2900, .counted_momo_pesewas = 1200});
  ASSERT_THAT(closed, testkit::IsOk());
  EXPECT_EQ(closed->status, "closed");
  EXPECT_EQ(closed->expected_cash, 3000);
  EXPECT_EQ(closed->expected_momo, 1200);
  EXPECT_EQ(closed->expected_bank, 500);
  EXPECT_EQ(closed->variance_cash, -100);
  EXPECT_EQ(closed->variance_momo, 0);
  EXPECT_EQ(closed->reference_float_pesewas, 0);
  EXPECT_EQ(closed->closed_by_name, "Kwame");
  EXPECT_EQ(closed->closed_at, shop_.clock().Now());
  EXPECT_FALSE(closed->reopened_at);

  auto locked = db::WithTx(shop_.pool(), [&](db::Conn& tx) { return EnsureOpenTx(tx, shop_.Today()); });
  EXPECT_THAT(locked, testkit::HasCode("day_closed"));
  // The count now matches exactly and the user is the owner, yet the day is refused, because a
  // closed day has to be reopened first.
  EXPECT_THAT(Close(shop_.owner, {.counted_cash_pesewas = 3000, .counted_momo_pesewas = 1200}),
              testkit::HasCode("already_closed"));

  const std::string id = shop_.Text("SELECT id FROM cash_up");
  // Compared as text, so the order of the keys is fixed along with their values.
  EXPECT_EQ(
      shop_.Text("SELECT after_json FROM audit_log WHERE action = 'cashup.close' AND entity_id = ?", {id}),
      R"({"status":"closed","opening_float_pesewas":0,"expected_cash_pesewas":3000,)"
      R"("counted_cash_pesewas":2900,"expected_momo_pesewas":1200,"counted_momo_pesewas":1200,)"
      R"("expected_bank_pesewas":500,"variance_note":""})");
  // The first close replaces nothing, so its entry has no before.
  EXPECT_EQ(shop_.Int("SELECT before_json IS NULL FROM audit_log WHERE action = 'cashup.close'"), 1);
}

// Tries differences on both sides of the threshold of 500, in cash and in MoMo, with and without a
// note.
TEST_F(CashUpClose, ADifferenceAboveTheThresholdNeedsANote) {
  struct Case {
    std::int64_t cash_diff, momo_diff;
    std::string note;
    std::string want;  // "ok" or the message
  };
  // An empty expected message means the close succeeds. Exactly 500 either way passes and 501 does
  // not; of 100 and -600 the larger size, 600, is the one named. A note of blanks counts as none.
  const Case cases[] = {
      {500, 0, "", ""},
      {-500, 500, "", ""},
      {501, 0, "", "Explain the difference of GH₵ 5.01 before closing."},
      {100, -600, "", "Explain the difference of GH₵ 6.00 before closing."},
      {100, -600, "   ", "Explain the difference of GH₵ 6.00 before closing."},
      {100, -600, " short at the MoMo agent ", ""},
  };
  // Six cases take the days from -6 to -1. They run oldest first, because each day's default float
  // comes from the count before it.
  int day = -static_cast<int>(std::size(cases));
  for (const Case& c : cases) {
    const std::string date = shop_.Date(day++);
    // With the float at 0, both cash and MoMo are expected at 10000, so the differences in the
    // table are exactly what the close sees.
    shop_.Sale(date, {{"cash", 10000}, {"momo", 10000}});
    auto r = Close(shop_.owner,
                   {.counted_cash_pesewas = 10000 + c.cash_diff,
                    .counted_momo_pesewas = 10000 + c.momo_diff,
                    .note = c.note},
                   date);
    EXPECT_EQ(MessageOf(r), c.want) << date;
    if (!c.want.empty()) {
      EXPECT_THAT(r, testkit::HasCode("note_required"));
      // Refused days stay open; later days still take yesterday's count as
      // their float, so close this one to keep the float at 0.
      ASSERT_TRUE(Close(shop_.owner,
                        {.counted_cash_pesewas = 0, .counted_momo_pesewas = 10000 + c.momo_diff, .note = "x"},
                        date));
    } else {
      ASSERT_TRUE(r);
      // The note is stored without its surrounding blanks.
      EXPECT_EQ(r->variance_note, text::Trim(c.note));
      // Tomorrow's default float is today's count; keep it at 0.
      shop_.Exec("UPDATE cash_up SET counted_cash_pesewas = 0 WHERE business_date = ?", {date});
    }
  }
}

// Covers the default float, who may change it, and which float the expected cash is built on.
TEST_F(CashUpClose, TheOpeningFloatIsYesterdaysCount) {
  const std::string d1 = shop_.Date(-1), d2 = shop_.Today();
  // Closing yesterday through the service creates its row; the statement after it then sets the
  // count and reopens the day without further checks.
  ASSERT_TRUE(Close(shop_.owner, {.counted_cash_pesewas = 0, .counted_momo_pesewas = 0}, d1));
  shop_.Exec("UPDATE cash_up SET counted_cash_pesewas = 20000, status = 'open' WHERE business_date = ?",
             {d1});
  auto today = shop_.svc.Get(d2);
  ASSERT_TRUE(today);
  EXPECT_EQ(today->opening_float_pesewas, 20000) << "a reopened day's count still counts";
  EXPECT_EQ(today->terms.cash.opening_float, 20000);
  EXPECT_EQ(today->expected_cash, 20000);

  // Float and count are both 15000 and no cash moved, so there is no difference and the changed
  // float alone calls for a note.
  const CloseInput changed{.opening_float_pesewas = 15000, .counted_cash_pesewas = 15000};
  EXPECT_EQ(MessageOf(Close(shop_.manager, changed)),
            "Explain why the opening float changed from GH₵ 200.00.");
  EXPECT_THAT(Close(shop_.cashier, changed), testkit::HasCode("float_locked"));
  CloseInput with_note = changed;
  with_note.note = "took 50 to the bank";
  EXPECT_THAT(Close(shop_.cashier, with_note), testkit::HasCode("float_locked"))
      << "a note does not unlock it";
  auto closed = Close(shop_.manager, with_note);
  ASSERT_THAT(closed, testkit::IsOk());
  EXPECT_EQ(closed->opening_float_pesewas, 15000);
  // The row keeps both floats: 15000 as entered and the 20000 that was carried over. The expected
  // cash uses the first.
  EXPECT_EQ(closed->reference_float_pesewas, 20000);
  EXPECT_EQ(closed->expected_cash, 15000);
}

// Expected MoMo is 71400 - 110000 = -38600. The count may be negative too, so the day balances
// with no variance and needs no note.
TEST_F(CashUpClose, ADayWithMoreMomoOutThanInBalancesOnItsNegativeCount) {
  shop_.Sale(shop_.Today(), {{"momo", 71400}});
  shop_.Expense("momo", 110000, shop_.Today());
  auto closed = Close(shop_.manager, {.counted_cash_pesewas = 0, .counted_momo_pesewas = -38600});
  ASSERT_THAT(closed, testkit::IsOk());
  EXPECT_EQ(closed->expected_momo, -38600);
  EXPECT_EQ(closed->counted_momo, -38600);
  EXPECT_EQ(closed->variance_momo, 0);
  EXPECT_EQ(shop_.Int("SELECT counted_momo_pesewas FROM cash_up"), -38600);
}

// Several cases carry two faults at once to show which check answers first. A cashier's future
// date with a negative float is a date error, and yesterday with a negative float is a matter of
// permission.
TEST_F(CashUpClose, ChecksComeInOrderBeforeAnyWork) {
  const CloseInput fine{};
  struct Case {
    const char* name;
    const users::User* who;
    std::string date;
    CloseInput in;
    // The code is compared in every case, the message only where one is given.
    std::string code, message;
  };
  // A user without an id is refused although the date and the amounts are fine.
  const users::User nobody{};
  const Case cases[] = {
      {"future", &shop_.cashier, shop_.Date(1), {.opening_float_pesewas = -1}, "invalid_date", ""},
      {"before 2000", &shop_.owner, "1999-12-31", fine, "invalid_date", ""},
      {"no such day", &shop_.owner, "2025-02-29", fine, "invalid_date", ""},
      {"no user", &nobody, shop_.Today(), fine, "forbidden", "You don't have permission to do that."},
      {"cashier, yesterday",
       &shop_.cashier,
       shop_.Date(-1),
       {.opening_float_pesewas = -1},
       "forbidden",
       "Cashiers can only close today's cash-up."},
      {"negative cash",
       &shop_.owner,
       shop_.Today(),
       {.counted_cash_pesewas = -1},
       "invalid_amount",
       "Amounts must be between GH₵ 0.00 and GH₵ 10,000,000.00."},
      {"MoMo below its bound",
       &shop_.owner,
       shop_.Today(),
       {.counted_momo_pesewas = -1'000'000'001},
       "invalid_amount",
       "Counted MoMo must be between -GH₵ 10,000,000.00 and GH₵ 10,000,000.00."},
      {"too much",
       &shop_.owner,
       shop_.Today(),
       {.opening_float_pesewas = 1'000'000'001},
       "invalid_amount",
       ""},
      {"long note",
       &shop_.owner,
       shop_.Today(),
       {.note = std::string(201, 'x')},
       "note_too_long",
       "The note can be at most 200 characters."},
  };
  for (const Case& c : cases) {
    auto r = Close(*c.who, c.in, c.date);
    EXPECT_EQ(CodeOf(r), c.code) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(MessageOf(r), c.message) << c.name;
    }
  }
  // None of the refused closes may leave a row behind.
  EXPECT_EQ(shop_.Int("SELECT count(*) FROM cash_up"), 0);
  // Exactly the bounds, and a note of 200 code points in 400 bytes, pass.
  std::string note;
  for (int i = 0; i < 200; ++i) note += "é";
  // The float differs from the default of 0 and the cash is short by the whole float, so the long
  // note is also what lets this close through.
  auto edge = Close(shop_.owner, {.opening_float_pesewas = 1'000'000'000,
                                  .counted_cash_pesewas = 0,
                                  .counted_momo_pesewas = -1'000'000'000,
                                  .note = note});
  EXPECT_THAT(edge, testkit::IsOk());
}

// Takes one day through close, reopen, a new posting and a second close, checking what survives on
// the row and what is replaced.
TEST_F(CashUpClose, TheOwnerReopensAndTheNextCloseReusesTheRow) {
  shop_.Sale(shop_.Today(), {{"cash", 4000}});
  // Counting 3000 against 4000 is 1000 short, above the threshold, so this close needs its note.
  ASSERT_TRUE(Close(shop_.manager, {.counted_cash_pesewas = 3000, .note = "till short"}));
  // Kept to prove at the end that the second close updated this row and did not make a new one.
  const std::string id = shop_.Text("SELECT id FROM cash_up");
  const std::string created = shop_.Text("SELECT created_at FROM cash_up");

  // The manager's reason and date are both fine, so only the role can cause this refusal.
  EXPECT_EQ(MessageOf(shop_.svc.Reopen(shop_.Today(), "recount", shop_.manager)),
            "Only the owner can reopen a cash-up.");
  EXPECT_THAT(shop_.svc.Reopen(shop_.Today(), "  ", shop_.owner), testkit::HasCode("reason_required"));
  EXPECT_THAT(shop_.svc.Reopen(shop_.Today(), std::string(201, 'r'), shop_.owner),
              testkit::HasCode("reason_too_long"));
  EXPECT_THAT(shop_.svc.Reopen(shop_.Date(1), "recount", shop_.owner), testkit::HasCode("invalid_date"));
  // Yesterday has no cash-up at all, which gives the same code as a day that is already open
  // again.
  EXPECT_THAT(shop_.svc.Reopen(shop_.Date(-1), "recount", shop_.owner), testkit::HasCode("not_closed"));

  // Moves the clock so that the time of reopening can be told from the time of closing.
  shop_.clock().Advance(std::chrono::minutes(10));
  auto reopened = shop_.svc.Reopen(shop_.Today(), " found GH₵ 10 under the tray ", shop_.owner);
  ASSERT_THAT(reopened, testkit::IsOk());
  EXPECT_EQ(reopened->status, "reopened");
  // The amounts of the first close are hidden while the day is open, but its note and the name of
  // its closer stay visible.
  EXPECT_FALSE(reopened->counted_cash);
  EXPECT_FALSE(reopened->variance_cash);
  EXPECT_FALSE(reopened->reference_float_pesewas);
  EXPECT_EQ(reopened->variance_note, "till short");
  EXPECT_EQ(reopened->closed_by_name, "Kwame");
  EXPECT_EQ(reopened->reopened_by_name, "Ama");
  EXPECT_EQ(reopened->reopened_at, shop_.clock().Now());
  EXPECT_THAT(shop_.svc.Reopen(shop_.Today(), "again", shop_.owner), testkit::HasCode("not_closed"));
  // The reason is stored trimmed, and no amounts appear in the after part.
  EXPECT_EQ(shop_.Text("SELECT after_json FROM audit_log WHERE action = 'cashup.reopen'"),
            R"({"status":"open","reason":"found GH₵ 10 under the tray"})");

  // The day takes postings again, and the expected money is live.
  auto open = db::WithTx(shop_.pool(), [&](db::Conn& tx) { return EnsureOpenTx(tx, shop_.Today()); });
  EXPECT_TRUE(open);
  shop_.Sale(shop_.Today(), {{"cash", 1000}});
  auto live = shop_.svc.Get(shop_.Today());
  // The 4000 from before the close and the 1000 posted now add up to 5000, where a frozen total
  // would still say 4000.
  EXPECT_EQ(live->expected_cash, 5000);

  shop_.clock().Advance(std::chrono::minutes(10));
  // The count matches the live total, so no note is needed, and the empty note replaces "till
  // short" from the first close.
  auto again = Close(shop_.owner, {.counted_cash_pesewas = 5000});
  ASSERT_THAT(again, testkit::IsOk());
  EXPECT_EQ(again->variance_note, "");
  EXPECT_EQ(again->closed_by_name, "Ama");
  EXPECT_EQ(again->closed_at, shop_.clock().Now());
  EXPECT_EQ(again->reopened_by_name, "Ama") << "the last reopen stays on the row";
  EXPECT_EQ(shop_.Int("SELECT count(*) FROM cash_up"), 1);
  EXPECT_EQ(shop_.Text("SELECT id FROM cash_up"), id);
  EXPECT_EQ(shop_.Text("SELECT created_at FROM cash_up"), created);
  // Of the two closes only the second had a row to record as its before.
  EXPECT_EQ(
      shop_.Int("SELECT count(*) FROM audit_log WHERE action = 'cashup.close' AND before_json IS NOT NULL"),
      1);
}

// Shows that a reopened day keeps its own float as the reference when the day before it changes.
TEST_F(CashUpClose, AReclosedDayIsJudgedAgainstItsFirstFloat) {
  const std::string d1 = shop_.Date(-1);
  // Nothing was sold, so a count of 7000 against an expected 0 needs the note. It also becomes
  // today's default float.
  ASSERT_TRUE(Close(shop_.owner, {.counted_cash_pesewas = 7000, .note = "x"}, d1));
  ASSERT_TRUE(Close(shop_.owner, {.opening_float_pesewas = 7000, .counted_cash_pesewas = 7000}));
  // Yesterday's count changes after today was closed and reopened: today's
  // float is still judged against the float stored at its first close.
  ASSERT_TRUE(shop_.svc.Reopen(shop_.Today(), "recount", shop_.owner));
  shop_.Exec("UPDATE cash_up SET counted_cash_pesewas = 9000 WHERE business_date = ?", {d1});
  // The cashier makes this a strict test: had the reference moved to 9000, entering 7000 would be
  // refused as a locked float.
  auto r = Close(shop_.cashier, {.opening_float_pesewas = 7000, .counted_cash_pesewas = 7000});
  ASSERT_THAT(r, testkit::IsOk());
  EXPECT_EQ(r->reference_float_pesewas, 7000);
}

// Checks the limits of a range first, then lists days that each owe their place to a different
// kind of record.
TEST(CashUpList, RangesAreCheckedAndDaysComeNewestFirst) {
  Shop shop;
  struct Case {
    std::string from, to;
    bool ok;
  };
  // The leap year 2024 fills the limit of 366 days exactly, and one day more fails. The day in
  // 1990 passes, since a list has no earliest date, while a single day before 2000 is refused.
  const Case ranges[] = {
      {"2025-01-01", "2025-12-31", true},
      {"2024-01-01", "2024-12-31", true},
      {"2024-01-01", "2025-01-01", false},
      {"2025-03-02", "2025-03-01", false},
      {"", "", false},
      {"2025-02-30", "2025-03-01", false},
      {"1990-01-01", "1990-01-01", true},
      {"2025-3-01", "2025-03-05", false},
  };
  for (const Case& c : ranges) {
    auto r = shop.svc.List(c.from, c.to);
    EXPECT_EQ(CodeOf(r), c.ok ? "ok" : "bad_range") << c.from << ".." << c.to;
    if (!c.ok) {
      EXPECT_EQ(MessageOf(r), "Pick a start date on or before the end date, at most 366 days apart.");
    }
  }

  const std::string d = shop.Today();
  shop.Sale(shop.Date(-9), {{"credit", 1000}});  // credit only: not listed
  shop.Sale(shop.Date(-8), {{"cash", 1000}});
  // Where a record has two dates, the first lies before the listed range, so the day can only come
  // from the second, the date of its void.
  shop.Collection("momo", 100, shop.Date(-20), shop.Date(-7));
  shop.SupplierPayment("cash", 100, shop.Date(-20), shop.Date(-6));
  shop.Expense("cash", 100, shop.Date(-5));
  shop.Drawing("cash", 100, shop.Date(-20), shop.Date(-4));
  shop.PayBack("bank", 100, shop.Date(-3));
  // This count of 50 becomes the float of the next day, which is why the close of yesterday enters
  // 50 as well.
  ASSERT_TRUE(shop.svc.Close(shop.Date(-2), shop.owner, {.counted_cash_pesewas = 50, .note = "x"}));
  ASSERT_TRUE(
      shop.svc.Close(shop.Date(-1), shop.owner, {.opening_float_pesewas = 50, .counted_cash_pesewas = 50}));
  ASSERT_TRUE(shop.svc.Reopen(shop.Date(-1), "recount", shop.owner));
  shop.Expense("bank", 100, shop.Date(-30), d);

  // The range also takes in day -9, whose credit sale must not show, and day -10, on which nothing
  // happened.
  auto days = shop.svc.List(shop.Date(-10), d);
  ASSERT_THAT(days, testkit::IsOk());
  std::vector<std::string> got;
  for (const CashUpSummary& s : *days) got.push_back(s.business_date + " " + s.status);
  EXPECT_EQ(
      got, (std::vector<std::string>{
               d + " not_closed", shop.Date(-1) + " reopened", shop.Date(-2) + " closed",
               shop.Date(-3) + " not_closed", shop.Date(-4) + " not_closed", shop.Date(-5) + " not_closed",
               shop.Date(-6) + " not_closed", shop.Date(-7) + " not_closed", shop.Date(-8) + " not_closed"}));
  // Newest first, index 2 is the day before yesterday, the only one in the list that is still
  // closed.
  const CashUpSummary& closed = (*days)[2];
  // The variance is 50 - 0 = 50. The text also fixes the order of the fields in the reply.
  EXPECT_EQ(ToJSON(closed).dump(),
            R"({"business_date":")" + shop.Date(-2) +
                R"(","status":"closed","expected_cash_pesewas":0,"counted_cash_pesewas":50,)"
                R"("variance_cash_pesewas":50,"expected_momo_pesewas":0,"counted_momo_pesewas":0,)"
                R"("variance_momo_pesewas":0})");
  EXPECT_FALSE((*days)[1].expected_cash) << "a reopened day shows no amounts";
  // A valid range without any movement succeeds with an empty list and is not an error.
  EXPECT_TRUE(shop.svc.List("2020-01-01", "2020-01-31")->empty());
}

// Covers the default, who may change the threshold, its bounds, and its effect on a close.
TEST(CashUpSettings, TheOwnerSetsTheThreshold) {
  Shop shop;
  // Nothing has been stored yet, so the default is returned.
  EXPECT_EQ(shop.svc.GetSettings()->variance_threshold_pesewas, 500);
  EXPECT_THAT(shop.svc.UpdateSettings(1000, shop.manager), testkit::HasCode("forbidden"));
  // One below the lowest and one above the highest accepted value; both ends themselves are
  // accepted further down.
  for (std::int64_t bad : {-1LL, 10'000'001LL})
    EXPECT_EQ(MessageOf(shop.svc.UpdateSettings(bad, shop.owner)),
              "The variance threshold must be between GH₵ 0.00 and GH₵ 100,000.00.");
  auto set = shop.svc.UpdateSettings(10'000'000, shop.owner);
  ASSERT_THAT(set, testkit::IsOk());
  EXPECT_EQ(set->variance_threshold_pesewas, 10'000'000);
  // A stored 0 must be kept as 0 and not be mistaken for an unset threshold, which would read as
  // 500.
  ASSERT_TRUE(shop.svc.UpdateSettings(0, shop.owner));
  EXPECT_EQ(shop.svc.GetSettings()->variance_threshold_pesewas, 0);
  EXPECT_EQ(shop.svc.Get(shop.Today())->threshold_pesewas, 0);
  // Two updates succeeded, so the newest entry is picked; its before is the value set by the first
  // of them.
  EXPECT_EQ(
      shop.Text("SELECT before_json || ' ' || after_json FROM audit_log WHERE action = 'settings.cashup' "
                "ORDER BY rowid DESC LIMIT 1"),
      R"({"variance_threshold_pesewas":10000000} {"variance_threshold_pesewas":0})");
  // At 0 any difference needs a note.
  EXPECT_THAT(shop.svc.Close(shop.Today(), shop.owner, {.counted_cash_pesewas = 1}),
              testkit::HasCode("note_required"));
}

}  // namespace
}  // namespace tavro::cashup
