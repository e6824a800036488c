/*
 * Checks the menu and tooltip texts as plain results of a State, then the adapter that carries
 * them to a tray. The adapter tests build a Tray directly over a recorder and compare its list of
 * calls, firing the stored click functions by hand on the test's own thread. The RunTray tests use
 * the headless tray instead, because they need a loop that really waits for Quit while the ready
 * function runs on a second thread. Menus mostly come from Menu(), so positions in the expected
 * calls follow its order of entries.
 */
#include "launcher/tray.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "logging/logging.hpp"

namespace tavro::launcher {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Items = std::vector<MenuItem>;

MenuItem Entry(const char* id, std::string title, bool enabled) {
  return {.id = id, .title = std::move(title), .enabled = enabled};
}
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Items compare on every field, so the separator needs its identifier here as well, with an empty
// title and not enabled.
const MenuItem kSep{.id = kItemSeparator, .separator = true};
const MenuItem kQuit = Entry(kItemQuit, "Quit Tavro", true);

TEST(Menu, EachPhaseShowsItsEntriesInOrder) {
  // Of the two addresses only the first reaches the menu line.
  const State running{.phase = "running",
                      .port = 47815,
                      .lan_mode = true,
                      .lan_urls = {"http://192.168.1.20:47815", "http://10.0.0.5:47815"}};
  EXPECT_EQ(Menu(running),
            (Items{Entry(kItemOpen, "Open Tavro", true), Entry(kItemBackup, "Back up now", true),
                   Entry(kItemLAN, "Other devices: on at http://192.168.1.20:47815", false), kSep, kQuit}));
  EXPECT_EQ(Tooltip(running), "Tavro");

  EXPECT_EQ(Menu({.phase = "starting"}),
            (Items{Entry(kItemOpen, "Open Tavro", false), Entry(kItemBackup, "Back up now", false),
                   Entry(kItemLAN, "Other devices: off", false), kSep, kQuit}));
  // LAN mode without an address yet: the line says "on" and leaves out the "at" part.
  EXPECT_EQ(Menu({.phase = "running", .lan_mode = true})[2].title, "Other devices: on");

  // An update can be installed from "failed" too; its entry comes before the failure message.
  const State failed{.phase = "failed", .update_ready = "1.4.0", .message = kAnotherCopyMessage};
  EXPECT_EQ(Menu(failed),
            (Items{Entry(kItemOpen, "Open Tavro", false), Entry(kItemBackup, "Back up now", false),
                   Entry(kItemLAN, "Other devices: off", false),
                   Entry(kItemUpdate, "Restart to install 1.4.0", true),
                   Entry(kItemFailed, kAnotherCopyMessage, false), Entry(kItemRetry, "Retry", true),
                   Entry(kItemLogs, "Open logs folder", true), kSep, kQuit}));
  EXPECT_EQ(Tooltip(failed), "Tavro needs attention");
}

TEST(Menu, AFailureComesOnOneLineOfAtMost80CharactersCutAtAWord) {
  const std::string message = std::string(kKeepsStoppingMessage) +
                              "\n  database:  disk I/O error, while writing\tthe journal; giving up";
  // Entry 3 is the message, as no update is ready. On one line, "disk" ends at character 79, so
  // the blank after it is too late to cut at. The cut falls on the blank after "database:", whose
  // colon then goes.
  const std::string line = Menu({.phase = "failed", .message = message})[3].title;
  EXPECT_EQ(line, "Tavro keeps stopping. Use Retry, or send diagnostics to support. database…");

  const std::string eighty(80, 'x');
  // With a limit of 80, a longer text keeps at most 79 characters and the "…". In the fourth case
  // the last blank has 62 characters before it, and dropping ":;" leaves 60. In the fifth, 39
  // letters, the blank and 39 more letters make the 79.
  const std::pair<std::string, std::string> cases[] = {
      {eighty, eighty},
      {eighty + "y", std::string(79, 'x') + "…"},
      // The blank nearest the end of the first 79 characters, and the
      // punctuation before it, go.
      {std::string(50, 'a') + ", ;b " + std::string(40, 'c'), std::string(50, 'a') + ", ;b…"},
      {std::string(60, 'a') + ":; " + std::string(40, 'c'), std::string(60, 'a') + "…"},
      // A blank with fewer than 40 characters before it is not a place to cut.
      {std::string(39, 'a') + " " + std::string(50, 'b'),
       std::string(39, 'a') + " " + std::string(39, 'b') + "…"},
      {std::string(40, 'a') + " " + std::string(50, 'b'), std::string(40, 'a') + "…"},
      // Characters, not bytes.
      {Repeat("₵", 81), Repeat("₵", 79) + "…"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TruncateAtWord(in, kMenuLineLimit), want) << in;
  EXPECT_EQ(OneLine("  two\r\n lines\t "), "two lines");
}

// A tray that records every call made of it.
class RecordingTray final : public TrayFacility {
 public:
  // Returns without waiting for Quit, so this tray suits tests that drive a Tray directly and not
  // those of a whole run.
  Result<void> Run(std::function<void()> ready) override {
    ready();
    return {};
  }
  void Quit() override { calls.push_back("quit"); }
  void SetIcon(std::span<const unsigned char> ico) override { icon_bytes = ico.size(); }
  void SetTooltip(const std::string& text) override { calls.push_back("tooltip " + text); }
  void Clear() override {
    calls.push_back("clear");
    // Emptied with the menu, so that an index always means a position in the newest one.
    clicks.clear();
  }
  void AddSeparator() override {
    calls.push_back("separator");
    // An empty function holds the separator's place, since positions count separators; it must not
    // be called.
    clicks.emplace_back();
  }
  void AddEntry(const std::string& id, const std::string& title, bool enabled,
                std::function<void()> clicked) override {
    calls.push_back("add " + id + " " + title + (enabled ? "" : " (disabled)"));
    clicks.push_back(std::move(clicked));
  }
  void Change(std::size_t position, const std::string& title, bool enabled) override {
    calls.push_back("change " + std::to_string(position) + " " + title + (enabled ? "" : " (disabled)"));
  }

  std::vector<std::string> calls;
  std::vector<std::function<void()>> clicks;  // the entries' click functions, by position
  std::size_t icon_bytes = 0;
};

TEST(Tray, SetChangesOnlyWhatDiffersAndRebuildsWhenEntriesComeOrGo) {
  RecordingTray fac;
  Tray tray(fac);
  tray.Set(Menu({.phase = "starting"}));
  EXPECT_THAT(fac.calls,
              ElementsAre("clear", "add open Open Tavro (disabled)", "add backup Back up now (disabled)",
                          "add lan Other devices: off (disabled)", "separator", "add quit Quit Tavro"));
  // Copies, because the rebuild below empties the recorder's list. They still carry the number of
  // the first build.
  auto old_open = fac.clicks[0];
  auto old_quit = fac.clicks[4];

  fac.calls.clear();
  tray.Set(Menu({.phase = "starting"}));
  EXPECT_THAT(fac.calls, ElementsAre());

  // Only Open and Back up now become enabled; the other entries stay as they were and cause no
  // call.
  tray.Set(Menu({.phase = "running", .port = 1}));
  EXPECT_THAT(fac.calls, ElementsAre("change 0 Open Tavro", "change 1 Back up now"));
  fac.calls.clear();
  tray.Set(Menu({.phase = "running", .port = 1, .lan_mode = true}));
  EXPECT_THAT(fac.calls, ElementsAre("change 2 Other devices: on (disabled)"));

  fac.calls.clear();
  tray.Set(Menu({.phase = "failed", .message = "Tavro couldn't start."}));
  // One "clear" and eight entries. The "clear" shifts the calls by one: the message is call 4 but
  // position 3 in the menu.
  ASSERT_EQ(fac.calls.size(), 9u);
  EXPECT_EQ(fac.calls[0], "clear");
  EXPECT_EQ(fac.calls[4], "add failed Tavro couldn't start. (disabled)");

  // The entries of the earlier menu no longer report; the new ones do.
  old_open();
  old_quit();
  // TryNext does not wait, so an empty queue shows at once where Next would hang the test.
  EXPECT_EQ(tray.Clicks().TryNext(), std::nullopt);
  // Position 4 is Retry and 7 is Quit, with the logs entry and the separator between them.
  fac.clicks[4]();
  fac.clicks[7]();
  EXPECT_EQ(tray.Clicks().TryNext(), "retry");
  EXPECT_EQ(tray.Clicks().TryNext(), "quit");

  fac.calls.clear();
  tray.SetTooltip("Tavro");
  tray.SetTooltip("Tavro");
  tray.SetTooltip("Backup saved");
  tray.Quit();
  tray.Quit();
  // The repeated tooltip and the second Quit stop in the adapter.
  EXPECT_THAT(fac.calls, ElementsAre("tooltip Tavro", "tooltip Backup saved", "quit"));
}

TEST(Tray, TheNinthWaitingClickIsDroppedWithAWarning) {
  logging::Capture log;
  RecordingTray fac;
  Tray tray(fac);
  tray.Set(Menu({.phase = "running"}));
  for (int i = 0; i < 8; ++i) fac.clicks[0]();
  // Eight clicks on Open fill the queue. This one is for another entry, so the reads below show
  // that the newest click is lost and the waiting ones are kept.
  fac.clicks[1]();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(tray.Clicks().TryNext(), "open");
  EXPECT_EQ(tray.Clicks().TryNext(), std::nullopt);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr(R"("level":"WARN")"));
  EXPECT_THAT(lines[0], HasSubstr("tray: click dropped; the launcher is busy with earlier clicks"));
  EXPECT_THAT(lines[0], HasSubstr(R"("item":"backup")"));
  // With room again, clicks wait once more.
  fac.clicks[1]();
  EXPECT_EQ(tray.Clicks().TryNext(), "backup");
}

TEST(RunTray, GivesTheReadyFunctionTheTrayAndEndsWithIt) {
  HeadlessTray fac;
  std::vector<std::string> got;
  const Result<void> ran = RunTray(fac, [&](TrayUI& tray) {
    tray.Set(Menu({.phase = "running"}));
    EXPECT_FALSE(fac.Click(kItemRetry));  // not in this menu
    // Both clicks are made before anything reads the queue; they wait there in order.
    EXPECT_TRUE(fac.Click(kItemBackup));
    EXPECT_TRUE(fac.Click(kItemQuit));
    while (auto id = tray.Clicks().Next()) {
      got.push_back(*id);
      // Leaving the loop ends the ready function, after which RunTray itself quits the tray.
      // Nothing here has to call Quit.
      if (*id == kItemQuit) break;
    }
  });
  ASSERT_TRUE(ran);
  // Safe to read without a lock: RunTray has joined the thread that filled it.
  EXPECT_THAT(got, ElementsAre("backup", "quit"));
  EXPECT_EQ(fac.Tooltip(), "Tavro");
  EXPECT_EQ(fac.Items().size(), 5u);
}

TEST(RunTray, TheClickQueueClosesWhenTheTrayEnds) {
  HeadlessTray fac;
  bool closed = false;
  // Declared after the tray, so it is joined before the tray is destroyed.
  std::jthread quitter;
  const Result<void> ran = RunTray(fac, [&](TrayUI& tray) {
    tray.Set(Menu({.phase = "starting"}));
    EXPECT_FALSE(fac.Click(kItemOpen));  // disabled
    // Ends the tray from outside while the ready function is still in use, as a system closing the
    // tray would.
    quitter = std::jthread([&] { fac.Quit(); });
    // Without a stop token, Next gives none only for a queue that is closed and empty. The refused
    // click on the disabled entry left nothing in it.
    closed = !tray.Clicks().Next().has_value();
  });
  ASSERT_TRUE(ran);
  EXPECT_TRUE(closed);
  // An icon missing from the embedded files would give a size of 0.
  EXPECT_GT(TrayIcon().size(), 1000u);
}

}  // namespace
}  // namespace tavro::launcher
