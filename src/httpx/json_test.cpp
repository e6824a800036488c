/*
 * Pins the exact bytes of JSON replies and error replies, and the limits of the body and query
 * readers. Most cases call a writer on a fresh Response and compare the status and the whole body,
 * closing line feed included. The error tests also capture the log, because whether an error is
 * logged is part of what WriteError promises.
 */
#include "httpx/json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "logging/logging.hpp"

namespace tavro::httpx {
namespace {

using ::testing::SizeIs;

TEST(WriteJSON, EscapesHTMLAndLineSeparatorsKeepsKeyOrder) {
  Response w;
  nlohmann::ordered_json v;
  // Keys are escaped as values are, and "z" is added before "a" so that a sorting encoder would
  // fail the comparison.
  v["z<key>"] = "<b>Tom & Jerry</b>";
  v["a"] = "line\xE2\x80\xA8para\xE2\x80\xA9";
  v["bad"] = "caf\xFF";  // ill-formed UTF-8 is replaced, not thrown
  WriteJSON(w, 201, v);
  EXPECT_EQ(w.status, 201);
  EXPECT_EQ(w.Header("content-type"), "application/json; charset=utf-8");
  // The slash of the closing tag stays as it is, and the bytes EF BF BD are U+FFFD, put in place
  // of the bad byte.
  EXPECT_EQ(w.body,
            R"({"z\u003ckey\u003e":"\u003cb\u003eTom \u0026 Jerry\u003c/b\u003e","a":"line\u2028para\u2029",)"
            "\"bad\":\"caf\xEF\xBF\xBD\"}\n");
}

TEST(AppendJSONString, WritesWhatTheEncoderWrites) {
  // The cases cover both ways through AppendJSONString: text copied as it is, and text left to the
  // encoder because of an escaped character or ill-formed UTF-8. In the last one the length 11
  // keeps the NUL in the middle and takes in the literal's closing NUL too.
  const std::string cases[] = {"",
                               "Rice 5 kg",
                               "say \"hi\" \\ now",
                               "tab\tline\nend\x01\x1f\x7f",
                               "<b>&amp;</b>",
                               "Kasse \xc3\x9c \xe2\x82\xac \xe5\xba\x97",
                               "line\xe2\x80\xa8sep\xe2\x80\xa9",
                               "bad \xff\xfe utf-8 \xc3",
                               "overlong \xc0\xaf surrogate \xed\xa0\x80 past \xf4\x90\x80\x80",
                               "Rice \xc2\xb7 5 kg \xf0\x9f\x8d\x9a",
                               std::string("nul\0inside", 11)};
  for (const std::string& text : cases) {
    // The bracket shows that the text is appended and what was there is kept.
    std::string out = "[";
    AppendJSONString(out, text);
    EXPECT_EQ(out, "[" + EncodeJSON(nlohmann::ordered_json(text))) << text;
  }
}

TEST(WriteJSON, AbsentValueWritesOnlyStatusAndType) {
  Response w;
  w.body = "stale";
  WriteJSON(w, 204);
  EXPECT_EQ(w.status, 204);
  EXPECT_EQ(w.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.body, "");
  EXPECT_THAT(w.headers, SizeIs(1));
}

TEST(WriteError, ApplicationErrorsAnswerWithTheirKind) {
  // These kinds are made from bare numbers. The reply is expected to be 500 yet keep its own code
  // and message, unlike the 500 of a plain error, which hides them.
  const apperr::Error odd0{apperr::Kind{0}, "odd_zero", "Kind zero.", nullptr};
  const apperr::Error odd10{apperr::Kind{10}, "odd_ten", "Kind ten.", nullptr};
  const apperr::Error conflict = apperr::Conflict("over_limit", "Over the limit.");
  struct Case {
    const char* name;
    tavro::Error err;
    int status;
    const char* body;
  } cases[] = {
      {"kind 0", odd0, 500, R"({"error":{"code":"odd_zero","message":"Kind zero."}})"},
      {"kind 10", odd10, 500, R"({"error":{"code":"odd_ten","message":"Kind ten."}})"},
      {"not found", apperr::NotFound("no_sale", "No such sale."), 404,
       R"({"error":{"code":"no_sale","message":"No such sale."}})"},
      {"wrapped twice", Wrap(Wrap(conflict, "create sale"), "handler"), 409,
       R"({"error":{"code":"over_limit","message":"Over the limit."}})"},
      {"details", Wrap(conflict.WithDetails({{"balance_pesewas", 1}}), "ctx"), 409,
       R"({"error":{"code":"over_limit","message":"Over the limit.","details":{"balance_pesewas":1}}})"},
  };
  // Must exist before the loop, so that it sees whatever the calls log.
  logging::Capture cap;
  for (const Case& c : cases) {
    Request r;
    r.path = "/api/x";
    Response w;
    WriteError(w, r, c.err);
    EXPECT_EQ(w.status, c.status) << c.name;
    EXPECT_EQ(w.body, std::string(c.body) + "\n") << c.name;
  }
  // None of the five cases may log, not even the two answered with 500.
  EXPECT_THAT(cap.Lines(), SizeIs(0));
}

TEST(WriteError, PlainErrorIsLoggedOnceAndHidden) {
  logging::Capture cap;
  Request r;
  r.path = "/api/sales";
  Response w;
  WriteError(w, r, Wrap(tavro::Error("disk I/O error"), "insert sale"));
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, R"({"error":{"code":"internal","message":"Something went wrong. Please try again."}})"
                    "\n");
  const auto lines = cap.Lines();
  ASSERT_THAT(lines, SizeIs(1));
  const auto rec = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(rec["level"], "ERROR");
  EXPECT_EQ(rec["msg"], "unhandled error");
  // The log keeps the wrapping context and the cause, which the reply leaves out.
  EXPECT_EQ(rec["err"], "insert sale: disk I/O error");
  EXPECT_EQ(rec["path"], "/api/sales");
}

TEST(ReadBody, LimitIsOneMebibyteInclusive) {
  Request r;
  r.body.assign(1 << 20, 'x');
  auto ok = ReadBody(r);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 1u << 20);
  // One byte past the limit: 1048576 bytes were accepted, 1048577 are refused.
  r.body.push_back('x');
  auto refused = ReadBody(r);
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().App(), nullptr);
  EXPECT_EQ(refused.error().App()->code, "bad_json");
  EXPECT_EQ(refused.error().App()->message, "The request could not be read.");
  EXPECT_EQ(apperr::StatusOf(refused.error().App()->kind), 400);
}

TEST(QueryBool, OnlyOneAndTrueAreTrue) {
  const std::pair<const char*, bool> cases[] = {{"1", true},    {"true", true}, {"TRUE", false},
                                                {"yes", false}, {"0", false},   {"", false}};
  for (auto [value, want] : cases) {
    Request r;
    // The second value is "1" throughout, so a reader that looked past the first value would fail
    // on "0", "yes" and the empty one.
    r.query = {{"include_inactive", value}, {"include_inactive", "1"}};
    EXPECT_EQ(QueryBool(r, "include_inactive"), want) << value;
  }
  // An absent parameter counts as false.
  EXPECT_FALSE(QueryBool(Request{}, "include_inactive"));
}

}  // namespace
}  // namespace tavro::httpx
