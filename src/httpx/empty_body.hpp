// Request bodies that carry nothing, for routes whose request says all it
// has to say in its path (deactivating a customer, a supplier or a
// category).
#pragma once

#include "base/error.hpp"
#include "httpx/http.hpp"

namespace tavro::httpx {

// Reads a body that must carry no fields: none at all, only white space,
// `null` or `{}` pass. Anything else (a field, an array, a bare value,
// malformed JSON, a body past 1 MiB) is `bad_json`.
Result<void> ReadEmptyBody(const Request& r);

}  // namespace tavro::httpx
