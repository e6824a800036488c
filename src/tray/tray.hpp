// The system's tray: the facility the launcher's tray adapter
// (launcher::Tray) draws its icon, tooltip and menu in.
//
//   auto sys = tray::MakeSystemTray();
//   launcher::HeadlessTray headless;
//   launcher::TrayFacility& facility = sys ? **sys : headless;
//
// On Windows it is an icon in the notification area (tray_windows.cpp): a
// hidden window of its own receives the icon's mouse messages and shows
// the menu as a popup at the pointer; the chosen entry's command becomes
// the click.
//
// On Linux it is a status notifier item (tray_linux.cpp, through
// libayatana-appindicator3): the icon and the menu are published on the
// session bus, where the desktop's panel shows them. Such an item has no
// tooltip, so the tooltip's text is the item's title. The library needs a
// display: where there is none (neither DISPLAY nor WAYLAND_DISPLAY set, or
// the display cannot be opened) MakeSystemTray fails, and the launcher runs
// with the tray that has no display (launcher::HeadlessTray), whose
// tooltips go to the log. GTK runs on a thread of its own, started once per
// process; every call of the facility is carried over to it in order.
#pragma once

#include <memory>

#include "base/error.hpp"
#include "launcher/tray.hpp"

namespace tavro::tray {

// The system's tray, or the reason there can be none here.
Result<std::unique_ptr<launcher::TrayFacility>> MakeSystemTray();

}  // namespace tavro::tray
