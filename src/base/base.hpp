// Package base: what every other package stands on.
//
//   error.hpp       Error, Result<T>, Sentinel and TRY: errors are values
//   clock.hpp       Clock, the time source every service takes
//   instant.hpp     instants as the JSON API writes them
//   local_time.hpp  instants as the machine's local wall-clock time
//   path.hpp        paths as UTF-8 text
//   wide.hpp        text at the edge of the Windows API
//   tempdir.hpp, testenv.hpp, latch.hpp   for tests: a temporary folder,
//                   the environment and the time zone, a latch that holds
//                   in the Windows build
#pragma once

#include "base/clock.hpp"
#include "base/error.hpp"
