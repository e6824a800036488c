// Text at the edge of the Windows API. The program's strings, paths among
// them, are UTF-8 everywhere; the system's are UTF-16 ("wide"), and are
// converted only where they cross into a system call and back.
#pragma once

#if defined(_WIN32)

#include <string>
#include <string_view>

namespace tavro {

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring Widen(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view wide);

// The system's text for an error code of GetLastError or WSAGetLastError,
// without its final full stop and line break.
std::string SystemErrorText(unsigned long code);

}  // namespace tavro

#endif
