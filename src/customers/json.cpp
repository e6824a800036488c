#include <nlohmann/json.hpp>

#include "base/instant.hpp"
#include "customers/collection.hpp"
#include "customers/customers.hpp"

namespace tavro::customers {
namespace {

template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Runs a reader of a stored reply; a missing or mistyped key throws, which
// becomes an error here.
template <class T, class F>
Result<T> readStored(std::string_view what, std::string_view text, F read) {
  const auto j = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return Fail("stored " + std::string(what) + ": not a JSON object");
  try {
    return read(j);
  } catch (const std::exception& e) {
    return Fail("stored " + std::string(what) + ": " + e.what());
  }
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

nlohmann::ordered_json ToJSON(const Collection& c) {
  nlohmann::ordered_json allocations = nlohmann::ordered_json::array();
  for (const AllocationView& a : c.allocations) {
    nlohmann::ordered_json j;
    j["sale_id"] = a.sale_id;
    j["sale_receipt_no"] = a.sale_receipt_no;
    j["sale_business_date"] = a.sale_business_date;
    j["amount_pesewas"] = a.amount_pesewas;
    j["reversed"] = a.reversed;
    allocations.push_back(std::move(j));
  }
  nlohmann::ordered_json j;
  j["id"] = c.id;
  j["customer_id"] = c.customer_id;
  j["customer_name"] = c.customer_name;
  j["method"] = c.method;
  j["momo_ref"] = c.momo_ref;
  j["receipt_no"] = c.receipt_no;
  j["business_date"] = c.business_date;
  j["amount_pesewas"] = c.amount_pesewas;
  j["balance_after_pesewas"] = c.balance_after_pesewas;
  j["allocations"] = std::move(allocations);
  j["voided"] = c.voided;
  j["void_reason"] = c.void_reason;
  j["created_at"] = FormatJSONInstant(c.created_at);
  j["created_by_name"] = c.created_by_name;
  if (c.reactivated) j["reactivated"] = true;
  return j;
}

nlohmann::ordered_json ToJSON(const PayBackResult& p) {
  nlohmann::ordered_json j;
  j["id"] = p.id;
  j["customer_id"] = p.customer_id;
  j["method"] = p.method;
  j["amount_pesewas"] = p.amount_pesewas;
  j["balance_after_pesewas"] = p.balance_after_pesewas;
  j["business_date"] = p.business_date;
  return j;
}

Result<Collection> CollectionFromJSON(std::string_view text) {
  return readStored<Collection>(
      "collection", text, [](const nlohmann::ordered_json& j) -> Result<Collection> {
        Collection c;
        c.id = j.at("id").get<std::string>();
        c.customer_id = j.at("customer_id").get<std::string>();
        c.customer_name = j.at("customer_name").get<std::string>();
        c.method = j.at("method").get<std::string>();
        c.momo_ref = j.at("momo_ref").get<std::string>();
        c.receipt_no = j.at("receipt_no").get<std::string>();
        c.business_date = j.at("business_date").get<std::string>();
        c.amount_pesewas = j.at("amount_pesewas").get<std::int64_t>();
        c.balance_after_pesewas = j.at("balance_after_pesewas").get<std::int64_t>();
        for (const auto& a : j.at("allocations")) {
          c.allocations.push_back(
              AllocationView{a.at("sale_id").get<std::string>(), a.at("sale_receipt_no").get<std::string>(),
                             a.at("sale_business_date").get<std::string>(),
                             a.at("amount_pesewas").get<std::int64_t>(), a.at("reversed").get<bool>()});
        }
        c.voided = j.at("voided").get<bool>();
        c.void_reason = j.at("void_reason").get<std::string>();
        auto at = ParseJSONInstant(j.at("created_at").get<std::string>());
        if (!at) return Fail("stored collection: created_at is not an instant");
        c.created_at = *at;
        c.created_by_name = j.at("created_by_name").get<std::string>();
        c.reactivated = j.value("reactivated", false);
        return c;
      });
}

Result<PayBackResult> PayBackFromJSON(std::string_view text) {
  return readStored<PayBackResult>("pay-back", text,
                                   [](const nlohmann::ordered_json& j) -> Result<PayBackResult> {
                                     return PayBackResult{j.at("id").get<std::string>(),
                                                          j.at("customer_id").get<std::string>(),
                                                          j.at("method").get<std::string>(),
                                                          j.at("amount_pesewas").get<std::int64_t>(),
                                                          j.at("balance_after_pesewas").get<std::int64_t>(),
                                                          j.at("business_date").get<std::string>()};
                                   });
}

}  // namespace tavro::customers
