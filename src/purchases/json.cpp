/*
 * Gives the purchasing types their ToJSON, used by handlers and for stored replies.
 */
#include "httpx/encode.hpp"
#include "purchases/purchases.hpp"

namespace tavro::purchases {

TAVRO_JSON_REPLY(Supplier)
TAVRO_JSON_REPLY(SupplierPayment)
TAVRO_JSON_REPLY(PurchaseLine)
TAVRO_JSON_REPLY(Purchase)
TAVRO_JSON_REPLY(PurchaseSummary)
TAVRO_JSON_REPLY(Statement)

}  // namespace tavro::purchases
