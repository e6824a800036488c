/*
 * Tests the two line formats directly, then the whole logger through SetupFile, and last the
 * in-memory Capture. The format tests use a fixed time, so whole lines can be compared. The
 * SetupFile tests replace the process-wide logger, write records and read both outputs back from a
 * temporary folder. They close the log file first, because Close also waits for a pending
 * compression.
 */
#include "logging/logging.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "logging/fixture_test.hpp"
#include "logging/record.hpp"

namespace tavro::logging {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::Gunzip;
using ::testing::HasSubstr;
using testing::Names;
using ::testing::SizeIs;
using testing::Slurp;
using testing::SplitLines;

const Instant kT = Instant(std::chrono::milliseconds(1767225600123));  // 2026-01-01T00:00:00.123Z

TEST(Format, TextLineQuotesOnlyWhatWouldBreakTheLine) {
  struct Case {
    Attr attr;
    std::string want;
  };
  // The accented letter in "bad" stays as it is, while the stray FF byte becomes U+FFFD (EF BF
  // BD); bytes above 0x7F do not bring quotes.
  const Case cases[] = {
      {{"url", "http://127.0.0.1:47815"}, "url=http://127.0.0.1:47815"},
      {{"data_dir", "/x/my shop"}, "data_dir=\"/x/my shop\""},
      {{"empty", ""}, "empty=\"\""},
      {{"err", "line1\nline2\t\"q\" \\"}, "err=\"line1\\nline2\\t\\\"q\\\" \\\\\""},
      {{"eq", "a=b"}, "eq=\"a=b\""},
      {{"ctl", std::string("a\x01", 2)}, "ctl=\"a\\x01\""},
      {{"bad", "caf\xC3\xA9\xFF"}, "bad=caf\xC3\xA9\xEF\xBF\xBD"},
      {{"n", -42}, "n=-42"},
      {{"ok", true}, "ok=true"},
      {{"ratio", 0.25}, "ratio=0.25"},
      {{"err", tavro::Error("open x: denied")}, "err=\"open x: denied\""},
  };
  for (const Case& c : cases) {
    const std::span<const Attr> attrs(&c.attr, 1);
    EXPECT_EQ(TextLine({kT, Level::Warn, "tavro listening", attrs}),
              "time=2026-01-01T00:00:00.123Z level=WARN msg=\"tavro listening\" " + c.want + "\n");
  }
  // Without attributes the line ends right after the message, with no trailing blank.
  EXPECT_EQ(TextLine({kT, Level::Error, "x", {}}), "time=2026-01-01T00:00:00.123Z level=ERROR msg=x\n");
}

TEST(Format, JSONLineIsOneValidObjectWhateverTheValues) {
  // The integer is -(2^53 + 1), which a double cannot hold exactly, so a detour through double
  // would change its last digit.
  const Attr attrs[] = {{"url", "http://x"},
                        {"bad", "a\xFF\xC0"},
                        {"ctl", std::string("\x01\n\"", 3)},
                        {"n", std::int64_t{-9007199254740993}},
                        {"ok", false},
                        {"nan", std::nan("")},
                        {"d", 1.5}};
  const std::string line = JSONLine({kT, Level::Info, "prune approvals", attrs});
  ASSERT_TRUE(line.ends_with("}\n"));
  // The first line feed is also the last character, so the one inside "ctl" was escaped.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // Checked on the raw text because nlohmann::json sorts its keys and the parsed object no longer
  // shows their order.
  EXPECT_TRUE(
      line.starts_with(R"({"time":"2026-01-01T00:00:00.123Z","level":"INFO","msg":"prune approvals","url")"))
      << line;
  const auto j = nlohmann::json::parse(line);
  // Each of the two bad bytes gets a replacement character of its own.
  EXPECT_EQ(j["bad"], "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(j["ctl"], std::string("\x01\n\"", 3));
  EXPECT_EQ(j["n"].get<std::int64_t>(), -9007199254740993);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["nan"], "NaN");
  EXPECT_EQ(j["d"], 1.5);
}

