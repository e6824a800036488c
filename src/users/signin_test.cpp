/*
 * Runs sign-in, lockout and session expiry through Service, then reads the session and audit_log
 * tables to see what was stored. Time moves when a test advances the fixture's clock, so limits
 * are checked to the exact second or millisecond. A session test signs in through Login and hands
 * the returned token to Authenticate; the row itself is found by HashToken of that token. Many
 * steps build on the time and rows left by the step before, so their order within a test matters.
 */
#include <gtest/gtest.h>

#include "db/conn.hpp"
#include "db/time.hpp"
#include "testkit/result.hpp"
#include "text/text.hpp"
#include "users/fixture_test.hpp"
#include "users/token.hpp"

namespace tavro::users {
namespace {

using namespace std::chrono_literals;
using testing::CodeOf;
using testing::Staff;

// Empty for a success and for an error that carries no application error, so a comparison with
// expected text fails plainly instead of following a null pointer.
std::string Message(const Result<Service::SignedIn>& r) {
  const apperr::Error* e = r ? nullptr : r.error().App();
  return e ? e->message : "";
}

TEST(Login, FiveWrongPINsLockTheAccountForAMinute) {
  Staff s;
  const User u = s.Add("Kojo", "cashier", "2580");
  // The fifth wrong PIN starts the lock but is itself still answered wrong_pin; locked_out begins
  // with the sixth try. The lock is audited once, by the try that started it.
  for (int i = 0; i < 5; ++i) EXPECT_THAT(s.svc.Login(u.id, "0000", ""), testkit::HasCode("wrong_pin")) << i;
  EXPECT_EQ(
      s.Count(
          "SELECT count(*) FROM audit_log WHERE action = 'auth.lockout' AND user_id = ? AND entity_id = ?",
          {u.id, u.id}),
      1);

  // Even the right PIN is refused during the lock, with the seconds left.
  auto sixth = s.svc.Login(u.id, "2580", "");
  EXPECT_THAT(sixth, testkit::HasCode("locked_out"));
  EXPECT_EQ(apperr::StatusOf(sixth.error().App()->kind), 429);
  EXPECT_EQ(Message(sixth), "Too many wrong PINs. Try again in 60 seconds.");
  s.clock.Advance(57s + 500ms);
  // The seconds left are rounded up: 57.5 s into the 60 s lock leaves 2.5, shown as 3. At 59 s and
  // at 59.999 s it shows 1, never 0, and at exactly 60 s the lock is over. The refused tries in
  // between do not extend it.
  EXPECT_EQ(Message(s.svc.Login(u.id, "2580", "")), "Too many wrong PINs. Try again in 3 seconds.");
  s.clock.Advance(1s + 500ms);
  EXPECT_EQ(Message(s.svc.Login(u.id, "2580", "")), "Too many wrong PINs. Try again in 1 second.");
  s.clock.Advance(999ms);
  EXPECT_EQ(Message(s.svc.Login(u.id, "2580", "")), "Too many wrong PINs. Try again in 1 second.");
  s.clock.Advance(1ms);
  EXPECT_THAT(s.svc.Login(u.id, "2580", ""), testkit::IsOk());
  EXPECT_EQ(s.Count("SELECT count(*) FROM audit_log WHERE action = 'auth.login'"), 1);
}

TEST(Login, ARightPINEmptiesTheCount) {
  Staff s;
  const User u = s.Add("Kojo", "cashier", "2580");
  const User other = s.Add("Efua", "cashier", "1357");
  // The second round shows that the count really was emptied: had the first four wrong tries still
  // counted, these would be locked out.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) ASSERT_THAT(s.svc.Login(u.id, "9999", ""), testkit::HasCode("wrong_pin"));
    // Another account's lock or count is its own.
    for (int i = 0; i < 5; ++i) ASSERT_THAT(s.svc.Login(other.id, "9999", ""), testkit::HasCode("wrong_pin"));
    // The fifth try is judged on its own: right, so signed in and unlocked.
    ASSERT_THAT(s.svc.Login(u.id, "2580", ""), testkit::IsOk()) << round;
    // Lets the other account's lock run out, as its five tries in the next round must be answered
    // wrong_pin again, not locked_out.
    s.clock.Advance(61s);
  }
  // CheckPIN counts a try before verifying it, so the fifth one starts a lock that the right PIN
  // lifts at once, before any audit entry is written. The filter by user leaves out the other
  // account's real lockouts.
  EXPECT_EQ(s.Count("SELECT count(*) FROM audit_log WHERE action = 'auth.lockout' AND user_id = ?", {u.id}),
            0);
}

TEST(Login, UnknownAndInactiveAccountsAreNeverCounted) {
  Staff s;
  s.Add("Ama", "owner");
  const User gone = s.Add("Kojo", "cashier", "2580");
  ASSERT_TRUE(s.svc.Deactivate("", gone.id));
  // Seven tries go past the five that would lock a real account. The deactivated one is given its
  // right PIN and still gets the same answer as an unknown id.
  for (int i = 0; i < 7; ++i) {
    EXPECT_THAT(s.svc.Login("no-such-id", "1234", ""), testkit::HasCode("wrong_pin"));
    EXPECT_THAT(s.svc.Login(gone.id, "2580", ""), testkit::HasCode("wrong_pin"));
  }
  EXPECT_EQ(s.Count("SELECT count(*) FROM audit_log WHERE action LIKE 'auth.%'"), 0);
  EXPECT_EQ(s.Count("SELECT count(*) FROM session"), 0);
}

TEST(Login, StoresOnlyTheTokenHashAndACutValidDeviceLabel) {
  Staff s;
  const User u = s.Add("Kojo", "cashier", "2580");
  const std::string ua(130, 'x');
  auto in = s.svc.Login(u.id, "2580", ua);
  ASSERT_THAT(in, testkit::IsOk());
  // 32 random bytes are 256 bits; at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(in->token.size(), 43u);
  EXPECT_EQ(in->token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(in->user.id, u.id);
  // The token as handed out must match no row; the next query finds the row by its hash.
  EXPECT_EQ(s.Count("SELECT count(*) FROM session WHERE token_hash = ?", {in->token}), 0);
  EXPECT_EQ(s.Text("SELECT device_label FROM session WHERE token_hash = ?", {HashToken(in->token)}),
            std::string(120, 'x'));
  EXPECT_EQ(s.Text("SELECT created_at FROM session"), db::FormatTime(testing::kStart));
  EXPECT_EQ(s.Text("SELECT last_seen_at FROM session"), db::FormatTime(testing::kStart));

  // A User-Agent that is not UTF-8 still signs in; what is kept is valid.
  auto odd = s.svc.Login(u.id, "2580", "Till\xff\xfe/1.0");
  ASSERT_THAT(odd, testkit::IsOk());
  const auto label = s.Text("SELECT device_label FROM session WHERE token_hash = ?", {HashToken(odd->token)});
  // Each of the two invalid bytes becomes one U+FFFD, which is the three bytes EF BF BD in UTF-8.
  EXPECT_EQ(label, "Till\xEF\xBF\xBD\xEF\xBF\xBD/1.0");
  // Both sign-ins happen at the same clock time, so the descending id is what puts the second
  // entry first.
  EXPECT_EQ(
      s.Text(
          "SELECT after_json FROM audit_log WHERE action = 'auth.login' ORDER BY created_at DESC, id DESC"),
      "{\"device\":\"Till\xEF\xBF\xBD\xEF\xBF\xBD/1.0\"}");
}

TEST(HashToken, IsLowerCaseHexSHA256) {
  // Sessions are looked up by this text, so another algorithm or upper-case digits would leave
  // stored sessions unreachable.
  EXPECT_EQ(HashToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(NewToken(), NewToken());
}

TEST(Authenticate, SessionsEndAfterTwelveIdleHours) {
  Staff s;
  const User u = s.Add("Kojo", "cashier", "2580");
  auto in = s.svc.Login(u.id, "2580", "till");
  ASSERT_TRUE(in);
  // Gives "gone" once the session row is deleted, which tells an ended session from one that is
  // merely refused.
  const auto seen = [&] { return s.Text("SELECT last_seen_at FROM session").value_or("gone"); };

  EXPECT_THAT(s.svc.Authenticate(""), testkit::HasCode("no_session"));
  EXPECT_THAT(s.svc.Authenticate(NewToken()), testkit::HasCode("no_session"));

  // Within a minute of the stored time: accepted, not rewritten.
  s.clock.Advance(30s);
  auto me = s.svc.Authenticate(in->token);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->id, u.id);
  EXPECT_EQ(me->role, Role::Cashier);
  EXPECT_EQ(seen(), db::FormatTime(testing::kStart));
  s.clock.Advance(30s);
  ASSERT_TRUE(s.svc.Authenticate(in->token));
  EXPECT_EQ(seen(), db::FormatTime(testing::kStart)) << "exactly 60 s is not more than a minute";
  s.clock.Advance(1s);
  ASSERT_TRUE(s.svc.Authenticate(in->token));
  EXPECT_EQ(seen(), db::FormatTime(s.clock.Now()));

  // Idle time runs from the last mark, not from sign-in. The mark just written at 61 s makes this
  // 11 h 59 min idle, and the mark written here starts the next stretch.
  s.clock.Advance(11h + 59min);
  ASSERT_TRUE(s.svc.Authenticate(in->token));
  EXPECT_EQ(seen(), db::FormatTime(s.clock.Now()));

  s.clock.Advance(12h + 1s);
  EXPECT_THAT(s.svc.Authenticate(in->token), testkit::HasCode("no_session"));
  // Authenticate deletes the expired row as well as refusing the token.
  EXPECT_EQ(seen(), "gone");
}

// The mark is bookkeeping: while another writer holds the database past
// the wait, the session is still let in (a busy shop's reads once answered
// 500 "database is locked" here), and a later request marks it.
TEST(Authenticate, ASessionIsLetInWhenItsMarkCannotBeWritten) {
  Staff s;
  const User u = s.Add("Kojo", "cashier", "2580");
  auto in = s.svc.Login(u.id, "2580", "till");
  ASSERT_TRUE(in);
  const auto seen = [&] { return s.Text("SELECT last_seen_at FROM session").value_or("gone"); };
  // One second past the refresh limit, so the next Authenticate has a mark to write.
  s.clock.Advance(61s);
  {
    auto other = db::Conn::Open(s.pool().Path());
    ASSERT_THAT(other, testkit::IsOk());
    // Takes SQLite's write lock on a connection of its own, outside the pool's write turns, so the
    // mark gets its turn and then fails on the locked database.
    ASSERT_TRUE((*other)->Exec("BEGIN IMMEDIATE"));
    auto me = s.svc.Authenticate(in->token);
    EXPECT_THAT(me, testkit::IsOk());
    EXPECT_EQ(seen(), db::FormatTime(testing::kStart));
  }
  // The lock went with `other` at the end of the block. This mark also needs the failed one to
  // have taken its hash out of the set of marks in progress; left there, MarkSeen would return
  // early.
  ASSERT_TRUE(s.svc.Authenticate(in->token));
  EXPECT_EQ(seen(), db::FormatTime(s.clock.Now()));
}

// Each way of ending a session gets its own token: to1 by logout, ta by deactivation, tb by
// another's PIN reset. to2 must outlive the logout of to1 and then end when the owner resets their
// own PIN.
TEST(Authenticate, EndsWithLogoutDeactivationAndPINReset) {
  Staff s;
  const User owner = s.Add("Ama", "owner", "1111");
  const User a = s.Add("Kojo", "cashier", "2580");
  const User b = s.Add("Efua", "manager", "1357");
  auto ta = s.svc.Login(a.id, "2580", "");
  auto tb = s.svc.Login(b.id, "1357", "");
  auto to1 = s.svc.Login(owner.id, "1111", "till");
  auto to2 = s.svc.Login(owner.id, "1111", "phone");
  ASSERT_TRUE(ta && tb && to1 && to2);

  ASSERT_TRUE(s.svc.Logout(to1->token));
  EXPECT_THAT(s.svc.Authenticate(to1->token), testkit::HasCode("no_session"));
  EXPECT_THAT(s.svc.Authenticate(to2->token), testkit::IsOk()) << "each device has its own session";
  EXPECT_THAT(s.svc.Logout(to1->token), testkit::IsOk()) << "a gone token signs out again";

  ASSERT_TRUE(s.svc.Deactivate(owner.id, a.id));
  EXPECT_THAT(s.svc.Authenticate(ta->token), testkit::HasCode("no_session"));
  ASSERT_TRUE(s.svc.ResetPIN(owner.id, b.id, "2468"));
  EXPECT_THAT(s.svc.Authenticate(tb->token), testkit::HasCode("no_session"));
  ASSERT_TRUE(s.svc.ResetPIN(owner.id, owner.id, "2468"));
  EXPECT_THAT(s.svc.Authenticate(to2->token), testkit::HasCode("no_session")) << "own reset too";
}

}  // namespace
}  // namespace tavro::users
