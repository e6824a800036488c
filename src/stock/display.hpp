// Quantities as people read them: "2 cartons + 5 pieces", "0.5 litres".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavro::stock {

// A sell unit as Display sees it: its name and size in thousandths of the
// base unit.
struct UnitFactor {
  std::string name;
  std::int64_t factor_milli = 0;
};

// The quantity and the base unit's name, with an "s" for piece and litre
// unless it is exactly one unit: "3 pieces", "1 litre", "2.25 kg", "2 m".
std::string BaseQty(std::int64_t milli, std::string_view base_unit);

// The quantity spelled out in the largest sell units first, what is left
// over in the base unit: "2 bags + 1 half-kg + 0.25 kg". Units named like
// the base unit ("Pieces" on a piece product) count as the base unit. A
// negative quantity is shown in the base unit only ("-3 pieces").
std::string Display(std::int64_t milli, std::string_view base_unit, std::span<const UnitFactor> units);

}  // namespace tavro::stock
