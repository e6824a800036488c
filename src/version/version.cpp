/*
 * Keeps the build-time version string in a function-local static, so the returned reference stays
 * valid.
 */
#include "version/version.hpp"

namespace tavro::version {

const std::string& Version() {
  static const std::string v = TAVRO_VERSION_STRING;
  return v;
}

}  // namespace tavro::version
