#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/oserror/oserror.hpp"

namespace tavro::platform {
namespace {

// One classification for every caller: the text names the operation, the
// path and the system's words; the identity is what callers test for.
TEST(ErrnoError, ClassifiesOnce) {
  struct Case {
    int err;
    bool full, denied, missing;
  } cases[] = {
      {ENOSPC, true, false, false}, {EDQUOT, true, false, false},  {EACCES, false, true, false},
      {EPERM, false, true, false},  {EROFS, false, true, false},   {ENOENT, false, false, true},
      {EIO, false, false, false},   {EEXIST, false, false, false},
  };
  for (const Case& c : cases) {
    const std::uint64_t before = DiskFullCount();
    const Error e = ErrnoError("write", "/data/shop.db", c.err);
    EXPECT_EQ(e.Text(), std::string("write /data/shop.db: ") + std::strerror(c.err)) << c.err;
    EXPECT_EQ(IsDiskFull(e), c.full) << c.err;
    EXPECT_EQ(DiskFullCount() - before, c.full ? 1u : 0u) << c.err;
    EXPECT_EQ(e.Is(ErrAccessDenied), c.denied) << c.err;
    EXPECT_EQ(e.Is(ErrNotExist), c.missing) << c.err;
  }
}

}  // namespace
}  // namespace tavro::platform
