#include <nlohmann/json.hpp>

#include "base/instant.hpp"
#include "cashup/service.hpp"

namespace tavro::cashup {

using nlohmann::ordered_json;

namespace {

ordered_json orNull(const std::optional<std::int64_t>& v) { return v ? ordered_json(*v) : ordered_json(); }
ordered_json orNull(const std::optional<Instant>& t) {
  return t ? ordered_json(FormatJSONInstant(*t)) : ordered_json();
}

}  // namespace

ordered_json ToJSON(const CashUp& c) {
  ordered_json j = ordered_json::object();
  j["business_date"] = c.business_date;
  j["status"] = c.status;
  j["opening_float_pesewas"] = c.opening_float_pesewas;
  j["reference_float_pesewas"] = orNull(c.reference_float_pesewas);
  j["terms"] = ToJSON(c.terms);
  j["expected_cash_pesewas"] = c.expected_cash;
  j["expected_momo_pesewas"] = c.expected_momo;
  j["expected_bank_pesewas"] = c.expected_bank;
  j["counted_cash_pesewas"] = orNull(c.counted_cash);
  j["counted_momo_pesewas"] = orNull(c.counted_momo);
  j["variance_cash_pesewas"] = orNull(c.variance_cash);
  j["variance_momo_pesewas"] = orNull(c.variance_momo);
  j["variance_note"] = c.variance_note;
  j["closed_at"] = orNull(c.closed_at);
  j["closed_by_name"] = c.closed_by_name;
  j["reopened_at"] = orNull(c.reopened_at);
  j["reopened_by_name"] = c.reopened_by_name;
  j["threshold_pesewas"] = c.threshold_pesewas;
  return j;
}

ordered_json ToJSON(const CashUpSummary& s) {
  ordered_json j = ordered_json::object();
  j["business_date"] = s.business_date;
  j["status"] = s.status;
  j["expected_cash_pesewas"] = orNull(s.expected_cash);
  j["counted_cash_pesewas"] = orNull(s.counted_cash);
  j["variance_cash_pesewas"] = orNull(s.variance_cash);
  j["expected_momo_pesewas"] = orNull(s.expected_momo);
  j["counted_momo_pesewas"] = orNull(s.counted_momo);
  j["variance_momo_pesewas"] = orNull(s.variance_momo);
  return j;
}

ordered_json ToJSON(const Settings& s) {
  return ordered_json{{"variance_threshold_pesewas", s.variance_threshold_pesewas}};
}

}  // namespace tavro::cashup
