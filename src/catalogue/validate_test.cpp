/*
 * Exercises the name, alias and SKU normalisation, the checks of a new product, the step from an
 * error list to the reported error, and the LIKE pattern and item label helpers. Unit, Variant and
 * Product build a request that passes every check, and a test then spoils one thing or a few. Most
 * results go through ValidateNewProduct and Got, which reduces each error to its path and code.
 * The whole list is compared in order, so an extra, missing or moved error fails the test.
 */
#include "catalogue/validate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/like.hpp"

namespace tavro::catalogue {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The defaults make a valid unit: a factor of 1000 thousandths, which is one whole base unit, and
// the default mark. Exactly one unit of a variant may carry that mark, so a second unit must pass
// false or one_default_unit joins the errors. The price comes last here but before the mark in
// NewUnit.
NewUnit Unit(std::string name, std::int64_t factor = 1000, bool is_default = true, std::int64_t price = 100) {
  return NewUnit{std::move(name), factor, price, is_default};
}

// Leaving the units out gives one valid default unit, while an explicit empty list stays empty and
// leads to no_units.
NewVariant Variant(std::string name, std::vector<NewUnit> units = {Unit("piece")}) {
  NewVariant v;
  v.name = std::move(name);
  v.units = std::move(units);
  return v;
}

// The lone variant may be unnamed, so the default product is valid. Passing {} for the variants
// means none at all, not the default.
NewProduct Product(std::vector<NewVariant> variants = {Variant("")}, std::string base = "piece") {
  NewProduct p;
  p.name = "Cola";
  p.base_unit = std::move(base);
  p.variants = std::move(variants);
  return p;
}

// Path and code of each error, in order: the part of the result the import
// places on its cells.
std::vector<std::string> Got(const std::vector<FieldError>& errs) {
  std::vector<std::string> out;
  for (const FieldError& e : errs) out.push_back(e.path + " " + e.code);
  return out;
}

// Counts repeats of the whole string, not bytes: a two-byte character repeated 80 times gives 80
// code points in 160 bytes.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Normalise, NamesCollapseWhiteSpace) {
  EXPECT_EQ(NormaliseName("  Cola\t\t Zero \n 500ml "), "Cola Zero 500ml");
  // White space goes beyond ASCII: the no-break space U+00A0 counts too, so nothing is left of
  // this string.
  EXPECT_EQ(NormaliseName(" \t\u00A0 "), "");
}

// "  Coke " is kept as "Coke"; "COKE", "coke" and "CoKe" share its lower case and are dropped, and
// so is the empty entry. "Pop" is new and stays second.
TEST(Normalise, AliasesKeepTheFirstOfEachLetterCase) {
  const std::vector<std::string> in = {"  Coke ", "COKE", "coke  ", "", "\tCoKe", "Pop"};
  EXPECT_THAT(NormaliseAliases(in), ElementsAre("Coke", "Pop"));
}

TEST(Validate, AValidProductHasNoErrors) {
  EXPECT_THAT(ValidateNewProduct(Product()), IsEmpty());
  // With kg as the base, 1500 and 500 stand for 1.5 kg and 0.5 kg, fractions that a base of piece
  // would refuse. Only the first unit is the default.
  NewProduct kg = Product({Variant("Loose", {Unit("bag", 1500), Unit("half", 500, false)})}, "kg");
  EXPECT_THAT(ValidateNewProduct(kg), IsEmpty());
}

TEST(Validate, NameLengthCountsCodePoints) {
  NewProduct p = Product();
  p.name = Repeat("\u00E9", 80);  // 160 bytes
  EXPECT_THAT(ValidateNewProduct(p), IsEmpty());
  // One code point over the limit. The length is taken after normalising, so the blank name
  // further down counts as 0 and fails the lower bound with the same code.
  p.name = Repeat("\u00E9", 81);
  const auto errs = ValidateNewProduct(p);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0], (FieldError{"name", "invalid_name", "Product name must be 1 to 80 characters."}));
  p.name = " \t ";
  EXPECT_THAT(Got(ValidateNewProduct(p)), ElementsAre("name invalid_name"));
}

// The base unit is compared as it stands: no trimming, no change of letter case and no plural, so
// " kg" and "Kg" both fail.
TEST(Validate, BaseUnitIsExact) {
  for (const char* bad : {"Kg", "", "pieces", " kg"}) {
    const auto errs = ValidateNewProduct(Product({Variant("")}, bad));
    ASSERT_EQ(errs.size(), 1u) << bad;
    EXPECT_EQ(errs[0],
              (FieldError{"base_unit", "invalid_base_unit", "Base unit must be piece, kg, litre or m."}));
  }
  for (const char* good : {"piece", "kg", "litre", "m"}) EXPECT_TRUE(ValidBaseUnit(good)) << good;
}

