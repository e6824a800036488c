/*
 * Checks the downloads byte for byte, from single cells up to whole stock and debtors tables. The
 * tables are built from structs filled in by hand and passed straight to the table builders, so no
 * shop, database or clock is involved. Expected strings include the byte-order mark and the final
 * line feed, so a change to a heading, the column order or a number format shows up here.
 */
#include <gtest/gtest.h>

#include "money/money.hpp"
#include "reports/fixture_test.hpp"

namespace tavro::reports {
namespace {

using testing::At;

// Each cell as the download writes it, after the text guard.
TEST(CSV, TheFormulaGuardAndQuoting) {
  struct Case {
    const char* text;
    const char* cell;
  };
  // The carriage return case needs both treatments: the guard puts a quote mark in front, and the
  // return still inside the cell then forces double quotes. A no-break space counts as leading
  // white space, while a trailing blank leaves the cell bare.
  const Case cases[] = {
      {"=SUM(A1)", "'=SUM(A1)"},
      {"+233 20", "'+233 20"},
      {"-5 bags", "'-5 bags"},
      {"@home", "'@home"},
      {"\tTab", "'\tTab"},
      {"\rCR", "\"'\rCR\""},
      {" Leading blank", "\" Leading blank\""},
      {"\u00a0No-break space", "\"\u00a0No-break space\""},
      {"Rice, 5 kg", "\"Rice, 5 kg\""},
      {"The \"best\" soap", "\"The \"\"best\"\" soap\""},
      {"Two\nlines", "\"Two\nlines\""},
      {"Plain \u00b7 500ml", "Plain \u00b7 500ml"},
      {"trailing ", "trailing "},
      {"", ""},
  };
  for (const Case& c : cases) {
    const csv::Table t{{"h"}, {{csv::Text(c.text)}}};
    EXPECT_EQ(csv::Encode(t), std::string("\xEF\xBB\xBFh\n") + c.cell + "\n") << c.text;
  }
  // Fixed words and numbers are never guarded; whole rows end in one line
  // feed.
  const csv::Table t{{"a", "b"}, {{"-1.500", "x"}, {"", ""}}};
  // Two empty cells still make a record, written as a lone comma.
  EXPECT_EQ(csv::Encode(t),
            "\xEF\xBB\xBF"
            "a,b\n-1.500,x\n,\n");
}

TEST(CSV, NumberFormatsAndFileNames) {
  // The smallest 64-bit value has no positive counterpart in the signed type, so it proves the
  // magnitude is formed unsigned. With -1 the whole part is 0, so the minus sign has to come from
  // the value itself.
  const std::pair<std::int64_t, const char*> milli[] = {
      {1500, "1.500"},
      {5, "0.005"},
      {0, "0.000"},
      {-2500, "-2.500"},
      {-1, "-0.001"},
      {1000000, "1000.000"},
      {INT64_MIN, "-9223372036854775.808"},
  };
  for (const auto& [v, want] : milli) EXPECT_EQ(csv::Milli(v), want) << v;
  const std::pair<std::int64_t, const char*> money_cells[] = {
      {123456, "1234.56"}, {5, "0.05"}, {0, "0.00"}, {-1250, "-12.50"}};
  for (const auto& [v, want] : money_cells) EXPECT_EQ(money::Decimal(v), want) << v;
  EXPECT_EQ(csv::FileName("sales-day", "2025-03-01", "2025-03-31"),
            "tavro-sales-day-2025-03-01-to-2025-03-31.csv");
}

TEST(CSV, TheDaysColumn) {
  EXPECT_EQ(detail::DaysCell(std::nullopt, false), "No payments yet");
  EXPECT_EQ(detail::DaysCell(12, true), "12");
  // Zero days with a payment on record is a plain 0; the same count without one is worded.
  EXPECT_EQ(detail::DaysCell(0, true), "0");
  EXPECT_EQ(detail::DaysCell(0, false), "Never paid");
  EXPECT_EQ(detail::DaysCell(1, false), "Never paid \u00b7 1 day");
  EXPECT_EQ(detail::DaysCell(45, false), "Never paid \u00b7 45 days");
}

TEST(CSV, StockAndDebtorsDownloads) {
  stock::StockReport r;
  stock::StockRow rice;
  rice.product_name = "Rice";
  rice.on_hand_milli = -1500;
  rice.on_hand_display = "-1.5 kg";
  rice.reorder_level_milli = 2000;
  rice.value_at_cost_pesewas = -1800;
  rice.value_at_price_pesewas = -2250;
  // A copy, so the quantities and the value at price carry over from rice, and only the fields set
  // below differ.
  stock::StockRow cola = rice;
  cola.product_name = "=Cola";
  cola.variant_name = "500ml";
  cola.on_hand_display = "3 crates";
  // An unknown cost must leave an empty cell, not 0.00, which would claim the stock cost nothing.
  cola.value_at_cost_pesewas.reset();
  r.rows = {rice, cola};
  // Totals are taken from the report and not summed from the rows, so this is set to match two
  // rows of -2250. The total cost stays unset and its cell is empty.
  r.totals.value_at_price_pesewas = -4500;
  EXPECT_EQ(csv::Encode(detail::StockCSV(r)),
            "\xEF\xBB\xBF"
            "item,on_hand,on_hand_base_milli,reorder_level_milli,value_at_cost,value_at_price\n"
            "Rice,'-1.5 kg,-1500,2000,-18.00,-22.50\n"
            "'=Cola (500ml),3 crates,-1500,2000,,-22.50\n"
            "TOTAL,,,,,-45.00\n");

  customers::Customer esi;
  esi.name = "Esi";
  esi.phone = "+233 20";
  esi.balance_pesewas = 125000;
  esi.aging.d0_30 = 100000;
  esi.aging.d90_plus = 25000;
  esi.days_since_last_payment = 45;
  // The two customers differ in limit and last payment, which covers both forms of those columns:
  // "No limit" against 500.00, and the worded count against a bare 12.
  customers::Customer ama = esi;
  ama.name = "Ama";
  ama.credit_limit_pesewas = 50000;
  ama.last_payment_at = At(2026, 3, 1);
  ama.days_since_last_payment = 12;
  EXPECT_EQ(csv::Encode(detail::DebtorsCSV({esi, ama})),
            "\xEF\xBB\xBF"
            "name,phone,balance,limit,d0_30,d31_60,d61_90,d90_plus,days_since_last_payment\n"
            "Esi,'+233 20,1250.00,No limit,1000.00,0.00,0.00,250.00,Never paid \u00b7 45 days\n"
            "Ama,'+233 20,1250.00,500.00,1000.00,0.00,0.00,250.00,12\n");
  // With no debtors the download is still a valid table, its header row alone.
  EXPECT_EQ(csv::Encode(detail::DebtorsCSV({})),
            "\xEF\xBB\xBF"
            "name,phone,balance,limit,d0_30,d31_60,d61_90,d90_plus,days_since_last_payment\n");
}

}  // namespace
}  // namespace tavro::reports
