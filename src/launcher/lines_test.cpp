/*
 * Feeds the line code fixed input and compares the exact result: how a stream is cut whatever its
 * pieces, which ready lines yield a port, and what the error buffer keeps and forgets. No child
 * process is needed, since the code under test works on plain strings.
 */
#include "launcher/lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro::launcher {
namespace {

// Runs the pieces through one splitter; with `finish` false, a last line without its line feed
// stays inside and is missing from the result.
std::vector<std::string> Split(const std::vector<std::string>& pieces, bool finish = true) {
  std::vector<std::string> lines;
  LineSplitter s([&](std::string line) { lines.push_back(std::move(line)); });
  for (const std::string& p : pieces) s.Write(p);
  if (finish) s.Finish();
  return lines;
}

TEST(LineSplitter, CutsAtLineFeedsKeepsTheFirst64KiBAndDropsCarriageReturns) {
  using Lines = std::vector<std::string>;
  // "b" and "c" come in separate pieces and still make one line; the lone line feed makes an empty
  // one.
  EXPECT_EQ(Split({"a\nb", "c\n", "\n"}), (Lines{"a", "bc", ""}));
  EXPECT_EQ(Split({"crlf\r\n", "two\r\r\n", "mid\rdle\n"}), (Lines{"crlf", "two", "mid\rdle"}));
  // The last line without a line feed comes once the stream has ended.
  EXPECT_EQ(Split({"done\nlast"}, false), (Lines{"done"}));
  EXPECT_EQ(Split({"done\nlast\r"}), (Lines{"done", "last"}));
  EXPECT_EQ(Split({"done\n"}), (Lines{"done"}));

  // 65537 bytes, one over the cap: the last x and the carriage return are dropped, and "next"
  // still starts a fresh line.
  const std::string big(LineSplitter::kMaxLine + 1, 'x');
  const Lines cut = Split({big + "\r\n", "next\n"});
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], std::string(LineSplitter::kMaxLine, 'x'));
  EXPECT_EQ(cut[1], "next");
  // Cut in pieces that straddle the limit, the carriage return beyond it.
  const Lines pieces = Split({std::string(65000, 'y'), std::string(1000, 'y'), "\r\n"});
  // Of the second piece only 65536 - 65000 = 536 bytes fit; the other 464 are dropped.
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], std::string(LineSplitter::kMaxLine, 'y'));
}

TEST(ReadyPort, OnlyAWellFormedReadyLineWithAPortCounts) {
  // The refused lines differ from a good one in a single respect, such as a port above the range
  // of int, a fraction, text after the object or a missing blank.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {R"(TAVRO_READY {"port":47816,"boot":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"})", 47816},
      {R"(TAVRO_READY {"boot":7,"port":1})", 1},
      {R"(TAVRO_READY {"port":0,"boot":"b"})", std::nullopt},
      {R"(TAVRO_READY {"port":-5})", std::nullopt},
      {R"(TAVRO_READY {"port":"47816"})", std::nullopt},
      {R"(TAVRO_READY {"port":47816.5})", std::nullopt},
      {R"(TAVRO_READY {"port":99999999999})", std::nullopt},
      {R"(TAVRO_READY {"boot":"b"})", std::nullopt},
      {R"(TAVRO_READY {"port":null})", std::nullopt},
      {"TAVRO_READY not json", std::nullopt},
      {R"(TAVRO_READY [47816])", std::nullopt},
      {R"(TAVRO_READY {"port":47816} and more)", std::nullopt},
      {R"(TAVRO_READY{"port":47816})", std::nullopt},
      {R"( TAVRO_READY {"port":47816})", std::nullopt},
      {R"(tavro_ready {"port":47816})", std::nullopt},
      {"TAVRO_READY ", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(ReadyPort(line), want) << line;
}

TEST(ErrorLines, KeepsTheNewest20AndTheTrimmedFatalText) {
  ErrorLines e;
  EXPECT_EQ(e.Last(), "");
  for (int i = 1; i <= 25; ++i) e.Add("line " + std::to_string(i));
  // 25 lines went in and 20 are kept, so the first five are gone.
  ASSERT_EQ(e.Lines().size(), 20u);
  EXPECT_EQ(e.Lines().front(), "line 6");
  EXPECT_EQ(e.Lines().back(), "line 25");

  e.Add("TAVRO_FATAL   The shop's data is damaged.  \t");
  // Blank lines are stored like others; Last has to step over both of them.
  e.Add("  ");
  e.Add("");
  EXPECT_EQ(e.Fatal(), "The shop's data is damaged.");
  // The fatal line is a line too, and the newest that is not blank.
  EXPECT_EQ(e.Last(), "TAVRO_FATAL   The shop's data is damaged.");
  e.Add("TAVRO_FATAL");  // no blank after the prefix: not a fatal line
  EXPECT_EQ(e.Fatal(), "The shop's data is damaged.");
  e.Clear();
  EXPECT_EQ(e.Fatal(), "");
  EXPECT_TRUE(e.Lines().empty());
}

}  // namespace
}  // namespace tavro::launcher
