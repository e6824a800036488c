#include "inventory/import.hpp"

#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "apperr/apperr.hpp"
#include "audit/audit.hpp"
#include "catalogue/requests.hpp"
#include "catalogue/validate.hpp"
#include "db/tx.hpp"
#include "fsx/fsx.hpp"
#include "inventory/importer.hpp"
#include "inventory/inventory.hpp"
#include "text/text.hpp"

namespace tavro::inventory {
namespace {

// Raised inside the commit to roll it back when the catalogue refused
// something; the refusal itself travels beside it.
inline constexpr Sentinel ErrCommitRefused{"import refused by the catalogue"};

std::string NameKey(std::string_view s) { return text::Lower(catalogue::NormaliseName(s)); }

// Product names and SKUs the shop already uses, read outside the commit (in
// one read snapshot, so the till's writes meanwhile do not make each look-up
// start afresh): a change in between is caught again by the commit.
Result<void> CheckNamesFree(db::Pool& pool, const catalogue::Service& cat, detail::Importer& imp) {
  return db::WithSnapshot(pool, [&](db::Conn& c) -> Result<void> {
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

// The shop's active categories (id, name), in the order their names
// are matched: the first of two names with the same key wins.
using Categories = std::vector<std::pair<std::string, std::string>>;

Result<Categories> ReadCategories(db::Conn& c) {
  Categories out;
  for (const db::Row& r : TRY(c.Query("SELECT id, name FROM category WHERE active = 1 ORDER BY name, id")))
    out.emplace_back(r.Text(0), r.Text(1));
  return out;
}

// Everything the commit writes, made before the writer is taken: the
// categories the shop lacks, every product with its openings, and the
// import's own audit entry. A refusal stays in its place and is answered
// when the commit reaches it, so the first in file order is the one
// reported, as if each had been made while writing.
struct Plan {
  struct NewCategory {
    std::string raw;
    Result<catalogue::Service::PreparedCategory> made;
  };
  struct NewProduct {
    std::string name;
    Result<catalogue::Service::PreparedProduct> made;
    std::vector<Result<stock::Service::PreparedOpening>> openings;
  };
  Categories categories;  // the active ones it was made for
  std::vector<NewCategory> created;
  std::vector<NewProduct> products;
  ImportSummary summary;
  audit::Prepared entry;
};

Result<void> MakePlan(const Service& svc, std::string_view actor, const detail::Importer& imp,
                      Categories active, ImportSummary summary, Plan& plan) {
  plan = Plan{std::move(active), {}, {}, std::move(summary), {}};
  // Categories the shop has are matched by the same name key the count
  // before the commit used, so a name that differs only in a non-ASCII
  // letter's case joins its category instead of making a second one.
  std::unordered_map<std::string, std::pair<std::string, std::string>> by_key;
  for (const auto& [id, name] : plan.categories) by_key.emplace(NameKey(name), std::pair(id, name));
  std::int64_t created = 0;
  for (const detail::ProductGroup& g : imp.groups()) {
    if (!g.category.given() || by_key.contains(g.category.key)) continue;
    auto made = svc.cat.PrepareCategory(actor, g.category.raw);
    const bool ok = made.has_value();
    if (ok) by_key.emplace(g.category.key, std::pair(made->category.id, made->category.name));
    plan.created.push_back({g.category.raw, std::move(made)});
    // The commit stops at this refusal, before any product.
    if (!ok) return {};
    ++created;
  }
  plan.products.reserve(imp.groups().size());
  for (const detail::ProductGroup& g : imp.groups()) {
    NewProduct p = g.Build();
    std::string category_name;
    if (g.category.given()) {
      const auto& [id, name] = by_key.at(g.category.key);
      p.category_id = id;
      category_name = name;
    }
    Plan::NewProduct& out = plan.products.emplace_back(Plan::NewProduct{g.name, Fail(Error("")), {}});
    catalogue::NewProduct product = detail::ForCatalogue(p);
    if (auto errs = catalogue::ValidateNewProduct(product); !errs.empty()) {
      out.made = Fail(catalogue::FirstError(errs));
      continue;
    }
    out.made = svc.cat.PrepareProduct(actor, product, category_name);
    if (!out.made) continue;
    for (const NewVariantWithOpening& v : p.variants) {
      if (!v.opening || v.opening->qty_milli == 0) continue;
      auto variant = detail::OpeningVariant(out.made->product, v.name);
      if (!variant) {
        out.openings.push_back(Fail(std::move(variant).error()));
        continue;
      }
      auto opening = svc.st.PrepareOpening(actor, *variant, p.base_unit, v.opening->qty_milli,
                                           v.opening->cost_pesewas_per_base);
      if (opening) {
        // What the opening leaves the variant, for writing them together
        // (WriteTogether); the audit entry above holds it as created.
        for (catalogue::Variant& made : out.made->product.variants) {
          if (made.id != *variant) continue;
          made.on_hand_milli = opening->movement.balance_after_milli;
          made.avg_cost_pesewas_per_base = opening->avg_cost_pesewas_per_base;
        }
      }
      out.openings.push_back(std::move(opening));
    }
  }
  plan.summary.categories_created = created;
  const nlohmann::ordered_json after = plan.summary;
  plan.entry = TRY(audit::Prepare({.user_id = actor,
                                   .action = "catalogue.import",
                                   .entity = "catalogue",
                                   .after = &after,
                                   .at = svc.cat.clock.Now()}));
  return {};
}

// Whether every part of the plan was made: a refusal already in it is
// reported by writing one product after another up to it.
bool AllMade(const Plan& plan) {
  for (const Plan::NewCategory& c : plan.created)
    if (!c.made) return false;
  for (const Plan::NewProduct& p : plan.products) {
    if (!p.made) return false;
    for (const auto& o : p.openings)
      if (!o) return false;
  }
  return true;
}

// The plan written a table at a time, in few statements. The rows are those
// that writing one product after another leaves, each table's in the same
// order, the audit entries too; a failure does not say which product it was
// about.
Result<void> WriteTogether(const Service& svc, db::Conn& tx, const Plan& plan) {
  // The few categories with their entries, which come first either way.
  for (const Plan::NewCategory& c : plan.created) TRY(svc.cat.WriteCategoryTx(tx, *c.made));
  std::vector<const audit::Prepared*> entries;
  std::vector<const catalogue::Service::PreparedProduct*> products;
  std::vector<const stock::Service::PreparedOpening*> openings;
  products.reserve(plan.products.size());
  for (const Plan::NewProduct& p : plan.products) {
    products.push_back(&*p.made);
    entries.push_back(&p.made->entry);
    for (const auto& o : p.openings) {
      openings.push_back(&*o);
      entries.push_back(&o->entry);
    }
  }
  entries.push_back(&plan.entry);
  TRY(svc.cat.WriteProductRowsTx(tx, products));
  TRY(svc.st.WriteOpeningMovementsTx(tx, openings));
  return audit::WriteAllTx(tx, entries);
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
    if (!app || fsx::IsDiskFull(err)) return err;
    refused = RowError{0, "", std::string(what) + ": " + app->message};
    return ErrCommitRefused;
  };
  // Everything is made before the writer is taken, so the transaction only
  // writes: the till's writes wait for as short a time as can be.
  Plan plan;
  TRY(MakePlan(*this, actor, imp, TRY(pool.Read(ReadCategories)), result.summary, plan));
  auto done = db::WithTx(pool, [&](db::Conn& tx) -> Result<void> {
    // A category made, renamed or deactivated since the plan was made
    // changes what the products refer to: make it again from what the
    // transaction sees.
    if (Categories now = TRY(ReadCategories(tx)); now != plan.categories)
      TRY(MakePlan(*this, actor, imp, std::move(now), result.summary, plan));
    // Written together as a rule; when that is refused, or a refusal is
    // already in the plan, one product after another, so the first refusal
    // in file order is the one reported.
    if (AllMade(plan)) {
      TRY(tx.Exec("SAVEPOINT import_rows"));
      auto together = WriteTogether(*this, tx, plan);
      if (together) {
        TRY(tx.Exec("RELEASE import_rows"));
        return {};
      }
      // A failure that ended the transaction has taken the savepoint too.
      if (!tx.Exec("ROLLBACK TO import_rows") || !tx.Exec("RELEASE import_rows"))
        return Fail(std::move(together).error());
    }
    for (const Plan::NewCategory& c : plan.created) {
      if (!c.made) return Fail(refuse(c.made.error(), c.raw));
      if (auto wrote = cat.WriteCategoryTx(tx, *c.made); !wrote) return Fail(refuse(wrote.error(), c.raw));
    }
    for (const Plan::NewProduct& p : plan.products) {
      if (!p.made) return Fail(refuse(p.made.error(), p.name));
      if (auto wrote = cat.WriteProductTx(tx, *p.made); !wrote) return Fail(refuse(wrote.error(), p.name));
      for (const auto& o : p.openings) {
        if (!o) return Fail(refuse(o.error(), p.name));
        if (auto wrote = st.WriteOpeningTx(tx, *o); !wrote) return Fail(refuse(wrote.error(), p.name));
      }
    }
    return audit::WriteTx(tx, plan.entry);
  });
  if (!done) {
    if (refused && done.error().Is(ErrCommitRefused)) return ImportResult{false, result.summary, {*refused}};
    return Fail(done.error());
  }
  return ImportResult{true, plan.summary, {}};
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
