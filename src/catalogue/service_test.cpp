/*
 * Runs the catalogue service against a temporary database and checks both its answers and what it
 * leaves in the tables. Small builders make valid requests with one unnamed variant and one
 * `piece` unit unless told otherwise, so a test spells out just what it is about. The fixture
 * gives each test a fresh database, a fixed clock and a service on both; its helpers supply the
 * transaction or connection that the Tx calls need and read the audit log by SQL. Steps within a
 * test build on each other, so their order matters: a name refused early may be free after a later
 * deactivation.
 */
#include "catalogue/service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "catalogue/requests.hpp"
#include "db/testing.hpp"
#include "db/tx.hpp"
#include "testkit/result.hpp"

namespace tavro::catalogue {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Must equal the id of the user row that SetUp inserts, so that the actor of the writes is an
// existing user.
constexpr std::string_view kActor = "user-1";

// The price comes last here but third in NewUnit, so that tests can leave it out. Since
// `is_default` is true unless given, a variant with several units passes false for all but one.
NewUnit Unit(std::string name, std::int64_t factor = 1000, bool is_default = true, std::int64_t price = 100) {
  return NewUnit{std::move(name), factor, price, is_default};
}

// The SKU follows the units here, the other way round from NewVariant, and the reorder level stays
// 0.
NewVariant Var(std::string name, std::vector<NewUnit> units = {Unit("piece")},
               std::optional<std::string> sku = {}) {
  return NewVariant{std::move(name), std::move(sku), 0, std::move(units)};
}

// Leaves the product without category and aliases; tests set those fields afterwards. The base
// unit is taken as text, so a wrong one such as "Kg" gets as far as the service's own check.
NewProduct Prod(std::string name, std::vector<NewVariant> variants = {Var("")}, std::string base = "piece") {
  NewProduct p;
  p.name = std::move(name);
  p.base_unit = std::move(base);
  p.variants = std::move(variants);
  return p;
}

// Expects a failure with this application error code and HTTP kind.
template <class T>
void ExpectApp(const Result<T>& r, std::string_view code, apperr::Kind kind) {
  // A failed ASSERT leaves this helper, not the test that called it: the reads of the error below
  // are skipped, but the test goes on.
  ASSERT_FALSE(r.has_value()) << "wanted " << code;
  const auto app = apperr::As(r.error());
  ASSERT_TRUE(app.has_value()) << r.error().Text();
  EXPECT_EQ(app->code, code);
  EXPECT_EQ(app->kind, kind) << code;
}

class CatalogueTest : public ::testing::Test {
 protected:
  // Runs before each test on an empty user table. The insert goes straight to SQL, so it leaves no
  // entry that the audit expectations would have to allow for.
  void SetUp() override {
    ASSERT_TRUE(
        Exec("INSERT INTO user (id, name, role, pin_hash, active, created_at) "
             "VALUES ('user-1', 'Ama', 'owner', 'x', 1, '2025-01-01T00:00:00.000000Z')"));
  }

  // Runs a statement on a borrowed connection without WithTx; the fixture uses it for its own
  // inserts and deletes.
  Result<std::int64_t> Exec(std::string_view sql) {
    return db_.pool().Read([&](db::Conn& c) { return c.Exec(sql); });
  }
  // Gives -1 when the query fails or has no row. COUNT(*) never gives that, so a broken query
  // fails the comparison instead of passing for zero.
  std::int64_t Count(std::string_view sql) {
    auto row = db_.pool().Read([&](db::Conn& c) { return c.QueryRow(sql); });
    return row && *row ? (**row).Int(0) : -1;
  }
  // Each audit entry as "action entity_id", oldest first.
  std::vector<std::string> Audit() {
    // Ordered by rowid because the tests do not move the clock, so times could not tell entries
    // apart. A null entity id is read as empty text.
    auto rows = db_.pool().Read([&](db::Conn& c) {
      return c.Query("SELECT action, COALESCE(entity_id, '') FROM audit_log ORDER BY rowid");
    });
    std::vector<std::string> out;
    for (const db::Row& r : *rows) out.push_back(r.Text(0) + " " + r.Text(1));
    return out;
  }
  // Called after the set-up writes, so that the next Audit() lists just the steps under test.
  void ClearAudit() { ASSERT_TRUE(Exec("DELETE FROM audit_log")); }

