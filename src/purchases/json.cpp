#include <nlohmann/json.hpp>

#include "base/instant.hpp"
#include "purchases/purchases.hpp"

namespace tavro::purchases {

using nlohmann::ordered_json;

ordered_json ToJSON(const Supplier& s) {
  ordered_json j;
  j["id"] = s.id;
  j["name"] = s.name;
  j["phone"] = s.phone;
  j["active"] = s.active;
  j["balance_pesewas"] = s.balance_pesewas;
  j["last_payment_at"] =
      s.last_payment_at ? ordered_json(FormatJSONInstant(*s.last_payment_at)) : ordered_json();
  j["days_since_last_payment"] =
      s.days_since_last_payment ? ordered_json(*s.days_since_last_payment) : ordered_json();
  j["created_at"] = FormatJSONInstant(s.created_at);
  return j;
}

ordered_json ToJSON(const SupplierPayment& p) {
  ordered_json j;
  j["id"] = p.id;
  j["supplier_id"] = p.supplier_id;
  j["supplier_name"] = p.supplier_name;
  j["purchase_id"] = p.purchase_id ? ordered_json(*p.purchase_id) : ordered_json();
  j["method"] = p.method;
  j["amount_pesewas"] = p.amount_pesewas;
  j["momo_ref"] = p.momo_ref;
  j["note"] = p.note;
  j["business_date"] = p.business_date;
  j["balance_after_pesewas"] = p.balance_after_pesewas;
  j["voided"] = p.voided;
  j["void_reason"] = p.void_reason;
  j["created_at"] = FormatJSONInstant(p.created_at);
  j["created_by_name"] = p.created_by_name;
  if (p.reactivated) j["reactivated"] = true;
  return j;
}

ordered_json ToJSON(const PurchaseLine& l) {
  ordered_json j;
  j["line_no"] = l.line_no;
  j["variant_id"] = l.variant_id;
  j["sell_unit_id"] = l.sell_unit_id;
  j["item_label"] = l.item_label;
  j["unit_name"] = l.unit_name;
  j["factor_milli"] = l.factor_milli;
  j["qty_milli"] = l.qty_milli;
  j["base_qty_milli"] = l.base_qty_milli;
  j["unit_cost_pesewas"] = l.unit_cost_pesewas;
  j["cost_pesewas_per_base"] = l.cost_pesewas_per_base;
  j["line_total_pesewas"] = l.line_total_pesewas;
  return j;
}

ordered_json ToJSON(const Purchase& p) {
  ordered_json lines = ordered_json::array();
  for (const PurchaseLine& l : p.lines) lines.push_back(ToJSON(l));
  ordered_json j;
  j["id"] = p.id;
  j["supplier_id"] = p.supplier_id;
  j["supplier_name"] = p.supplier_name;
  j["invoice_no"] = p.invoice_no;
  j["purchase_date"] = p.purchase_date;
  j["business_date"] = p.business_date;
  j["note"] = p.note;
  j["total_pesewas"] = p.total_pesewas;
  j["lines"] = std::move(lines);
  j["payment"] = p.payment ? ToJSON(*p.payment) : ordered_json();
  j["balance_after_pesewas"] = p.balance_after_pesewas;
  j["created_at"] = FormatJSONInstant(p.created_at);
  j["created_by_name"] = p.created_by_name;
  return j;
}

ordered_json ToJSON(const PurchaseSummary& p) {
  ordered_json j;
  j["id"] = p.id;
  j["supplier_id"] = p.supplier_id;
  j["supplier_name"] = p.supplier_name;
  j["invoice_no"] = p.invoice_no;
  j["purchase_date"] = p.purchase_date;
  j["business_date"] = p.business_date;
  j["total_pesewas"] = p.total_pesewas;
  j["paid_now_pesewas"] = p.paid_now_pesewas;
  j["line_count"] = p.line_count;
  j["created_at"] = FormatJSONInstant(p.created_at);
  return j;
}

ordered_json ToJSON(const Statement& s) {
  ordered_json entries = ordered_json::array();
  for (const StatementEntry& e : s.entries) {
    ordered_json j;
    j["id"] = e.id;
    j["date"] = e.date;
    j["kind"] = e.kind;
    j["ref"] = e.ref;
    j["debit_pesewas"] = e.debit_pesewas;
    j["credit_pesewas"] = e.credit_pesewas;
    j["running_pesewas"] = e.running_pesewas;
    j["voided"] = e.voided;
    j["note"] = e.note;
    entries.push_back(std::move(j));
  }
  ordered_json j;
  j["supplier"] = ToJSON(s.supplier);
  j["entries"] = std::move(entries);
  return j;
}

}  // namespace tavro::purchases
