/*
 * Defines the JSON replies for movements and rebuild results.
 */
#include "httpx/encode.hpp"
#include "stock/movement.hpp"
#include "stock/stock.hpp"

namespace tavro::stock {

TAVRO_JSON_REPLY(Movement)
TAVRO_JSON_REPLY(Drift)
TAVRO_JSON_REPLY(RebuildResult)

}  // namespace tavro::stock