  // CreateProductTx writes in the transaction it is given. WithTx supplies one and undoes it when
  // the lambda gives an error, which the refusal test relies on.
  Result<Product> Create(const NewProduct& p) {
    return db::WithTx(db_.pool(), [&](db::Conn& tx) { return svc_.CreateProductTx(tx, kActor, p); });
  }
  // Uses ADD_FAILURE because a fatal ASSERT cannot be used in a function that returns a value. On
  // failure the test is marked failed and carries on with an empty product.
  Product MustCreate(const NewProduct& p) {
    auto r = Create(p);
    if (!r) ADD_FAILURE() << r.error().Text();
    return r.value_or(Product{});
  }
  Result<Product> Get(std::string_view id) {
    return db_.pool().Read([&](db::Conn& c) { return svc_.GetProductTx(c, id); });
  }
  // Keeps the order the service gave, so ElementsAre on the result checks the sorting as well. The
  // category comes last here, unlike in ListProducts, as few tests filter by it.
  std::vector<std::string> ListNames(std::string_view q, bool inactive = false,
                                     std::string_view category = "") {
    std::vector<std::string> out;
    auto list = svc_.ListProducts(q, category, inactive);
    EXPECT_TRUE(list.has_value());
    for (const Product& p : list.value_or(std::vector<Product>{})) out.push_back(p.name);
    return out;
  }

