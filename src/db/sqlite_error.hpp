// Internal to db: turning an engine failure into an Error that keeps its
// classification (see errors.hpp).
#pragma once

#include <string>

#include "base/error.hpp"

namespace tavro::db::detail {

// `code` is the extended result code, `message` the engine's own text,
// which becomes the error's text.
Error SqliteError(int code, std::string message);

}  // namespace tavro::db::detail
