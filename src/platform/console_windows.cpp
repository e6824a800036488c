// The system headers build on the first ones: keep their order.
// clang-format off
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>

#include "base/wide.hpp"
#include "platform/console.hpp"

namespace tavro::platform {
namespace {

bool Usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Points the C runtime's descriptor and stream for `which` at `h` too, so
// that what goes through stdio lands on the same console.
void Rebind(DWORD which, HANDLE h, int fd, std::FILE* stream) {
  ::SetStdHandle(which, h);
  const int crt = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (crt < 0) return;
  std::fflush(stream);
  ::_dup2(crt, fd);
  ::_close(crt);
}

}  // namespace

void AttachParentConsole() {
  // The ready line and every other line go out as their exact bytes: no
  // carriage return is put before a line feed.
  ::_setmode(kStdout, _O_BINARY);
  ::_setmode(kStderr, _O_BINARY);
  const bool out_ok = Usable(::GetStdHandle(STD_OUTPUT_HANDLE));
  const bool err_ok = Usable(::GetStdHandle(STD_ERROR_HANDLE));
  if (out_ok && err_ok) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  const HANDLE con = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (!Usable(con)) return;
  if (!out_ok) Rebind(STD_OUTPUT_HANDLE, con, kStdout, stdout);
  if (!err_ok) Rebind(STD_ERROR_HANDLE, con, kStderr, stderr);
}

void LeaveOwnConsole() {
  DWORD ids[2];
  if (::GetConsoleProcessList(ids, 2) != 1) return;  // shared with a prompt, or none
  DWORD mode = 0;
  if (!::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode)) return;  // not writing to it
  ::FreeConsole();
}

void WriteStd(int fd, std::string_view text) {
  const HANDLE h = ::GetStdHandle(fd == kStderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (!Usable(h)) return;
  std::fflush(fd == kStderr ? stderr : stdout);
  DWORD written = 0;
  (void)::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The wide command line, not argv: argv holds the words in the ANSI code
// page, where a data folder with letters outside it would be lost.
std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (words == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) out.push_back(Narrow(words[i]));
  ::LocalFree(words);
  return out;
}

}  // namespace tavro::platform
