// What the tray shows of a state: the menu's items and the tooltip.
#include <string>
#include <string_view>
#include <vector>

#include "launcher/tray.hpp"
#include "text/text.hpp"

namespace tavro::launcher {

namespace {

std::string LANLine(const State& st) {
  if (!st.lan_mode) return "Other devices: off";
  std::string line = "Other devices: on";
  if (!st.lan_urls.empty()) line += " at " + st.lan_urls.front();
  return line;
}

}  // namespace

std::vector<MenuItem> Menu(const State& st) {
  const bool running = st.phase == "running";
  const bool failed = st.phase == "failed";
  std::vector<MenuItem> items = {
      {.id = kItemOpen, .title = "Open Tavro", .enabled = running},
      {.id = kItemBackup, .title = "Back up now", .enabled = running},
      {.id = kItemLAN, .title = LANLine(st)},
  };
  if (!st.update_ready.empty())
    items.push_back({.id = kItemUpdate, .title = "Restart to install " + st.update_ready, .enabled = true});
  if (failed) {
    items.push_back({.id = kItemFailed, .title = TruncateAtWord(OneLine(st.message), kMenuLineLimit)});
    items.push_back({.id = kItemRetry, .title = "Retry", .enabled = true});
    items.push_back({.id = kItemLogs, .title = "Open logs folder", .enabled = true});
  }
  items.push_back({.id = kItemSeparator, .separator = true});
  items.push_back({.id = kItemQuit, .title = "Quit Tavro", .enabled = true});
  return items;
}

std::string Tooltip(const State& st) { return st.phase == "failed" ? kTooltipFailed : kTooltip; }

std::string OneLine(std::string_view s) { return text::CollapseSpace(s); }

std::string TruncateAtWord(std::string_view s, std::size_t n) {
  if (text::Length(s) <= n) return std::string(s);
  std::string cut = text::Truncate(s, n - 1);
  // A blank is one byte in UTF-8 and never part of a longer character.
  const std::size_t blank = cut.rfind(' ');
  if (blank != std::string::npos && blank > 0 &&
      text::Length(std::string_view(cut).substr(0, blank)) >= n / 2) {
    cut.resize(blank);
    // The blank is dropped with the punctuation, so no "word, …" is left.
    while (!cut.empty() && std::string_view(",;: ").find(cut.back()) != std::string_view::npos)
      cut.pop_back();
  }
  return cut + "…";
}

}  // namespace tavro::launcher
