#include "users/lockout.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "users/errors.hpp"

namespace tavro::users {
namespace {

using namespace std::chrono_literals;

const Instant t0 = Instant(std::chrono::seconds(1'750'000'000));

std::string MessageAt(Lockout& l, Instant at) {
  auto r = l.Attempt("a", at);
  if (r) return "no lock";
  const apperr::Error* e = r.error().App();
  return e ? e->code + " " + std::to_string(apperr::StatusOf(e->kind)) + " " + e->message : r.error().Text();
}

TEST(Lockout, FifthTryLocksForAMinuteWithACountDown) {
  Lockout l;
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(l.Attempt("a", t0), false) << i;
  EXPECT_EQ(l.Attempt("a", t0), true);

  EXPECT_EQ(MessageAt(l, t0), "locked_out 429 Too many wrong PINs. Try again in 60 seconds.");
  EXPECT_EQ(MessageAt(l, t0 + 1ns), "locked_out 429 Too many wrong PINs. Try again in 60 seconds.");
  EXPECT_EQ(MessageAt(l, t0 + 58s), "locked_out 429 Too many wrong PINs. Try again in 2 seconds.");
  EXPECT_EQ(MessageAt(l, t0 + 58s + 1ms), "locked_out 429 Too many wrong PINs. Try again in 2 seconds.");
  EXPECT_EQ(MessageAt(l, t0 + 59s), "locked_out 429 Too many wrong PINs. Try again in 1 second.");
  EXPECT_EQ(MessageAt(l, t0 + 60s - 1ns), "locked_out 429 Too many wrong PINs. Try again in 1 second.");

  // Tries during the lock were not counted: the first after it starts a
  // new series of five.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(l.Attempt("a", t0 + 60s), false) << i;
  EXPECT_EQ(l.Attempt("a", t0 + 60s), true);
}

TEST(Lockout, ResetForgetsCountAndLockPerAccount) {
  Lockout l;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(l.Attempt("a", t0));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(l.Attempt("b", t0));
  ASSERT_FALSE(l.Attempt("b", t0));
  EXPECT_EQ(l.Attempt("a", t0), true) << "b's lock and count are b's alone";

  l.Reset("b");
  EXPECT_EQ(l.Attempt("b", t0), false);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(l.Attempt("b", t0), false);
  EXPECT_EQ(l.Attempt("b", t0), true);
}

TEST(Lockout, ParallelGuessesCannotPassTheLimit) {
  Lockout l;
  std::atomic<int> counted{0}, started{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 64; ++i)
    threads.emplace_back([&] {
      auto r = l.Attempt("a", t0);
      if (!r)
        ++refused;
      else if (*r)
        ++started;
      else
        ++counted;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counted.load(), 4);
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(refused.load(), 59);
}

}  // namespace
}  // namespace tavro::users
