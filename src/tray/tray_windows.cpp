// The tray on Windows: an icon in the notification area (Shell_NotifyIconW)
// owned by a hidden window of the tray's thread, and its menu, a popup menu
// shown at the pointer when the icon is clicked. The chosen entry's command
// reaches the window as WM_COMMAND and becomes the entry's click.
//
// The system headers build on the first one: keep their order.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/wide.hpp"
#include "logging/logging.hpp"
#include "tray/icon.hpp"
#include "tray/jobs.hpp"
#include "tray/tray.hpp"

namespace tavro::tray {
namespace {

constexpr const wchar_t* kWindowClass = L"TavroTray";
constexpr UINT kIconId = 1;
constexpr UINT kNotify = WM_APP + 1;  // the icon's mouse messages
constexpr UINT kWake = WM_APP + 2;    // work queued for the tray's thread
constexpr UINT kEnd = WM_APP + 3;     // Quit

class WindowsTray final : public launcher::TrayFacility {
 public:
  WindowsTray() = default;
  WindowsTray(const WindowsTray&) = delete;
  WindowsTray& operator=(const WindowsTray&) = delete;
  ~WindowsTray() override {
    if (icon_ != nullptr) ::DestroyIcon(icon_);
  }

  // The window class of the tray's window, registered once per process.
  static Result<void> Register() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WindowsTray::WindowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return Fail("tray: register the window class: " + SystemErrorText(::GetLastError()));
    return {};
  }

  Result<void> Run(std::function<void()> ready) override {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    if (auto r = Register(); !r) return r;
    // Never shown: it owns the icon and the menu, and is the foreground
    // window while the menu is open, so a click elsewhere closes the menu.
    const HWND window = ::CreateWindowExW(0, kWindowClass, L"Tavro", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                          nullptr, instance, this);
    if (window == nullptr) return Fail("tray: make its window: " + SystemErrorText(::GetLastError()));
    menu_ = ::CreatePopupMenu();
    taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    // Without a taskbar yet (a start at login can come before it), the icon
    // is added when the taskbar announces itself.
    if (!AddIcon(window))
      logging::Warn("tray: the notification area did not take the icon; it is added once the taskbar starts",
                    {{"error", SystemErrorText(::GetLastError())}});
    {
      std::lock_guard lock(mu_);
      window_ = window;
    }
    jobs_.RunAll();  // anything given before the window was there
    ready();
    bool end = false;
    {
      std::lock_guard lock(mu_);
      end = quit_;
    }
    MSG msg;
    while (!end && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    {
      std::lock_guard lock(mu_);
      window_ = nullptr;
    }
    NOTIFYICONDATAW nid = Data(window);
    ::Shell_NotifyIconW(NIM_DELETE, &nid);
    ::DestroyWindow(window);
    for (HMENU m : retired_) ::DestroyMenu(m);
    retired_.clear();
    if (menu_ != nullptr) ::DestroyMenu(menu_);
    menu_ = nullptr;
    entries_.clear();
    return {};
  }

  void Quit() override {
    std::lock_guard lock(mu_);
    quit_ = true;
    if (window_ != nullptr) ::PostMessageW(window_, kEnd, 0, 0);
  }

  void SetIcon(std::span<const unsigned char> ico) override {
    const int size = ::GetSystemMetrics(SM_CXSMICON);
    const auto image = IcoImage(ico, size);
    if (image.empty()) return;
    std::vector<unsigned char> bytes(image.begin(), image.end());
    Post([this, bytes = std::move(bytes), size]() mutable {
      HICON icon = ::CreateIconFromResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), TRUE,
                                              0x00030000, size, size, LR_DEFAULTCOLOR);
      if (icon == nullptr) return;
      if (icon_ != nullptr) ::DestroyIcon(icon_);
      icon_ = icon;
      Modify(NIF_ICON);
    });
  }

  void SetTooltip(const std::string& text) override {
    Post([this, text] {
      tip_ = Widen(text);
      Modify(NIF_TIP);
    });
  }

  void Clear() override {
    Post([this] {
      // The menu on screen stays until its popup has closed.
      if (tracking_) {
        retired_.push_back(menu_);
      } else {
        ::DestroyMenu(menu_);
      }
      menu_ = ::CreatePopupMenu();
      entries_.clear();
    });
  }

  void AddSeparator() override {
    Post([this] {
      ::AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
      entries_.push_back({});
    });
  }

