/*
 * Checks key syntax, fingerprints and replay replies directly, and the rest mostly through a small
 * posting run against a temporary database. The posting looks its key up, writes one audit entry
 * and stores its reply in one transaction, so the row counts of audit_log and idempotency_key tell
 * a request that did its work from one answered out of the store. A running number in the reply
 * makes a second run of the work visible in the body too.
 */
#include "idem/idem.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "db/testing.hpp"
#include "db/tx.hpp"
#include "httpx/json.hpp"
#include "testkit/result.hpp"

namespace tavro::idem {
namespace {

using namespace std::chrono_literals;

// The bounds are tried from both sides: 8 and 64 bytes pass, 7 and 65 fail. The last four cases
// are 9 bytes long ("é" takes two in UTF-8), so the alphabet check alone has to refuse them. The
// NUL case passes its length explicitly, or the string would end at "abcd".
TEST(ValidKey, LengthAndAlphabet) {
  const std::pair<std::string, bool> cases[] = {
      {"0190a5c4-7b1e-7cc0-8d3f-2f6b9a1e4c55", true},
      {"abc_DEF-", true},
      {std::string(64, 'k'), true},
      {"abcdefg", false},
      {std::string(65, 'k'), false},
      {"", false},
      {"abcd efgh", false},
      {"abcd.efgh", false},
      {"abcdéfgh", false},
      {std::string("abcd\0efgh", 9), false},
  };
  for (const auto& [key, ok] : cases) EXPECT_EQ(ValidKey(key), ok) << '"' << key << '"';
}

// The fixed digests pin the format: rows already stored keep their old fingerprint, so a changed
// format would turn honest retries into mismatches. An empty part still adds its length bytes,
// which sets {""} apart from {}; "ab","c" and "a","bc" join to the same text and differ through
// their lengths alone.
TEST(Hash, ScopeThenLengthPrefixedParts) {
  EXPECT_EQ(Hash("POST /api/sales", {"{}"}),
            "25dac8ae96b090d317c97bec30262578728a812fc36a4d3f2aaf9a7bc17c28d0");
  EXPECT_EQ(Hash("POST /api/customers/{id}/payments", {"c1", R"({"amount_pesewas":100})"}),
            "0c46499608d03c1a849d5c0f6b960475ac183bff4746948e95a6783d62e07919");
  EXPECT_NE(Hash("POST /api/sales", {""}), Hash("POST /api/sales", {}));
  EXPECT_NE(Hash("POST /api/x", {"ab", "c"}), Hash("POST /api/x", {"a", "bc"}));
}

// A money-moving create as every caller writes it: look the key up, do the
// work (here: one audit entry), store the reply, all in one transaction.
class Protocol : public ::testing::Test {
 protected:
  struct Answer {
    int status = 0;
    std::string body;
  };

  // `day_closed` makes the work fail after the lookup and before anything is written.
  Result<Answer> create(std::string_view key, std::string_view user, std::string_view customer,
                        std::string_view body, bool day_closed = false) {
    const std::string fp = Hash("POST /api/customers/{id}/payments", {customer, body});
    return db::WithTx(t_.pool(), [&](db::Conn& tx) -> Result<Answer> {
      // TRY carries a mismatch straight out of the transaction; a stored reply returns before
      // made_ moves or an audit entry is written.
      if (auto stored = TRY(LookupTx(tx, key, user, fp))) return Answer{200, stored->body};
      if (day_closed) return Fail(apperr::Conflict("day_closed", "That day is closed."));
      // The first run replies 250101-0001, a second run of the work would reply 250101-0002. made_
      // is a plain member, so a rollback does not set it back.
      const std::string reply = R"({"receipt_no":"250101-000)" + std::to_string(++made_) + R"("})";
      TRY(audit::Record(tx,
                        {.user_id = user, .action = "collection.create", .entity = "payment", .at = now_}));
      TRY(StoreTx(tx, key, user, 201, fp, reply, now_));
      return Answer{201, reply};
    });
  }
  // A failed query or a missing row gives -1, which no expected count can equal. The table name
  // goes into the SQL as it is, so pass literals.
  std::int64_t count(const char* table) {
    auto r =
        t_.pool().Read([&](db::Conn& c) { return c.QueryRow(std::string("SELECT count(*) FROM ") + table); });
    return r && *r ? (*r)->Int(0) : -1;
  }
  // The checks run left to right: As is tested before its result is dereferenced, since an error
  // may be of another kind.
  static bool mismatch(const Result<Answer>& r) {
    return !r && apperr::As(r.error()) && apperr::As(r.error())->code == "idempotency_mismatch" &&
           apperr::StatusOf(apperr::As(r.error())->kind) == 409;
  }

  void SetUp() override {
    ASSERT_TRUE(t_.pool().Read([](db::Conn& c) {
      return c.Exec(
          "INSERT INTO user (id, name, role, pin_hash, created_at) VALUES ('u1', 'Ama', 'owner', 'h', 't'), "
          "('u2', 'Kofi', 'cashier', 'h', 't')");
    }));
  }

