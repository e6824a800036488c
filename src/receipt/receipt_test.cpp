#include "receipt/receipt.hpp"

#include <gmock/gmock.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/testenv.hpp"
#include "receipt/layout.hpp"
#include "text/text.hpp"

namespace tavro::receipt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Lines = std::vector<std::string>;

// 2025-03-05 14:07:30 UTC.
const Instant kAt = Instant(std::chrono::seconds(1'741'183'650));

// Receipt times are local: each test names its zone.
class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    SetEnv("TZ", tz);
    ResetTimeZone();
  }
  ~Zone() {
    if (had_) {
      SetEnv("TZ", saved_.c_str());
    } else {
      UnsetEnv("TZ");
    }
    ResetTimeZone();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

Lines split(const std::string& text) {
  Lines out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

TEST(Layout, CentreAndRightAlign) {
  EXPECT_EQ(Centre("Thank you!", 32), std::string(11, ' ') + "Thank you!");
  // An odd free room leaves the spare column behind the text.
  EXPECT_EQ(Centre("Thanks", 11), "  Thanks");
  EXPECT_EQ(Centre("GH₵", 7), "  GH₵");
  EXPECT_EQ(Centre("exactly", 7), "exactly");
  EXPECT_EQ(Centre("too long", 4), "too long");
  EXPECT_EQ(RightAlign("GH₵ 1.00", 10), "  GH₵ 1.00");
  EXPECT_EQ(RightAlign("wide text", 3), "wide text");
}

TEST(Layout, Wrap) {
  struct Case {
    const char* text;
    int w;
    Lines want;
  } cases[] = {
      {"", 10, {}},
      {" \t\n ", 10, {}},
      {"one two three", 32, {"one two three"}},
      {"one two three", 7, {"one two", "three"}},
      // Line breaks and runs of white space inside become single blanks.
      {"Thank you\nfor  shopping\twith us", 48, {"Thank you for shopping with us"}},
      // Leading blanks stay; the first word joins them without the fit test.
      {"  2 kg x 5.00", 32, {"  2 kg x 5.00"}},
      {"    abcdef gh", 8, {"    abcdef", "gh"}},
      // A word longer than the width is cut into pieces of the width.
      {"abcdefghijkl", 5, {"abcde", "fghij", "kl"}},
      {"abcdefghij", 5, {"abcde", "fghij"}},
      {"ab abcdefghijkl cd", 5, {"ab", "abcde", "fghij", "kl cd"}},
      // The first piece shares the line of the leading blanks.
      {"  abcdefghij", 5, {"  abc", "defgh", "ij"}},
      // Code points, not bytes: "₵" is one column.
      {"₵₵₵₵₵₵₵", 3, {"₵₵₵", "₵₵₵", "₵"}},
      {"GH₵ GH₵ GH₵", 7, {"GH₵ GH₵", "GH₵"}},
      {"trailing   ", 20, {"trailing"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Wrap(c.text, c.w), c.want) << '"' << c.text << "\" at " << c.w;
}

TEST(Layout, TwoColumns) {
  struct Case {
    const char* left;
    const char* right;
    int w;
    Lines want;
  } cases[] = {
      {"Subtotal", "1,234.56", 32, {"Subtotal" + std::string(16, ' ') + "1,234.56"}},
      // "GH₵" counts three columns, so the amount still ends in column 32.
      {"TOTAL", "GH₵ 1,234.56", 32, {"TOTAL" + std::string(15, ' ') + "GH₵ 1,234.56"}},
      {"abcd", "xyz", 8, {"abcd xyz"}},
      // Too long together: the amount goes behind the last wrapped line...
      {"Cooking oil 1 litre", "70.50", 16, {"Cooking oil 1", "litre      70.50"}},
      // ...or right-aligned on its own line when it does not fit there.
      {"Receipt 250305-0001",
       "05/03/2025 14:07",
       32,
       {"Receipt 250305-0001", std::string(16, ' ') + "05/03/2025 14:07"}},
      // A left text with no words leaves the right one alone.
      {"", "a right text longer than the width", 10, {"a right text longer than the width"}},
      {"   ", "1,000,000.00", 12, {"1,000,000.00"}},
      {"  ", "12.50", 6, {" 12.50"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TwoCol(c.left, c.right, c.w), c.want) << '"' << c.left << "\" / \"" << c.right << '"';
}

TEST(Layout, HeaderAndPaymentNames) {
  EXPECT_THAT(Header("Ama's Shop", "024 123 4567", 32),
              ElementsAre(std::string(11, ' ') + "Ama's Shop", std::string(10, ' ') + "024 123 4567", ""));
  EXPECT_THAT(Header("", "", 32), ElementsAre(""));
  EXPECT_THAT(Header("The Very Long Name Of A Shop", "", 16),
              ElementsAre(" The Very Long", " Name Of A Shop", ""));

  struct Case {
    const char *method, *ref, *want;
  } cases[] = {
      {"cash", "", "Cash"},
      {"bank", "", "Bank"},
      {"credit", "", "Credit"},
      {"momo", "", "MoMo"},
      {"momo", "123456", "MoMo (123456)"},
      {"cheque", "x", "cheque"},
      {"Cash", "", "Cash"},
  };
  for (const Case& c : cases) EXPECT_EQ(PayName(c.method, c.ref), c.want) << c.method;
}

SaleReceipt sale() {
  SaleReceipt r;
  r.shop_name = "Ama's Shop";
  r.shop_phone = "024 123 4567";
  r.receipt_no = "250305-0001";
  r.cashier_name = "Kofi";
  r.at = kAt;
  r.lines = {
      {"Rice 5kg bag", "2 bag", 12'500, 25'000, 0, 25'000},
      {"Cooking oil (Frytol) 1 litre bottle", "3 bottle", 2'350, 7'050, 50, 7'000},
  };
  r.subtotal_pesewas = 32'050;
  r.discount_pesewas = 50;
  r.total_pesewas = 32'000;
  r.tendered_pesewas = 35'000;
  r.change_pesewas = 5'000;
  r.payments = {{"cash", 30'000, ""}, {"momo", 2'000, "123456"}};
  r.footer = "Thank you!";
  return r;
}

TEST(Render, SaleOn58mmPaper) {
  Zone utc("UTC0");
  const std::string text = Render(58, sale());
  EXPECT_EQ(text,
            "           Ama's Shop\n"
            "          024 123 4567\n"
            "\n"
            "Receipt 250305-0001\n"
            "                05/03/2025 14:07\n"
            "Cashier: Kofi\n"
            "--------------------------------\n"
            "Rice 5kg bag\n"
            "  2 bag x 125.00          250.00\n"
            "Cooking oil (Frytol) 1 litre\n"
            "bottle\n"
            "  3 bottle x 23.50         70.50\n"
            "  less discount            -0.50\n"
            "--------------------------------\n"
            "Subtotal                  320.50\n"
            "Discount                   -0.50\n"
            "TOTAL                 GH₵ 320.00\n"
            "Cash                      300.00\n"
            "MoMo (123456)              20.00\n"
            "Tendered                  350.00\n"
            "Change                     50.00\n"
            "--------------------------------\n"
            "           Thank you!");
  EXPECT_EQ(text.back(), '!');
  for (const std::string& line : split(text)) EXPECT_LE(text::Length(line), 32u) << line;
}

TEST(Render, OptionalPartsOfASale) {
  Zone utc("UTC0");
  SaleReceipt r = sale();
  r.shop_name = r.shop_phone = "";
  r.customer_name = "Efua Mensah";
  r.lines = {{"Sugar", "1 kg", 1'000, 1'000, 0, 1'000}};
  r.subtotal_pesewas = r.total_pesewas = r.tendered_pesewas = 1'000;
  r.discount_pesewas = r.change_pesewas = 0;
  r.payments = {{"cash", 1'000, ""}};
  r.footer = "";
  // Wide paper: 48 columns; no discount, tendered equal to the total (no
  // change), no footer, only the empty header line.
  EXPECT_THAT(split(Render(80, r)),
              ElementsAre("", "Receipt 250305-0001             05/03/2025 14:07", "Cashier: Kofi",
                          "Customer: Efua Mensah", std::string(48, '-'), "Sugar",
                          "  1 kg x 10.00                             10.00", std::string(48, '-'),
                          "Subtotal                                   10.00",
                          "TOTAL                                  GH₵ 10.00",
                          "Cash                                       10.00", std::string(48, '-')));

  // A footer written on two lines flows as one centred paragraph; a voided
  // sale begins and ends with the banner.
  r.footer = "Goods sold are\nnot returnable";
  r.voided = true;
  const Lines lines = split(Render(58, r));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "         *** VOIDED ***");
  EXPECT_EQ(lines[lines.size() - 2], " Goods sold are not returnable");
  EXPECT_EQ(lines.back(), "         *** VOIDED ***");
}

TEST(Render, Collection) {
  // Local time: three hours ahead of UTC.
  Zone east("EAT-3");
  CollectionReceipt c;
  c.shop_name = "Ama's Shop";
  c.receipt_no = "250305-0002";
  c.at = kAt;
  c.cashier_name = "Kofi";
  c.customer_name = "";
  c.method = "momo";
  c.momo_ref = "778899";
  c.amount_pesewas = 150'000;
  c.balance_after_pesewas = -2'500;
  c.footer = "Thank you!";
  c.voided = true;
  EXPECT_THAT(split(RenderCollection(80, c)),
              ElementsAre("                 *** VOIDED ***", "                   Ama's Shop", "",
                          "Payment 250305-0002             05/03/2025 17:07", "Cashier: Kofi", "Customer:",
                          std::string(48, '-'), "MoMo (778899)                       GH₵ 1,500.00",
                          "Balance now                           -GH₵ 25.00", std::string(48, '-'),
                          "                   Thank you!", "                 *** VOIDED ***"));
}

TEST(Render, BadBytesComeOutAsUTF8) {
  Zone utc("UTC0");
  SaleReceipt r = sale();
  r.cashier_name =
      "K\xff"
      "fi";
  const std::string text = Render(58, r);
  EXPECT_TRUE(text::ValidUTF8(text));
  EXPECT_NE(text.find("Cashier: K\xEF\xBF\xBD"
                      "fi"),
            std::string::npos);
}

}  // namespace
}  // namespace tavro::receipt
