#include <nlohmann/json.hpp>

#include "base/instant.hpp"
#include "stock/movement.hpp"
#include "stock/stock.hpp"

namespace tavro::stock {

namespace {
nlohmann::ordered_json optText(const std::optional<std::string>& s) {
  return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json ToJSON(const Movement& m) {
  nlohmann::ordered_json j;
  j["id"] = m.id;
  j["variant_id"] = m.variant_id;
  j["qty_milli"] = m.qty_milli;
  j["type"] = m.type;
  j["ref_type"] = optText(m.ref_type);
  j["ref_id"] = optText(m.ref_id);
  j["cost_pesewas_per_base"] = m.cost_pesewas_per_base;
  j["reason"] = m.reason;
  j["created_at"] = FormatJSONInstant(m.created_at);
  j["created_by"] = optText(m.created_by);
  j["created_by_name"] = m.created_by_name;
  j["balance_after_milli"] = m.balance_after_milli;
  return j;
}

nlohmann::ordered_json ToJSON(const Drift& d) {
  nlohmann::ordered_json j;
  j["variant_id"] = d.variant_id;
  j["was_milli"] = d.was_milli;
  j["now_milli"] = d.now_milli;
  return j;
}

nlohmann::ordered_json ToJSON(const RebuildResult& r) {
  nlohmann::ordered_json fixed = nlohmann::ordered_json::array();
  for (const Drift& d : r.fixed) fixed.push_back(ToJSON(d));
  nlohmann::ordered_json j;
  j["checked"] = r.checked;
  j["fixed"] = std::move(fixed);
  return j;
}

}  // namespace tavro::stock
