// Operating-system services, behind small functions: the data folder,
// opening the browser or a folder, start at login, the running program's
// path, the console, process signals and giving freed memory back.
//
// Operating-system headers belong in this package. Outside it they appear
// only where a package is itself a thin layer over one system facility, in
// its files for one system (<topic>_linux.cpp, <topic>_windows.cpp): fsx
// (files, atomic replacement, private modes), instance (the lock file), app
// (the data folder's mode), system (network interfaces), tray (the
// notification area, the status notifier item and GTK's loop) and base
// (UTF-16 text for the Windows API); and where a few POSIX calls sit beside portable
// code, behind a test of the system where Windows differs: logging (the log
// file's descriptor) and id (a fresh random state after fork, on Linux).
// Tests include them to set up their fixtures.
//
// Functions taking an operating-system name ("windows", "darwin", anything
// else meaning a Linux-like system) hold the rule for every system so it can
// be tested anywhere; the exported ones pass the system they run on, kOS.
#pragma once

#include "platform/autostart.hpp"
#include "platform/console.hpp"
#include "platform/datadir.hpp"
#include "platform/env.hpp"
#include "platform/exe.hpp"
#include "platform/memory.hpp"
#include "platform/opener.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