  // Declared before `svc_`, which keeps references to the pool and the clock: members are built in
  // this order and destroyed in reverse, so both outlive the service.
  db::TempDB db_;
  // Microseconds since 1970, that is 2025-01-04T14:13:20.1234Z. The fraction ends in zeros on
  // purpose of no test but the JSON one, which expects .1234 and not .123400.
  FakeClock clock_{Instant(std::chrono::microseconds(1'736'000'000'123'400))};
  Service svc_{db_.pool(), clock_};
};

// Follows one name through being taken, freed by deactivation, taken by a second row, and then
// refused to the first.
TEST_F(CatalogueTest, CategoriesAreUniqueAmongActiveOnes) {
  // Outer white space goes and the inner run of spaces and a tab becomes one space, but the letter
  // case is kept.
  auto drinks = svc_.CreateCategory(kActor, "  Soft \t Drinks ");
  ASSERT_THAT(drinks, testkit::IsOk());
  EXPECT_EQ(drinks->name, "Soft Drinks");
  ExpectApp(svc_.CreateCategory(kActor, "soft drinks"), "name_taken", apperr::Kind::Conflict);
  ExpectApp(svc_.CreateCategory(kActor, " "), "invalid_name", apperr::Kind::Invalid);

  // An inactive row does not hold its name, so the same name in capitals can be created next.
  ASSERT_TRUE(svc_.UpdateCategory(kActor, drinks->id, "Soft Drinks", false));
  auto again = svc_.CreateCategory(kActor, "SOFT DRINKS");
  ASSERT_THAT(again, testkit::IsOk());
  // Re-activating the old one now clashes.
  ExpectApp(svc_.UpdateCategory(kActor, drinks->id, "Soft Drinks", true), "name_taken",
            apperr::Kind::Conflict);
  ExpectApp(svc_.UpdateCategory(kActor, "nope", "X", true), "category_not_found", apperr::Kind::NotFound);
  ASSERT_TRUE(svc_.CreateCategory(kActor, "bakery"));

  auto active = svc_.ListCategories(false);
  ASSERT_TRUE(active);
  ASSERT_EQ(active->size(), 2u);
  // Byte order would put "SOFT DRINKS" first, since capitals sort before small letters; "bakery"
  // in front shows that case is ignored.
  EXPECT_EQ((*active)[0].name, "bakery");
  auto all = svc_.ListCategories(true);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_FALSE(all->back().active);
  // Eight writes were tried and four refused; the four entries here are those that succeeded, so a
  // refusal leaves no audit entry.
  EXPECT_THAT(Audit(), ElementsAre("category.create " + drinks->id, "category.update " + drinks->id,
                                   "category.create " + again->id, "category.create " + (*active)[0].id));
}

// The lookup normalises the name as creation does, so " BEVERAGES\t" finds "Beverages", and
// finding writes neither a row nor an audit entry.
TEST_F(CatalogueTest, EnsureCategoryFindsBeforeItCreates) {
  auto made = svc_.CreateCategory(kActor, "Beverages");
  ASSERT_TRUE(made);
  ClearAudit();
  auto found =
      db::WithTx(db_.pool(), [&](db::Conn& tx) { return svc_.EnsureCategoryTx(tx, kActor, " BEVERAGES\t"); });
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->created);
  EXPECT_EQ(found->category.id, made->id);
  EXPECT_THAT(Audit(), IsEmpty());
  auto fresh =
      db::WithTx(db_.pool(), [&](db::Conn& tx) { return svc_.EnsureCategoryTx(tx, kActor, "Grains"); });
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->created);
  // Beverages and Grains: the first call added no second Beverages.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM category"), 2);
}

// Variants and units are given out of order, and names, SKU and aliases untidy, so that the
// sorting and cleaning in the answer can be seen.
TEST_F(CatalogueTest, CreateProductStoresAndLoadsItWhole) {
  auto cat = svc_.CreateCategory(kActor, "Drinks");
  ASSERT_TRUE(cat);
  ClearAudit();
  NewProduct p = Prod("  Cola  Zero ",
                      {Var("Small",
                           {Unit("crate", 24000, false, 2400), Unit("piece", 1000, true, 120),
                            Unit("pack", 6000, false, 650)},
                           " sku-1 "),
                       Var("large", {Unit("piece"), Unit("Bale", 5000, false), Unit("bag", 5000, false)}),
                       Var("Medium", {Unit("piece")})});
  p.category_id = cat->id;
  // Leaves "coke" and "Pop": the first is trimmed, "COKE" repeats it in another case, and the
  // empty one is dropped. The first spelling wins.
  p.aliases = {" coke ", "COKE", "", "Pop"};
  const Product got = MustCreate(p);
  EXPECT_EQ(got.name, "Cola Zero");
  EXPECT_EQ(got.category_id, cat->id);
  EXPECT_EQ(got.category_name, "Drinks");
  EXPECT_THAT(got.aliases, ElementsAre("coke", "Pop"));
  ASSERT_EQ(got.variants.size(), 3u);
  // Case is ignored: byte order would give Medium, Small, large.
  EXPECT_EQ(got.variants[0].name, "large");
  EXPECT_EQ(got.variants[1].name, "Medium");
  EXPECT_EQ(got.variants[2].name, "Small");
  EXPECT_EQ(got.variants[2].sku, "sku-1");
  EXPECT_EQ(got.variants[0].sku, std::nullopt);
  EXPECT_EQ(got.variants[2].avg_cost_pesewas_per_base, 0);
  // Default first, then by size.
  std::vector<std::string> units;
  // The piece leads as the default; then the pack at 6000 comes before the crate at 24000, though
  // the crate was given first.
  for (const SellUnit& u : got.variants[2].units) units.push_back(u.name);
  EXPECT_THAT(units, ElementsAre("piece", "pack", "crate"));
  EXPECT_THAT(Audit(), ElementsAre("product.create " + got.id));

  const nlohmann::ordered_json j = got;
  EXPECT_EQ(j["created_at"], "2025-01-04T14:13:20.1234Z");
  // Fields are dumped in a fixed order, so this says that the value written just before
  // `category_name` is not null when the product has a category.
  EXPECT_EQ(j.dump().find("null,\"category_name\""), std::string::npos);
  // A missing SKU is written as an explicit null, not left out.
  EXPECT_TRUE(j["variants"][0]["sku"].is_null());
  EXPECT_TRUE(j["variants"][0].contains("avg_cost_pesewas_per_base"));

  // Built from what was written, it must be what a load gives, orders
  // (NOCASE, then id) included; and so is the audit entry's after value.
  auto read = Get(got.id);
  ASSERT_THAT(read, testkit::IsOk());
  // Comparing the dumps covers key order and number format too. "Bale" and "bag" tie at 5000, so
  // both paths must also break ties alike.
  EXPECT_EQ(j.dump(), nlohmann::ordered_json(*read).dump());
  // The log was cleared after the category was made, so product.create is its single row.
  auto after = db_.pool().Read([](db::Conn& c) { return c.QueryRow("SELECT after_json FROM audit_log"); });
  ASSERT_TRUE(after && *after);
  EXPECT_EQ(nlohmann::ordered_json::parse((**after).Text(0)), j);
}

// Sets up one product and one inactive category, then tries creations that must each be refused
// without a trace.
TEST_F(CatalogueTest, CreateProductRefusalsLeaveNothingBehind) {
  MustCreate(Prod("Cola", {Var("", {Unit("piece")}, "ABC-1")}));
  auto old_cat = svc_.CreateCategory(kActor, "Old");
  ASSERT_TRUE(svc_.UpdateCategory(kActor, old_cat->id, "Old", false));
  ClearAudit();

  // Clashes with "ABC-1" once trimmed and compared without case.
  NewProduct sku = Prod("Fanta", {Var("", {Unit("piece")}, " abc-1 ")});
  ExpectApp(Create(sku), "sku_taken", apperr::Kind::Conflict);
  // Not refused, whatever the variable's name suggests: both variants have a unit called `piece`,
  // and unit names need to differ only within a variant. It is created last, after the counts.
  NewProduct unit_clash = Prod("Sprite", {Var("Can"), Var("Bottle")});
  ExpectApp(Create(Prod(" COLA ")), "name_taken", apperr::Kind::Conflict);
  NewProduct inactive_cat = Prod("Malt");
  inactive_cat.category_id = old_cat->id;
  ExpectApp(Create(inactive_cat), "category_not_found", apperr::Kind::NotFound);
  inactive_cat.category_id = "no-such-id";
  ExpectApp(Create(inactive_cat), "category_not_found", apperr::Kind::NotFound);
  // The earliest field error decides, here a 400 ahead of a 409.
  ExpectApp(Create(Prod("Malt", {Var("A"), Var("a")}, "Kg")), "invalid_base_unit", apperr::Kind::Invalid);

  // Still Cola's own rows. Fanta was refused for its variant's SKU, so a count of 1 shows that its
  // product row did not stay either.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM product"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM variant"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sell_unit"), 1);
  EXPECT_THAT(Audit(), IsEmpty());
  auto fine = Create(unit_clash);
  EXPECT_THAT(fine, testkit::IsOk());
}

// Each name with a pattern character has a near twin that a wildcard would also match: "a_b" would
// find "axb", and "50%" would find "500 off".
TEST_F(CatalogueTest, SearchTakesPatternCharactersLiterally) {
  MustCreate(Prod("a_b juice"));
  MustCreate(Prod("axb juice"));
  MustCreate(Prod("50% off"));
  MustCreate(Prod("500 off"));
  MustCreate(Prod("back\\slash"));
  const std::string long_name = std::string(80, 'x');
  MustCreate(Prod(long_name));
  for (const bool side : {true, false}) {
    SCOPED_TRACE(side ? "side by side" : "in one statement");
    // Switches between the two ways Found::Run finds its matches, so the same expectations hold
    // for both.
    db_.pool().SetSideReads(side);
    EXPECT_THAT(ListNames("A_B"), ElementsAre("a_b juice"));
    EXPECT_THAT(ListNames("50%"), ElementsAre("50% off"));
    EXPECT_THAT(ListNames("k\\s"), ElementsAre("back\\slash"));
    // The search is 80 x's and 20 y's, yet it finds the name of 80 x's: the tail of an overlong
    // search is left out of the match.
    EXPECT_THAT(ListNames(long_name + std::string(20, 'y')), ElementsAre(long_name));
    // A blank search is no filter, so all six products are listed.
    EXPECT_EQ(ListNames("  ").size(), 6u);
  }
}

TEST_F(CatalogueTest, SearchReachesAliasesVariantsAndFilters) {
  auto cat = svc_.CreateCategory(kActor, "Drinks");
  NewProduct cola =
      Prod("Cola", {Var("Can", {Unit("piece")}, "CAN-330"), Var("Bottle", {Unit("piece")}, "BTL-1")});
  cola.aliases = {"Fizzy"};
  cola.category_id = cat->id;
  const Product c = MustCreate(cola);
  const Product bread = MustCreate(Prod("Bread"));
  // Variants come back sorted, Bottle then Can, so index 1 is Can. The update keeps its name and
  // SKU and turns off `active`, the last field.
  ASSERT_TRUE(svc_.UpdateVariant(kActor, c.variants[1].id, VariantUpdate{"Can", "CAN-330", 0, false}));
  ASSERT_TRUE(svc_.UpdateProduct(kActor, bread.id, ProductUpdate{"Bread", {}, false, false, {}}));

  // Found side by side on connections of their own, or in one statement
  // when those are busy: the same answers either way.
  for (const bool side : {true, false}) {
    // Names the mode in any failure message, since the same lines run twice.
    SCOPED_TRACE(side ? "side by side" : "in one statement");
    db_.pool().SetSideReads(side);
    EXPECT_THAT(ListNames("fizz"), ElementsAre("Cola"));
    EXPECT_THAT(ListNames("btl"), ElementsAre("Cola"));
    // Only the inactive variant carries this SKU.
    EXPECT_THAT(ListNames("can-3"), IsEmpty());
    EXPECT_THAT(ListNames("can-3", true), ElementsAre("Cola"));
    EXPECT_THAT(ListNames(""), ElementsAre("Cola"));
    EXPECT_THAT(ListNames("", true), ElementsAre("Bread", "Cola"));
    EXPECT_THAT(ListNames("", true, cat->id), ElementsAre("Cola"));
    // Bread matches the text but has no category, so search and category filter must both hold.
    EXPECT_THAT(ListNames("bread", true, cat->id), IsEmpty());
    EXPECT_THAT(ListNames("bread", true), ElementsAre("Bread"));
    // "o" is in the product's name and in its variant Bottle, but the product is listed once: the
    // selects are joined by UNION, which drops duplicates.
    EXPECT_THAT(ListNames("o", false, cat->id), ElementsAre("Cola"));
  }
}

// Switches off one unit of Jasmine and the whole of Brown, then compares the active list, the full
// list and a read by id.
TEST_F(CatalogueTest, ListsLeaveOutInactiveVariantsAndUnits) {
  const Product p =
      MustCreate(Prod("Rice", {Var("Jasmine", {Unit("bag"), Unit("half", 500, false)}), Var("Brown")}, "kg"));
  const Variant& jasmine = p.variants[1];
  ASSERT_EQ(jasmine.name, "Jasmine");
  // Index 1 is "half": the default "bag" comes first although it is larger. Half a unit is
  // accepted here because the base is kg; with `piece` it is refused.
  ASSERT_TRUE(svc_.UpdateUnit(kActor, jasmine.units[1].id, UnitUpdate{"half", 500, 100, false, false}));
  ASSERT_TRUE(svc_.UpdateVariant(kActor, p.variants[0].id, VariantUpdate{"Brown", {}, 0, false}));

  auto list = svc_.ListProducts("", "", false);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  ASSERT_EQ((*list)[0].variants.size(), 1u);
  EXPECT_EQ((*list)[0].variants[0].units.size(), 1u);
  auto all = svc_.ListProducts("", "", true);
  EXPECT_EQ((*all)[0].variants.size(), 2u);
  // A read by id has no active filter, so it gives both variants and both units.
  auto one = Get(p.id);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->variants.size(), 2u);
  EXPECT_EQ(one->variants[1].units.size(), 2u);
  ExpectApp(Get("missing"), "product_not_found", apperr::Kind::NotFound);
}

TEST_F(CatalogueTest, UpdateProductReplacesAliasesAndKeepsAnUnchangedCategory) {
  auto a = svc_.CreateCategory(kActor, "A");
  auto b = svc_.CreateCategory(kActor, "B");
  NewProduct np = Prod("Soap");
  np.category_id = a->id;
  np.aliases = {"bar"};
  const Product p = MustCreate(np);
  MustCreate(Prod("Sponge"));
  // Deactivated while Soap uses it, to tell keeping a category from choosing it anew.
  ASSERT_TRUE(svc_.UpdateCategory(kActor, a->id, "A", false));

  // Category A is inactive by now but unchanged for this product, so the update passes. The three
  // aliases are one once trimmed and compared without case.
  auto renamed = svc_.UpdateProduct(
      kActor, p.id, ProductUpdate{"Bath Soap", a->id, true, true, {" Suds", "suds ", "SUDS"}});
  ASSERT_THAT(renamed, testkit::IsOk());
  EXPECT_EQ(renamed->category_name, "A");
  EXPECT_TRUE(renamed->allow_negative_stock);
  EXPECT_THAT(renamed->aliases, ElementsAre("Suds"));

  auto cleared = svc_.UpdateProduct(kActor, p.id, ProductUpdate{"Bath Soap", b->id, false, true, {}});
  ASSERT_TRUE(cleared);
  EXPECT_THAT(cleared->aliases, IsEmpty());
  // Replaced aliases are really removed, unlike products and variants, which stay as inactive
  // rows.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM product_alias"), 0);
  // Back to the now inactive category is refused.
  ExpectApp(svc_.UpdateProduct(kActor, p.id, ProductUpdate{"Bath Soap", a->id, false, true, {}}),
            "category_not_found", apperr::Kind::NotFound);
  ExpectApp(svc_.UpdateProduct(kActor, p.id, ProductUpdate{"SPONGE", {}, false, true, {}}), "name_taken",
            apperr::Kind::Conflict);
  ExpectApp(svc_.UpdateProduct(kActor, p.id, ProductUpdate{"", {}, false, true, {}}), "invalid_name",
            apperr::Kind::Invalid);
  ExpectApp(svc_.UpdateProduct(kActor, p.id, ProductUpdate{"X", {}, false, true, {std::string(41, 'a')}}),
            "invalid_alias", apperr::Kind::Invalid);
  ExpectApp(svc_.UpdateProduct(kActor, "missing", ProductUpdate{"X", {}, false, true, {}}),
            "product_not_found", apperr::Kind::NotFound);

  // An absent category clears the one it had. The product goes inactive, but its variants keep
  // their own flag.
  auto off = svc_.UpdateProduct(kActor, p.id, ProductUpdate{"Bath Soap", {}, false, false, {}});
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->active);
  EXPECT_EQ(off->category_id, std::nullopt);
  EXPECT_TRUE(off->variants[0].active);
  // The rename, the move to B and the deactivation; the five refused updates add none.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM audit_log WHERE action = 'product.update'"), 3);
}

