/*
 * Converts strings between UTF-8 and UTF-16 with the Windows conversion calls, and turns system
 * error codes into UTF-8 text by passing the system's wide message through Narrow. Both
 * conversions call the system twice: first with no output buffer to learn the length, then to fill
 * a string of that length.
 */
#include <windows.h>

#include "base/wide.hpp"

namespace tavro {

std::wstring Widen(std::string_view utf8) {
  // An empty input returns here because the system call treats a length of 0 as an error.
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::string SystemErrorText(unsigned long code) {
  // English where the system has it, for logs that read the same on every
  // shop's computer; else the system's own language.
  std::string text;
  for (const DWORD lang : {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD{0}}) {
    wchar_t* buf = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, lang, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    if (n != 0 && buf != nullptr) text = Narrow(std::wstring_view(buf, n));
    // The system allocates buf itself under FORMAT_MESSAGE_ALLOCATE_BUFFER, so each pass must
    // release it, after Narrow has copied the text out.
    if (buf != nullptr) ::LocalFree(buf);
    if (!text.empty()) break;
  }
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

}  // namespace tavro
