// The operating system this build runs on, and environment look-ups that
// tests can replace.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tavro::platform {

#if defined(_WIN32)
inline constexpr std::string_view kOS = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kOS = "darwin";
#else
inline constexpr std::string_view kOS = "linux";
#endif

// An environment variable's value; "" when unset.
using EnvLookup = std::function<std::string(const std::string& name)>;

// The process's own environment.
std::string Getenv(const std::string& name);
// Removes the variable from it.
void Unsetenv(const std::string& name);

}  // namespace tavro::platform
