// The tray adapter, its click queue, its run and the tray without a display.
#include "launcher/tray.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "embed/embed.hpp"
#include "logging/logging.hpp"

namespace tavro::embed {
const Bundle& tray_icon();
}

namespace tavro::launcher {

// ---- the click queue

bool ClickQueue::Push(std::string id) {
  // A copy of the callback is taken under the lock and called after it is released. mu_ is not
  // recursive, so a wake that reads the queue with TryNext would deadlock if it ran inside the
  // block.
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (closed_ || ids_.size() >= kCapacity) return false;
    ids_.push_back(std::move(id));
    cv_.notify_all();
    wake = wake_;
  }
  if (wake) wake();
  return true;
}

std::optional<std::string> ClickQueue::Next(std::stop_token stop) {
  std::unique_lock lock(mu_);
  // A stop request also ends this wait, so the check below looks at the queue itself: a click
  // already waiting is still handed out after a stop or a close, and only an empty queue gives
  // none.
  cv_.wait(lock, stop, [this] { return !ids_.empty() || closed_; });
  if (ids_.empty()) return std::nullopt;
  std::string id = std::move(ids_.front());
  ids_.pop_front();
  return id;
}

std::optional<std::string> ClickQueue::TryNext() {
  std::lock_guard lock(mu_);
  if (ids_.empty()) return std::nullopt;
  std::string id = std::move(ids_.front());
  ids_.pop_front();
  return id;
}

void ClickQueue::Close() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    // A second Close leaves here, so the close wakes the listener once.
    if (closed_) return;
    closed_ = true;
    cv_.notify_all();
    wake = wake_;
  }
  if (wake) wake();
}

bool ClickQueue::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

// Clicks queued before this call do not trigger `wake`; a caller that sets it late has to look
// with TryNext once.
void ClickQueue::OnChange(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

// ---- the adapter

void Tray::Quit() {
  if (!quit_.exchange(true)) facility_.Quit();
}

void Tray::Set(const std::vector<MenuItem>& items) {
  // Held across all the facility calls below, so two threads calling Set cannot mix their entries
  // in one menu.
  std::lock_guard lock(mu_);
  if (items == items_) return;
  // Lists of different lengths compare unequal here, which keeps items_[i] below in range. Going
  // from "starting" to "running" keeps every identifier, so it costs two Change calls and no
  // rebuild.
  const bool same_layout = std::ranges::equal(items, items_, [](const MenuItem& a, const MenuItem& b) {
    return a.id == b.id && a.separator == b.separator;
  });
  if (same_layout) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const MenuItem& now = items[i];
      const MenuItem& was = items_[i];
      if (!now.separator && (now.title != was.title || now.enabled != was.enabled))
        facility_.Change(i, now.title, now.enabled);
    }
  } else {
    // Clicks of the entries about to go are dropped from here on.
    const std::uint64_t build = build_.fetch_add(1) + 1;
    facility_.Clear();
    for (const MenuItem& item : items) {
      if (item.separator) {
        facility_.AddSeparator();
        continue;
      }
      // The identifier is copied because `item` refers into the caller's list, which may be gone
      // by the time of the click. The build number is fixed at this moment, so Clicked can tell an
      // old entry from a new one.
      facility_.AddEntry(item.id, item.title, item.enabled,
                         [this, build, id = item.id] { Clicked(build, id); });
    }
  }
  items_ = items;
}

void Tray::SetTooltip(const std::string& text) {
  std::lock_guard lock(mu_);
  // tooltip_ starts without a value, so even an empty first text counts as new.
  if (tooltip_ == text) return;
  tooltip_ = text;
  facility_.SetTooltip(text);
}

void Tray::Clicked(std::uint64_t build, const std::string& id) {
  // Not under mu_: a facility may deliver clicks on the thread that Set
  // waits for.
  if (build != build_.load()) return;
  // Push refuses for a full queue and for a closed one; only the full one is worth a warning,
  // since clicks after the end of the tray are expected.
  if (!clicks_.Push(id) && !clicks_.Closed())
    logging::Warn("tray: click dropped; the launcher is busy with earlier clicks", {{"item", id}});
}