// Walks one product from a single unnamed variant to several named ones, then switches it off,
// with the refusals that apply at each stage.
TEST_F(CatalogueTest, VariantRules) {
  const Product p = MustCreate(Prod("Juice"));
  const Variant& only = p.variants[0];
  ExpectApp(svc_.AddVariant(kActor, p.id, Var(" \t")), "invalid_name", apperr::Kind::Invalid);
  // The existing variant has no name yet, and a second one could not be told from it; it must be
  // named first.
  ExpectApp(svc_.AddVariant(kActor, p.id, Var("1L")), "name_first_variant", apperr::Kind::Conflict);
  ExpectApp(svc_.AddVariant(kActor, "missing", Var("1L")), "product_not_found", apperr::Kind::NotFound);
  // The unnamed first variant would be a conflict here too, but the request's own fault is
  // reported ahead of it.
  ExpectApp(svc_.AddVariant(kActor, p.id, Var("1L", {})), "no_units", apperr::Kind::Invalid);
  ExpectApp(svc_.UpdateVariant(kActor, only.id, VariantUpdate{"", {}, 0, false}), "last_variant",
            apperr::Kind::Conflict);

  // Names the first variant, which is what lets the next call add "1L". The SKU is trimmed, so
  // "Sku-5" and "sku-5" clash with it below.
  ASSERT_TRUE(svc_.UpdateVariant(kActor, only.id, VariantUpdate{"500ml", " SKU-5 ", 2000, true}));
  auto litre = svc_.AddVariant(kActor, p.id, Var("1L", {Unit("piece")}, "sku-1"));
  ASSERT_THAT(litre, testkit::IsOk());
  EXPECT_EQ(litre->on_hand_milli, 0);
  EXPECT_FALSE(litre->has_movements);
  ExpectApp(svc_.AddVariant(kActor, p.id, Var("1l")), "name_taken", apperr::Kind::Conflict);
  ExpectApp(svc_.AddVariant(kActor, p.id, Var("2L", {Unit("piece")}, "Sku-5")), "sku_taken",
            apperr::Kind::Conflict);
  ExpectApp(svc_.UpdateVariant(kActor, litre->id, VariantUpdate{"1L", "sku-5", 0, true}), "sku_taken",
            apperr::Kind::Conflict);
  ExpectApp(svc_.UpdateVariant(kActor, litre->id, VariantUpdate{"500ML", {}, 0, true}), "name_taken",
            apperr::Kind::Conflict);
  ExpectApp(svc_.UpdateVariant(kActor, "missing", VariantUpdate{"x", {}, 0, true}), "variant_not_found",
            apperr::Kind::NotFound);

  // An unnamed variant may not be active beside others.
  ASSERT_TRUE(svc_.UpdateVariant(kActor, only.id, VariantUpdate{"", {}, 0, false}));
  ExpectApp(svc_.UpdateVariant(kActor, only.id, VariantUpdate{"", {}, 0, true}), "variant_name_required",
            apperr::Kind::Invalid);

  // With the product off, its last active variant can go too, and variants
  // can still be added; units cannot be added to an inactive variant.
  ASSERT_TRUE(svc_.UpdateProduct(kActor, p.id, ProductUpdate{"Juice", {}, false, false, {}}));
  ASSERT_TRUE(svc_.UpdateVariant(kActor, litre->id, VariantUpdate{"1L", {}, 0, false}));
  // No variant of the product is active at this point, and the unnamed one does not stand in the
  // way as it is inactive.
  auto small = svc_.AddVariant(kActor, p.id, Var("Small"));
  ASSERT_THAT(small, testkit::IsOk());
  ExpectApp(svc_.AddUnit(kActor, litre->id, Unit("pack", 6000, false)), "variant_not_found",
            apperr::Kind::NotFound);

  // Read with inactive rows, the unnamed variant comes first.
  auto got = Get(p.id);
  ASSERT_TRUE(got);
  std::vector<std::string> names;
  for (const Variant& v : got->variants) names.push_back(v.name);
  EXPECT_THAT(names, ElementsAre("", "1L", "Small"));

  // Three updates and two creations went through; the prefix leaves out the product's own entries.
  auto audit = Audit();
  EXPECT_EQ(std::count_if(audit.begin(), audit.end(),
                          [](const std::string& a) { return a.starts_with("variant."); }),
            5);
}