  void AddEntry(const std::string& /*id*/, const std::string& title, bool enabled,
                std::function<void()> clicked) override {
    Post([this, title, enabled, clicked = std::move(clicked)]() mutable {
      // Every entry gets a command not used for a long time, so a command
      // of a menu built earlier cannot land on an entry of this one. A
      // command travels in 16 bits: the numbers start over past them.
      const UINT command = next_command_;
      next_command_ = next_command_ == 0xFFFF ? 1 : next_command_ + 1;
      ::AppendMenuW(menu_, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), command, Label(title).c_str());
      entries_.push_back({.command = command, .clicked = std::move(clicked)});
    });
  }

  void Change(std::size_t position, const std::string& title, bool enabled) override {
    Post([this, position, title, enabled] {
      if (position >= entries_.size() || entries_[position].command == 0) return;
      const std::wstring label = Label(title);
      ::ModifyMenuW(menu_, static_cast<UINT>(position),
                    MF_BYPOSITION | MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED),
                    entries_[position].command, label.c_str());
    });
  }

 private:
  struct Entry {
    UINT command = 0;  // none for a separator
    std::function<void()> clicked;
  };

  void Post(std::function<void()> work) {
    if (!jobs_.Add(std::move(work))) return;
    std::lock_guard lock(mu_);
    if (window_ != nullptr) ::PostMessageW(window_, kWake, 0, 0);
  }

  // A menu's text takes "&" as the mark of its access key: shown as it is.
  static std::wstring Label(const std::string& title) {
    std::wstring out;
    for (wchar_t c : Widen(title)) {
      if (c == L'&') out += L'&';
      out += c;
    }
    return out;
  }

  NOTIFYICONDATAW Data(HWND window) const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = kIconId;
    return nid;
  }

  bool AddIcon(HWND window) {
    NOTIFYICONDATAW nid = Data(window);
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = kNotify;
    // The system's application icon (IDI_APPLICATION) until SetIcon.
    nid.hIcon = icon_ != nullptr ? icon_ : ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
    CopyTip(nid);
    return ::Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
  }

  void Modify(UINT what) {
    HWND window = nullptr;
    {
      std::lock_guard lock(mu_);
      window = window_;
    }
    if (window == nullptr) return;
    NOTIFYICONDATAW nid = Data(window);
    nid.uFlags = what;
    nid.hIcon = icon_;
    CopyTip(nid);
    if (::Shell_NotifyIconW(NIM_MODIFY, &nid) == FALSE)
      logging::Warn("tray: the notification area refused a change of the icon",
                    {{"change", what == NIF_TIP ? "tooltip" : "image"}});
  }

  // The tooltip cut to what the notification area holds.
  void CopyTip(NOTIFYICONDATAW& nid) const {
    const std::size_t n = std::min(tip_.size(), std::size(nid.szTip) - 1);
    tip_.copy(nid.szTip, n);
    nid.szTip[n] = L'\0';
  }

  void ShowMenu(HWND window) {
    POINT at{};
    ::GetCursorPos(&at);
    // The menu closes on a click elsewhere only when its owner is in front.
    ::SetForegroundWindow(window);
    tracking_ = true;
    ::TrackPopupMenuEx(menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, window, nullptr);
    tracking_ = false;
    ::PostMessageW(window, WM_NULL, 0, 0);
    for (HMENU m : retired_) ::DestroyMenu(m);
    retired_.clear();
  }

  void Command(UINT command) {
    for (const Entry& e : entries_) {
      if (e.command == command && e.clicked) {
        e.clicked();
        return;
      }
    }
  }

  LRESULT Handle(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case kWake:
        jobs_.RunAll();
        return 0;
      case kEnd:
        ::PostQuitMessage(0);
        return 0;
      case kNotify:
        if (LOWORD(lp) == WM_RBUTTONUP || LOWORD(lp) == WM_LBUTTONUP || LOWORD(lp) == WM_CONTEXTMENU)
          ShowMenu(window);
        return 0;
      case WM_COMMAND:
        if (HIWORD(wp) == 0) Command(LOWORD(wp));
        return 0;
      default:
        if (msg == taskbar_created_ && taskbar_created_ != 0) {
          AddIcon(window);
          return 0;
        }
        return ::DefWindowProcW(window, msg, wp, lp);
    }
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<WindowsTray*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(window, msg, wp, lp);
    return self->Handle(window, msg, wp, lp);
  }

  Jobs jobs_;
  std::mutex mu_;
  HWND window_ = nullptr;  // under mu_: set while the loop runs
  bool quit_ = false;      // under mu_
  // The tray's thread's own.
  HMENU menu_ = nullptr;
  std::vector<HMENU> retired_;  // menus replaced while their popup was open
  std::vector<Entry> entries_;  // one per position, separators too
  UINT next_command_ = 1;
  bool tracking_ = false;
  UINT taskbar_created_ = 0;
  HICON icon_ = nullptr;
  std::wstring tip_;
};

}  // namespace

Result<std::unique_ptr<launcher::TrayFacility>> MakeSystemTray() {
  // Where the process has no desktop to make windows on (a service, or Wine
  // without a display), there can be no tray: say so now, so the launcher
  // runs without one instead of failing in Run.
  TRY(WindowsTray::Register());
  const HWND probe = ::CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                       ::GetModuleHandleW(nullptr), nullptr);
  if (probe == nullptr)
    return Fail("no desktop for the tray (cannot make a window: " + SystemErrorText(::GetLastError()) + ")");
  ::DestroyWindow(probe);
  return std::make_unique<WindowsTray>();
}

}  // namespace tavro::tray
