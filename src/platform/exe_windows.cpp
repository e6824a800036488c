/*
 * Fetches the running program's wide path into a growing buffer, resolves its links and returns it
 * narrowed.
 */
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/wide.hpp"
#include "platform/exe.hpp"

namespace tavro::platform {

Result<std::string> Executable() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail("executable: " + SystemErrorText(::GetLastError()));
    // A path that was cut short fills the buffer, so only a smaller n proves it whole; sizes go
    // 260, 520, 1040.
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);  // cut short: try a larger buffer
  }
  std::error_code ec;
  const auto p = std::filesystem::canonical(std::filesystem::path(buf), ec);
  if (ec) return Fail("executable: " + ec.message());
  return Narrow(p.native());
}

}  // namespace tavro::platform
