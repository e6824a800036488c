// The release channel of a test build of the program, in place of the one
// the program is built with: the address, key, certificate authority and
// platform key come from the test that starts it, through its environment.
// Only test builds link this file.
#include <cstdlib>
#include <string>

#include "update/checker.hpp"

namespace tavro::update {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string BaseURL() { return env("TAVRO_TEST_RELEASES"); }
std::string PublicKeyText() { return env("TAVRO_TEST_UPDATE_KEY"); }
std::string TrustedCAFile() { return env("TAVRO_TEST_UPDATE_CA"); }
std::string PlatformKey() { return env("TAVRO_TEST_PLATFORM"); }

}  // namespace tavro::update