  db::TempDB t_;
  int made_ = 0;
  const Instant now_ = Instant(std::chrono::seconds(1'735'787'045));
};

TEST_F(Protocol, ARepeatGetsTheFirstReplyAndChangesNothing) {
  const std::string body = R"({"amount_pesewas":100})";
  auto first = create("key-00000001", "u1", "c1", body);
  ASSERT_THAT(first, testkit::IsOk());
  EXPECT_EQ(first->status, 201);
  auto again = create("key-00000001", "u1", "c1", body);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(again->body, first->body);
  EXPECT_EQ(count("audit_log"), 1);
  EXPECT_EQ(count("idempotency_key"), 1);
}

// Each attempt changes one thing against the first request. The extra blank counts because the
// fingerprint covers the raw bytes, not the decoded JSON. The audit count stays at 1 since the
// lookup refuses before the work starts.
TEST_F(Protocol, AnyOtherUseOfAKnownKeyIsRefused) {
  const std::string body = R"({"amount_pesewas":100})";
  ASSERT_TRUE(create("key-00000001", "u1", "c1", body));
  EXPECT_TRUE(mismatch(create("key-00000001", "u1", "c1", R"({"amount_pesewas": 100})"))) << "one blank more";
  EXPECT_TRUE(mismatch(create("key-00000001", "u1", "c2", body))) << "another path id";
  EXPECT_TRUE(mismatch(create("key-00000001", "u2", "c1", body))) << "another user";
  EXPECT_TRUE(mismatch(create("key-00000001", "", "c1", body))) << "no user";
  EXPECT_EQ(count("audit_log"), 1);
}

// The failing request leaves before StoreTx, so its key stays unknown and the same request later
// counts as a first one, with 201 and not 200.
TEST_F(Protocol, AKeyWhoseRequestFailedIsFreeAgain) {
  const std::string body = R"({"amount_pesewas":100})";
  auto closed = create("key-00000001", "u1", "c1", body, /*day_closed=*/true);
  ASSERT_FALSE(closed);
  EXPECT_EQ(apperr::As(closed.error())->code, "day_closed");
  EXPECT_EQ(count("idempotency_key"), 0);
  auto later = create("key-00000001", "u1", "c1", body);
  ASSERT_THAT(later, testkit::IsOk());
  EXPECT_EQ(later->status, 201);
}

// An empty user id is stored as NULL. In SQL, NULL = '' is not true, so the lookup has to match
// the two on purpose for the repeat to be found.
TEST_F(Protocol, AKeyWithoutAUserMatchesOnlyWithoutAUser) {
  ASSERT_TRUE(create("key-00000001", "", "c1", "{}"));
  auto user = t_.pool().Read([](db::Conn& c) { return c.QueryRow("SELECT user_id FROM idempotency_key"); });
  ASSERT_TRUE(user && *user);
  EXPECT_TRUE((*user)->IsNull(0));
  auto again = create("key-00000001", "", "c1", "{}");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(Protocol, ASecondStoreOfOneKeyFails) {
  auto r = db::WithTx(t_.pool(), [&](db::Conn& tx) -> Result<void> {
    TRY(StoreTx(tx, "key-00000001", "u1", 201, "h", "{}", now_));
    return StoreTx(tx, "key-00000001", "u1", 201, "h", "{}", now_);
  });
  EXPECT_FALSE(r);
}

// With the cut-off seven days back, the key of eight days goes and the one of six days stays.
TEST_F(Protocol, PruneDropsKeysOlderThanTheCutOff) {
  ASSERT_TRUE(db::WithTx(t_.pool(), [&](db::Conn& tx) -> Result<void> {
    TRY(StoreTx(tx, "key-eight-days", "u1", 201, "h", "{}", now_ - 8 * 24h));
    TRY(StoreTx(tx, "key-six-days", "u1", 201, "h", "{}", now_ - 6 * 24h));
    return {};
  }));
  auto pruned = db::WithTx(t_.pool(), [&](db::Conn& tx) { return Prune(tx, now_ - 7 * 24h); });
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, 1);
  auto left = t_.pool().Read([](db::Conn& c) { return c.Query("SELECT key FROM idempotency_key"); });
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].Text(0), "key-six-days");
}

TEST(WriteReplay, AnswersLikeTheFirstReplyWithTheReplayHeader) {
  // Values that a careless rewrite would alter: key order, characters that some writers escape,
  // and 2^53 + 1, which a double cannot hold.
  const nlohmann::ordered_json reply = {
      {"receipt_no", "250101-0001"}, {"note", "<b>&"}, {"total_pesewas", 9007199254740993}};
  httpx::Response first;
  httpx::WriteJSON(first, 201, reply);

  httpx::Response w;
  WriteReplay(w, Stored{201, reply.dump()});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.Header("Idempotent-Replay"), "true");
  EXPECT_EQ(w.Header("Content-Type"), first.Header("Content-Type"));
  EXPECT_EQ(w.body, first.body);
}

}  // namespace
}  // namespace tavro::idem
