#include "decimal/div.hpp"

#include <limits>

namespace tavro::decimal {

std::optional<std::int64_t> DivRoundHalfUp(Int128 n, Int128 d) {
  if (d <= 0) return std::nullopt;
  Int128 q = n / d;
  const Int128 r = n % d;
  // r >= d - r is 2r >= d without the doubling that could overflow.
  if (r >= 0 && r >= d - r) ++q;
  if (q < std::numeric_limits<std::int64_t>::min() || q > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(q);
}

}  // namespace tavro::decimal
