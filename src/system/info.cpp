/*
 * Turns the installation's facts into JSON and names the build's system, processor and compiler,
 * all chosen by the preprocessor and so fixed at compile time.
 */
#include "system/info.hpp"

#include "httpx/encode.hpp"

namespace tavro::system {

nlohmann::ordered_json InfoToJSON(const Info& i) { return httpx::EncodeRecord(i); }

std::string BuildOS() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

std::string BuildArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#else
  return "unknown";
#endif
}

std::string BuildCompiler() {
#if defined(__clang__)
  return "Clang " __clang_version__;
#elif defined(__GNUC__)
  return "GCC " __VERSION__;
#else
  return "unknown";
#endif
}

}  // namespace tavro::system
