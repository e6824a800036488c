/*
 * Runs the category operations against a test database and checks their order, name rules,
 * permissions and audit entries. Each test builds its own ExpensesDB, so changes made in one do
 * not reach another. Within a test the steps build on each other: retiring or renaming a category
 * sets up the checks that follow, so their order matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::expenses {
namespace {

using testing::CodeOf;
using testing::ExpensesDB;
using testing::MessageOf;

// A failed list becomes an empty one, which then shows up as a mismatch against the expected
// names.
std::vector<std::string> Names(const Result<std::vector<Category>>& list) {
  std::vector<std::string> out;
  if (list)
    for (const Category& c : *list) out.push_back(c.name);
  return out;
}

// The position gives the id, counted from 1: "Water" is expcat-3 and "Repairs" is expcat-7. The
// tests below rely on this when they use an id.
const std::vector<std::string> kSeeded = {"Rent",  "Electricity (ECG)", "Water",   "Transport",
                                          "Wages", "Airtime & Data",    "Repairs", "Levies & Taxes",
                                          "Other"};

TEST(Categories, SeededFirstInTheirOrderThenNewOnesOldestFirst) {
  ExpensesDB t;
  EXPECT_EQ(Names(t.svc().ListCategories(false)), kSeeded);
  // Created out of name order, a second apart: the order is by creation.
  ASSERT_TRUE(t.svc().CreateCategory("Security", t.owner));
  // Without this step both categories would have the same creation time, and their order would
  // rest on their ids.
  t.clock().Advance(std::chrono::seconds(1));
  ASSERT_TRUE(t.svc().CreateCategory("Cleaning", t.owner));
  auto list = t.svc().ListCategories(false);
  auto want = kSeeded;
  want.push_back("Security");
  want.push_back("Cleaning");
  EXPECT_EQ(Names(list), want);
  EXPECT_EQ((*list)[0].id, "expcat-1");
  EXPECT_EQ((*list)[8].id, "expcat-9");
}

TEST(Categories, NamesAreUniqueAmongActiveOnesWithoutRegardToCase) {
  ExpensesDB t;
  // Differs from "Rent" in both blanks and case, so the clash is found only if the name is trimmed
  // and folded before it is compared.
  auto dup = t.svc().CreateCategory("  rent ", t.owner);
  EXPECT_THAT(dup, testkit::HasCode("duplicate_name"));
  EXPECT_EQ(MessageOf(dup), "There is already an active category with that name.");

  auto retired = t.svc().DeactivateCategory("expcat-1", t.owner);
  ASSERT_THAT(retired, testkit::IsOk());
  EXPECT_FALSE(retired->active);
  auto made = t.svc().CreateCategory("  rent ", t.owner);
  ASSERT_THAT(made, testkit::IsOk());
  EXPECT_EQ(made->name, "rent");
  EXPECT_TRUE(made->active);

  // The retired "Rent" and the new "rent" now exist side by side, and counting with exact case
  // tells them apart.
  const auto all = Names(t.svc().ListCategories(true));
  EXPECT_EQ(std::count(all.begin(), all.end(), "Rent"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "rent"), 1);
  const auto active = Names(t.svc().ListCategories(false));
  EXPECT_EQ(std::count(active.begin(), active.end(), "Rent"), 0);

  // An inactive category may take a name an active one holds; an active
  // one may not.
  EXPECT_TRUE(t.svc().RenameCategory("expcat-1", "Water", t.owner));
  EXPECT_THAT(t.svc().RenameCategory("expcat-2", "WATER", t.owner), testkit::HasCode("duplicate_name"));
  // Its own name in other letters is no clash.
  auto same = t.svc().RenameCategory("expcat-3", "WATER", t.owner);
  // The retired expcat-1 also holds "Water" by now, but it does not block this, since only active
  // rows are compared.
  ASSERT_THAT(same, testkit::IsOk());
  EXPECT_EQ(same->name, "WATER");
}

TEST(Categories, NameLengthCountsCharacters) {
  ExpensesDB t;
  std::string forty, forty_one;
  // Each of these letters takes more than one byte in UTF-8, so a limit counted in bytes would
  // refuse forty of them.
  for (int i = 0; i < 40; ++i) forty += "é";
  forty_one = forty + "é";
  EXPECT_TRUE(t.svc().CreateCategory(forty, t.owner));
  // One character too many, blanks that trim to nothing, an empty name, and a line break that
  // trimming cannot reach: all give the same error.
  for (const std::string& bad : {forty_one, std::string(" \t "), std::string(), std::string("Line\nbreak")}) {
    auto r = t.svc().CreateCategory(bad, t.owner);
    EXPECT_THAT(r, testkit::HasCode("invalid_name")) << bad;
    EXPECT_EQ(MessageOf(r), "A category name is 1 to 40 characters.");
    EXPECT_THAT(t.svc().RenameCategory("expcat-9", bad, t.owner), testkit::HasCode("invalid_name"));
  }
}

TEST(Categories, ChangesAreTheOwnersAndAudited) {
  ExpensesDB t;
  for (const users::User& u : {t.manager, t.cashier}) {
    // The name is valid and expcat-1 exists, so the role is the one reason left to refuse these
    // calls.
    EXPECT_EQ(MessageOf(t.svc().CreateCategory("Fuel", u)), "Only the owner can do that.");
    EXPECT_THAT(t.svc().RenameCategory("expcat-1", "Fuel", u), testkit::HasCode("forbidden"));
    EXPECT_THAT(t.svc().DeactivateCategory("expcat-1", u), testkit::HasCode("forbidden"));
  }
  EXPECT_THAT(t.svc().RenameCategory("nope", "Fuel", t.owner), testkit::HasCode("category_not_found"));
  EXPECT_THAT(t.svc().DeactivateCategory("nope", t.owner), testkit::HasCode("category_not_found"));

  // Shows that the refused attempts left no "Fuel" behind, and the count of 1 that they were not
  // audited as creations.
  ASSERT_TRUE(t.svc().CreateCategory("Fuel", t.owner));
  EXPECT_EQ(t.Audits("expense_category.create"), 1);
  ASSERT_TRUE(t.svc().RenameCategory("expcat-7", "Repairs", t.owner));  // unchanged: still audited
  EXPECT_EQ(t.Audits("expense_category.update"), 1);
  ASSERT_TRUE(t.svc().DeactivateCategory("expcat-7", t.owner));
  EXPECT_EQ(t.Audits("expense_category.update"), 2);
  auto again = t.svc().DeactivateCategory("expcat-7", t.owner);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->active);
  EXPECT_EQ(t.Audits("expense_category.update"), 2);  // nothing written the second time

  auto lease = t.pool().Borrow();
  // The highest rowid is the deactivation, as the repeated call wrote nothing. The entries are
  // parsed before comparing, so spacing and key order do not matter.
  auto row = (*lease)->QueryRow(
      "SELECT before_json, after_json FROM audit_log WHERE action = 'expense_category.update' "
      "ORDER BY rowid DESC LIMIT 1");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(nlohmann::json::parse((*row)->Text(0)),
            nlohmann::json::parse(R"({"id":"expcat-7","name":"Repairs","active":true})"));
  EXPECT_EQ(nlohmann::json::parse((*row)->Text(1)),
            nlohmann::json::parse(R"({"id":"expcat-7","name":"Repairs","active":false})"));
}

}  // namespace
}  // namespace tavro::expenses
