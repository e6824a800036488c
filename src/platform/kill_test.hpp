// For tests: ending another process by its id the hard way (SIGKILL;
// TerminateProcess), as a crash or the task manager would.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/types.h>
#endif

namespace tavro::platform::testing {

inline bool KillProcess(long pid) {
#if defined(_WIN32)
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  const bool ok = ::TerminateProcess(h, 1) != 0;
  ::CloseHandle(h);
  return ok;
#else
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
#endif
}

#if !defined(_WIN32)
// Asks it to end (SIGTERM), as the system does at shutdown.
inline bool AskToEnd(long pid) { return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0; }
#endif

}  // namespace tavro::platform::testing
