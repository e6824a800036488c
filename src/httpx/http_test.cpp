/*
 * Checks that header lookups ignore case, that the value added first is the one returned, and that
 * SetHeader leaves one value where two spellings of a name had stored two.
 */
#include "httpx/http.hpp"

#include <gtest/gtest.h>

namespace tavro::httpx {
namespace {

TEST(Headers, NamesCompareWithoutCaseAndFirstValueWins) {
  Request r;
  r.headers.emplace("X-Tavro-Upload", "1");
  r.headers.emplace("x-tavro-upload", "2");
  r.headers.emplace("Accept", "*/*");
  EXPECT_EQ(r.Header("X-TAVRO-UPLOAD"), "1");
  EXPECT_TRUE(r.HasHeader("accept"));
  EXPECT_FALSE(r.HasHeader("Accept-Language"));
  Response w;
  w.headers.emplace("Set-Cookie", "a=1");
  w.headers.emplace("set-cookie", "b=2");
  w.SetHeader("SET-COOKIE", "c=3");
  EXPECT_EQ(w.headers.count("Set-Cookie"), 1u);
  EXPECT_EQ(w.Header("set-cookie"), "c=3");
}

}  // namespace
}  // namespace tavro::httpx
