// For the Windows tray's tests: the notification area and the tray's popup
// menu on a desktop with a taskbar (scripts/wine-desktop-run under Wine),
// looked at and worked from the tray's own process, as Wine lets no other
// process read a menu.
//
// Wine's desktop process (explorer.exe /desktop) with no system tray of the
// X server to dock in shows the notification area as the X11 driver's
// stand-alone tray window: one child window per icon, each with a tooltip
// control whose one tool is that window.
//
// The tests leave the pointer alone: under Wine a pointer moved by one
// thread can be put back by X events of the old position that another
// thread reads late (seen as a tooltip that never came up, the pointer
// found where it was before the move), so the menu is opened by the tray
// window's own message, as the notification area sends it, and worked with
// the keys, and the tooltip's text is read from its control.
//
// Every wait below ends on its event; kSafety only bounds a test that
// would otherwise hang.
#pragma once

// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
// clang-format on

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/wide.hpp"
#include "launcher/tray.hpp"

namespace tavro::tray::testing {

inline constexpr auto kSafety = std::chrono::seconds(90);

// Waits until `done` holds, or gives up after kSafety.
template <class F>
bool Until(F done) {
  const auto deadline = std::chrono::steady_clock::now() + kSafety;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether the taskbar (and with it the notification area) is up.
inline bool Taskbar() { return ::FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }

// Whether the notification area holds the icon of the tray window `window`:
// a change of nothing succeeds only for an icon it has.
inline bool Shown(HWND window) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = window;
  nid.uID = 1;
  return ::Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

// The tray window whose icon the notification area holds, if any. There can
// be other windows of the tray's class: MakeSystemTray makes one to see
// whether windows can be made at all, and it never gets an icon.
inline HWND WindowWithIcon() {
  for (HWND w = ::FindWindowExW(nullptr, nullptr, L"TavroTray", nullptr); w != nullptr;
       w = ::FindWindowExW(nullptr, w, L"TavroTray", nullptr))
    if (Shown(w)) return w;
  return nullptr;
}

// The icons' windows of the notification area.
inline std::vector<HWND> IconWindows() {
  std::vector<HWND> icons;
  const HWND area = ::FindWindowW(L"__winex11_standalone_tray", nullptr);
  if (area == nullptr) return icons;
  for (HWND w = ::FindWindowExW(area, nullptr, L"__winex11_tray_icon", nullptr); w != nullptr;
       w = ::FindWindowExW(area, w, L"__winex11_tray_icon", nullptr))
    icons.push_back(w);
  return icons;
}

// The text of the notification area's tooltip for the icon window `icon`,
// as its tooltip control holds it to show: the control is asked in the
// desktop's process, with a buffer made there for it to write into.
inline std::string TooltipOf(HWND icon) {
  const HWND area = ::FindWindowW(L"__winex11_standalone_tray", nullptr);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(icon, &pid);
  const HANDLE process = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (area == nullptr || process == nullptr) return {};
  constexpr SIZE_T kChars = 1024;  // the most a tooltip holds
  auto* remote = static_cast<char*>(::VirtualAllocEx(process, nullptr, sizeof(TTTOOLINFOW) + kChars * 2,
                                                     MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  std::string text;
  if (remote != nullptr) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = icon;
    tool.uId = reinterpret_cast<UINT_PTR>(icon);
    tool.lpszText = reinterpret_cast<wchar_t*>(remote + sizeof tool);
    for (HWND w = ::FindWindowExW(nullptr, nullptr, TOOLTIPS_CLASSW, nullptr); w != nullptr && text.empty();
         w = ::FindWindowExW(nullptr, w, TOOLTIPS_CLASSW, nullptr)) {
      if (::GetWindow(w, GW_OWNER) != area) continue;
      const wchar_t none = L'\0';
      wchar_t got[kChars] = {};
      DWORD_PTR n = 0;
      if (::WriteProcessMemory(process, remote, &tool, sizeof tool, nullptr) &&
          ::WriteProcessMemory(process, tool.lpszText, &none, sizeof none, nullptr) &&
          ::SendMessageTimeoutW(w, TTM_GETTEXTW, kChars, reinterpret_cast<LPARAM>(remote), SMTO_ABORTIFHUNG,
                                5000, &n) != 0 &&
          ::ReadProcessMemory(process, tool.lpszText, got, sizeof got - sizeof(wchar_t), nullptr))
        text = Narrow(got);
    }
    ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  }
  ::CloseHandle(process);
  return text;
}

// What a menu's text shows: "&&" is an ampersand, a lone "&" marks the
// next letter as the access key and is not shown.
inline std::string Shows(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && ++i == text.size()) break;
    out += text[i];
  }
  return out;
}

// The tray's popup menu on screen, as the user sees it.
class Popup {
 public:
  // Opens the menu the way the notification area does on a right click,
  // by the tray window's own message.
  static Popup OpenedBy(HWND tray) {
    ::PostMessageW(tray, WM_APP + 1, 1, WM_RBUTTONUP);
    return Popup();
  }
  bool Open() const { return menu_ != nullptr; }

  std::vector<launcher::MenuItem> Items() const {
    std::vector<launcher::MenuItem> items;
    for (int i = 0; i < ::GetMenuItemCount(menu_); ++i) {
      const UINT state = ::GetMenuState(menu_, static_cast<UINT>(i), MF_BYPOSITION);
      if ((state & MF_SEPARATOR) != 0) {
        items.push_back({.separator = true});
        continue;
      }
      wchar_t text[256] = {};
      ::GetMenuStringW(menu_, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
      items.push_back({.title = Shows(Narrow(text)), .enabled = (state & (MF_GRAYED | MF_DISABLED)) == 0});
    }
    return items;
  }

  // Moves the highlight down to the entry at `position`, then presses Enter.
  bool Choose(int position) {
    const bool reached = Until([&] {
      if (Highlighted() == position) return true;
      const int before = Highlighted();
      ::PostMessageW(window_, WM_KEYDOWN, VK_DOWN, 0);
      return Until([&] { return Highlighted() != before; }) && Highlighted() == position;
    });
    if (!reached) return false;
    ::PostMessageW(window_, WM_CHAR, L'\r', 0);
    return true;
  }

  // Closes the menu, as the Escape key does, once it has gone.
  bool Close() {
    if (::IsWindowVisible(window_)) ::PostMessageW(window_, WM_KEYDOWN, VK_ESCAPE, 0);
    return Until([&] { return !::IsWindowVisible(window_); });
  }
  bool Gone() const {
    return Until([&] { return !::IsWindow(window_) || !::IsWindowVisible(window_); });
  }

 private:
  static constexpr UINT kMenuGetHandle = 0x01E1;  // MN_GETHMENU

  Popup() {
    Until([&] {
      window_ = ::FindWindowW(L"#32768", nullptr);
      return window_ != nullptr && ::IsWindowVisible(window_);
    });
    if (window_ != nullptr) menu_ = reinterpret_cast<HMENU>(::SendMessageW(window_, kMenuGetHandle, 0, 0));
  }

  int Highlighted() const {
    for (int i = 0; i < ::GetMenuItemCount(menu_); ++i)
      if ((::GetMenuState(menu_, static_cast<UINT>(i), MF_BYPOSITION) & MF_HILITE) != 0) return i;
    return -1;
  }

  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
};

}  // namespace tavro::tray::testing
