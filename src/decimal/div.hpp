// Exact division with rounding, the single place where amounts are divided,
// so prices, costs and values all round alike.
#pragma once

#include <cstdint>
#include <optional>

namespace tavro::decimal {

// Wide enough for the product of any two 64-bit values.
__extension__ typedef __int128 Int128;

// n / d with halves rounded up (7/2 is 4, 2/3 is 1, 1/3 is 0). A negative n
// is truncated toward zero with no rounding; callers divide only amounts
// that cannot be negative. Fails when d is 0 or negative, or when the
// quotient does not fit a signed 64-bit integer.
std::optional<std::int64_t> DivRoundHalfUp(Int128 n, Int128 d);

}  // namespace tavro::decimal
