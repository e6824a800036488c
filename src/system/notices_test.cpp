/*
 * Exercises the notice store through its public functions, each test in its own temporary folder.
 * Beside the returned lists, the tests look at the file itself: its exact text, its mode, and what
 * happens to it when it is damaged or unreadable. One test adds from many threads to show that the
 * lock prevents lost updates. The stamp used in the names of files set aside is checked here too.
 */
#include "system/notices.hpp"

#include <gmock/gmock.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/instant.hpp"
#include "base/testenv.hpp"
#include "logging/logging.hpp"
#include "system/fixture_test.hpp"
#include "system/utc_stamp.hpp"

namespace tavro::system {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using NoticesTest = testing::TempDirTest;
namespace fs = std::filesystem;

std::vector<std::string> IDs(const std::vector<Notice>& list) {
  std::vector<std::string> out;
  for (const Notice& n : list) out.push_back(n.id);
  return out;
}

TEST(UTCStamp, NineFractionDigitsAlways) {
  // The single microsecond must print as 000001000 nanoseconds, and a whole second must still show
  // nine zeros.
  const Instant t = std::chrono::sys_days(std::chrono::year(2025) / 1 / 2) + std::chrono::hours(13) +
                    std::chrono::minutes(4) + std::chrono::seconds(5) + std::chrono::microseconds(1);
  EXPECT_EQ(CompactUTCStamp(t), "20250102T130405.000001000Z");
  EXPECT_EQ(CompactUTCStamp(std::chrono::sys_days(std::chrono::year(2025) / 12 / 31)),
            "20251231T000000.000000000Z");
}

TEST_F(NoticesTest, AddCreatesTheFileAndFillsIDAndTime) {
  // The clock is read before and after the adds, so the filled-in times can be bounded without a
  // fake clock.
  const Instant before = SystemClock::Get().Now();
  ASSERT_TRUE(AddNotice(Dir(), {"", "restored", "A backup was restored.", {}}));
  ASSERT_TRUE(AddNotice(Dir(), {"", "restored", "A backup was restored.", {}}));
  const Instant after = SystemClock::Get().Now();

  const auto list = ListNotices(Dir()).value();
  ASSERT_THAT(list, SizeIs(2));  // duplicates are kept
  EXPECT_THAT(list[0].id, SizeIs(36));
  EXPECT_NE(list[0].id, list[1].id);
  EXPECT_EQ(list[1].kind, "restored");
  EXPECT_EQ(list[1].message, "A backup was restored.");
  EXPECT_GE(list[0].at, before);
  EXPECT_LE(list[1].at, after);

  const std::string text = Get("notices.json");
  const auto doc = nlohmann::ordered_json::parse(text);
  ASSERT_TRUE(doc.is_array());
  // Comparing the dumped text also pins the order of the keys. That is why the file is parsed as
  // ordered_json: the plain json type would sort them.
  EXPECT_EQ(doc[0].dump(), R"({"id":")" + list[0].id +
                               R"(","kind":"restored","message":"A backup was restored.","at":")" +
                               FormatJSONInstant(list[0].at) + R"("})");
  EXPECT_EQ(text.substr(0, 8), "[\n  {\n  ");  // two-space indentation
  TAVRO_EXPECT_FILE_MODE((dir_ / "notices.json").string(), 0600u);
}

TEST_F(NoticesTest, PosterChosenIDAndTimeAreKept) {
  // The extra nanosecond shows that the time survives the trip through the file at full precision.
  const Instant at = std::chrono::sys_days(std::chrono::year(2025) / 3 / 4) + std::chrono::nanoseconds(1);
  ASSERT_TRUE(AddNotice(Dir(), {"lan_port_changed-47815-47816", "lan_port_changed", "Port moved.", at}));
  const auto list = ListNotices(Dir()).value();
  ASSERT_THAT(list, SizeIs(1));
  EXPECT_EQ(list[0].id, "lan_port_changed-47815-47816");
  EXPECT_EQ(list[0].at, at);
}

