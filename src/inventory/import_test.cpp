/*
 * Runs whole CSV files through Service::Import against a temporary database and compares the
 * problems, the summary and the stored rows. Checks of cells use a dry run through Problems, while
 * tests of writing call Run and then read the tables back with Count and Product. SQL triggers and
 * a clock with a hook stand in for other users or a failing database during the commit. Problems
 * are compared as whole ordered lists, by row and then by column, so an extra or misplaced one
 * fails the test too.
 */
#include "inventory/import.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "catalogue/requests.hpp"
#include "db/testing.hpp"
#include "db/tx.hpp"
#include "inventory/inventory.hpp"
#include "testkit/result.hpp"
#include "text/text.hpp"

namespace tavro::inventory {

// Failures print the rows as they would read on the screen.
void PrintTo(const RowError& e, std::ostream* os) {
  *os << "(" << e.row << ", " << e.column << ") " << e.message;
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

RowError At(std::int64_t row, std::string column, std::string message) {
  return RowError{row, std::move(column), std::move(message)};
}

// All thirteen columns in a fixed order. Lines added to it fill cells by position, so moving a
// column here shifts the meaning of the files built on it.
const std::string kFull =
    "product,variant,category,base_unit,sku,unit,factor,price,default,opening_qty,opening_cost,reorder_level,"
    "aliases\n";

// Holds a new database for each test, with the services built over it. The members depend on one
// another in the order they are declared: pool and clock first, then the catalogue and stock
// services, then the import that uses both.
class Import : public ::testing::Test {
 protected:
  // Separates the two ways an import can go wrong: problems of the file come back inside the
  // result for the test to compare, whereas an error of the call itself fails the test here and
  // yields an empty result.
  ImportResult Run(std::string_view csv, bool dry_run = false) {
    auto r = svc_.Import("", csv, dry_run);
    if (!r) {
      ADD_FAILURE() << r.error().Text();
      return {};
    }
    return *r;
  }
  std::vector<RowError> Problems(std::string_view csv) { return Run(csv, true).errors; }
  std::int64_t Count(std::string_view sql) {
    auto row = db_.pool().Read([&](db::Conn& c) { return c.QueryRow(sql); });
    // No count can be -1, so a failed query or a missing row cannot pass for an expected number,
    // zero included.
    return row && *row ? (**row).Int(0) : -1;
  }
  // Includes the audit log, so a commit that was rolled back must not leave a trace of itself
  // there either.
  void ExpectNothingStored() {
    for (const char* table :
         {"category", "product", "variant", "sell_unit", "product_alias", "stock_movement", "audit_log"}) {
      EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
  }
  void Exec(std::string_view sql) {
    // Runs on a connection lent by Read, though the scripts change the database: it is used to
    // create triggers and to alter rows behind the import's back.
    auto done = db_.pool().Read([&](db::Conn& c) { return c.ExecScript(sql); });
    ASSERT_THAT(done, testkit::IsOk());
  }
  // The name is a search text, not an exact name: the last test finds a longer name by "Caf". A
  // search that hits several products, or none, fails the test.
  catalogue::Product Product(std::string_view name) {
    auto list = cat_.ListProducts(name, "", false);
    if (!list || list->size() != 1) {
      ADD_FAILURE() << "no single product " << name;
      return {};
    }
    return list->front();
  }

  db::TempDB db_;
  FakeClock clock_{Instant(std::chrono::seconds(1'767'225'600))};
  catalogue::Service cat_{db_.pool(), clock_};
  stock::Service st_{db_.pool(), clock_};
  Service svc_{db_.pool(), cat_, st_};
};

TEST_F(Import, ASpreadsheetsSemicolonFileWithAByteOrderMarkIsRead) {
  const std::string file =
      "\xEF\xBB\xBFproduct;unit;factor;price;opening_qty;opening_cost\r\n"
      "Sugar;bag;1;12,50;;\r\n"
      "Salt;bag;1;3.50;2,5;1.00\r\n"
      "Flour;bag;1;8.00;;\r\n";
  // Semicolons separate the cells, so 12,50 arrives as one cell. It is refused with a hint instead
  // of being read as 12.50 or 1250, and the Flour line with its dot passes.
  EXPECT_THAT(Problems(file), ElementsAre(At(2, "price", "Use a dot for decimals, e.g. 12.50"),
                                          At(3, "opening_qty", "Use a dot for decimals, e.g. 12.50")));

  const ImportResult ok = Run("\xEF\xBB\xBFproduct;unit;factor;price\r\nSugar;bag;1;12.50\r\n");
  EXPECT_TRUE(ok.committed);
  EXPECT_EQ(Product("Sugar").variants.at(0).units.at(0).price_pesewas, 1250);
}

TEST_F(Import, ACommaInsideQuotesIsPartOfTheNumber) {
  // The quotes keep each comma within its cell, where it groups thousands: the factor 1,000 is
  // stored as 1,000,000 thousandths and the price 1,250.00 as 125,000 pesewas.
  const ImportResult r = Run("product,unit,factor,price\nSugar,sack,\"1,000\",\"1,250.00\"\n");
  ASSERT_THAT(r.errors, IsEmpty());
  ASSERT_TRUE(r.committed);
  const catalogue::SellUnit u = Product("Sugar").variants.at(0).units.at(0);
  EXPECT_EQ(u.price_pesewas, 125000);
  EXPECT_EQ(u.factor_milli, 1'000'000);
}

TEST_F(Import, TheHeaderIsCheckedFirst) {
  const std::string kKnown =
      "Unknown column. Columns can be: product, variant, category, base_unit, sku, unit, factor, price, "
      "default, "
      "opening_qty, opening_cost, reorder_level, aliases.";
  struct Case {
    const char* name;
    std::string file;
    std::vector<RowError> want;
  };
  const Case cases[] = {
      {"names in any case, with blanks around, and an empty cell",
       " Product ,UNIT,, factor,PRICE\nTea,box,,1,2\n",
       {}},
      {"an unknown column stops everything else",
       "product,unit,factor,price,Colour\n,,x,y,red\n\"broken\n",
       {At(1, "colour", kKnown)}},
      {"a repeated column",
       "product,unit,Unit,factor,price\nTea,box,box,1,2\n",
       {At(1, "unit", "This column appears more than once.")}},
      {"missing required columns",
       "price,product\nTea,1\n",
       {At(1, "factor", "Missing required column."), At(1, "unit", "Missing required column.")}},
      {"no record", "\xEF\xBB\xBF\r\n\n", {At(0, "", "The file is empty.")}},
      {"only the header",
       "product,unit,factor,price\n , ,\n\n",
       {At(0, "", "The file has no product rows.")}},
      {"a quote out of place, where its record starts",
       "product,unit,factor,price\nTea,box,1,2\n\"Rice\nBrown\",bag\"\n",
       {At(3, "", "A quote mark (\") on this line is not closed or is in the wrong place.")}},
  };
  for (const Case& c : cases) EXPECT_EQ(Problems(c.file), c.want) << c.name;
}

// Row 3 agrees with row 2 although its letter case and blanks differ, its aliases have blanks
// around the bar and it writes 12.0 for 12. Row 4 differs in four cells and gets a problem on
// each. Row 5 leaves them empty, which is no conflict.
TEST_F(Import, LinesOfAGroupMustAgree) {
  const std::string file = kFull +
                           "Cola,,Drinks,piece,,bottle,1,5.00,yes,,,12,Coke|Pop\n"
                           "cola ,,drinks,PIECE,,crate,24,100.00,,,,12.0, coke | POP\n"
                           "Cola,,Food,kg,,six,6,28.00,,,,6,Coke\n"
                           "COLA,,,,,pair,2,9.00,,,,,\n";
  EXPECT_THAT(Problems(file), ElementsAre(At(4, "aliases", "Conflicts with row 2."),
                                          At(4, "base_unit", "Conflicts with row 2."),
                                          At(4, "category", "Conflicts with row 2."),
                                          At(4, "reorder_level", "Conflicts with row 2.")));

  const ImportResult r = Run(kFull +
                             "Cola,,Drinks,,,bottle,1,5.00,,,,,\n"
                             "cola,,drinks,,,crate,24,100.00,,,,,\n"
                             "Cola,,,,,pair,2,9.00,,,,,\n");
  ASSERT_TRUE(r.committed) << ::testing::PrintToString(r.errors);
  const catalogue::Product cola = Product("Cola");
  // The lines write the category as Drinks and drinks; the spelling of the first is the one
  // stored.
  EXPECT_EQ(cola.category_name, "Drinks");
  ASSERT_EQ(cola.variants.size(), 1u);
  ASSERT_EQ(cola.variants[0].units.size(), 3u);
  EXPECT_TRUE(cola.variants[0].units[0].is_default);  // no line said yes: the first
}

// Yes, Y and true all mark a default. Small has one on row 2, so the mark on row 4 is one too
// many, while the mark on row 3 belongs to Large and does not clash.
TEST_F(Import, OneDefaultUnitPerVariant) {
  EXPECT_THAT(Problems("product,variant,unit,factor,price,default\n"
                       "Juice,Small,box,1,2,yes\n"
                       "Juice,Large,box,1,3,Y\n"
                       "Juice,Small,pack,6,10,true\n"
                       "Juice,Large,pack,6,16,maybe\n"),
              ElementsAre(At(4, "default", "Row 2 is already this variant's default unit."),
                          At(5, "default", "Write yes for the default unit, or leave it blank.")));
}

TEST_F(Import, OpeningStockChecks) {
  const std::string head = "product,base_unit,unit,factor,price,opening_qty,opening_cost\n";
  struct Case {
    const char* name;
    std::string line;
    std::vector<RowError> want;
    std::int64_t openings;
  };
  // The last number is the count of openings in the summary, which is filled in even when there
  // are problems. A quantity that can be read and is not zero counts, whatever is wrong with its
  // size or cost; a zero or unreadable one does not. The half piece leaves base_unit empty and is
  // still held to whole pieces, so empty means piece.
  const Case cases[] = {
      {"a quantity of 0 drops its cost", "Oil,litre,bottle,1,5,0,5.00", {}, 0},
      {"a cost without a quantity",
       "Oil,,bottle,1,5,,5.00",
       {At(2, "opening_cost", "Enter an opening quantity for this cost, or clear the cost.")},
       0},
      {"a quantity without a cost names the base unit",
       "Oil,kg,bag,1,5,10",
       {At(2, "opening_cost", "Enter the cost per kg for opening stock.")},
       1},
      {"half a piece",
       "Oil,,bottle,1,5,2.5,1.00",
       {At(2, "opening_qty", "Pieces must be whole numbers.")},
       1},
      {"too much",
       "Oil,kg,bag,1,5,1000000.001,1.00",
       {At(2, "opening_qty", "Opening quantity is too large.")},
       1},
      {"a cost out of range",
       "Oil,kg,bag,1,5,1,10000000.01",
       {At(2, "opening_cost", "Opening cost is out of range.")},
       1},
      {"an unreadable quantity is the only problem",
       "Oil,kg,bag,1,5,lots,2.00",
       {At(2, "opening_qty", "Enter a quantity like 1.5.")},
       0},
      {"an unreadable cost",
       "Oil,kg,bag,1,5,3,2.005",
       {At(2, "opening_cost", "Use at most 2 decimal places.")},
       1},
  };
  for (const Case& c : cases) {
    const ImportResult r = Run(head + c.line + "\n", true);
    EXPECT_EQ(r.errors, c.want) << c.name;
    EXPECT_EQ(r.summary.opening_movements, c.openings) << c.name;
  }
}

// Follows one bad cell at a time: a cell that cannot be read gets its parse message and no range
// check on top, and a line without a product gets nothing but that. Of the two Hooks variants only
// the unnamed one, on row 8, is at fault. Pins on row 9 has extra cells too, but they are empty.
TEST_F(Import, EachCellHasAtMostOneProblem) {
  const std::string file =
      "product,variant,unit,factor,price,sku\n"
      "Nails,,box,0.5,2,\n"        // the catalogue's check, on the line's factor
      "Screws,,box,x,2,\n"         // the parse message only, not also "out of range"
      "Bolts,,box,,,\n"            // required cells
      ",,box,1,2\n"                // no product: nothing else on the line
      "Washers,,box,1,2,,extra\n"  // a cell beyond the header
      "Hooks,Big,box,1,2,\n"       // two variants, one unnamed
      "Hooks,,box,1,2,\n"
      "Pins,,pin,1,1,,,\n";  // empty extra cells are fine
  EXPECT_THAT(
      Problems(file),
      ElementsAre(At(2, "factor", "Pieces must be whole numbers."),
                  At(3, "factor", "Enter a quantity like 1.5."), At(4, "factor", "Unit size is required."),
                  At(4, "price", "Price is required."), At(5, "product", "Product name is required."),
                  At(6, "", "This row has more cells than the header has columns."),
                  At(8, "variant", "Variants need a name when a product has more than one.")));
}

TEST_F(Import, CatalogueChecksArePlacedOnTheirCells) {
  // One character over the limit of 80, as the category below is, and the alias is one over its
  // limit of 40.
  const std::string long_name(81, 'n');
  const std::string file = kFull + "Tea," + long_name + ",,litres,,cup,1,1,,,,-1,a|" + std::string(41, 'a') +
                           "\n" + "Tea,Big,,,,cup,1,1000000000.01,,,,,\n" + "Tea,Big,,,,Cup,1,1,,,,,\n" +
                           "Tea,Big," + std::string(81, 'c') + ",,,mug,1,1,,,,,\n";
  // The catalogue judges a product as a whole, so each problem has to be traced back to the line
  // that gave the value: the category is reported on row 5, the only line that has one, and the
  // repeated unit on row 4, where Cup meets the cup of row 3.
  EXPECT_THAT(Problems(file), ElementsAre(At(2, "aliases", "Each alias must be at most 40 characters."),
                                          At(2, "base_unit", "Base unit must be piece, kg, litre or m."),
                                          At(2, "reorder_level", "Enter a quantity like 1.5."),
                                          At(2, "variant", "Variant name must be 1 to 80 characters."),
                                          At(3, "price", "Price is out of range."),
                                          At(4, "unit", "Two units of a variant have the same name."),
                                          At(5, "category", "Category name must be 1 to 80 characters.")));
}

TEST_F(Import, SKUsAndNamesMustBeFree) {
  catalogue::NewProduct p{"Milk", std::nullopt, "litre", false, {}, {}};
  p.variants.push_back(
      catalogue::NewVariant{"", "MLK-1", 0, {catalogue::NewUnit{"carton", 1000, 900, true}}});
  // Put in the shop directly through the catalogue, so that its name and SKU are taken before the
  // file is checked.
  ASSERT_TRUE(db::WithTx(db_.pool(), [&](db::Conn& tx) { return cat_.CreateProductTx(tx, "", p); }));

  // Letter case does not set names or SKUs apart. Rows 3 and 4 share a SKU without a problem
  // because they are units of one variant; row 5 is another variant and conflicts with the first
  // use, on row 3. Row 6 meets the SKU of the shop's Milk.
  EXPECT_THAT(
      Problems("product,variant,sku,unit,factor,price\n"
               "milk,,,carton,1,9\n"
               "Yoghurt,Plain,ab-1,cup,1,4\n"
               "Yoghurt,Plain,AB-1,tub,4,15\n"
               "Yoghurt,Berry,AB-1,cup,1,4\n"
               "Cheese,,mlk-1,slice,1,2\n"),
      ElementsAre(At(2, "product", "Already in the catalogue."), At(5, "sku", "Conflicts with row 3."),
                  At(6, "sku", "Already used by another item.")));
}

TEST_F(Import, TwoThousandRowsAtMost) {
  std::string file = kFull;
  for (int i = 1; i <= 2000; ++i) {
    const std::string n = std::to_string(i);
    file += "Item " + n + ",,Shelf " + std::to_string(i % 7) + ",,SKU-" + n + ",piece,1,1.50,,3,0.75,,\n";
    // Adds an empty line and a line of blank cells five times over, so the file has more lines
    // than the limit but still exactly 2,000 product rows.
    if (i % 400 == 0) file += "\n , ,,\n";  // blank lines do not count
  }
  const ImportResult r = Run(file);
  ASSERT_THAT(r.errors, IsEmpty());
  EXPECT_TRUE(r.committed);
  // The remainder of i by 7 gives shelves 0 to 6, hence seven categories. Each row opens with 3
  // pieces, so the stock below adds up to 2,000 times 3,000.
  EXPECT_EQ(r.summary, (ImportSummary{2000, 2000, 2000, 7, 2000}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM product"), 2000);
  EXPECT_EQ(Count("SELECT SUM(on_hand_milli) FROM variant"), 6'000'000);

  // One more row, put in right after the header, makes 2,001. The size is then the only problem
  // reported, although the other products are by now in the catalogue.
  EXPECT_THAT(Problems(kFull + "More,,,,,piece,1,1,,,,,\n" + file.substr(kFull.size())),
              ElementsAre(At(0, "", "The file has more than 2,000 rows. Split it into smaller files.")));
}

TEST_F(Import, TwoHundredProblemsAreListed) {
  std::string file = "product,unit,factor,price\n";
  for (int i = 0; i < 125; ++i) file += "P" + std::to_string(i) + ",box,x,y\n";  // two problems each
  const std::vector<RowError> errors = Problems(file);
  ASSERT_EQ(errors.size(), 201u);
  EXPECT_EQ(errors[0], At(2, "factor", "Enter a quantity like 1.5."));
  EXPECT_EQ(errors[1], At(2, "price", "Enter an amount like 12.50."));
  // Two problems a row put index 199 at the second problem of the hundredth data row, which is row
  // 101 with the header counted.
  EXPECT_EQ(errors[199], At(101, "price", "Enter an amount like 12.50."));
  // The 125 rows make 250 problems; 200 are listed and this added line stands for the remaining
  // 50.
  EXPECT_EQ(errors[200], At(0, "", "\u2026and 50 more problems"));
}

// The count of new categories and the categories written agree, also for a
// name that differs from the shop's only in the case of a non-ASCII letter.
TEST_F(Import, ACategoryDifferingOnlyInLetterCaseIsTheShopsOwn) {
  // The shop has the capital letter and the file the small one. Folding only ASCII letters would
  // take them for two categories.
  auto epices = cat_.CreateCategory("", "\u00C9pices");
  ASSERT_TRUE(epices);
  const std::string file = kFull + "Pepper,,\u00E9pices,,,jar,1,5.00,,,,,\n";
  const ImportResult dry = Run(file, true);
  EXPECT_EQ(dry.summary.categories_created, 0);
  const ImportResult real = Run(file);
  ASSERT_TRUE(real.committed);
  EXPECT_EQ(real.summary, dry.summary);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM category"), 1);
  EXPECT_EQ(Product("Pepper").category_id, epices->id);
}

// Imports one file three times: as a dry run, for real, and once more when its names are taken.
// The figures of the first two have to be equal, and what the second wrote is checked in the
// products, the stock ledger and the audit log.
TEST_F(Import, ADryRunAndTheRealRunAgree) {
  ASSERT_TRUE(cat_.CreateCategory("", "Grains"));
  const std::string file = kFull +
                           "Beans,Red,Grains,kg,B-R,bag,1,20.00,yes,12.5,18.00,5,legumes\n"
                           "Beans,Red,,,,half,0.5,10.50,,,,,\n"
                           "Beans,White,grains,,B-W,bag,1,22.00,,,,,\n"
                           "Soap,,Household,,,bar,1,4.00,,24,3.10,,\n";
  const ImportResult dry = Run(file, true);
  EXPECT_FALSE(dry.committed);
  EXPECT_THAT(dry.errors, IsEmpty());
  // In order: the products Beans and Soap, the variants Red, White and Soap's unnamed one, four
  // units, Household as the only category the shop lacks, and the openings of Red and Soap.
  EXPECT_EQ(dry.summary, (ImportSummary{2, 3, 4, 1, 2}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM product"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM category"), 1);

  const ImportResult real = Run(file);
  EXPECT_TRUE(real.committed);
  EXPECT_THAT(real.errors, IsEmpty());
  EXPECT_EQ(real.summary, dry.summary);

  const catalogue::Product beans = Product("Beans");
  EXPECT_EQ(beans.category_name, "Grains");
  EXPECT_EQ(beans.aliases, std::vector<std::string>{"legumes"});
  ASSERT_EQ(beans.variants.size(), 2u);
  // Decimals become whole numbers: 12.5 kg is 12500 thousandths, 18.00 is 1800 pesewas and the
  // reorder level 5 is 5000.
  EXPECT_EQ(beans.variants[0].on_hand_milli, 12500);
  EXPECT_EQ(beans.variants[0].avg_cost_pesewas_per_base, 1800);
  EXPECT_EQ(beans.variants[0].reorder_level_milli, 5000);
  EXPECT_EQ(beans.variants[0].sku, "B-R");
  EXPECT_EQ(Product("Soap").category_name, "Household");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM category"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM stock_movement"), 2);
  // The stock figures agree with the ledger, and the audit trail reads as if
  // each product had been made, then its openings booked, one after another.
  auto rebuilt = st_.Rebuild("");
  ASSERT_THAT(rebuilt, testkit::IsOk());
  // White is among the three checked although it has no opening, so a variant without movements
  // has to agree with the ledger as well.
  EXPECT_EQ(rebuilt->checked, 3);
  EXPECT_TRUE(rebuilt->fixed.empty());
  // The import fills in the stock figures of a variant apart from its movement row, so this
  // compares the cost held in both places.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM variant v JOIN stock_movement m ON m.variant_id = v.id "
                  "WHERE m.type = 'opening' AND m.cost_pesewas_per_base = v.avg_cost_pesewas_per_base"),
            2);
  // An entry holds only the id of what it is about, so the joins look it up as a product, a
  // variant or a category. Ordering by rowid gives the order in which the entries were written.
  auto trail = db_.pool().Read([](db::Conn& c) {
    return c.Query(
        "SELECT a.action || ' ' || COALESCE(p.name, v.name, c.name, '') FROM audit_log a "
        "LEFT JOIN product p ON p.id = a.entity_id LEFT JOIN variant v ON v.id = a.entity_id "
        "LEFT JOIN category c ON c.id = a.entity_id ORDER BY a.rowid");
  });
  ASSERT_THAT(trail, testkit::IsOk());
  std::vector<std::string> actions;
  for (const db::Row& r : *trail) actions.push_back(r.Text(0));
  // The first entry comes from the test's own CreateCategory. Soap's variant has no name and the
  // import's entry no entity, which is why two of the lines end in a blank.
  EXPECT_THAT(actions,
              ElementsAre("category.create Grains", "category.create Household", "product.create Beans",
                          "stock.opening Red", "product.create Soap", "stock.opening ", "catalogue.import "));

  auto entry = db_.pool().Read([](db::Conn& c) {
    return c.QueryRow(
        "SELECT user_id IS NULL, entity, entity_id IS NULL, after_json, created_at FROM audit_log "
        "WHERE action = 'catalogue.import'");
  });
  ASSERT_TRUE(entry && *entry);
  const db::Row& row = **entry;
  EXPECT_EQ(row.Text(1), "catalogue");
  EXPECT_TRUE(row.Bool(2));
  // The entry keeps the summary as it was committed, with the number of categories really created.
  EXPECT_EQ(nlohmann::json::parse(row.Text(3)),
            nlohmann::json::parse(R"({"products":2,"variants":3,"units":4,"categories_created":1,
                                      "opening_movements":2})"));

  // The same file again: every product is taken now, nothing is written.
  const ImportResult again = Run(file);
  EXPECT_FALSE(again.committed);
  // Each product is reported once, on its first line, and each SKU on the line that gives it. Soap
  // has no SKU, so it has only the product problem.
  EXPECT_THAT(again.errors, ElementsAre(At(2, "product", "Already in the catalogue."),
                                        At(2, "sku", "Already used by another item."),
                                        At(4, "sku", "Already used by another item."),
                                        At(5, "product", "Already in the catalogue.")));
  EXPECT_EQ(again.summary.categories_created, 0);
}

TEST_F(Import, ARefusalWhileWritingLeavesNothingAndTheFirstInFileOrderIsReported) {
  // Each stands for other users taking names between the check and the
  // write: making the category also makes what takes them. The rows go in a
  // table at a time, products before variants, yet a SKU taken on an
  // earlier line is still the refusal reported before a later name.
  struct Case {
    const char* taken;
    const char* want;
  };
  // In the second case both lines of the file are refused: Rice by its name and Sugar by its SKU,
  // which differs only in letter case. Sugar comes first in the file, so its refusal is the one
  // wanted.
  const Case cases[] = {
      {"INSERT INTO product (id, name, base_unit, created_at) VALUES ('rival', 'Rice', 'kg', 'x');",
       "Rice: Another active product already has that name."},
      {"INSERT INTO product (id, name, base_unit, created_at) VALUES ('rival', 'Rice', 'kg', 'x');"
       "INSERT INTO product (id, name, base_unit, created_at) VALUES ('other', 'Other', 'kg', 'x');"
       "INSERT INTO variant (id, product_id, sku, created_at) VALUES ('v', 'other', 's-1', 'x');",
       "Sugar: Another active variant already uses that SKU."},
  };
  for (const Case& c : cases) {
    Exec("DROP TRIGGER IF EXISTS rival");
    // Fires when the import inserts Dry goods, which is after the check of free names and within
    // the commit's own transaction.
    Exec(std::string("CREATE TRIGGER rival AFTER INSERT ON category BEGIN ") + c.taken + " END;");
    const std::string file =
        "product,category,sku,unit,factor,price,opening_qty,opening_cost\n"
        "Sugar,Dry goods,S-1,bag,1,12,5,10\n"
        "Rice,Dry goods,,bag,1,15,5,10\n";
    const ImportResult r = Run(file);
    EXPECT_FALSE(r.committed) << c.want;
    // The figures are those of the check, kept in the answer even though nothing was written.
    EXPECT_EQ(r.summary, (ImportSummary{2, 2, 2, 1, 2}));
    EXPECT_THAT(r.errors, ElementsAre(At(0, "", c.want)));
    // The rows made by the trigger are gone too, as they belonged to the transaction that was
    // rolled back. The next case therefore starts from empty tables.
    ExpectNothingStored();
  }
}

TEST_F(Import, ACategoryChangedWhileTheCommitIsMadeIsSeenByIt) {
  // The commit is made ready before the writer is taken. Another user
  // deactivates the file's category meanwhile (here: when the import first
  // reads the clock), so the products must not go into the inactive one.
  struct HookClock final : Clock {
    // Mutable because Now is const, yet has to clear the hook once it has run.
    mutable std::function<void()> hook;
    Instant Now() const override {
      // The hook is taken out before it is called, so it runs once, even if the call itself were
      // to read the clock.
      if (hook) std::exchange(hook, nullptr)();
      return Instant(std::chrono::seconds(1'767'225'600));
    }
  } clock;
  // Made with the fixture's service and its plain clock, and before the hook is set, so this
  // cannot set it off.
  auto grains = cat_.CreateCategory("", "Grains");
  ASSERT_TRUE(grains);
  clock.hook = [&] { Exec("UPDATE category SET active = 0 WHERE name = 'Grains'"); };
  // A second set of services over the same database, which differs from the fixture's only in its
  // clock.
  catalogue::Service cat{db_.pool(), clock};
  stock::Service st{db_.pool(), clock};
  const Service svc{db_.pool(), cat, st};
  auto r = svc.Import("", kFull + "Millet,,grains,kg,,bag,1,20.00,,4,18.00,,\n", false);
  ASSERT_THAT(r, testkit::IsOk());
  ASSERT_TRUE(r->committed) << ::testing::PrintToString(r->errors);
  EXPECT_EQ(clock.hook, nullptr) << "the category was never changed";
  // The commit reads the active categories again, finds Grains gone and makes its plan anew, now
  // with a category of its own to create. The summary comes from that second plan.
  EXPECT_EQ(r->summary.categories_created, 1);
  const catalogue::Product millet = Product("Millet");
  ASSERT_TRUE(millet.category_id);
  EXPECT_NE(*millet.category_id, grains->id);
  // Written as in the file, not as the shop's Grains, which shows that the product went into the
  // new category.
  EXPECT_EQ(millet.category_name, "grains");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM category WHERE active = 1"), 1);
  EXPECT_EQ(
      Count("SELECT COUNT(*) FROM product p JOIN category c ON c.id = p.category_id WHERE c.active = 1"), 1);
  EXPECT_EQ(Count("SELECT on_hand_milli FROM variant"), 4000);
}

TEST_F(Import, ADatabaseFailureWhileWritingIsAnError) {
  // Makes the insert of an opening movement fail within the database. Unlike a refusal by the
  // catalogue, such a failure is not turned into a problem of the file: the call returns it as an
  // error, and the category-free product written before it is rolled back.
  Exec(
      "CREATE TRIGGER broken BEFORE INSERT ON stock_movement BEGIN SELECT RAISE(ABORT, 'disk on fire'); "
      "END;");
  auto r =
      svc_.Import("", "product,unit,factor,price,opening_qty,opening_cost\nSugar,bag,1,12,5,10\n", false);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), ::testing::HasSubstr("disk on fire"));
  ExpectNothingStored();
}

TEST_F(Import, OutsideBytesGetAClearAnswer) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<RowError> want;
  };
  const std::string head = "product,unit,factor,price\n";
  // The NUL case gives its length, 13, because the literal would otherwise end at the NUL. A
  // header of NUL bytes is an unknown column that is named by those bytes, and the four required
  // columns are reported missing beside it.
  const Case cases[] = {
      {"a lone quote",
       "\"",
       {At(1, "", "A quote mark (\") on this line is not closed or is in the wrong place.")}},
      {"NUL bytes in a number",
       head + std::string("Tea,cup,1\0,2\n", 13),
       {At(2, "factor", "Enter a quantity like 1.5.")}},
      {"a product name of a mebibyte",
       head + std::string(1 << 20, 'T') + ",cup,1,2\n",
       {At(2, "product", "Product name must be 1 to 80 characters.")}},
      {"a header of NUL bytes",
       std::string(5, '\0') + "\nx\n",
       {At(1, std::string(5, '\0'),
           "Unknown column. Columns can be: product, variant, category, base_unit, sku, unit, factor, price, "
           "default, opening_qty, opening_cost, reorder_level, aliases."),
        At(1, "factor", "Missing required column."), At(1, "price", "Missing required column."),
        At(1, "product", "Missing required column."), At(1, "unit", "Missing required column.")}},
  };
  for (const Case& c : cases) EXPECT_EQ(Problems(c.file), c.want) << c.name;

  // Ill-formed UTF-8 is stored as U+FFFD, never as broken text.
  const ImportResult r = Run(head + "Caf\xE9 \xFF,cup,1,2\n");
  ASSERT_TRUE(r.committed) << ::testing::PrintToString(r.errors);
  const catalogue::Product p = Product("Caf");
  // The two broken bytes are replaced one for one and the blank between them stays.
  EXPECT_EQ(p.name, "Caf\uFFFD \uFFFD");
  EXPECT_TRUE(text::ValidUTF8(p.name));
}

}  // namespace
}  // namespace tavro::inventory