TEST(Validate, AliasIndexCountsTheNormalisedList) {
  NewProduct p = Product();
  // The empty alias and the repeat are dropped, so the long one is fourth.
  p.aliases = {"Coke", "", "Pop", "coke", Repeat("x", 41), Repeat("y", 40)};
  // The normalised list is Coke, Pop, the 41 x's and the 40 y's. The x's sit at index 2 there,
  // though at 4 in the request, and the y's are exactly at the limit and pass.
  EXPECT_THAT(Got(ValidateNewProduct(p)), ElementsAre("aliases[2] invalid_alias"));

  // Dropping the empty entry leaves a, b, c and the long alias, which moves from index 4 to 3.
  p.aliases = {"a", "", "b", "c", Repeat("x", 41)};
  const auto errs = ValidateNewProduct(p);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0],
            (FieldError{"aliases[3]", "invalid_alias", "Each alias must be at most 40 characters."}));
}

// The 21 aliases are all different, so none is dropped and the count stays one over 20. Index 5 is
// unchanged by normalising, and its own error precedes the one for the whole list.
TEST(Validate, TooManyAliasesComesAfterEachLongOne) {
  NewProduct p = Product();
  for (int i = 0; i < 21; ++i) p.aliases.push_back("alias " + std::to_string(i));
  p.aliases[5] = Repeat("z", 41);
  const auto errs = ValidateNewProduct(p);
  EXPECT_THAT(Got(errs), ElementsAre("aliases[5] invalid_alias", "aliases too_many_aliases"));
  EXPECT_EQ(errs[1].message, "A product can have at most 20 aliases.");
}

// The names "Size 0" to "Size 50" differ, so that the count is the only thing wrong with the 51
// variants. The last of them has index 50, which the final check expects in its path.
TEST(Validate, VariantCount) {
  EXPECT_THAT(Got(ValidateNewProduct(Product({}))), ElementsAre("variants no_variants"));
  std::vector<NewVariant> many;
  for (int i = 0; i < 51; ++i) many.push_back(Variant("Size " + std::to_string(i)));
  const auto errs = ValidateNewProduct(Product(many));
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0],
            (FieldError{"variants", "too_many_variants", "A product can have at most 50 variants."}));
  // Variants past the 50th are still checked.
  many.back().reorder_level_milli = -1;
  EXPECT_THAT(
      Got(ValidateNewProduct(Product(many))),
      ElementsAre("variants too_many_variants", "variants[50].reorder_level_milli invalid_reorder_level"));
}

TEST(Validate, VariantNames) {
  // An empty name is accepted only while the variant is alone; with a second one beside it, the
  // unnamed variant gets the error.
  EXPECT_THAT(Got(ValidateNewProduct(Product({Variant(""), Variant("Large")}))),
              ElementsAre("variants[0].name variant_name_required"));
  // Names are compared normalised and without regard to letter case: " SMALL " becomes "SMALL" and
  // matches "Small". The later variant carries the error.
  EXPECT_THAT(Got(ValidateNewProduct(Product({Variant("Small"), Variant(" SMALL ")}))),
              ElementsAre("variants[1].name name_taken"));
  // A too-long variant name still counts as taken; a too-long unit name not.
  const std::string long_name = Repeat("n", 81);
  EXPECT_THAT(Got(ValidateNewProduct(Product({Variant(long_name), Variant(long_name)}))),
              ElementsAre("variants[0].name invalid_name", "variants[1].name invalid_name",
                          "variants[1].name name_taken"));
  EXPECT_THAT(
      Got(ValidateNewProduct(Product({Variant("", {Unit(long_name), Unit(long_name, 1000, false)})}))),
      ElementsAre("variants[0].units[0].name invalid_name", "variants[0].units[1].name invalid_name"));
}

TEST(Validate, VariantFields) {
  NewVariant v = Variant("");
  // 44 characters as typed, but the SKU is trimmed before it is measured, so 40 remain and it
  // passes.
  v.sku = "  " + Repeat("s", 40) + "  ";
  EXPECT_THAT(ValidateNewProduct(Product({v})), IsEmpty());
  v.sku = Repeat("s", 41);
  v.reorder_level_milli = 1'000'000'000'001;
  const auto errs = ValidateNewProduct(Product({v}));
  EXPECT_THAT(Got(errs), ElementsAre("variants[0].sku invalid_sku",
                                     "variants[0].reorder_level_milli invalid_reorder_level"));
  EXPECT_EQ(errs[0].message, "SKU must be at most 40 characters.");
  // A blank SKU counts as none rather than as a bad one. The reorder level is now exactly the
  // maximum, which is still allowed; one more was refused above.
  v.sku = " \t";
  v.reorder_level_milli = 1'000'000'000'000;
  EXPECT_THAT(ValidateNewProduct(Product({v})), IsEmpty());
}

