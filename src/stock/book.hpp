// Internal to stock: writing a checked movement.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "db/conn.hpp"
#include "stock/movement.hpp"

namespace tavro::stock::detail {

// The movement's row (`created_at` its stored time) and the variant's caches
// moved by its quantity, the average cost set to `new_avg`.
Result<void> BookTx(db::Conn& tx, const Movement& m, std::string_view created_at, std::int64_t new_avg);

}  // namespace tavro::stock::detail
