#include "sales/model.hpp"

#include <nlohmann/json.hpp>

#include "base/instant.hpp"
#include "httpx/json.hpp"

namespace tavro::sales {

using nlohmann::ordered_json;

namespace {

ordered_json OrNull(const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(); }

ordered_json ToJSON(const Line& l) {
  ordered_json j{{"id", l.id},
                 {"line_no", l.line_no},
                 {"variant_id", l.variant_id},
                 {"sell_unit_id", l.sell_unit_id},
                 {"item_label", l.item_label},
                 {"unit_name", l.unit_name},
                 {"factor_milli", l.factor_milli},
                 {"qty_milli_in_unit", l.qty_milli_in_unit},
                 {"base_qty_milli", l.base_qty_milli},
                 {"unit_price_pesewas", l.unit_price_pesewas},
                 {"line_discount_pesewas", l.line_discount_pesewas},
                 {"line_total_pesewas", l.line_total_pesewas}};
  if (l.cost_pesewas_per_base) j["cost_pesewas_per_base"] = *l.cost_pesewas_per_base;
  return j;
}

ordered_json ToJSON(const Payment& p) {
  return {{"id", p.id},
          {"method", p.method},
          {"amount_pesewas", p.amount_pesewas},
          {"momo_ref", OrNull(p.momo_ref)}};
}

ordered_json ToJSON(const Refund& r) {
  return {{"id", r.id},
          {"method", r.method},
          {"amount_pesewas", r.amount_pesewas},
          {"created_at", r.created_at},
          {"created_by_name", r.created_by_name}};
}

template <class T>
ordered_json List(const std::vector<T>& items) {
  ordered_json out = ordered_json::array();
  for (const T& item : items) out.push_back(ToJSON(item));
  return out;
}

// Readers for SaleFromJSON: a missing or mistyped key throws, which the
// caller turns into an error.
std::optional<std::string> OptText(const ordered_json& j, const char* key) {
  const ordered_json& v = j.at(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}
Instant InstantOf(const std::string& text) {
  auto t = ParseJSONInstant(text);
  if (!t) throw std::invalid_argument("instant");
  return *t;
}

}  // namespace

ordered_json ToJSON(const Sale& s) {
  ordered_json j{{"id", s.id},
                 {"receipt_no", s.receipt_no},
                 {"business_date", s.business_date},
                 {"cashier_id", s.cashier_id},
                 {"cashier_name", s.cashier_name},
                 {"customer_id", OrNull(s.customer_id)},
                 {"customer_name", OrNull(s.customer_name)},
                 {"status", s.status},
                 {"subtotal_pesewas", s.subtotal_pesewas},
                 {"line_discount_pesewas", s.line_discount_pesewas},
                 {"cart_discount_pesewas", s.cart_discount_pesewas},
                 {"total_pesewas", s.total_pesewas},
                 {"tendered_pesewas", s.tendered_pesewas},
                 {"change_pesewas", s.change_pesewas},
                 {"created_at", FormatJSONInstant(s.created_at)},
                 {"voided_at", s.voided_at ? ordered_json(FormatJSONInstant(*s.voided_at)) : ordered_json()},
                 {"voided_by_name", OrNull(s.voided_by_name)},
                 {"void_reason", OrNull(s.void_reason)},
                 {"lines", List(s.lines)},
                 {"payments", List(s.payments)},
                 {"refunds", List(s.refunds)}};
  if (s.reactivated) {
    j["reactivated"] = true;
    j["customer_balance_pesewas"] = s.customer_balance_pesewas;
  }
  return j;
}

ordered_json ToJSON(const SaleSummary& s) {
  return {{"id", s.id},
          {"receipt_no", s.receipt_no},
          {"business_date", s.business_date},
          {"cashier_id", s.cashier_id},
          {"cashier_name", s.cashier_name},
          {"customer_name", OrNull(s.customer_name)},
          {"status", s.status},
          {"total_pesewas", s.total_pesewas},
          {"created_at", FormatJSONInstant(s.created_at)},
          {"item_count", s.item_count}};
}

Result<Sale> SaleFromJSON(std::string_view json) {
  const auto j = ordered_json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return Fail("stored sale: not a JSON object");
  try {
    Sale s;
    s.id = j.at("id").get<std::string>();
    s.receipt_no = j.at("receipt_no").get<std::string>();
    s.business_date = j.at("business_date").get<std::string>();
    s.cashier_id = j.at("cashier_id").get<std::string>();
    s.cashier_name = j.at("cashier_name").get<std::string>();
    s.customer_id = OptText(j, "customer_id");
    s.customer_name = OptText(j, "customer_name");
    s.status = j.at("status").get<std::string>();
    s.subtotal_pesewas = j.at("subtotal_pesewas").get<std::int64_t>();
    s.line_discount_pesewas = j.at("line_discount_pesewas").get<std::int64_t>();
    s.cart_discount_pesewas = j.at("cart_discount_pesewas").get<std::int64_t>();
    s.total_pesewas = j.at("total_pesewas").get<std::int64_t>();
    s.tendered_pesewas = j.at("tendered_pesewas").get<std::int64_t>();
    s.change_pesewas = j.at("change_pesewas").get<std::int64_t>();
    s.created_at = InstantOf(j.at("created_at").get<std::string>());
    if (auto v = OptText(j, "voided_at")) s.voided_at = InstantOf(*v);
    s.voided_by_name = OptText(j, "voided_by_name");
    s.void_reason = OptText(j, "void_reason");
    for (const auto& l : j.at("lines")) {
      Line line;
      line.id = l.at("id").get<std::string>();
      line.line_no = l.at("line_no").get<std::int64_t>();
      line.variant_id = l.at("variant_id").get<std::string>();
      line.sell_unit_id = l.at("sell_unit_id").get<std::string>();
      line.item_label = l.at("item_label").get<std::string>();
      line.unit_name = l.at("unit_name").get<std::string>();
      line.factor_milli = l.at("factor_milli").get<std::int64_t>();
      line.qty_milli_in_unit = l.at("qty_milli_in_unit").get<std::int64_t>();
      line.base_qty_milli = l.at("base_qty_milli").get<std::int64_t>();
      line.unit_price_pesewas = l.at("unit_price_pesewas").get<std::int64_t>();
      line.line_discount_pesewas = l.at("line_discount_pesewas").get<std::int64_t>();
      line.line_total_pesewas = l.at("line_total_pesewas").get<std::int64_t>();
      if (l.contains("cost_pesewas_per_base"))
        line.cost_pesewas_per_base = l["cost_pesewas_per_base"].get<std::int64_t>();
      s.lines.push_back(std::move(line));
    }
    for (const auto& p : j.at("payments")) {
      s.payments.push_back(Payment{p.at("id").get<std::string>(), p.at("method").get<std::string>(),
                                   p.at("amount_pesewas").get<std::int64_t>(), OptText(p, "momo_ref")});
    }
    for (const auto& r : j.at("refunds")) {
      s.refunds.push_back(Refund{r.at("id").get<std::string>(), r.at("method").get<std::string>(),
                                 r.at("amount_pesewas").get<std::int64_t>(),
                                 r.at("created_at").get<std::string>(),
                                 r.at("created_by_name").get<std::string>()});
    }
    if (j.contains("reactivated")) {
      s.reactivated = j["reactivated"].get<bool>();
      s.customer_balance_pesewas = j.at("customer_balance_pesewas").get<std::int64_t>();
    }
    return s;
  } catch (const std::exception& e) {
    return Fail(std::string("stored sale: ") + e.what());
  }
}

std::string HeldCartJSON(const HeldCart& c) {
  // Everything but the payload goes through the encoder; the payload is
  // JSON text already and is put in as it was kept.
  const ordered_json head{
      {"id", c.id}, {"cashier_id", c.cashier_id}, {"cashier_name", c.cashier_name}, {"label", c.label}};
  std::string out = httpx::EncodeJSON(head);
  out.pop_back();  // the closing brace
  out += ",\"payload\":";
  out += c.payload;
  out += ",\"created_at\":";
  out += httpx::EncodeJSON(ordered_json(c.created_at));
  out += '}';
  return out;
}

void HideCosts(Sale& s) {
  for (Line& l : s.lines) l.cost_pesewas_per_base.reset();
}

}  // namespace tavro::sales