// The name rule looks at the variant being updated: Green has a name, so it may become active
// although the other one has none.
TEST_F(CatalogueTest, ReactivatingANamedVariantBesideAnUnnamedOneSucceeds) {
  const Product p = MustCreate(Prod("Tea", {Var("Green"), Var("Black")}));
  // Index 1 is Green, as Black sorts first. With Green off, Black is the one active variant, so
  // the next line may take its name away.
  ASSERT_TRUE(svc_.UpdateVariant(kActor, p.variants[1].id, VariantUpdate{"Green", {}, 0, false}));
  ASSERT_TRUE(svc_.UpdateVariant(kActor, p.variants[0].id, VariantUpdate{"", {}, 0, true}));
  auto back = svc_.UpdateVariant(kActor, p.variants[1].id, VariantUpdate{"Green", {}, 0, true});
  EXPECT_THAT(back, testkit::IsOk());
}

TEST_F(CatalogueTest, AddingADefaultUnitDemotesTheOldOneFirst) {
  const Product p = MustCreate(Prod("Eggs"));
  const Variant& v = p.variants[0];
  const std::string old_default = v.units[0].id;
  ClearAudit();
  // 500 thousandths is half a piece, and a product counted in pieces takes whole ones.
  ExpectApp(svc_.AddUnit(kActor, v.id, Unit("half", 500, false)), "whole_pieces", apperr::Kind::Invalid);
  ExpectApp(svc_.AddUnit(kActor, v.id, Unit("PIECE", 1000, false)), "name_taken", apperr::Kind::Conflict);

  auto tray = svc_.AddUnit(kActor, v.id, Unit("tray", 30000, true, 3500));
  ASSERT_THAT(tray, testkit::IsOk());
  EXPECT_TRUE(tray->is_default);
  // The old default's demotion is recorded ahead of the new unit, so the log reads in the order
  // the default moved.
  EXPECT_THAT(Audit(), ElementsAre("unit.update " + old_default, "unit.create " + tray->id));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sell_unit WHERE is_default = 1"), 1);
  auto plain = svc_.AddUnit(kActor, v.id, Unit("dozen", 12000, false));
  ASSERT_TRUE(plain);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sell_unit WHERE is_default = 1"), 1);
}