// Each case gives one unnamed variant its units and lists every error expected. A factor of 1500
// is 1.5 base units, refused for piece and accepted for kg. The factor above the maximum uses kg
// because 1'000'000'001 is no multiple of 1000 either, and the whole-piece rule must not take
// part. The last case fixes the order: name, factor and price of the unit, then the default count
// of the whole list.
TEST(Validate, Units) {
  struct Case {
    std::string name;
    std::string base;
    std::vector<NewUnit> units;
    std::vector<std::string> want;
  };
  const std::string u0 = "variants[0].units[0]";
  const std::vector<Case> cases = {
      {"no units", "piece", {}, {"variants[0].units no_units"}},
      {"factor 0", "piece", {Unit("a", 0)}, {u0 + ".factor_milli invalid_factor"}},
      {"factor too big", "kg", {Unit("a", 1'000'000'001)}, {u0 + ".factor_milli invalid_factor"}},
      {"half a piece", "piece", {Unit("a", 1500)}, {u0 + ".factor_milli whole_pieces"}},
      {"half a kilo", "kg", {Unit("a", 1500)}, {}},
      {"top price", "piece", {Unit("a", 1000, true, 1'000'000'000)}, {}},
      {"negative price", "piece", {Unit("a", 1000, true, -1)}, {u0 + ".price_pesewas invalid_price"}},
      {"price too big",
       "piece",
       {Unit("a", 1000, true, 1'000'000'001)},
       {u0 + ".price_pesewas invalid_price"}},
      {"two defaults", "piece", {Unit("a"), Unit("b")}, {"variants[0].units one_default_unit"}},
      {"no default", "piece", {Unit("a", 1000, false)}, {"variants[0].units one_default_unit"}},
      {"same name",
       "piece",
       {Unit("Pack"), Unit(" pack ", 6000, false)},
       {"variants[0].units[1].name name_taken"}},
      {"all at once",
       "piece",
       {Unit("", 2500, false, -5)},
       {u0 + ".name invalid_name", u0 + ".factor_milli whole_pieces", u0 + ".price_pesewas invalid_price",
        "variants[0].units one_default_unit"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Got(ValidateNewProduct(Product({Variant("", c.units)}, c.base))), c.want) << c.name;
  }
}

TEST(Validate, TheFirstErrorDecidesTheStatus) {
  // An invalid base unit comes before a repeated variant name.
  const auto errs = ValidateNewProduct(Product({Variant("A"), Variant("a")}, "Kg"));
  EXPECT_THAT(Got(errs), ElementsAre("base_unit invalid_base_unit", "variants[1].name name_taken"));
  const apperr::Error first = FirstError(errs);
  EXPECT_EQ(first.kind, apperr::Kind::Invalid);
  EXPECT_EQ(first.code, "invalid_base_unit");

  // With a valid base unit the repeated name comes first, and the same pair of variants now gives
  // a conflict instead of an invalid request.
  const apperr::Error taken = FirstError(ValidateNewProduct(Product({Variant("A"), Variant("a")})));
  EXPECT_EQ(taken.kind, apperr::Kind::Conflict);
  EXPECT_EQ(taken.message, "Two variants have the same name.");
}

// Run alone, the variant check lets an empty name pass, because whether a name is needed depends
// on the product's other variants. The unit check takes the raw name, normalises the two blanks to
// nothing and refuses it. A price of 0 is valid.
TEST(Validate, PiecesRunAloneWithTheirOwnPrefix) {
  EXPECT_THAT(Got(VariantFieldErrors("variant", "", Repeat("s", 41), -1)),
              ElementsAre("variant.sku invalid_sku", "variant.reorder_level_milli invalid_reorder_level"));
  EXPECT_THAT(Got(UnitFieldErrors("unit", "piece", "  ", 500, 0)),
              ElementsAre("unit.name invalid_name", "unit.factor_milli whole_pieces"));
}

// The text is trimmed, its backslashes, percent signs and underscores get a backslash, and a
// percent sign goes on each side. Unescaped, the underscore of a_b would match any character.
// Blank input gives a pattern that matches any text. The cut at 80 counts code points, so no
// two-byte character is split.
TEST(LikePattern, EscapesAndCuts) {
  EXPECT_EQ(LikePattern("  a_b  "), "%a\\_b%");
  EXPECT_EQ(LikePattern("50%"), "%50\\%%");
  EXPECT_EQ(LikePattern("a\\b"), "%a\\\\b%");
  EXPECT_EQ(LikePattern("\\%_"), "%\\\\\\%\\_%");
  EXPECT_EQ(LikePattern(" \t "), "%%");
  EXPECT_EQ(LikePattern(Repeat("\u00E9", 100)), "%" + Repeat("\u00E9", 80) + "%");
}

// An unnamed variant adds neither the dot nor its blanks.
TEST(ItemLabel, JoinsWithAMiddleDot) {
  EXPECT_EQ(ItemLabel("Cola", ""), "Cola");
  EXPECT_EQ(ItemLabel("Cola", "500ml"), "Cola \u00B7 500ml");
}

}  // namespace
}  // namespace tavro::catalogue
