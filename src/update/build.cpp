// The release channel as this build was configured (the CMake cache
// variables TAVRO_UPDATE_BASE_URL and TAVRO_UPDATE_PUBLIC_KEY). Nothing else
// lives in this file: a test build of the program links its own definitions
// of these in its place.
#include "update/checker.hpp"

namespace tavro::update {

std::string BaseURL() { return TAVRO_UPDATE_BASE_URL; }
std::string PublicKeyText() { return TAVRO_UPDATE_PUBLIC_KEY; }
std::string TrustedCAFile() { return ""; }
std::string PlatformKey() { return UpdatePlatform(); }

}  // namespace tavro::update
