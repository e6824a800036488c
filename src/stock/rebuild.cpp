// Rebuild: puts every on-hand cache back in line with its ledger.
#include <nlohmann/json.hpp>

#include "db/tx.hpp"
#include "stock/audit_entry.hpp"
#include "stock/stock.hpp"

namespace tavro::stock {

// Works in two passes within one transaction: collect the variants whose cached quantity differs
// from the sum of their movements, then write that sum back. Average costs are left as they stand.
Result<RebuildResult> Service::Rebuild(std::string_view actor_id) const {
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<RebuildResult> {
    // COALESCE gives a variant without movements a sum of 0, so its cache of -3 becomes 0.
    // Inactive variants are read too.
    auto rows = TRY_WRAP(
        tx.Query("SELECT v.id, v.on_hand_milli,"
                 " COALESCE((SELECT SUM(m.qty_milli) FROM stock_movement m WHERE m.variant_id = v.id), 0)"
                 " FROM variant v ORDER BY v.id"),
        "scan variants");

    RebuildResult result;
    for (const db::Row& r : rows) {
      ++result.checked;
      const std::int64_t was = r.Int(1), now = r.Int(2);
      if (was != now) result.fixed.push_back(Drift{r.Text(0), was, now});
    }
    for (const Drift& d : result.fixed) {
      TRY_WRAP(tx.Exec("UPDATE variant SET on_hand_milli = ? WHERE id = ?", {d.now_milli, d.variant_id}),
               "fix variant " + d.variant_id);
    }
    // A run that finds no drift leaves no audit entry.
    if (!result.fixed.empty()) {
      TRY(detail::AuditTx(tx, actor_id, "stock.rebuild", "stock", "", ToJSON(result), clock.Now()));
    }
    return result;
  });
}

}  // namespace tavro::stock