// Sends the text output to a file in the temporary folder, so that a test can read what would
// otherwise go to standard error.
class SetupFileTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    text_path_ = dir_ / "stderr.txt";
    text_fd_ = testing::OpenAppend(text_path_);
    ASSERT_GE(text_fd_, 0);
  }
  void TearDown() override {
    // Leave the process-wide logger on an output that outlives this test.
    const int null_fd = testing::OpenNull();
    // No folder can be made below a plain file, so this SetupFile call falls back to text only, on
    // the null device. It has to come before the close of text_fd_, or the logger would keep a
    // closed descriptor. null_fd stays open because the logger goes on using it.
    const fs::path not_a_dir = dir_ / "stderr.txt";
    (void)SetupFile(not_a_dir.string(), "x.log", null_fd);
    ::close(text_fd_);
    TempDirTest::TearDown();
  }
  std::vector<std::string> TextLines() const { return SplitLines(Slurp(text_path_)); }
  std::vector<std::string> FileLines(const char* name = "tavro.log") const {
    return SplitLines(Slurp(dir_ / "logs" / name));
  }

  fs::path text_path_;
  int text_fd_ = -1;
};

TEST_F(SetupFileTest, EveryRecordGoesToBothOutputs) {
  // The closer is kept in a variable because destroying it could drop the last reference to the
  // file once the logger is replaced.
  auto closer = SetupFile(dir_.string(), "tavro.log", text_fd_);
  Warn("snapshot failed", {{"err", tavro::Error("disk full")}, {"files", 3}});
  Info("tavro listening", {{"url", "http://127.0.0.1:47815"}});
  ASSERT_TRUE(closer->Close().has_value());

  const auto text = TextLines();
  ASSERT_THAT(text, SizeIs(2));
  EXPECT_THAT(text[0], HasSubstr(" level=WARN msg=\"snapshot failed\" err=\"disk full\" files=3"));
  EXPECT_THAT(text[1], HasSubstr(" level=INFO msg=\"tavro listening\" url=http://127.0.0.1:47815"));
  const auto file = FileLines();
  ASSERT_THAT(file, SizeIs(2));
  const auto w = nlohmann::json::parse(file[0]);
  EXPECT_EQ(w["level"], "WARN");
  EXPECT_EQ(w["msg"], "snapshot failed");
  EXPECT_EQ(w["err"], "disk full");
  EXPECT_EQ(w["files"], 3);
  // The same record carries the same time in both forms.
  EXPECT_EQ(text[0].substr(5, 24), w["time"]);
}

// The text output gets two lines: the warning from SetupFile itself and then the record. The
// closer is still a valid object whose Close succeeds.
TEST_F(SetupFileTest, LogsThatIsAPlainFileDisablesFileLoggingOnly) {
  std::ofstream(dir_ / "logs") << "not a folder";
  auto closer = SetupFile(dir_.string(), "tavro.log", text_fd_);
  ASSERT_NE(closer, nullptr);
  Info("still logging");
  EXPECT_TRUE(closer->Close().has_value());

  const auto text = TextLines();
  ASSERT_THAT(text, SizeIs(2));
  EXPECT_THAT(text[0], HasSubstr(" level=WARN msg=\"file logging disabled\" err="));
  EXPECT_THAT(text[1], HasSubstr(" level=INFO msg=\"still logging\""));
  EXPECT_EQ(Slurp(dir_ / "logs"), "not a folder");
}

// Covers a restart on an existing log: the second file object opens the same path in append mode,
// so the first record must survive.
TEST_F(SetupFileTest, ALaterPassAppendsToTheSameFile) {
  auto first = SetupFile(dir_.string(), "tavro.log", text_fd_);
  Info("pass one");
  ASSERT_TRUE(first->Close().has_value());
  auto second = SetupFile(dir_.string(), "tavro.log", text_fd_);
  Info("pass two");
  ASSERT_TRUE(second->Close().has_value());
  const auto file = FileLines();
  ASSERT_THAT(file, SizeIs(2));
  EXPECT_EQ(nlohmann::json::parse(file[0])["msg"], "pass one");
  EXPECT_EQ(nlohmann::json::parse(file[1])["msg"], "pass two");
}

