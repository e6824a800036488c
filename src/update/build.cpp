// The release channel as this build was configured (the CMake cache
// variables TAVRO_UPDATE_BASE_URL and TAVRO_UPDATE_PUBLIC_KEY).
#include "update/checker.hpp"

namespace tavro::update {

std::string BaseURL() { return TAVRO_UPDATE_BASE_URL; }
std::string PublicKeyText() { return TAVRO_UPDATE_PUBLIC_KEY; }

}  // namespace tavro::update
