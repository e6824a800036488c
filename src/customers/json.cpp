/*
 * Rebuilds collections and pay-backs from JSON text saved earlier; for a pay-back, this lets a
 * repeated request get the first answer without money being posted again. Both readers pass a
 * lambda to one helper, which parses the text and turns exceptions into errors, so callers deal
 * only with a Result. The key names read here must stay the same as those written, or replies
 * already stored can no longer be read.
 */
#include <nlohmann/json.hpp>

#include "base/instant.hpp"
#include "customers/collection.hpp"
#include "customers/customers.hpp"
#include "httpx/encode.hpp"

namespace tavro::customers {
namespace {

// Runs a reader of a stored reply; a missing or mistyped key throws, which
// becomes an error here.
template <class T, class F>
Result<T> readStored(std::string_view what, std::string_view text, F read) {
  // Broken text gives a discarded value instead of an exception. That isn't an object either, so
  // the next check catches it along with arrays and plain values.
  const auto j = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return Fail("stored " + std::string(what) + ": not a JSON object");
  try {
    // An error the reader returns itself passes through unchanged; only exceptions get the prefix
    // below.
    return read(j);
  } catch (const std::exception& e) {
    return Fail("stored " + std::string(what) + ": " + e.what());
  }
}

}  // namespace

TAVRO_JSON_REPLY(Customer)
TAVRO_JSON_REPLY(Statement)
TAVRO_JSON_REPLY(OpenSale)
TAVRO_JSON_REPLY(Collection)
TAVRO_JSON_REPLY(PayBackResult)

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
        // The key must be present, but its array may be empty. The order of the allocations is
        // kept.
        for (const auto& a : j.at("allocations")) {
          c.allocations.push_back(
              AllocationView{a.at("sale_id").get<std::string>(), a.at("sale_receipt_no").get<std::string>(),
                             a.at("sale_business_date").get<std::string>(),
                             a.at("amount_pesewas").get<std::int64_t>(), a.at("reversed").get<bool>()});
        }
        c.voided = j.at("voided").get<bool>();
        c.void_reason = j.at("void_reason").get<std::string>();
        auto at = ParseJSONInstant(j.at("created_at").get<std::string>());
        // A bad time comes back as a failed result, not an exception, so it is checked here and
        // the message spells out its own prefix.
        if (!at) return Fail("stored collection: created_at is not an instant");
        c.created_at = *at;
        c.created_by_name = j.at("created_by_name").get<std::string>();
        // The one key that may be absent, in which case it reads as false. With at(), a stored
        // reply without it would fail to load. A value of the wrong type still throws.
        c.reactivated = j.value("reactivated", false);
        return c;
      });
}

Result<PayBackResult> PayBackFromJSON(std::string_view text) {
  return readStored<PayBackResult>("pay-back", text,
                                   [](const nlohmann::ordered_json& j) -> Result<PayBackResult> {
                                     // The values are matched to the fields by position. Swapping
                                     // two of the strings, or the amount and the balance, would
                                     // still compile, so keep the order of the struct.
                                     return PayBackResult{j.at("id").get<std::string>(),
                                                          j.at("customer_id").get<std::string>(),
                                                          j.at("method").get<std::string>(),
                                                          j.at("amount_pesewas").get<std::int64_t>(),
                                                          j.at("balance_after_pesewas").get<std::int64_t>(),
                                                          j.at("business_date").get<std::string>()};
                                   });
}

}  // namespace tavro::customers
