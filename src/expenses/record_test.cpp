/*
 * Runs the expenses service against a migrated database with a clock that moves only when a test
 * advances it. Each test builds its own ExpensesDB, so rows, keys and closed days do not carry
 * over. Most checks compare the error code or message of a Result; others read the tables directly
 * to see what a call stored or left out. The last test follows the records into the cash-up's
 * expected money.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "cashup/expected.hpp"
#include "fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::expenses {
namespace {

using testing::CodeOf;
using testing::ExpensesDB;
using testing::MessageOf;

// Each case edits a valid expense and names the code it should give, "ok" for success. A case with
// a single fault pins that rule; the case with two faults shows which is reported.
TEST(MoneyOut, TheChecksOfAnExpenseInTheirOrder) {
  ExpensesDB t;
  // Forty characters is the longest reference accepted; adding one more below makes the shortest
  // that is refused.
  const std::string ref40(40, '7');
  struct Case {
    const char* name;
    std::function<void(NewExpense&)> edit;
    std::string code;
  } cases[] = {
      {"capital letter", [](NewExpense& e) { e.method = "Cash"; }, "invalid_method"},
      {"trailing blank", [](NewExpense& e) { e.method = "cash "; }, "invalid_method"},
      {"credit is not money out", [](NewExpense& e) { e.method = "credit"; }, "invalid_method"},
      {"method before amount",
       [](NewExpense& e) {
         // Both fields are wrong, so the code that comes back shows that the method is checked
         // first.
         e.method = "";
         e.amount_pesewas = 0;
       },
       "invalid_method"},
      {"zero", [](NewExpense& e) { e.amount_pesewas = 0; }, "invalid_amount"},
      {"negative", [](NewExpense& e) { e.amount_pesewas = -5; }, "invalid_amount"},
      {"past the limit", [](NewExpense& e) { e.amount_pesewas = 1'000'000'001; }, "invalid_amount"},
      {"the limit", [](NewExpense& e) { e.amount_pesewas = 1'000'000'000; }, "ok"},
      {"tomorrow", [&](NewExpense& e) { e.expense_date = t.Date(1); }, "invalid_date"},
      {"before 2000", [](NewExpense& e) { e.expense_date = "1999-12-31"; }, "invalid_date"},
      {"2000-01-01", [](NewExpense& e) { e.expense_date = "2000-01-01"; }, "ok"},
      {"one-digit month", [](NewExpense& e) { e.expense_date = "2026-3-01"; }, "invalid_date"},
      {"no such day", [](NewExpense& e) { e.expense_date = "2026-02-30"; }, "invalid_date"},
      {"date is trimmed", [&](NewExpense& e) { e.expense_date = " " + t.Date(-2) + " "; }, "ok"},
      {"reference on cash", [](NewExpense& e) { e.momo_ref = "MP123"; }, "invalid_momo_ref"},
      {"reference too long",
       [&](NewExpense& e) {
         // The method allows a reference here, which leaves its length as the only fault.
         e.method = "momo";
         e.momo_ref = ref40 + "7";
       },
       "invalid_momo_ref"},
      {"40-character reference",
       [&](NewExpense& e) {
         e.method = "momo";
         e.momo_ref = ref40;
       },
       "ok"},
      {"blank reference on cash", [](NewExpense& e) { e.momo_ref = "  "; }, "ok"},
      {"note too long", [](NewExpense& e) { e.note = std::string(201, 'n'); }, "note_too_long"},
      {"note at the limit after trimming", [](NewExpense& e) { e.note = " " + std::string(200, 'n') + " "; },
       "ok"},
      {"unknown category", [](NewExpense& e) { e.category_id = "expcat-99"; }, "category_not_found"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Valid as it stands, with no date and so for today; a refusal can therefore only come from
    // the edit.
    NewExpense in{.category_id = "expcat-2", .method = "cash", .amount_pesewas = 500};
    c.edit(in);
    // Every case has a key of its own, so none is answered as a replay although they share the
    // fingerprint.
    auto r = t.svc().CreateExpense("case-key-" + std::to_string(++n), "fp", t.manager, in);
    EXPECT_EQ(CodeOf(r), c.code) << c.name;
  }
  EXPECT_EQ(MessageOf(t.Record(t.manager, 0)), "The amount must be between 1 pesewa and 1000000000 pesewas.");
  EXPECT_EQ(MessageOf(t.Record(t.manager, 5, "1999-12-31")),
            "Use a real date from 2000-01-01, not in the future.");
  // They are the top amount, 2000-01-01, the padded date, the 40-character reference, the blank
  // reference and the padded note. The refused cases and the two calls just above left no row.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM expense"), 6);  // the cases that pass
}

// Follows one expense from its input into the reply, the row, the JSON and the audit entry, then
// tries its category again once that is out of use.
TEST(Expenses, WhatIsStoredAndAnswered) {
  ExpensesDB t;
  // The blank reference and the padded note are there to be trimmed, and the date is left out to
  // be filled in.
  NewExpense in{.category_id = "expcat-3",
                .method = "cash",
                .momo_ref = " ",
                .note = "  tank refill ",
                .amount_pesewas = 2500};
  auto made = t.svc().CreateExpense("first-key", "fp", t.manager, in);
  ASSERT_THAT(made, testkit::IsOk());
  EXPECT_FALSE(made->replayed);
  const Expense& e = made->record;
  EXPECT_EQ(e.category_name, "Water");
  EXPECT_EQ(e.date, t.Date(0));  // no date: today
  EXPECT_EQ(e.note, "tank refill");
  EXPECT_EQ(e.momo_ref, "");
  EXPECT_EQ(e.created_by_name, "Esi");
  // A blank reference is stored as NULL, though it reads back as "".
  EXPECT_EQ(t.Int("SELECT momo_ref IS NULL FROM expense WHERE id = ?", {e.id}), 1);

  const auto j = ToJSON(e);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // Compared as a list, so the order of the keys counts as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "category_id", "category_name", "method", "momo_ref",
                                            "note", "expense_date", "amount_pesewas", "voided", "void_reason",
                                            "void_business_date", "created_at", "created_by_name"}));
  EXPECT_EQ(j["created_at"], "2026-03-05T12:00:00Z");

  auto lease = t.pool().Borrow();
  auto audit =
      (*lease)->QueryRow("SELECT after_json, user_id FROM audit_log WHERE action = 'expense.create'");
  ASSERT_TRUE(audit && *audit);
  // Both sides are parsed, so neither key order nor spacing matters. The entry must show the
  // trimmed note and the filled-in date, not the raw input.
  EXPECT_EQ(nlohmann::json::parse((*audit)->Text(0)),
            nlohmann::json::parse(R"({"category_id":"expcat-3","method":"cash","amount_pesewas":2500,)"
                                  R"("momo_ref":"","note":"tank refill","expense_date":")" +
                                  t.Date(0) + R"("})"));
  EXPECT_EQ((*audit)->Text(1), t.manager.id);

  // A category out of use takes no new expenses.
  ASSERT_TRUE(t.svc().DeactivateCategory("expcat-3", t.owner));
  in.momo_ref = "";
  // The key is new, so the first reply cannot be replayed and the inactive category is what stops
  // the request.
  auto refused = t.svc().CreateExpense("second-key", "fp2", t.manager, in);
  EXPECT_THAT(refused, testkit::HasCode("category_inactive"));
  EXPECT_EQ(MessageOf(refused), "That category is no longer in use. Pick another.");
}

// The day that must be open is the one the expense belongs to, not the one on which it is
// recorded.
TEST(Expenses, TheRecordsOwnDayMustBeOpen) {
  ExpensesDB t;
  // The clock stands at 5 March 2026, so two days back is 3 March, the day named in the message
  // below.
  t.CloseDay(t.Date(-2));
  auto closed = t.Record(t.owner, 900, t.Date(-2));
  EXPECT_THAT(closed, testkit::HasCode("day_closed"));
  EXPECT_EQ(MessageOf(closed), "3 Mar 2026's cash-up is closed. Ask the owner to reopen it.");
  auto yesterday = t.Record(t.owner, 900, t.Date(-1));
  ASSERT_THAT(yesterday, testkit::IsOk());
  EXPECT_EQ(yesterday->record.date, "2026-03-04");
  // A closed today does not matter to a record of an open earlier day.
  t.CloseDay(t.Date(0));
  EXPECT_TRUE(t.Record(t.owner, 900, t.Date(-1)));
  // Without a date the record falls on today, which has just been closed; drawings follow the same
  // rule.
  EXPECT_THAT(t.Record(t.owner, 900), testkit::HasCode("day_closed"));
  EXPECT_THAT(t.Draw(900), testkit::HasCode("day_closed"));
}

// Goes through the fates of a request key: refused for its form, replayed, refused for another
// fingerprint or another user, and left free by a failed create.
TEST(Expenses, ARequestKeyReplaysOnlyTheSameRequestOfTheSameUser) {
  ExpensesDB t;
  NewExpense in{.category_id = "expcat-4", .method = "momo", .momo_ref = "MP1", .amount_pesewas = 1200};
  EXPECT_THAT(t.svc().CreateExpense("short", "fp", t.owner, in),
              testkit::HasCode("idempotency_key_required"));
  // As long as "the-key-1", which is accepted below, so it is the dots that are refused.
  EXPECT_THAT(t.svc().CreateExpense("has.a.dot", "fp", t.owner, in),
              testkit::HasCode("idempotency_key_required"));

  auto first = t.svc().CreateExpense("the-key-1", "fp-a", t.owner, in);
  ASSERT_THAT(first, testkit::IsOk());
  // The category is renamed meanwhile: the replay is the stored answer.
  ASSERT_TRUE(t.svc().RenameCategory("expcat-4", "Fuel", t.owner));
  auto again = t.svc().CreateExpense("the-key-1", "fp-a", t.owner, in);
  ASSERT_THAT(again, testkit::IsOk());
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(ToJSON(again->record), ToJSON(first->record));
  // The old name shows that the replay comes from the stored reply and not from a new read of the
  // row.
  EXPECT_EQ(again->record.category_name, "Transport");
  // The replay added neither a row nor an audit entry.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM expense"), 1);
  EXPECT_EQ(t.Audits("expense.create"), 1);

  // A different fingerprint under the same key is a mismatch, and so is the same fingerprint from
  // another user.
  EXPECT_THAT(t.svc().CreateExpense("the-key-1", "fp-b", t.owner, in),
              testkit::HasCode("idempotency_mismatch"));
  EXPECT_THAT(t.svc().CreateExpense("the-key-1", "fp-a", t.manager, in),
              testkit::HasCode("idempotency_mismatch"));

  // A drawing's replay comes back as a drawing.
  NewDrawing d{.method = "bank", .note = "school fees", .amount_pesewas = 50000};
  auto drawn = t.svc().CreateDrawing("draw-key-1", "fp-d", t.owner, d);
  ASSERT_TRUE(drawn);
  auto redrawn = t.svc().CreateDrawing("draw-key-1", "fp-d", t.owner, d);
  ASSERT_TRUE(redrawn);
  EXPECT_TRUE(redrawn->replayed);
  // The stored reply has to survive the way from Drawing to JSON and back without losing a field.
  EXPECT_EQ(ToJSON(redrawn->record), ToJSON(drawn->record));

  // A failed create keeps no key: the retry after the day reopens works.
  t.CloseDay(t.Date(0));
  // The closed day fails the create inside its transaction, so nothing is stored under the-key-2.
  EXPECT_THAT(t.svc().CreateExpense("the-key-2", "fp-c", t.owner, in), testkit::HasCode("day_closed"));
  t.ReopenDay(t.Date(0));
  auto retried = t.svc().CreateExpense("the-key-2", "fp-c", t.owner, in);
  ASSERT_THAT(retried, testkit::IsOk());
  // The second attempt counts as a first run, not as a replay.
  EXPECT_FALSE(retried->replayed);
}

// Calls the service directly, without the routes, so the refusals come from the service's own role
// check.
TEST(Drawings, AreTheOwnersAlone) {
  ExpensesDB t;
  NewDrawing d{.method = "cash", .amount_pesewas = 1000};
  NewExpense e{.category_id = "expcat-1", .method = "cash", .amount_pesewas = 1000};
  auto mine = t.Draw(1000);
  ASSERT_THAT(mine, testkit::IsOk());
  // Looks for the word anywhere in the JSON, which rules out both category_id and category_name.
  EXPECT_EQ(ToJSON(mine->record).dump().find("category"), std::string::npos);
  for (const users::User& u : {t.manager, t.cashier}) {
    // The key, the input and the record's id are all acceptable, so the role is the only ground
    // for refusing these three calls.
    auto made = t.svc().CreateDrawing("draw-key-9", "fp", u, d);
    EXPECT_THAT(made, testkit::HasCode("forbidden"));
    EXPECT_EQ(MessageOf(made), "Only the owner can do that.");
    EXPECT_EQ(MessageOf(t.svc().VoidDrawing(mine->record.id, "oops", u)), "Only the owner can do that.");
    EXPECT_EQ(MessageOf(t.svc().ListDrawings("", "", u)), "Only the owner can do that.");
  }
  // The role comes before the key and the input.
  EXPECT_EQ(MessageOf(t.svc().CreateExpense("bad", "fp", t.cashier, {})),
            "Only a manager or the owner can record expenses.");
  // No record has this id, yet the answer is about the role, which is checked before any lookup.
  EXPECT_THAT(t.svc().VoidExpense("x", "oops", t.cashier), testkit::HasCode("forbidden"));
  // Only the owner's own drawing from the start of the test is in the table.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM drawing"), 1);
  // The manager who may not draw may still record an expense of the same amount.
  EXPECT_TRUE(t.svc().CreateExpense("exp-key-1", "fp", t.manager, e));
}

// A manager's window depends on when a record was made, not on the day it belongs to. The test
// needs one record for each side of that rule.
TEST(Voids, AManagerVoidsWhatWasRecordedTodayTheOwnerAnything) {
  ExpensesDB t;
  // Recorded yesterday, for yesterday; recorded today, for last week.
  auto old = t.Record(t.manager, 700, "");
  ASSERT_TRUE(old);
  // From here on "today" is 6 March, and t.Date counts from the new day, so the first record now
  // lies at t.Date(-1).
  t.clock().Advance(std::chrono::hours(24));
  auto backdated = t.Record(t.manager, 300, t.Date(-7));
  ASSERT_THAT(backdated, testkit::IsOk());

  auto by_manager = t.svc().VoidExpense(old->record.id, "wrong shop", t.manager);
  EXPECT_THAT(by_manager, testkit::HasCode("void_window"));
  EXPECT_EQ(MessageOf(by_manager), "Managers can only void today's records.");
  auto today = t.svc().VoidExpense(backdated->record.id, "typed twice", t.manager);
  ASSERT_THAT(today, testkit::IsOk());
  EXPECT_TRUE(today->voided);
  // The void leaves the expense's own date as it was.
  EXPECT_EQ(today->date, t.Date(-7));

  // The owner's void of yesterday's record is booked on today, even with
  // yesterday's cash-up closed.
  t.CloseDay(t.Date(-1));
  auto by_owner = t.svc().VoidExpense(old->record.id, "  wrong shop ", t.owner);
  ASSERT_THAT(by_owner, testkit::IsOk());
  EXPECT_TRUE(by_owner->voided);
  EXPECT_EQ(by_owner->void_reason, "wrong shop");
  // The void carries the day it was made, while the expense stays on the day before.
  EXPECT_EQ(by_owner->void_business_date, t.Date(0));
  EXPECT_EQ(by_owner->date, t.Date(-1));
  EXPECT_EQ(t.Int("SELECT voided_by = ? FROM expense WHERE id = ?", {t.owner.id, old->record.id}), 1);

  auto lease = t.pool().Borrow();
  auto audit = (*lease)->QueryRow(
      "SELECT before_json, after_json FROM audit_log WHERE action = 'expense.void' AND entity_id = ?",
      {old->record.id});
  ASSERT_TRUE(audit && *audit);
  // Compared as text, which is exact because the object has a single key.
  EXPECT_EQ((*audit)->Text(0), R"({"voided":false})");
  EXPECT_EQ(nlohmann::json::parse((*audit)->Text(1)),
            nlohmann::json::parse(R"({"voided":true,"reason":"wrong shop","void_business_date":")" +
                                  t.Date(0) + R"("})"));

  // Once voided, a record stays so; a manager of a later day hears of the
  // window first.
  auto twice = t.svc().VoidExpense(old->record.id, "again", t.owner);
  EXPECT_THAT(twice, testkit::HasCode("already_voided"));
  EXPECT_EQ(MessageOf(twice), "This was already voided.");
  // Recorded and voided on this same day, so the window is no obstacle and the earlier void is
  // what the manager hears of.
  EXPECT_THAT(t.svc().VoidExpense(backdated->record.id, "again", t.manager),
              testkit::HasCode("already_voided"));
  t.clock().Advance(std::chrono::hours(24));
  // One day later the same record is both voided and too old, and the window is reported first.
  EXPECT_THAT(t.svc().VoidExpense(backdated->record.id, "again", t.manager), testkit::HasCode("void_window"));
  // Two voids went through; the refused attempts left no audit entry.
  EXPECT_EQ(t.Audits("expense.void"), 2);
}

// Pins the order of a void's checks by giving requests more than one fault at a time.
TEST(Voids, TheReasonAndTodaysCashUpComeFirst) {
  ExpensesDB t;
  auto d = t.Draw(400);
  ASSERT_TRUE(d);
  const std::string id = d->record.id;
  // Blanks and line breaks alone are trimmed to nothing and count as no reason.
  EXPECT_EQ(MessageOf(t.svc().VoidDrawing(id, " \n ", t.owner)), "Give a reason for the void.");
  // One character over the limit; the same reason with 200 is accepted at the end of the test.
  EXPECT_EQ(MessageOf(t.svc().VoidDrawing(id, std::string(201, 'r'), t.owner)),
            "The reason can be at most 200 characters.");
  // With today open and a proper reason, the missing record is what gets reported.
  auto missing = t.svc().VoidDrawing("no-such-id", "why", t.owner);
  EXPECT_THAT(missing, testkit::HasCode("not_found"));
  EXPECT_EQ(MessageOf(missing), "That record doesn't exist.");
  t.CloseDay(t.Date(0));
  // The same missing id now gives day_closed, so today's cash-up is checked before the record is
  // looked up.
  EXPECT_THAT(t.svc().VoidDrawing("no-such-id", "why", t.owner), testkit::HasCode("day_closed"));
  EXPECT_THAT(t.svc().VoidExpense("no-such-id", "why", t.manager), testkit::HasCode("day_closed"));
  t.ReopenDay(t.Date(0));
  auto voided = t.svc().VoidDrawing(id, std::string(200, 'r'), t.owner);
  ASSERT_THAT(voided, testkit::IsOk());
  EXPECT_EQ(voided->void_business_date, t.Date(0));
  EXPECT_EQ(t.Audits("drawing.void"), 1);
}

// The amounts 1 to 4 serve as labels, so a list can be checked by its amounts alone.
TEST(Lists, TheMonthByDefaultNewestFirstVoidedIncluded) {
  ExpensesDB t;
  // 5 March 2026: the month runs from the 1st to the 31st.
  ASSERT_TRUE(t.Record(t.owner, 1, "2026-03-01"));
  ASSERT_TRUE(t.Record(t.owner, 2, "2026-02-28"));
  auto third = t.Record(t.owner, 3, "2026-03-04");
  ASSERT_TRUE(third);
  // Gives the next expense a later created_at than the one before it. Both are for 4 March, so
  // this second alone puts 4 ahead of 3.
  t.clock().Advance(std::chrono::seconds(1));
  NewExpense water{
      .category_id = "expcat-3", .method = "bank", .expense_date = "2026-03-04", .amount_pesewas = 4};
  ASSERT_TRUE(t.svc().CreateExpense("water-key-1", "fp", t.owner, water));
  // The voided record must still appear in the lists below.
  ASSERT_TRUE(t.svc().VoidExpense(third->record.id, "twice", t.owner));

  // A failed list gives an empty vector, so an unexpected error shows up as a mismatch.
  auto amounts = [](const Result<std::vector<Expense>>& list) {
    std::vector<std::int64_t> out;
    if (list)
      for (const Expense& e : *list) out.push_back(e.amount_pesewas);
    return out;
  };
  // The record of 28 February falls outside the default month, which leaves 4, 3 and 1.
  EXPECT_EQ(amounts(t.svc().ListExpenses("", "", "")), (std::vector<std::int64_t>{4, 3, 1}));
  // Only the start is given; the end stays at 31 March, so February's record joins at the bottom.
  EXPECT_EQ(amounts(t.svc().ListExpenses("2026-02-01", "", "")), (std::vector<std::int64_t>{4, 3, 1, 2}));
  EXPECT_EQ(amounts(t.svc().ListExpenses("", "", "expcat-3")), (std::vector<std::int64_t>{4}));
  // A single day is a valid range with both ends included, and the category filter then leaves out
  // the 4.
  EXPECT_EQ(amounts(t.svc().ListExpenses("2026-03-04", "2026-03-04", "expcat-1")),
            (std::vector<std::int64_t>{3}));
  // A range without records is a success with an empty list, not an error.
  EXPECT_TRUE(t.svc().ListExpenses("2026-03-06", "2026-03-31", "")->empty());

  ASSERT_TRUE(t.Draw(10, "2026-03-02"));
  ASSERT_TRUE(t.Draw(20, "2026-03-05"));
  auto drawings = t.svc().ListDrawings("", "", t.owner);
  ASSERT_TRUE(drawings);
  ASSERT_EQ(drawings->size(), 2u);
  // The drawing of 5 March was recorded last and also has the later date, so it comes first.
  EXPECT_EQ((*drawings)[0].amount_pesewas, 20);
  EXPECT_EQ((*drawings)[0].created_by_name, "Ama");
}

// Each range goes through both lists, which share the same rules for their dates.
TEST(Lists, RangeRefusals) {
  ExpensesDB t;
  struct Case {
    const char* from;
    const char* to;
    std::string code;
  } cases[] = {
      {"2026-03-05", "2026-03-04", "bad_range"}, {"2026-03-05", "2026-03-05", "ok"},
      {"2024-01-01", "2024-12-31", "ok"},         // 366 days
      {"2023-01-01", "2024-01-01", "ok"},         // 366 days
      {"2023-01-01", "2024-01-02", "bad_range"},  // 367 days
      {"2000-01-01", "2026-03-31", "bad_range"}, {"2026-2-01", "2026-03-01", "invalid_date"},
      {"2026-02-30", "", "invalid_date"},        {"", "tomorrow", "invalid_date"},
      {"1990-01-01", "1990-01-31", "ok"},  // no bound of 2000 or today on a list
      {"2030-01-01", "2030-01-31", "ok"},
  };
  for (const Case& c : cases) {
    // The tables are empty, so "ok" says only that the range was accepted.
    EXPECT_EQ(CodeOf(t.svc().ListExpenses(c.from, c.to, "")), c.code) << c.from << " " << c.to;
    EXPECT_EQ(CodeOf(t.svc().ListDrawings(c.from, c.to, t.owner)), c.code) << c.from << " " << c.to;
  }
  // A reversed range and one that is too long share the code bad_range; only their messages tell
  // them apart.
  EXPECT_EQ(MessageOf(t.svc().ListExpenses("2026-03-05", "2026-03-04", "")),
            "The start date must not be after the end date.");
  EXPECT_EQ(MessageOf(t.svc().ListExpenses("2023-01-01", "2024-01-02", "")),
            "Pick a start date on or before the end date, at most 366 days apart.");
}

// Checks on which day and under which method each amount lands in the cash-up's expected money,
// before and after two voids.
TEST(CashUp, ExpectedMoneyMovesWithEachExpenseDrawingAndVoidOnTheRightDay) {
  ExpensesDB t;
  // The expected money of one day. If it cannot be computed, the failure is reported and an empty
  // value returned, so the test can go on. The connection goes back when the lambda ends.
  auto terms = [&](const std::string& date) {
    auto lease = t.pool().Borrow();
    auto got = cashup::ExpectedTx(**lease, date);
    EXPECT_THAT(got, testkit::IsOk());
    return got ? *got : cashup::ExpectedMoney{};
  };
  // Taken before the clock is turned back, so it names the very day on which the next two records
  // are made.
  const std::string yesterday = t.Date(-1);
  t.clock().Advance(-std::chrono::hours(24));
  auto old = t.Record(t.owner, 1500, "", "cash");
  ASSERT_TRUE(old);
  auto old_drawing = t.Draw(700);
  ASSERT_TRUE(old_drawing);
  t.clock().Advance(std::chrono::hours(24));
  const std::string today = t.Date(0);

  NewExpense momo{.category_id = "expcat-6", .method = "momo", .momo_ref = "MP7", .amount_pesewas = 300};
  ASSERT_TRUE(t.svc().CreateExpense("momo-key-1", "fp", t.manager, momo));
  NewDrawing bank{.method = "bank", .amount_pesewas = 9000};
  ASSERT_TRUE(t.svc().CreateDrawing("bank-key-1", "fp", t.owner, bank));
  // Belongs to yesterday although it is recorded after the clock has returned to today.
  ASSERT_TRUE(t.Record(t.manager, 250, yesterday));  // recorded today, for yesterday

  cashup::ExpectedMoney y = terms(yesterday), d = terms(today);
  // 1500 recorded on the day itself and 250 recorded a day later make 1750, negative because the
  // money goes out.
  EXPECT_EQ(y.cash.expenses, -1750);
  EXPECT_EQ(y.cash.drawings, -700);
  EXPECT_EQ(d.momo.expenses, -300);
  EXPECT_EQ(d.bank.drawings, -9000);
  // Today's two records were paid by momo and bank, so cash is untouched.
  EXPECT_EQ(d.cash.Expected(), 0);

  // Voided today: the money comes back on today, yesterday keeps its
  // posting.
  ASSERT_TRUE(t.svc().VoidExpense(old->record.id, "paid twice", t.owner));
  ASSERT_TRUE(t.svc().VoidDrawing(old_drawing->record.id, "put back", t.owner));
  y = terms(yesterday);
  d = terms(today);
  EXPECT_EQ(y.cash.expenses, -1750);
  EXPECT_EQ(y.cash.expense_voids, 0);
  // 1500 + 250 in expenses and 700 in drawings make 2450 out, the same as before the voids.
  EXPECT_EQ(y.cash.Expected(), -2450);
  EXPECT_EQ(d.cash.expense_voids, 1500);
  EXPECT_EQ(d.cash.drawing_voids, 700);
  // The voided 1500 and 700 come back as 2200 on the day of the void.
  EXPECT_EQ(d.cash.Expected(), 2200);
}

}  // namespace
}  // namespace tavro::expenses