TEST_F(SetupFileTest, RotatesAtFiveMegabytesIntoAGzipFile) {
  auto closer = SetupFile(dir_.string(), "tavro.log", text_fd_);
  // With a four-digit n a JSON line is 1084 bytes, so 5500 records make a little under 6 MB:
  // enough for one rotation and too little for a second.
  const std::string pad(1000, 'p');
  const std::size_t limit = 5 * 1024 * 1024;
  // About 1.1 kB a record: past 5 MB once, far from 10 MB.
  for (int n = 0; n < 5500; ++n) Info("filler", {{"n", n}, {"pad", pad}});
  ASSERT_TRUE(closer->Close().has_value());

  const auto names = Names(dir_ / "logs");
  // Close has joined the compressing thread, so the plain rotated copy is gone and what remains is
  // the .gz and the live file.
  ASSERT_THAT(names, SizeIs(2));
  EXPECT_TRUE(names[0].starts_with("tavro-") && names[0].ends_with(".log.gz")) << names[0];
  const std::string rotated = Gunzip(dir_ / "logs" / names[0]);
  EXPECT_LE(rotated.size(), limit);
  // Rotation happens when the next 1084-byte line would not fit, so the old file ends less than
  // 1084 bytes short of the limit.
  EXPECT_GT(rotated.size(), limit - 1100);
  const auto old_lines = SplitLines(rotated);
  const auto new_lines = FileLines();
  ASSERT_FALSE(new_lines.empty());
  // Nothing lost or split at the seam.
  EXPECT_EQ(nlohmann::json::parse(old_lines.back())["n"].get<int>() + 1,
            nlohmann::json::parse(new_lines.front())["n"].get<int>());
}

// Four threads log without pause while the logger is replaced and its file closed twenty times. A
// record that took its logger just before Close can miss the JSON file, so the test checks that
// lines are whole and not how many there are.
TEST_F(SetupFileTest, ReplacingTheLoggerWhileOthersLogIsSafeAndLinesStayWhole) {
  std::atomic<bool> stop = false;
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t)
    loggers.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) Info("busy", {{"thread", t}, {"i", i}, {"pad", std::string(200, 'x')}});
    });
  for (int pass = 0; pass < 20; ++pass) {
    auto closer = SetupFile(dir_.string(), "tavro.log", text_fd_);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(closer->Close().has_value());
  }
  stop = true;
  // Joined before the files are read, and before TearDown closes the descriptor the threads write
  // to.
  for (auto& t : loggers) t.join();

  for (const std::string& line : TextLines()) {
    ASSERT_TRUE(line.starts_with("time=")) << line;
    // The pad is the last attribute, so this ending together with the "time=" start shows a line
    // that was neither cut nor mixed with another.
    ASSERT_TRUE(line.ends_with(std::string(200, 'x'))) << line;
  }
  for (const std::string& line : FileLines()) ASSERT_TRUE(nlohmann::json::accept(line)) << line;
}

TEST(Capture, SeesTheJSONLinesWhileAlive) {
  std::vector<std::string> lines;
  {
    Capture cap;
    Error("print failed", {{"code", "printer_unreachable"}});
    // Lines returns a copy, so the result outlives the Capture, whose destructor takes it off the
    // list that Log feeds.
    lines = cap.Lines();
  }
  Info("after");
  ASSERT_THAT(lines, SizeIs(1));
  const auto j = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(j["level"], "ERROR");
  EXPECT_EQ(j["msg"], "print failed");
  EXPECT_EQ(j["code"], "printer_unreachable");
}

}  // namespace
}  // namespace tavro::logging
