// The tray on Linux: a status notifier item through libayatana-appindicator3,
// its menu a GTK menu that the library publishes on the session bus.
#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/env.hpp"
#include "tray/icon.hpp"
#include "tray/jobs.hpp"
#include "tray/tray.hpp"

namespace tavro::tray {
namespace {

// GTK's thread: it opens the display and runs GTK's loop for the rest of
// the process. Work for it is queued and run in the order it was given.
class GtkThread {
 public:
  // The running thread; started by the first call that finds a display.
  static Result<GtkThread*> Get() {
    static std::mutex mu;
    static std::unique_ptr<GtkThread> running;
    std::lock_guard lock(mu);
    if (running) return running.get();
    auto started = std::unique_ptr<GtkThread>(new GtkThread());
    std::string failed = started->init_.get_future().get();
    if (!failed.empty()) return Fail(failed);
    running = std::move(started);
    return running.get();
  }

  GtkThread(const GtkThread&) = delete;
  GtkThread& operator=(const GtkThread&) = delete;
  ~GtkThread() {
    if (opened_) Post([] { gtk_main_quit(); });
    thread_.join();
  }

  // Runs `work` on GTK's thread after everything given before it.
  void Post(std::function<void()> work) {
    if (jobs_.Add(std::move(work))) g_idle_add(&GtkThread::Drain, this);
  }

  // As Post, and waits until `work` has run; on GTK's thread it runs at once.
  void Call(const std::function<void()>& work) {
    if (std::this_thread::get_id() == thread_.get_id()) {
      work();
      return;
    }
    std::promise<void> done;
    Post([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  GtkThread() : thread_([this] { Main(); }) {}

  void Main() {
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
      const char* display = ::getenv("DISPLAY");
      init_.set_value("cannot open the display" + (display != nullptr ? std::string(" ") + display : ""));
      return;
    }
    opened_ = true;
    init_.set_value("");
    gtk_main();
  }

  static gboolean Drain(gpointer self) {
    static_cast<GtkThread*>(self)->jobs_.RunAll();
    return G_SOURCE_REMOVE;
  }

  std::promise<std::string> init_;
  bool opened_ = false;  // set on GTK's thread before init_ is
  Jobs jobs_;
  std::thread thread_;  // last: it starts with everything above made
};

// A menu entry's click on its way to the adapter; freed with the entry.
struct Clicked {
  std::function<void()> fn;
};

class LinuxTray final : public launcher::TrayFacility {
 public:
  explicit LinuxTray(GtkThread& gtk) : gtk_(gtk) {}
  LinuxTray(const LinuxTray&) = delete;
  LinuxTray& operator=(const LinuxTray&) = delete;
  ~LinuxTray() override {
    // Whatever was given to GTK's thread has run before this goes.
    gtk_.Call([this] { Destroy(); });
  }

  Result<void> Run(std::function<void()> ready) override {
    bool made = false;
    gtk_.Call([&] { made = Create(); });
    if (!made) return Fail("the status notifier item could not be made");
    ready();
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return quit_; });
    }
    gtk_.Call([this] { Destroy(); });
    return {};
  }

  void Quit() override {
    std::lock_guard lock(mu_);
    quit_ = true;
    cv_.notify_all();
  }

  void SetIcon(std::span<const unsigned char> ico) override {
    const auto png = IcoImage(ico, 256);
    if (png.empty()) return;
    std::vector<unsigned char> bytes(png.begin(), png.end());
    gtk_.Post([this, bytes = std::move(bytes)] {
      if (indicator_ == nullptr || !WriteIcon(bytes)) return;
      // The panel finds the icon by its name in the folder given.
      app_indicator_set_icon_theme_path(indicator_, icon_dir_.c_str());
      app_indicator_set_icon_full(indicator_, kIconName, "Tavro");
    });
  }

  void SetTooltip(const std::string& text) override {
    gtk_.Post([this, text] {
      if (indicator_ != nullptr) app_indicator_set_title(indicator_, text.c_str());
    });
  }

  void Clear() override {
    gtk_.Post([this] {
      for (GtkWidget* w : entries_) gtk_widget_destroy(w);
      entries_.clear();
    });
  }

  void AddSeparator() override {
    gtk_.Post([this] { Append(gtk_separator_menu_item_new()); });
  }

  void AddEntry(const std::string& /*id*/, const std::string& title, bool enabled,
                std::function<void()> clicked) override {
    gtk_.Post([this, title, enabled, clicked = std::move(clicked)]() mutable {
      if (menu_ == nullptr) return;
      GtkWidget* item = gtk_menu_item_new_with_label(title.c_str());
      gtk_widget_set_sensitive(item, enabled ? TRUE : FALSE);
      g_signal_connect_data(item, "activate", G_CALLBACK(&LinuxTray::Activated),
                            new Clicked{std::move(clicked)}, &LinuxTray::FreeClicked, G_CONNECT_DEFAULT);
      Append(item);
    });
  }

  void Change(std::size_t position, const std::string& title, bool enabled) override {
    gtk_.Post([this, position, title, enabled] {
      if (position >= entries_.size()) return;
      GtkWidget* item = entries_[position];
      if (!GTK_IS_SEPARATOR_MENU_ITEM(item)) gtk_menu_item_set_label(GTK_MENU_ITEM(item), title.c_str());
      gtk_widget_set_sensitive(item, enabled ? TRUE : FALSE);
    });
  }

 private:
  static constexpr const char* kIconName = "tavro";

  // On GTK's thread, from here on.

  bool Create() {
    if (indicator_ != nullptr) return true;
    indicator_ = app_indicator_new("tavro", kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator_ == nullptr) return false;
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }

  // Takes the item off the bus and drops the menu and the icon's file.
  void Destroy() {
    entries_.clear();
    if (indicator_ != nullptr) g_object_unref(indicator_);
    indicator_ = nullptr;
    if (menu_ != nullptr) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
    menu_ = nullptr;
    if (!icon_dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(icon_dir_, ec);
      icon_dir_.clear();
    }
  }

  void Append(GtkWidget* item) {
    if (menu_ == nullptr) {
      g_object_ref_sink(item);
      g_object_unref(item);
      return;
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    entries_.push_back(item);
  }

  bool WriteIcon(const std::vector<unsigned char>& png) {
    if (icon_dir_.empty()) {
      std::string dir = (std::filesystem::temp_directory_path() / "tavro-tray-XXXXXX").string();
      if (::mkdtemp(dir.data()) == nullptr) return false;
      icon_dir_ = dir;
    }
    std::ofstream out(icon_dir_ + "/" + kIconName + ".png", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return out.good();
  }

  // A disabled entry does nothing, whoever asks the bus to click it.
  static void Activated(GtkMenuItem* item, gpointer data) {
    if (gtk_widget_get_sensitive(GTK_WIDGET(item)) == FALSE) return;
    const auto* clicked = static_cast<const Clicked*>(data);
    if (clicked->fn) clicked->fn();
  }
  static void FreeClicked(gpointer data, GClosure* /*closure*/) { delete static_cast<Clicked*>(data); }

  GtkThread& gtk_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  // GTK's thread's own.
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<GtkWidget*> entries_;  // one per position, separators too
  std::string icon_dir_;
};

}  // namespace

Result<std::unique_ptr<launcher::TrayFacility>> MakeSystemTray() {
  if (platform::Getenv("DISPLAY").empty() && platform::Getenv("WAYLAND_DISPLAY").empty())
    return Fail("no display for the tray (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  GtkThread* gtk = TRY(GtkThread::Get());
  return std::make_unique<LinuxTray>(*gtk);
}

}  // namespace tavro::tray
