/*
 * Provides the ToJSON functions for the three cash-up reply types.
 */
#include "cashup/service.hpp"
#include "httpx/encode.hpp"

namespace tavro::cashup {

TAVRO_JSON_REPLY(CashUp)
TAVRO_JSON_REPLY(CashUpSummary)
TAVRO_JSON_REPLY(Settings)

}  // namespace tavro::cashup
