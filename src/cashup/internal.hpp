// Shared by the cash-up's source files; not part of the package's face.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "cashup/service.hpp"
#include "db/conn.hpp"

namespace tavro::cashup::internal {

// The threshold setting, kDefaultThreshold when unset.
Result<std::int64_t> ThresholdTx(db::Conn& c);

// counted - expected where both are present; amount_too_large when it does
// not fit in 64 bits.
Result<std::optional<std::int64_t>> Variance(std::optional<std::int64_t> counted,
                                             std::optional<std::int64_t> expected);

}  // namespace tavro::cashup::internal
