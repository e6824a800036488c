// What the files of the package share and nothing outside uses.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "db/conn.hpp"
#include "expenses/expenses.hpp"

namespace tavro::expenses::detail {

// One audit entry of the acting user.
Result<void> AuditTx(db::Conn& tx, std::string_view user_id, std::string_view action, std::string_view entity,
                     std::string_view entity_id, const nlohmann::ordered_json* before,
                     const nlohmann::ordered_json* after, Instant at);

// The category with that id, active or not; 404 category_not_found.
Result<Category> GetCategoryTx(db::Conn& tx, std::string_view id);

// A stored reply read back into its record.
Result<Expense> ExpenseFromJSON(std::string_view json);
Result<Drawing> DrawingFromJSON(std::string_view json);

}  // namespace tavro::expenses::detail
