#include "stock/costing.hpp"

#include "decimal/div.hpp"

namespace tavro::stock {

std::optional<std::int64_t> WeightedAvg(std::int64_t on_hand, std::int64_t avg, std::int64_t qty,
                                        std::int64_t cost) {
  if (on_hand <= 0) return cost;
  // Both products stay below 2^126, so their sum cannot overflow 128 bits.
  const decimal::Int128 value =
      static_cast<decimal::Int128>(on_hand) * avg + static_cast<decimal::Int128>(qty) * cost;
  const decimal::Int128 units = static_cast<decimal::Int128>(on_hand) + qty;
  return decimal::DivRoundHalfUp(value, units);
}

}  // namespace tavro::stock