// A price change has its own audit action, apart from changes to a unit's other fields.
TEST_F(CatalogueTest, UnitUpdatesAuditOnlyWhatChanged) {
  const Product p =
      MustCreate(Prod("Milk", {Var("", {Unit("piece", 1000, true, 100), Unit("pack", 6000, false, 550)})}));
  const SellUnit piece = p.variants[0].units[0];
  const SellUnit pack = p.variants[0].units[1];
  ClearAudit();

  // The values are those already stored: the call succeeds but records nothing.
  auto same = svc_.UpdateUnit(kActor, pack.id, UnitUpdate{"pack", 6000, 550, false, true});
  ASSERT_TRUE(same);
  EXPECT_THAT(Audit(), IsEmpty());

  ASSERT_TRUE(svc_.UpdateUnit(kActor, pack.id, UnitUpdate{"pack", 6000, 600, false, true}));
  EXPECT_THAT(Audit(), ElementsAre("unit.price " + pack.id));
  auto price_json = db_.pool().Read([&](db::Conn& c) {
    return c.QueryRow("SELECT before_json, after_json FROM audit_log WHERE action = 'unit.price'");
  });
  // The entry holds the price alone, not the whole unit.
  EXPECT_EQ((**price_json).Text(0), R"({"price_pesewas":550})");
  EXPECT_EQ((**price_json).Text(1), R"({"price_pesewas":600})");
  ClearAudit();

  // Changes name and price at once, which gives two entries, the price first. The double space is
  // reduced to one.
  ASSERT_TRUE(svc_.UpdateUnit(kActor, pack.id, UnitUpdate{"Six  pack", 6000, 650, false, true}));
  EXPECT_THAT(Audit(), ElementsAre("unit.price " + pack.id, "unit.update " + pack.id));
  ClearAudit();

  // The default cannot be dropped directly, only replaced.
  ExpectApp(svc_.UpdateUnit(kActor, piece.id, UnitUpdate{"piece", 1000, 100, false, true}), "default_unit",
            apperr::Kind::Conflict);
  ExpectApp(svc_.UpdateUnit(kActor, piece.id, UnitUpdate{"piece", 1000, 100, true, false}), "default_unit",
            apperr::Kind::Conflict);
  // The last two flags are default and active: a unit cannot become the default while being
  // switched off.
  ExpectApp(svc_.UpdateUnit(kActor, pack.id, UnitUpdate{"Six pack", 6000, 650, true, false}),
            "inactive_default", apperr::Kind::Invalid);
  ExpectApp(svc_.UpdateUnit(kActor, pack.id, UnitUpdate{"PIECE", 6000, 650, false, true}), "name_taken",
            apperr::Kind::Conflict);
  ExpectApp(svc_.UpdateUnit(kActor, "missing", UnitUpdate{"x", 1000, 1, false, true}), "unit_not_found",
            apperr::Kind::NotFound);

  // Three entries: the piece loses the default, the pack's price goes from 650 to 700, and the
  // pack becomes the default.
  auto moved = svc_.UpdateUnit(kActor, pack.id, UnitUpdate{"Six pack", 6000, 700, true, true});
  ASSERT_THAT(moved, testkit::IsOk());
  EXPECT_THAT(Audit(),
              ElementsAre("unit.update " + piece.id, "unit.price " + pack.id, "unit.update " + pack.id));
  // Refused earlier while the piece was the default; now that the pack has taken over, it goes
  // through.
  auto off = svc_.UpdateUnit(kActor, piece.id, UnitUpdate{"piece", 1000, 100, false, false});
  EXPECT_THAT(off, testkit::IsOk());
}

