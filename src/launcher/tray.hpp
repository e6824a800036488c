// The launcher on the desktop: the tray icon, its tooltip and its menu.
//
// Two halves. Menu and Tooltip are pure: they turn the supervisor's State
// into what the user sees in each phase. Tray puts those items and texts
// into a system's tray (a TrayFacility) with as few changes as possible, and
// turns menu clicks into item identifiers on a queue of 8 that the
// launcher's loop reads:
//
//   RunTray(facility, [&](TrayUI& tray) {           // on a thread of its own
//     tray.Set(Menu(state));
//     tray.SetTooltip(Tooltip(state));
//     while (auto id = tray.Clicks().Next()) ...;   // ends when the tray ends
//     tray.Quit();
//   });                                             // returns after both
//
// The system's trays (the notification area on Windows, a status notifier
// item on Linux) live in the tray package; HeadlessTray below stands in
// where there is no display.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "launcher/supervisor.hpp"

namespace tavro::launcher {

// One entry of the tray menu. A separator has an empty title and is not
// enabled.
struct MenuItem {
  std::string id = {};
  std::string title = {};
  bool enabled = false;
  bool separator = false;
  bool operator==(const MenuItem&) const = default;
};

// The identifiers of the menu's entries, in the order they appear.
inline constexpr const char* kItemOpen = "open";
inline constexpr const char* kItemBackup = "backup";
inline constexpr const char* kItemLAN = "lan";
inline constexpr const char* kItemUpdate = "update";
inline constexpr const char* kItemFailed = "failed";
inline constexpr const char* kItemRetry = "retry";
inline constexpr const char* kItemLogs = "logs";
inline constexpr const char* kItemSeparator = "sep";
inline constexpr const char* kItemQuit = "quit";

inline constexpr const char* kTooltip = "Tavro";
inline constexpr const char* kTooltipFailed = "Tavro needs attention";

// The longest line the menu shows of a failure message, in characters.
inline constexpr std::size_t kMenuLineLimit = 80;

// The menu for a state: Open and Back up now (enabled while running), the
// line on other devices (LAN mode), the update to install when one is ready,
// in "failed" the message with Retry and Open logs folder, a separator and
// Quit.
std::vector<MenuItem> Menu(const State& st);

// "Tavro needs attention" in "failed", otherwise "Tavro".
std::string Tooltip(const State& st);

// `s` on one line: runs of white space become one blank, none at the ends.
std::string OneLine(std::string_view s);

// `s` cut to at most `n` characters (code points): a longer text is cut at
// its last blank within the first n - 1 characters when at least n / 2
// characters stand before that blank (dropping the commas, semicolons,
// colons and blanks it then ends with), else after n - 1 characters, and
// ends in "…".
std::string TruncateAtWord(std::string_view s, std::size_t n);

// The menu's clicks on their way to the launcher: identifiers of items, at
// most kCapacity waiting. A click that finds the queue full is refused (the
// tray drops it rather than wait). Closed when the tray has ended.
class ClickQueue {
 public:
  static constexpr std::size_t kCapacity = 8;

  // Adds a click; false when the queue is full or closed.
  bool Push(std::string id);
  // The oldest waiting click, once there is one; none once the queue is
  // closed and empty, or on a stop request.
  std::optional<std::string> Next(std::stop_token stop = {});
  // The oldest waiting click, if any, without waiting.
  std::optional<std::string> TryNext();
  // Ends the queue: clicks still waiting can be read, no new one comes.
  void Close();
  bool Closed() const;
  // Calls `wake` after every click added and at the close, so a loop that
  // waits for several things at once learns of it. Called with no lock held.
  void OnChange(std::function<void()> wake);

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::string> ids_;
  bool closed_ = false;
  std::function<void()> wake_;
};

// What a system's tray offers the adapter. Every operation but Run may be
// called from any thread, once Run has called its ready function; each form
// carries the call over to its own loop as it needs.
class TrayFacility {
 public:
  virtual ~TrayFacility() = default;

  // Runs the tray's loop on the calling thread, calls `ready` on that thread
  // once the icon exists, and returns once Quit has ended the loop. A tray
  // that cannot be made fails without calling `ready`.
  virtual Result<void> Run(std::function<void()> ready) = 0;
  // Ends the loop; again, or before the loop runs, it still ends it.
  virtual void Quit() = 0;

