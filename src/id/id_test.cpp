/*
 * Checks the layout, order and randomness of identifiers through their text alone. Tests of exact
 * digits or of a clock that stands still or steps back use a Generator on a FakeClock. Tests of
 * the random part use the process-wide New, with real threads and a real fork. ExpectWellFormed
 * holds the layout rules they share.
 */
#include "id/id.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tavro::id {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const Instant kT0 = Instant(milliseconds(1767225600123));  // 2026-01-01T00:00:00.123Z

void ExpectWellFormed(const std::string& s) {
  ASSERT_EQ(s.size(), 36u) << s;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(s[i], '-') << s;
    else
      EXPECT_TRUE((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f')) << s;
  }
  EXPECT_EQ(s[14], '7') << s;
  // The top two bits of this digit are fixed at binary 10, which leaves 8, 9, a and b.
  EXPECT_NE(std::string_view("89ab").find(s[19]), std::string_view::npos) << s;
}

TEST(Id, WellFormedAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string s = New();
    ExpectWellFormed(s);
    EXPECT_TRUE(seen.insert(s).second) << s;
  }
}

TEST(Id, EncodesMillisecondsAndSubMillisecondCounter) {
  // 200 * 256 is 51200; the 7 ns left over vanish in the division, so rounding down is checked
  // too.
  FakeClock clock(kT0 + nanoseconds(512 * 100 + 7));  // counter (51207 / 256) = 200 = 0x0c8
  Generator g(clock);
  const std::string s = g.New();
  EXPECT_EQ(s.substr(0, 13), "019b76da-a87b");  // 1767225600123 = 0x019b76daa87b
  EXPECT_EQ(s.substr(14, 4), "70c8");
}

TEST(Id, IncreasesUnderFrozenAndSteppedBackClock) {
  FakeClock clock(kT0);
  Generator g(clock);
  std::vector<std::string> ids;
  // The counter starts at 0 here, so the 4097th identifier is the first to carry, and the last
  // stands at 4999 - 4096 = 903 in the next millisecond.
  for (int i = 0; i < 5000; ++i) ids.push_back(g.New());  // more than 4096: carries into the ms field
  clock.Set(kT0 - std::chrono::hours(1));
  for (int i = 0; i < 10; ++i) ids.push_back(g.New());
  clock.Set(kT0 + std::chrono::hours(1));
  ids.push_back(g.New());
  for (std::size_t i = 1; i < ids.size(); ++i) {
    ExpectWellFormed(ids[i]);
    EXPECT_LT(ids[i - 1], ids[i]) << "at " << i;
  }
  // The clock moving forward again is followed, not the raised counter.
  EXPECT_EQ(ids.back().substr(0, 13), "019b7711-96fb");
}

TEST(Id, IncreasesPerThreadAndUniqueAcrossThreads) {
  FakeClock clock(kT0);
  Generator g(clock);
  // Sized before the threads start and not resized after, so each thread can fill its own vector
  // by reference without a lock.
  std::vector<std::vector<std::string>> got(4);
  std::vector<std::thread> threads;
  for (auto& v : got)
    threads.emplace_back([&g, &v] {
      for (int i = 0; i < 2000; ++i) v.push_back(g.New());
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& v : got) {
    // Order holds within a thread, whose calls follow one another; between threads only uniqueness
    // is checked, by the size of the set.
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    all.insert(v.begin(), v.end());
  }
  EXPECT_EQ(all.size(), 8000u);
}

#if !defined(_WIN32)
// Random bytes are drawn from the system a block at a time: threads never
// share a block, and a forked child never repeats the bytes its parent is
// about to use.
TEST(Id, RandomPartsAreNeverSharedAcrossThreadsOrAFork) {
  auto tail = [](const std::string& s) { return s.substr(19); };  // the 62 random bits (and variant)
  std::vector<std::vector<std::string>> made(4);
  {
    // The jthreads join at the end of this block, before `made` is read.
    std::vector<std::jthread> threads;
    for (auto& out : made)
      threads.emplace_back([&out] {
        for (int i = 0; i < 500; ++i) out.push_back(New());
      });
  }
  // Compares tails, not whole identifiers: the differing time parts would hide repeated random
  // bytes.
  std::set<std::string> tails;
  for (const auto& out : made)
    for (const std::string& s : out) EXPECT_TRUE(tails.insert(tail(s)).second) << s;

  (void)New();  // this thread's block is now part used
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child does no more than send one identifier, and leaves by _exit so that it neither runs
    // on into the other tests nor flushes output buffers copied from the parent.
    const std::string s = New();
    (void)!::write(fds[1], s.data(), s.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // Parent and child were forked at the same place in the same block. Had the child kept its copy,
  // both would take the same next 16 bytes.
  const std::string mine = New();
  std::string theirs(36, '\0');
  // The parent's write end is closed by now, so if the child dies without writing, this read ends
  // with 0 instead of blocking.
  ASSERT_EQ(::read(fds[0], theirs.data(), theirs.size()), 36);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_NE(tail(theirs), tail(mine)) << theirs << " " << mine;
}
#endif

}  // namespace
}  // namespace tavro::id
