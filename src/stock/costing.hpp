// The weighted-average cost of a base unit after a receipt into stock.
#pragma once

#include <cstdint>
#include <optional>

namespace tavro::stock {

// (on_hand x avg + qty x cost) / (on_hand + qty), exact and rounded half
// up; simply `cost` when nothing is on hand (zero or negative stock has no
// cost worth averaging with). Empty when the result does not fit 64 bits.
std::optional<std::int64_t> WeightedAvg(std::int64_t on_hand, std::int64_t avg, std::int64_t qty,
                                        std::int64_t cost);

}  // namespace tavro::stock
