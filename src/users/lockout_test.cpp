/*
 * Checks the wrong-PIN lockout by passing the time in, so a minute's lock is tested without
 * waiting. An attempt has three outcomes: false for a counted try, true for the try that starts a
 * lock, and an error while a lock runs. ASSERT_TRUE and ASSERT_FALSE on an attempt ask only
 * whether it gave a value or an error; EXPECT_EQ looks at the value itself.
 */
#include "users/lockout.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "users/errors.hpp"

namespace tavro::users {
namespace {

using namespace std::chrono_literals;

const Instant t0 = Instant(std::chrono::seconds(1'750'000'000));
constexpr const char* kTill = "192.168.1.20";

// Makes a real attempt, so outside a lock it would add to the count; the test below calls it only
// while the lock runs.
std::string MessageAt(Lockout& l, Instant at) {
  auto r = l.Attempt("a", kTill, at);
  if (r) return "no lock";
  const apperr::Error* e = r.error().App();
  return e ? e->code + " " + std::to_string(apperr::StatusOf(e->kind)) + " " + e->message : r.error().Text();
}

TEST(Lockout, FifthTryLocksForAMinuteWithACountDown) {
  Lockout l;
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(l.Attempt("a", kTill, t0), false) << i;
  EXPECT_EQ(l.Attempt("a", kTill, t0), true);

  EXPECT_EQ(MessageAt(l, t0), "locked_out 429 Too many wrong PINs. Try again in 60 seconds.");
  EXPECT_EQ(MessageAt(l, t0 + 1ns), "locked_out 429 Too many wrong PINs. Try again in 60 seconds.");
  EXPECT_EQ(MessageAt(l, t0 + 58s), "locked_out 429 Too many wrong PINs. Try again in 2 seconds.");
  // The seconds left are rounded up: 1.999 s reads as 2, and a last nanosecond still reads as 1,
  // never 0.
  EXPECT_EQ(MessageAt(l, t0 + 58s + 1ms), "locked_out 429 Too many wrong PINs. Try again in 2 seconds.");
  EXPECT_EQ(MessageAt(l, t0 + 59s), "locked_out 429 Too many wrong PINs. Try again in 1 second.");
  EXPECT_EQ(MessageAt(l, t0 + 60s - 1ns), "locked_out 429 Too many wrong PINs. Try again in 1 second.");

  // Tries during the lock were not counted: the first after it starts a
  // new series of five.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(l.Attempt("a", kTill, t0 + 60s), false) << i;
  // The lock is over at exactly 60 s, as now < until no longer holds.
  EXPECT_EQ(l.Attempt("a", kTill, t0 + 60s), true);
}

TEST(Lockout, ResetForgetsCountAndLockPerAccount) {
  Lockout l;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(l.Attempt("a", kTill, t0));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(l.Attempt("b", kTill, t0));
  ASSERT_FALSE(l.Attempt("b", kTill, t0));
  // The fifth try for a, after four above; b's five tries in between added nothing to it.
  EXPECT_EQ(l.Attempt("a", kTill, t0), true) << "b's lock and count are b's alone";

  l.Reset("b", kTill);
  EXPECT_EQ(l.Attempt("b", kTill, t0), false);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(l.Attempt("b", kTill, t0), false);
  EXPECT_EQ(l.Attempt("b", kTill, t0), true);
}

// Each address has its own count and lock at an account: one that guesses
// locks itself out, never the others; the account's reset lifts them all.
TEST(Lockout, CountsPerAddress) {
  Lockout l;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(l.Attempt("a", "10.0.0.9", t0));
  ASSERT_FALSE(l.Attempt("a", "10.0.0.9", t0));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(l.Attempt("a", kTill, t0), false) << "the till's own count";
  ASSERT_FALSE(l.Attempt("a", "10.0.0.9", t0));

  l.Reset("a", kTill);  // the till's right PIN
  ASSERT_FALSE(l.Attempt("a", "10.0.0.9", t0)) << "the guesser stays locked";
  // Without the reset the till would stand at four, and the first of these would start a lock.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(l.Attempt("a", kTill, t0), false);

  l.Reset("a");  // a new PIN
  EXPECT_EQ(l.Attempt("a", "10.0.0.9", t0), false);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(l.Attempt("a", kTill, t0), false);
  EXPECT_EQ(l.Attempt("a", kTill, t0), true) << "a fresh series of five";
}

// Many addresses cannot grow the table without end, and the locks running
// survive the pruning.
TEST(Lockout, ACrowdOfAddressesKeepsTheLocksRunning) {
  Lockout l;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(l.Attempt("a", kTill, t0));
  // Once the table holds 4096 entries, the next attempt drops those without a running lock. Each
  // address here tries once and never locks, so just the till's entry stays and the filling starts
  // again.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(l.Attempt("a", "10.0." + std::to_string(i), t0));
  EXPECT_FALSE(l.Attempt("a", kTill, t0));
}

TEST(Lockout, ParallelGuessesCannotPassTheLimit) {
  Lockout l;
  std::atomic<int> counted{0}, started{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 64; ++i)
    threads.emplace_back([&] {
      auto r = l.Attempt("a", kTill, t0);
      // The error case comes first, because *r may be read only when there is a value.
      if (!r)
        ++refused;
      else if (*r)
        ++started;
      else
        ++counted;
    });
  for (auto& t : threads) t.join();
  // Whatever order the threads run in, 4 counted, 1 starting the lock and 59 refused make up the
  // 64.
  EXPECT_EQ(counted.load(), 4);
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(refused.load(), 59);
}

}  // namespace
}  // namespace tavro::users