std::span<const unsigned char> TrayIcon() {
  const embed::File* f = embed::tray_icon().Find("tavro.ico");
  // A missing icon gives an empty span; otherwise the span points into the embedded bytes without
  // copying them.
  if (f == nullptr) return {};
  return {reinterpret_cast<const unsigned char*>(f->data.data()), f->data.size()};
}

Result<void> RunTray(TrayFacility& facility, std::function<void(TrayUI&)> ready) {
  Tray tray(facility);
  std::jthread user;
  Result<void> ran = facility.Run([&] {
    facility.SetIcon(TrayIcon());
    tray.SetTooltip(kTooltip);
    // `ready` gets its own thread because the facility's loop may not go on until this callback
    // returns: HeadlessTray::Run waits for Quit only after it.
    user = std::jthread([&] {
      ready(tray);
      tray.Quit();
    });
  });
  // Closing has to come before the join: a `ready` still blocked in Next() returns only because of
  // it. When Run failed, no thread was started and there is nothing to join.
  tray.Clicks().Close();
  if (user.joinable()) user.join();
  return ran;
}

// ---- without a display

Result<void> HeadlessTray::Run(std::function<void()> ready) {
  ready();
  std::unique_lock lock(mu_);
  // quit_ is never reset, so a Quit that came before this wait ends it at once.
  cv_.wait(lock, [this] { return quit_; });
  return {};
}

void HeadlessTray::Quit() {
  std::lock_guard lock(mu_);
  quit_ = true;
  cv_.notify_all();
}

void HeadlessTray::SetTooltip(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    tooltip_ = text;
    cv_.notify_all();
  }
  logging::Info("tray: tooltip", {{"text", text}});
}

void HeadlessTray::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  cv_.notify_all();
}

void HeadlessTray::AddSeparator() {
  std::lock_guard lock(mu_);
  entries_.push_back({.item = {.separator = true}, .clicked = {}});
  cv_.notify_all();
}

void HeadlessTray::AddEntry(const std::string& id, const std::string& title, bool enabled,
                            std::function<void()> clicked) {
  std::lock_guard lock(mu_);
  entries_.push_back({.item = {.id = id, .title = title, .enabled = enabled}, .clicked = std::move(clicked)});
  cv_.notify_all();
}

void HeadlessTray::Change(std::size_t position, const std::string& title, bool enabled) {
  std::lock_guard lock(mu_);
  if (position >= entries_.size()) return;
  entries_[position].item.title = title;
  entries_[position].item.enabled = enabled;
  cv_.notify_all();
}

bool HeadlessTray::Click(std::string_view id) {
  std::function<void()> clicked;
  {
    std::lock_guard lock(mu_);
    const auto it = std::ranges::find_if(
        entries_, [&](const Entry& e) { return !e.item.separator && e.item.id == id && e.item.enabled; });
    if (it == entries_.end()) return false;
    // Copied so that it runs without mu_: a click that leads to a change of the menu takes this
    // lock again.
    clicked = it->clicked;
  }
  if (clicked) clicked();
  return true;
}

std::vector<MenuItem> HeadlessTray::Items() const {
  std::lock_guard lock(mu_);
  std::vector<MenuItem> items;
  for (const Entry& e : entries_) items.push_back(e.item);
  return items;
}

std::string HeadlessTray::Tooltip() const {
  std::lock_guard lock(mu_);
  return tooltip_;
}

std::vector<MenuItem> HeadlessTray::WaitForChange(const std::vector<MenuItem>& seen, std::stop_token stop) {
  std::unique_lock lock(mu_);
  std::vector<MenuItem> items;
  // The list is refilled at each wake-up, so the one returned is the one compared, even on a stop.
  // A rebuild arrives in steps, so a waiter may see an empty or half-filled menu first.
  cv_.wait(lock, stop, [&] {
    items.clear();
    for (const Entry& e : entries_) items.push_back(e.item);
    return items != seen;
  });
  return items;
}

}  // namespace tavro::launcher
