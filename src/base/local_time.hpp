// Instants as wall-clock time in the machine's local time zone, for what
// people read (receipts, test pages).
#pragma once

#include <chrono>
#include <ctime>
#include <string>

#include "base/clock.hpp"

namespace tavro {

// `t` in the local time zone, written with strftime's `format`
// ("%d/%m/%Y %H:%M" gives 05/03/2025 14:07).
std::string FormatLocal(Instant t, const char* format);

// `secs` broken down in the local time zone; safe from any thread.
std::tm LocalTm(std::time_t secs);

// How far the local time zone is ahead of UTC at `secs`.
std::chrono::seconds LocalOffset(std::time_t secs);

}  // namespace tavro