TEST_F(CatalogueTest, CopyUnitsSkipsNamesTheTargetHas) {
  const Product source = MustCreate(Prod(
      "Water",
      {Var("", {Unit("Piece"), Unit("Pack of 6", 6000, false, 550), Unit("Crate", 24000, false, 2000)})}));
  const SellUnit crate = source.variants[0].units[2];
  ASSERT_EQ(crate.name, "Crate");
  // An inactive unit is not copied, so Crate must be missing from the result.
  ASSERT_TRUE(svc_.UpdateUnit(kActor, crate.id, UnitUpdate{"Crate", 24000, 2000, false, false}));
  const Product target = MustCreate(Prod("Soda", {Var("", {Unit("piece", 1000, true, 90)})}));
  const std::string from = source.variants[0].id, to = target.variants[0].id;
  ClearAudit();

  // The target comes before the source. "Piece" is skipped because the target has "piece", which
  // leaves Pack of 6 with its price.
  auto copied = svc_.CopyUnits(kActor, to, from);
  ASSERT_THAT(copied, testkit::IsOk());
  ASSERT_EQ(copied->size(), 1u);
  EXPECT_EQ((*copied)[0].name, "Pack of 6");
  EXPECT_EQ((*copied)[0].price_pesewas, 550);
  EXPECT_FALSE((*copied)[0].is_default);
  // One entry under the target variant stands for the whole copy, not one per unit.
  EXPECT_THAT(Audit(), ElementsAre("unit.copy " + to));

  // The target now has all the names, so a repeat succeeds with an empty list and adds no entry.
  auto again = svc_.CopyUnits(kActor, to, from);
  ASSERT_TRUE(again);
  EXPECT_THAT(*again, IsEmpty());
  EXPECT_THAT(Audit(), ElementsAre("unit.copy " + to));

  ExpectApp(svc_.CopyUnits(kActor, to, to), "invalid_copy", apperr::Kind::Invalid);
  const Product rice = MustCreate(Prod("Rice", {Var("", {Unit("kg")})}, "kg"));
  // A factor counts in the base unit, so units of a kg product mean nothing on one sold by the
  // piece.
  ExpectApp(svc_.CopyUnits(kActor, to, rice.variants[0].id), "base_unit_mismatch", apperr::Kind::Invalid);
  ExpectApp(svc_.CopyUnits(kActor, to, "missing"), "variant_not_found", apperr::Kind::NotFound);
}
}  // namespace
}  // namespace tavro::catalogue
