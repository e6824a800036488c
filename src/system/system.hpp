// Package system: the installation's own facts and routes.
//
//   deps.hpp         what the start-up gives the system routes
//   handler.hpp      Handler: diagnostics, LAN mode, the notices
//   info.hpp         facts about the running installation
//   diagnostics.hpp  the diagnostics download
//   zip_writer.hpp   a zip archive written front to back
//   lan.hpp          the computer's private addresses on the shop's network
//                    (ifaddrs_linux.cpp, ifaddrs_windows.cpp)
//   notices.hpp      notices for the owner and the managers
//   notice_json.hpp  a notice's JSON shape
//   utc_stamp.hpp    the UTC stamp in the names of files set aside
#pragma once

#include "system/deps.hpp"
#include "system/handler.hpp"
#include "system/info.hpp"
