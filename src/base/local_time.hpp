// Instants as wall-clock time in the machine's local time zone, for what
// people read (receipts, test pages).
#pragma once

#include <string>

#include "base/clock.hpp"

namespace tavro {

// `t` in the local time zone, written with strftime's `format`
// ("%d/%m/%Y %H:%M" gives 05/03/2025 14:07).
std::string FormatLocal(Instant t, const char* format);

}  // namespace tavro
