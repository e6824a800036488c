// Splitting a request target ("/api/x%20y?a=1&b=") into its decoded path and
// query parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro::httpx {

struct Target {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;  // in order
};

// The path is everything before the first "?", percent-decoded; a broken
// escape ("%zz", "%4") makes the whole target unreadable (none). In the
// query "+" is a blank; a pair with a broken escape or a ";" is left out,
// empty pairs are skipped, and a name without "=" has the value "".
std::optional<Target> ParseTarget(std::string_view target);

}  // namespace tavro::httpx
