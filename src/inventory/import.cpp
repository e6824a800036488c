#include "inventory/import.hpp"

#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "apperr/apperr.hpp"
#include "audit/audit.hpp"
#include "catalogue/validate.hpp"
#include "db/tx.hpp"
#include "inventory/importer.hpp"
#include "inventory/inventory.hpp"
#include "text/text.hpp"

namespace tavro::inventory {
namespace {

// Raised inside the commit to roll it back when the catalogue refused
// something; the refusal itself travels beside it.
inline constexpr Sentinel ErrCommitRefused{"import refused by the catalogue"};

std::string NameKey(std::string_view s) { return text::Lower(catalogue::NormaliseName(s)); }

// Product names and SKUs the shop already uses, read outside any
// transaction: a change in between is caught again by the commit.
Result<void> CheckNamesFree(db::Pool& pool, const catalogue::Service& cat, detail::Importer& imp) {
  return pool.Read([&](db::Conn& c) -> Result<void> {
    for (const detail::ProductGroup& g : imp.groups()) {
      if (text::Length(g.name) <= catalogue::kMaxNameLength && TRY(cat.ProductNameTakenTx(c, g.name))) {
        imp.Add(g.row, detail::ColumnName(detail::kProduct), "Already in the catalogue.");
      }
      for (const detail::VariantGroup& v : g.variants) {
        if (v.sku.given() && TRY(cat.SKUTakenTx(c, v.sku.raw))) {
          imp.Add(v.sku.row, detail::ColumnName(detail::kSKU), "Already used by another item.");
        }
      }
    }
    return {};
  });
}

// How many of the file's categories the shop has no active category for.
Result<std::int64_t> CountNewCategories(const catalogue::Service& cat, const detail::Importer& imp) {
  const std::vector<catalogue::Category> active = TRY(cat.ListCategories(false));
  std::unordered_set<std::string> known;
  for (const catalogue::Category& c : active) known.insert(NameKey(c.name));
  std::unordered_set<std::string> fresh;
  for (const detail::ProductGroup& g : imp.groups())
    if (g.category.given() && !known.contains(g.category.key)) fresh.insert(g.category.key);
  return static_cast<std::int64_t>(fresh.size());
}

}  // namespace

Result<ImportResult> Service::Import(std::string_view actor, std::string_view csv, bool dry_run) const {
  detail::Importer imp;
  if (!imp.Read(csv)) return ImportResult{false, {}, imp.Errors()};
  imp.Check();
  TRY(CheckNamesFree(pool, cat, imp));
  ImportResult result{false, imp.Summary(), imp.Errors()};
  result.summary.categories_created = TRY(CountNewCategories(cat, imp));
  if (!result.errors.empty() || dry_run) return result;

  // A refusal of the catalogue rolls everything back and is the one
  // problem reported, named by what it was about.
  std::optional<RowError> refused;
  const auto refuse = [&](const Error& err, std::string_view what) -> Error {
    const std::optional<apperr::Error> app = apperr::As(err);
    if (!app) return err;
    refused = RowError{0, "", std::string(what) + ": " + app->message};
    return ErrCommitRefused;
  };
  ImportSummary summary = result.summary;
  auto done = db::WithTx(pool, [&](db::Conn& tx) -> Result<void> {
    // Categories the shop has are matched by the same name key the count
    // above used, so a name that differs only in a non-ASCII letter's case
    // joins its category instead of making a second one.
    std::unordered_map<std::string, std::string> category_ids;
    for (const db::Row& r : TRY(tx.Query("SELECT id, name FROM category WHERE active = 1 ORDER BY name, id")))
      category_ids.emplace(NameKey(r.Text(1)), r.Text(0));
    std::int64_t created = 0;
    for (const detail::ProductGroup& g : imp.groups()) {
      if (!g.category.given() || category_ids.contains(g.category.key)) continue;
      auto ensured = cat.EnsureCategoryTx(tx, actor, g.category.raw);
      if (!ensured) return std::unexpected(refuse(ensured.error(), g.category.raw));
      if (ensured->created) ++created;
      category_ids.emplace(g.category.key, ensured->category.id);
    }
    for (const detail::ProductGroup& g : imp.groups()) {
      NewProduct p = g.Build();
      if (g.category.given()) p.category_id = category_ids.at(g.category.key);
      if (auto made = CreateTx(tx, actor, p); !made) return std::unexpected(refuse(made.error(), g.name));
    }
    summary.categories_created = created;
    const nlohmann::ordered_json after = summary;
    return audit::Record(tx, {.user_id = actor,
                              .action = "catalogue.import",
                              .entity = "catalogue",
                              .after = &after,
                              .at = cat.clock.Now()});
  });
  if (!done) {
    if (refused && done.error().Is(ErrCommitRefused)) return ImportResult{false, result.summary, {*refused}};
    return std::unexpected(done.error());
  }
  return ImportResult{true, summary, {}};
}

void to_json(nlohmann::ordered_json& j, const RowError& e) {
  j = {{"row", e.row}, {"column", e.column}, {"message", e.message}};
}

void to_json(nlohmann::ordered_json& j, const ImportSummary& s) {
  j = {{"products", s.products},
       {"variants", s.variants},
       {"units", s.units},
       {"categories_created", s.categories_created},
       {"opening_movements", s.opening_movements}};
}

void to_json(nlohmann::ordered_json& j, const ImportResult& r) {
  nlohmann::ordered_json errors = nlohmann::ordered_json::array();
  for (const RowError& e : r.errors) errors.push_back(e);
  j = {{"committed", r.committed}, {"summary", r.summary}, {"errors", std::move(errors)}};
}

std::string_view ImportTemplate() {
  static constexpr std::string_view kTemplate =
      "\xEF\xBB\xBF"
      "product,variant,category,base_unit,sku,unit,factor,price,default,opening_qty,opening_cost,reorder_"
      "level,"
      "aliases\r\n"
      "Sunrise Cocoa Drink 400g,,Beverages,piece,,piece,1,12.00,yes,53,10.00,24,\r\n"
      "Sunrise Cocoa Drink 400g,,Beverages,piece,,carton,24,270.00,,,,,\r\n"
      "Rice,,Grains,kg,,bag,1,15.00,yes,,,,\r\n"
      "Rice,,Grains,kg,,half-kg,0.5,8.00,,,,,\r\n"
      "Zesta Orange Soda,350ml,Beverages,piece,,piece,1,5.00,yes,,,,\r\n"
      "Zesta Orange Soda,500ml,Beverages,piece,,piece,1,7.00,yes,,,,\r\n";
  return kTemplate;
}

}  // namespace tavro::inventory
