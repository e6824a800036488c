#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backup/internal.hpp"
#include "base/tempdir.hpp"
#include "fsx/fsx.hpp"

namespace tavro::backup {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Bytes that compress (repeated text with a counter in it) or that do not.
std::string Input(std::size_t n, bool random) {
  std::string s;
  s.reserve(n);
  std::uint64_t x = 88172645463325252ULL;
  for (std::size_t i = 0; s.size() < n; ++i) {
    if (random) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      s.push_back(static_cast<char>(x));
    } else {
      s += "sale line " + std::to_string(i % 977) + ";";
    }
  }
  s.resize(n);
  return s;
}

ReadFn StringReader(const std::string& s) {
  auto at = std::make_shared<std::size_t>(0);
  // Short reads on purpose: the packer fills its blocks whatever the
  // source hands it at a time.
  return [&s, at](char* buf, std::size_t n) -> Result<std::size_t> {
    n = std::min({n, s.size() - *at, std::size_t{300000}});
    std::memcpy(buf, s.data() + *at, n);
    *at += n;
    return n;
  };
}

// Blocks deflated side by side make one gzip stream: this package's own
// reader (which refuses anything after the stream's end) and gzip read it
// back whole, across block edges and at every thread count.
TEST(PackGzip, OneStreamOfTheWholeInput) {
  const std::size_t block = std::size_t{1} << 20;
  struct Case {
    std::size_t size;
    bool random;
    unsigned threads;
  } cases[] = {{0, false, 1},       {1, false, 4},        {block - 1, true, 2},
               {block, false, 3},   {block + 1, true, 4}, {3 * block + 12345, false, 4},
               {5 * block, true, 1}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.random ? " random" : " text") + " on " +
                 std::to_string(c.threads));
    const std::string input = Input(c.size, c.random);
    const std::string path = dir.path() + "/out.gz";
    auto out = fsx::OutFile::Create(path, 0600, false);
    ASSERT_TRUE(out);
    auto packed = PackGzip({}, StringReader(input), *out, c.threads);
    ASSERT_TRUE(packed) << packed.error().Text();
    ASSERT_TRUE(out->Close());
    const std::string gz = Slurp(path);
    EXPECT_EQ(packed->plain, sha256::Of(input));
    EXPECT_EQ(packed->file, sha256::Of(gz));
    EXPECT_EQ(packed->plain_bytes, static_cast<std::int64_t>(c.size));
    if (!c.random && c.size > block) {
      EXPECT_LT(gz.size(), c.size / 4);
    }

    std::string back;
    std::size_t at = 0;
    auto unpacked = gunzipInto(
        {},
        [&](char* buf, std::size_t n) -> Result<std::size_t> {
          n = std::min(n, gz.size() - at);
          std::memcpy(buf, gz.data() + at, n);
          at += n;
          return n;
        },
        [&](std::string_view bytes) -> Result<void> {
          back.append(bytes);
          return {};
        });
    ASSERT_TRUE(unpacked) << unpacked.error().Text();
    EXPECT_TRUE(back == input);
#ifndef _WIN32
    // gzip itself reads it as one stream (the Windows build has no gzip).
    EXPECT_EQ(std::system(("gzip -t '" + path + "'").c_str()), 0);
#endif
  }
}

// While the shop is busy only one worker deflates; the others hold back
// and join again when it is quiet. The stream stays whole either way, and
// it ends whether the shop stays busy to the end or turns busy and quiet
// from block to block.
TEST(PackGzip, BusyShopLeavesOneWorkerAndTheStreamWhole) {
  TempDir dir;
  const std::string input = Input(std::size_t{6} << 20, false);
  for (const bool flipping : {false, true}) {
    SCOPED_TRACE(flipping ? "busy and quiet in turns" : "busy throughout");
    std::atomic<int> asked{0};
    const BusyFn busy = [&] { return !flipping || (asked++ / 3) % 2 == 0; };
    const std::string path = dir.path() + "/out.gz";
    auto out = fsx::OutFile::Create(path, 0600, false);
    ASSERT_TRUE(out);
    auto packed = PackGzip({}, StringReader(input), *out, 4, busy);
    ASSERT_TRUE(packed) << packed.error().Text();
    ASSERT_TRUE(out->Close());
    EXPECT_EQ(packed->plain, sha256::Of(input));
    EXPECT_EQ(packed->file, sha256::Of(Slurp(path)));
#ifndef _WIN32
    EXPECT_EQ(std::system(("gzip -t '" + path + "'").c_str()), 0);
#endif
  }
}

TEST(PackGzip, FailuresOfTheSourceAndStopsComeBack) {
  TempDir dir;
  const std::string input = Input(std::size_t{3} << 20, false);
  auto out = fsx::OutFile::Create(dir.path() + "/out.gz", 0600, false);
  ASSERT_TRUE(out);
  int calls = 0;
  const ReadFn failing = [&](char* buf, std::size_t n) -> Result<std::size_t> {
    if (++calls == 5) return Fail("disk gone");
    n = std::min(n, std::size_t{65536});
    std::memset(buf, 'a', n);
    return n;
  };
  auto failed = PackGzip({}, failing, *out, 2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "disk gone");

  std::stop_source stop;
  stop.request_stop();
  auto stopped = PackGzip(stop.get_token(), StringReader(input), *out, 2);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(ErrCancelled)) << stopped.error().Text();
}

}  // namespace
}  // namespace tavro::backup