TEST_F(NoticesTest, DamagedFileIsSetAsideAndTheNextAddStartsFresh) {
  // Cut off inside the first entry, so the JSON parser itself fails.
  Put("notices.json", "[{\"id\": \"x\",");
  // The warning is logged during the next ListNotices, so the capture has to be in place before
  // it.
  logging::Capture cap;

  EXPECT_THAT(ListNotices(Dir()).value(), SizeIs(0));

  std::string kept;
  // The folder should now hold only the renamed file, so the last name seen is the one wanted.
  for (const auto& e : fs::directory_iterator(dir_)) kept = e.path().filename().string();
  ASSERT_EQ(kept.rfind("notices.json.damaged-", 0), 0u) << kept;
  const std::string stamp = kept.substr(std::string("notices.json.damaged-").size());
  // 8 date digits, T, 6 time digits, a dot, 9 fraction digits and Z make 26, which puts the T at
  // index 8 and the dot at 15.
  ASSERT_EQ(stamp.size(), 26u) << stamp;  // 20250102T030405.123456789Z
  EXPECT_EQ(stamp[8], 'T');
  EXPECT_EQ(stamp[15], '.');
  EXPECT_EQ(stamp.back(), 'Z');
  EXPECT_EQ(Get(kept), "[{\"id\": \"x\",");

  const auto lines = cap.Lines();
  ASSERT_THAT(lines, SizeIs(1));
  const auto rec = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(rec["level"], "WARN");
  EXPECT_EQ(rec["msg"], "notices.json was damaged; set aside");
  EXPECT_EQ(rec["kept_as"], (dir_ / kept).string());
  EXPECT_TRUE(rec.contains("err"));

  // After the damage the store must be usable again, with nothing of the old content in it.
  ASSERT_TRUE(AddNotice(Dir(), {"new", "k", "m", {}}));
  EXPECT_THAT(IDs(ListNotices(Dir()).value()), ElementsAre("new"));
}

TEST_F(NoticesTest, WrongShapesCountAsDamage) {
  // All four are valid JSON and fail later, one for each check: not an array, an entry that is not
  // an object, an id that is not a string, and a time that does not parse.
  for (const char* text : {"{}", "[1]", R"([{"id": 5}])", R"([{"at": "yesterday"}])"}) {
    Put("notices.json", text);
    // A new capture in each round keeps the expected count at one line.
    logging::Capture cap;
    EXPECT_THAT(ListNotices(Dir()).value(), SizeIs(0)) << text;
    EXPECT_FALSE(fs::exists(dir_ / "notices.json")) << text;
    EXPECT_THAT(cap.Lines(), SizeIs(1)) << text;
  }
  // Not damage: unknown keys and nulls, as any JSON reader of the file may leave them.
  Put("notices.json", R"([{"id": "a", "kind": null, "extra": [1], "at": "2025-01-02T03:04:05Z"}])");
  EXPECT_THAT(IDs(ListNotices(Dir()).value()), ElementsAre("a"));
}

TEST_F(NoticesTest, UnreadableFileFailsEveryOperation) {
  fs::create_directory(dir_ / "notices.json");  // opens, but cannot be read
  EXPECT_THAT(ListNotices(Dir()).error().Text(), HasSubstr("read notices: "));
  EXPECT_THAT(AddNotice(Dir(), {"", "k", "m", {}}).error().Text(), HasSubstr("read notices: "));
  EXPECT_THAT(DismissNotice(Dir(), "x").error().Text(), HasSubstr("read notices: "));
  // A read failure is not damage: the path must stay where it is and not be renamed aside.
  EXPECT_TRUE(fs::is_directory(dir_ / "notices.json"));
}

TEST_F(NoticesTest, TwentyParallelAddsAllSurvive) {
  std::vector<std::thread> threads;
  // `i` is captured by value, since the loop changes it while the threads run.
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] { EXPECT_TRUE(AddNotice(Dir(), {"", "k", std::to_string(i), {}})); });
  for (auto& t : threads) t.join();
  const auto list = ListNotices(Dir()).value();
  EXPECT_THAT(list, SizeIs(20));
  std::set<std::string> messages;
  for (const Notice& n : list) messages.insert(n.message);
  // Twenty different messages prove that each add arrived; the size alone would not notice one
  // stored twice in place of another.
  EXPECT_THAT(messages, SizeIs(20));
}

TEST_F(NoticesTest, DismissRemovesEveryNoticeWithTheID) {
  // The matching notices stand on both sides of the other one, so removing just the first match
  // would fail the test.
  ASSERT_TRUE(AddNotice(Dir(), {"same", "k", "one", {}}));
  ASSERT_TRUE(AddNotice(Dir(), {"other", "k", "two", {}}));
  ASSERT_TRUE(AddNotice(Dir(), {"same", "k", "three", {}}));

  ASSERT_TRUE(DismissNotice(Dir(), "same"));
  EXPECT_THAT(IDs(ListNotices(Dir()).value()), ElementsAre("other"));

  const std::string before = Get("notices.json");
  const auto gone = DismissNotice(Dir(), "same");
  ASSERT_FALSE(gone);
  const auto app = apperr::As(gone.error());
  ASSERT_TRUE(app);
  EXPECT_EQ(apperr::StatusOf(app->kind), 404);
  EXPECT_EQ(app->code, "notice_not_found");
  EXPECT_EQ(app->message, "That notice is already gone.");
  // A dismissal that finds nothing must leave the file's text as it was.
  EXPECT_EQ(Get("notices.json"), before);

  ASSERT_TRUE(DismissNotice(Dir(), "other"));
  // Dismissing the last notice leaves an empty array, not a missing file.
  EXPECT_EQ(Get("notices.json"), "[]");
  EXPECT_FALSE(DismissNotice(Dir() + "/missing", "x"));  // a missing file has nothing to dismiss
}

}  // namespace
}  // namespace tavro::system
