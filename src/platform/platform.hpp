// Operating-system services, behind small functions: the data folder,
// opening the browser or a folder, start at login, the running program's
// path, the console, process signals and giving freed memory back. Only
// this package includes operating-system headers.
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