  // The icon from the bytes of an ICO file.
  virtual void SetIcon(std::span<const unsigned char> ico) = 0;
  virtual void SetTooltip(const std::string& text) = 0;

  // The menu, entry by entry; positions count separators. `clicked` is
  // called (on the tray's own thread) for every click of the entry, until
  // the next Clear.
  virtual void Clear() = 0;
  virtual void AddSeparator() = 0;
  virtual void AddEntry(const std::string& id, const std::string& title, bool enabled,
                        std::function<void()> clicked) = 0;
  virtual void Change(std::size_t position, const std::string& title, bool enabled) = 0;
};

// What the launcher's loop needs of a tray.
class TrayUI {
 public:
  virtual ~TrayUI() = default;
  // The clicks of the menu's items, oldest first.
  virtual ClickQueue& Clicks() = 0;
  // Ends the tray; further calls do nothing.
  virtual void Quit() = 0;
  // Shows `items` as the menu.
  virtual void Set(const std::vector<MenuItem>& items) = 0;
  virtual void SetTooltip(const std::string& text) = 0;
};

// The adapter over a system's tray. Set does nothing for the list already
// shown, changes titles and enabled flags in place when the items keep
// their identifiers and separators, and otherwise builds the menu anew;
// clicks of a menu built before the newest one no longer arrive. SetTooltip
// with the text already shown makes no call either.
class Tray final : public TrayUI {
 public:
  explicit Tray(TrayFacility& facility) : facility_(facility) {}
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  ClickQueue& Clicks() override { return clicks_; }
  void Quit() override;
  void Set(const std::vector<MenuItem>& items) override;
  void SetTooltip(const std::string& text) override;

  // A click of the item `id` of the menu build `build`: queued unless the
  // menu has been built again since or the queue is full (logged at WARN).
  void Clicked(std::uint64_t build, const std::string& id);

 private:
  TrayFacility& facility_;
  ClickQueue clicks_;
  std::atomic<bool> quit_{false};
  std::atomic<std::uint64_t> build_{0};  // the menu build whose clicks count
  std::mutex mu_;
  std::vector<MenuItem> items_;  // the list last shown
  std::optional<std::string> tooltip_;
};

// The icon the tray shows: an ICO file with images of 16, 32, 48 and 256
// pixels square.
std::span<const unsigned char> TrayIcon();

// Runs `facility`'s loop on the calling thread. Once the tray exists it
// shows the icon and the tooltip "Tavro", then calls `ready` with the Tray
// on a thread of its own. Returns once the loop has ended (by Quit) and
// `ready` has returned; the click queue is closed when the loop ends, so a
// loop reading it learns that the tray has gone. A tray that could not be
// made is the failure, and `ready` is never called.
Result<void> RunTray(TrayFacility& facility, std::function<void(TrayUI&)> ready);

// The tray where there is no display: it keeps the menu it was given,
// writes each new tooltip to the log (the launcher's flash texts are its
// messages), and takes clicks through Click, as the menu would give them.
class HeadlessTray final : public TrayFacility {
 public:
  Result<void> Run(std::function<void()> ready) override;
  void Quit() override;
  void SetIcon(std::span<const unsigned char>) override {}
  void SetTooltip(const std::string& text) override;
  void Clear() override;
  void AddSeparator() override;
  void AddEntry(const std::string& id, const std::string& title, bool enabled,
                std::function<void()> clicked) override;
  void Change(std::size_t position, const std::string& title, bool enabled) override;

  // Clicks the entry `id` as the user would: nothing happens when it is
  // missing or disabled (false).
  bool Click(std::string_view id);
  // The menu as it stands (separators without an identifier), and the
  // tooltip.
  std::vector<MenuItem> Items() const;
  std::string Tooltip() const;
  // Waits until the menu differs from `seen` (or `stop`); the menu then.
  std::vector<MenuItem> WaitForChange(const std::vector<MenuItem>& seen, std::stop_token stop = {});

 private:
  struct Entry {
    MenuItem item;
    std::function<void()> clicked;
  };
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<Entry> entries_;
  std::string tooltip_;
  bool quit_ = false;
};

}  // namespace tavro::launcher
