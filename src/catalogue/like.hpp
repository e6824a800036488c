// The search pattern shared by every list that searches text (products, the
// stock report, customers, suppliers).
#pragma once

#include <string>
#include <string_view>

namespace tavro::catalogue {

// A pattern for `LIKE ? ESCAPE '\'` that matches every text containing the
// search text: trimmed, cut to its first 80 code points, with `\`, `%` and
// `_` escaped so they match only themselves, and a `%` at each end. A blank
// search gives "%%", which matches everything.
std::string LikePattern(std::string_view search);

}  // namespace tavro::catalogue
