/*
 * Runs the staff account service against a test database and checks both its answers and the rows
 * it leaves. Each test builds its own Staff fixture, so no users, sessions or wrong-PIN counts
 * carry over. Accounts are created and changed through the service, then plain SQL shows what was
 * stored. Refusals are matched by error code, not by message. The first argument of a changing
 * call is the acting user's id, with "" for no actor.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "db/time.hpp"
#include "testkit/result.hpp"
#include "users/fixture_test.hpp"

namespace tavro::users {
namespace {

using testing::CodeOf;
using testing::Staff;

// Counts copies of `s`, not bytes: Repeat("é", 41) is 41 characters but 82 bytes in UTF-8, so it
// can tell a character limit from a byte limit.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CreateUser, ChecksNameThenRoleThenPIN) {
  Staff s;
  struct Case {
    std::string name, role, pin, want;
  };
  // Rows with several faults pin the order of the checks. The first has a blank name, a bad role
  // and a bad PIN and must answer invalid_name; "Ama" with the same role and PIN gets as far as
  // invalid_role. Names are trimmed before the check, but roles and PINs are not: " owner" and "
  // 1234" are refused.
  const Case cases[] = {
      {"   ", "Owner", "x", "invalid_name"},
      {"", "cashier", "1234", "invalid_name"},
      {Repeat("é", 41), "cashier", "1234", "invalid_name"},
      {"Ama", "Owner", "x", "invalid_role"},
      {"Ama", " owner", "1234", "invalid_role"},
      {"Ama", "owner", "123", "invalid_pin"},
      {"Ama", "owner", "1234567", "invalid_pin"},
      {"Ama", "owner", "12a4", "invalid_pin"},
      {"Ama", "owner", " 1234", "invalid_pin"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CodeOf(s.svc.CreateUser("", c.name, c.role, c.pin)), c.want) << c.name;
  // A refused creation leaves neither a user row nor an audit entry.
  EXPECT_EQ(s.Count("SELECT count(*) FROM user"), 0);
  EXPECT_EQ(s.Count("SELECT count(*) FROM audit_log"), 0);
}

TEST(CreateUser, StoresTheTrimmedNameWithItsCreatorAndAuditEntry) {
  Staff s;
  const User owner = s.Add("  Ama Owusu  ", "owner", "0000");
  EXPECT_EQ(owner.name, "Ama Owusu");
  EXPECT_EQ(owner.role, Role::Owner);
  EXPECT_TRUE(owner.active);
  EXPECT_EQ(owner.id.size(), 36u);
  // Without an actor the creator is stored as NULL, not as an empty string; Text would give "" for
  // the latter.
  EXPECT_EQ(s.Text("SELECT created_by FROM user WHERE id = ?", {owner.id}), std::nullopt);

  // Forty characters is the longest name accepted, though it takes 80 bytes here.
  const User cashier = s.Add(Repeat("é", 40), "cashier", "123456", owner.id);
  EXPECT_EQ(s.Text("SELECT created_by FROM user WHERE id = ?", {cashier.id}), owner.id);

  // What the service answers is what reading the row back gives.
  auto back = s.svc.Get(cashier.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, cashier.name);
  EXPECT_EQ(back->created_at, cashier.created_at);
  // kStart lies 250 microseconds past a whole second, so a created_at cut to seconds or
  // milliseconds would fail here.
  EXPECT_EQ(cashier.created_at, std::chrono::floor<std::chrono::microseconds>(testing::kStart));

  // The JSON is compared as text, so the key order counts and an added field, such as the PIN,
  // would fail the test.
  EXPECT_EQ(
      s.Text("SELECT after_json FROM audit_log WHERE action = 'user.create' AND entity_id = ?", {cashier.id}),
      R"({"name":")" + Repeat("é", 40) + R"(","role":"cashier"})");
  EXPECT_EQ(s.Text("SELECT user_id FROM audit_log WHERE entity_id = ?", {cashier.id}), owner.id);
  EXPECT_EQ(s.Text("SELECT user_id FROM audit_log WHERE entity_id = ?", {owner.id}), std::nullopt);
  EXPECT_EQ(s.Text("SELECT entity FROM audit_log WHERE entity_id = ?", {owner.id}), "user");
  EXPECT_EQ(s.Text("SELECT pin_hash FROM user WHERE id = ?", {owner.id}).value_or("").size(), 97u);
}

TEST(CreateUser, ActiveNamesAreUniqueIgnoringCase) {
  Staff s;
  const User kofi = s.Add("Kofi", "cashier");
  EXPECT_THAT(s.svc.CreateUser("", "KOFI", "manager", "1234"), testkit::HasCode("name_taken"));
  ASSERT_TRUE(s.Add("Ama", "owner").active);
  // Only active users hold a name. Once the first Kofi is inactive "kofi" is free again, and that
  // new account then blocks "Kofi".
  ASSERT_TRUE(s.svc.Deactivate("", kofi.id));
  EXPECT_THAT(s.svc.CreateUser("", "kofi", "manager", "1234"), testkit::IsOk());
  EXPECT_THAT(s.svc.CreateUser("", "Kofi", "manager", "1234"), testkit::HasCode("name_taken"));
}

TEST(CreateUser, SimultaneousCreationsOfOneNameLeaveOneAccount) {
  Staff s;
  constexpr int kWriters = 4;
  // Sized before the threads start, so each writes its own element without a lock and the vector
  // never reallocates under them.
  std::vector<std::string> codes(kWriters);
  {
    // A jthread joins when destroyed, so the inner block ends only after every writer has stored
    // its code.
    std::vector<std::jthread> writers;
    // Even writers use "ESI" and odd ones "Esi", so the race also covers names that differ only in
    // case. `i` is captured by value because the loop changes it while the threads run.
    for (int i = 0; i < kWriters; ++i)
      writers.emplace_back(
          [&, i] { codes[i] = CodeOf(s.svc.CreateUser("", i % 2 ? "Esi" : "ESI", "cashier", "1234")); });
  }
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "ok"), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "name_taken"), kWriters - 1);
  EXPECT_EQ(s.Count("SELECT count(*) FROM user"), 1);
  // The three refused writers must leave no audit entry either.
  EXPECT_EQ(s.Count("SELECT count(*) FROM audit_log"), 1);
}

TEST(ListUsers, ActiveFirstThenByNameIgnoringCase) {
  Staff s;
  auto none = s.svc.ListActive();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  s.Add("zed", "owner");
  const User b = s.Add("Bea", "cashier");
  s.Add("adwoa", "manager");
  s.Add("Cobby", "cashier");
  ASSERT_TRUE(s.svc.Deactivate("", b.id));

  // Joins the names in list order and marks inactive users with "(x)", so one comparison covers
  // both order and state.
  const auto names = [](const Result<std::vector<User>>& r) {
    std::string out;
    for (const User& u : r.value()) out += u.name + (u.active ? " " : "(x) ");
    return out;
  };
  // Plain byte order would put "Cobby" before "adwoa". By name alone Bea would come second, but
  // being inactive she goes last.
  EXPECT_EQ(names(s.svc.ListAll()), "adwoa Cobby zed Bea(x) ");
  EXPECT_EQ(names(s.svc.ListActive()), "adwoa Cobby zed ");
  EXPECT_THAT(s.svc.Get("no-such-id"), testkit::HasCode("user_not_found"));
}

TEST(Deactivate, KeepsOneActiveOwnerAndEndsSessions) {
  Staff s;
  const User a = s.Add("Ama", "owner");
  const User b = s.Add("Badu", "owner");
  const User c = s.Add("Cece", "cashier", "5555");
  // Two sessions, so that ending just one of them would be noticed.
  ASSERT_TRUE(s.svc.Login(c.id, "5555", "till"));
  ASSERT_TRUE(s.svc.Login(c.id, "5555", "phone"));

  ASSERT_THAT(s.svc.Deactivate(a.id, c.id), testkit::IsOk());
  EXPECT_EQ(s.Count("SELECT count(*) FROM session WHERE user_id = ?", {c.id}), 0);
  // Reads the flag itself: 0 means the row is kept but inactive, while a deleted row would make
  // Count give -1.
  EXPECT_EQ(s.Count("SELECT active FROM user WHERE id = ?", {c.id}), 0);
  EXPECT_EQ(
      s.Count("SELECT count(*) FROM audit_log WHERE action = 'user.deactivate' AND user_id = ?", {a.id}), 1);

  // Already inactive: success, and nothing written.
  ASSERT_THAT(s.svc.Deactivate(a.id, c.id), testkit::IsOk());
  EXPECT_EQ(s.Count("SELECT count(*) FROM audit_log WHERE action = 'user.deactivate'"), 1);

  // Either of two owners may go (themselves included), then the other may not,
  // though an inactive owner exists.
  ASSERT_THAT(s.svc.Deactivate(b.id, b.id), testkit::IsOk());
  // Badu's row still has the owner role but is inactive, so Ama is the last owner that counts.
  EXPECT_THAT(s.svc.Deactivate(a.id, a.id), testkit::HasCode("last_owner"));
  EXPECT_EQ(s.Count("SELECT active FROM user WHERE id = ?", {a.id}), 1);
  EXPECT_THAT(s.svc.Deactivate(a.id, "nobody"), testkit::HasCode("user_not_found"));
}

TEST(ResetPIN, ReplacesThePINEndsSessionsAndLiftsTheLock) {
  Staff s;
  const User owner = s.Add("Ama", "owner");
  const User c = s.Add("Cece", "cashier", "5555");
  ASSERT_TRUE(s.svc.Login(c.id, "5555", "till"));
  // The fifth wrong PIN still answers wrong_pin. The lock shows on the next attempt, which is
  // refused even with the right PIN.
  for (int i = 0; i < 5; ++i) ASSERT_THAT(s.svc.Login(c.id, "0000", ""), testkit::HasCode("wrong_pin"));
  ASSERT_THAT(s.svc.Login(c.id, "5555", ""), testkit::HasCode("locked_out"));

  EXPECT_THAT(s.svc.ResetPIN(owner.id, c.id, "12"), testkit::HasCode("invalid_pin"));
  ASSERT_THAT(s.svc.ResetPIN(owner.id, c.id, "777777"), testkit::IsOk());
  EXPECT_EQ(s.Count("SELECT count(*) FROM session WHERE user_id = ?", {c.id}), 0);
  EXPECT_EQ(
      s.Count(
          "SELECT count(*) FROM audit_log WHERE action = 'user.reset_pin' AND entity_id = ? AND user_id = ?",
          {c.id, owner.id}),
      1);
  // The clock has not moved since the lock, so wrong_pin instead of locked_out shows that the
  // reset lifted it, and that the old PIN is gone.
  EXPECT_THAT(s.svc.Login(c.id, "5555", ""), testkit::HasCode("wrong_pin"));
  EXPECT_THAT(s.svc.Login(c.id, "777777", ""), testkit::IsOk());

  ASSERT_TRUE(s.svc.Deactivate(owner.id, c.id));
  // An inactive account answers like an unknown id.
  EXPECT_THAT(s.svc.ResetPIN(owner.id, c.id, "1111"), testkit::HasCode("user_not_found"));
  EXPECT_THAT(s.svc.ResetPIN(owner.id, "nobody", "1111"), testkit::HasCode("user_not_found"));
}

}  // namespace
}  // namespace tavro::users
