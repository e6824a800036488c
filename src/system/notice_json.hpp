// The JSON shape of a notice, shared by the file and the notices route.
// Internal to the system package.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "system/notices.hpp"

namespace tavro::system {

// The declared fields, in their order.
nlohmann::ordered_json NoticeToJSON(const Notice& n);

// The reverse; unknown keys are ignored and missing or null ones stay empty.
// A value of the wrong type is a failure.
Result<Notice> NoticeFromJSON(const nlohmann::json& v);

}  // namespace tavro::system
