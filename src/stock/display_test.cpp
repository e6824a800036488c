/*
 * Checks the wording of quantities and the arithmetic of the average cost through tables and
 * single calls. Quantities are in thousandths, so 1000 is one base unit. The functions under test
 * take values and return values, so the cases are independent and can be reordered.
 */
#include "stock/display.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "stock/costing.hpp"

namespace tavro::stock {
namespace {

TEST(BaseQty, NamesTheUnitWithItsPlural) {
  struct Case {
    std::int64_t milli;
    const char* unit;
    const char* want;
  };
  // Just 1000 is singular: zero and half a litre take the "s", while kg and m have no plural form
  // at all.
  for (const Case& c : std::vector<Case>{{3000, "piece", "3 pieces"},
                                         {1000, "piece", "1 piece"},
                                         {0, "piece", "0 pieces"},
                                         {500, "litre", "0.5 litres"},
                                         {1000, "litre", "1 litre"},
                                         {2250, "kg", "2.25 kg"},
                                         {2000, "m", "2 m"}}) {
    EXPECT_EQ(BaseQty(c.milli, c.unit), c.want) << c.milli << " " << c.unit;
  }
}

TEST(Display, SpellsQuantitiesInSellUnits) {
  struct Case {
    const char* base;
    std::vector<UnitFactor> units;
    std::int64_t milli;
    const char* want;
  };
  // Lists the base unit itself as a sell unit, which is why zero reads "0 pieces" here but "0
  // packs" for a list without it.
  const std::vector<UnitFactor> carton{{"piece", 1000}, {"carton", 24000}};
  // A bag is the same size as the base unit kg but has another name, so it remains a sell unit.
  const std::vector<UnitFactor> bag{{"bag", 1000}, {"half-kg", 500}};
  const std::vector<UnitFactor> crate{{"crate", 12000}, {"box", 6000}};
  // The cases cover exact fits, remainders, zero, negatives, equal sizes, a zero factor and plural
  // endings. In the "sachet" case the zero factor is skipped and 2000 is less than a bag of 3000,
  // so the pieces are left.
  const std::vector<Case> cases{
      {"piece", carton, 53000, "2 cartons + 5 pieces"},
      {"piece", carton, 24000, "1 carton"},
      {"piece", carton, 0, "0 pieces"},
      {"piece", {{"carton", 24000}, {"pack", 6000}}, 0, "0 packs"},
      {"piece", {{"carton", 24000}}, 1000, "1 piece"},
      {"piece", carton, -3000, "-3 pieces"},
      {"piece", {}, -1000, "-1 piece"},
      {"kg", bag, 2750, "2 bags + 1 half-kg + 0.25 kg"},
      {"kg", bag, 0, "0 half-kg"},
      {"litre", crate, 18000, "1 crate + 1 box"},
      {"litre", crate, 30000, "2 crates + 1 box"},
      {"piece", {{"case", 12000}, {"box", 12000}}, 24000, "2 boxes"},
      // A unit spelled like the base unit is the base unit, in any case.
      {"piece", {{"Pieces", 1000}, {"carton", 24000}}, 25000, "1 carton + 1 piece"},
      {"piece", {{"Pieces", 1000}, {"carton", 24000}}, 0, "0 pieces"},
      // Names with a digit, blank or hyphen, and short names, stay as written.
      {"piece", {{"pack 6", 6000}}, 12000, "2 pack 6"},
      {"piece", {{"dz", 12000}}, 24000, "2 dz"},
      {"litre", {{"Litre", 1000}, {"jug", 5000}}, 10000, "2 jugs"},
      {"piece", {{"Crate", 12000}}, 24000, "2 Crates"},
      {"piece", {{"Glass", 6000}, {"bunch", 2000}}, 14000, "2 Glasses + 1 bunch"},
      {"piece", {{"bunch", 2000}}, 4000, "2 bunches"},
      {"piece", {{"sachet", 0}, {"bag", 3000}}, 2000, "2 pieces"},
      {"kg", {{"bag", 1000}}, 0, "0 bags"},
      {"piece", {{"Çanta", 2000}}, 4000, "2 Çantas"},
  };
  for (const Case& c : cases) {
    // Units are absent from the failure message; the quantity and base unit identify the case.
    EXPECT_EQ(Display(c.milli, c.base, c.units), c.want) << c.milli << " " << c.base;
  }
}

TEST(WeightedAvg, RoundsHalfUpAndResetsOnEmptyStock) {
  // (10000 x 500 + 5000 x 800) / 15000 = 9000000 / 15000 = 600.
  EXPECT_EQ(WeightedAvg(10000, 500, 5000, 800), 600);
  EXPECT_EQ(WeightedAvg(1000, 100, 1000, 101), 101);  // 100.5
  EXPECT_EQ(WeightedAvg(3000, 100, 1000, 101), 100);  // 100.25
  // Averaging with the negative stock would give 3000000 / 3000 = 1000; the new cost of 800 is
  // taken instead.
  EXPECT_EQ(WeightedAvg(-2000, 500, 5000, 800), 800);
  EXPECT_EQ(WeightedAvg(0, 500, 5000, 800), 800);
  // The products exceed 64 bits; the exact quotient still fits.
  constexpr std::int64_t big = 4'000'000'000'000'000'000;
  // Both costs are equal, so the average must be that same cost, although the first product alone
  // is 8 x 10^27.
  EXPECT_EQ(WeightedAvg(big, 2'000'000'000, 1'000'000'000, 2'000'000'000), 2'000'000'000);
}

}  // namespace
}  // namespace tavro::stock
