#include <nlohmann/json.hpp>

#include "base/instant.hpp"
#include "customers/customers.hpp"

namespace tavro::customers {
namespace {

template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json ToJSON(const Customer& c) {
  nlohmann::ordered_json aging;
  aging["d0_30"] = c.aging.d0_30;
  aging["d31_60"] = c.aging.d31_60;
  aging["d61_90"] = c.aging.d61_90;
  aging["d90_plus"] = c.aging.d90_plus;
  nlohmann::ordered_json j;
  j["id"] = c.id;
  j["name"] = c.name;
  j["phone"] = c.phone;
  j["credit_limit_pesewas"] = opt(c.credit_limit_pesewas);
  j["active"] = c.active;
  j["balance_pesewas"] = c.balance_pesewas;
  j["aging"] = std::move(aging);
  j["last_payment_at"] = c.last_payment_at ? nlohmann::ordered_json(FormatJSONInstant(*c.last_payment_at))
                                           : nlohmann::ordered_json();
  j["days_since_last_payment"] = opt(c.days_since_last_payment);
  j["created_at"] = FormatJSONInstant(c.created_at);
  return j;
}

nlohmann::ordered_json ToJSON(const Statement& s) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const StatementEntry& e : s.entries) {
    nlohmann::ordered_json j;
    j["id"] = e.id;
    j["date"] = e.date;
    j["kind"] = e.kind;
    j["ref"] = e.ref;
    j["debit_pesewas"] = e.debit_pesewas;
    j["credit_pesewas"] = e.credit_pesewas;
    j["running_pesewas"] = e.running_pesewas;
    j["voided"] = e.voided;
    j["note"] = e.note;
    j["created_by"] = e.created_by;
    entries.push_back(std::move(j));
  }
  nlohmann::ordered_json j;
  j["customer"] = ToJSON(s.customer);
  j["entries"] = std::move(entries);
  return j;
}

nlohmann::ordered_json ToJSON(const OpenSale& o) {
  nlohmann::ordered_json j;
  j["sale_id"] = o.sale_id;
  j["receipt_no"] = o.receipt_no;
  j["business_date"] = o.business_date;
  j["credit_pesewas"] = o.credit_pesewas;
  j["paid_pesewas"] = o.paid_pesewas;
  j["open_pesewas"] = o.open_pesewas;
  return j;
}

}  // namespace tavro::customers
