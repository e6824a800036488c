/*
 * Runs ParseTarget over a table of readable targets, comparing the path and the pairs in their
 * order, and then over paths with broken escapes, printing the target with each failed check
 * because the rows share the same lines.
 */
#include "httpx/target.hpp"

#include <gtest/gtest.h>

namespace tavro::httpx {
namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

TEST(ParseTarget, PathAndQuery) {
  struct Case {
    const char* target;
    const char* path;
    Query query;
  } cases[] = {
      {"/", "/", {}},
      {"/api/x%20y+z", "/api/x y+z", {}},
      {"/p?", "/p", {}},
      {"/p?a=1&&b&c=&a=2", "/p", {{"a", "1"}, {"b", ""}, {"c", ""}, {"a", "2"}}},
      {"/p?q=caf%C3%A9+au+lait&x=%4", "/p", {{"q", "caf\xC3\xA9 au lait"}}},
      {"/p?a=1;b=2&c=3", "/p", {{"c", "3"}}},
      {"/p?next=/a?b", "/p", {{"next", "/a?b"}}},
  };
  for (const Case& c : cases) {
    auto t = ParseTarget(c.target);
    // Ends the test on none, as the next lines look inside t.
    ASSERT_TRUE(t) << c.target;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->query, c.query) << c.target;
  }
  for (const char* bad : {"/a%zz", "/a%4", "/a%"}) EXPECT_FALSE(ParseTarget(bad)) << bad;
}

}  // namespace
}  // namespace tavro::httpx
