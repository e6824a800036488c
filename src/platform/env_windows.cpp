#include <windows.h>

#include <string>

#include "base/wide.hpp"
#include "platform/env.hpp"
#include "platform/opener.hpp"

namespace tavro::platform {

// The wide environment, so that values outside the ANSI code page (a
// user's folder with non-Latin letters) arrive whole.
std::string Getenv(const std::string& name) {
  const std::wstring wname = Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return "";
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);  // n counts the terminating null here
  }
}

void Unsetenv(const std::string& name) { ::SetEnvironmentVariableW(Widen(name).c_str(), nullptr); }

bool FileExists(const std::string& path) {
  return ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace tavro::platform
