/*
 * Implements the lock with LockFileEx on a file opened by CreateFileW. AcquireFile wraps the
 * locked handle in a C descriptor, the int that Lock keeps, and Release gets the handle back from
 * it to unlock.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>

#include "base/wide.hpp"
#include "instance/lock.hpp"
#include "platform/oserror/oserror.hpp"

namespace tavro::instance {
namespace {

// The descriptor still owns the handle, so callers must not close the result.
HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

Result<void> Lock::Release() {
  if (fd_ < 0) return {};
  OVERLAPPED at{};
  // The range must equal the one locked in AcquireFile: offset 0, both length halves MAXDWORD. The
  // error is read before _close can overwrite it.
  const bool ok = ::UnlockFileEx(HandleOf(fd_), 0, MAXDWORD, MAXDWORD, &at);
  const DWORD err = ok ? 0 : ::GetLastError();
  ::_close(fd_);
  fd_ = -1;
  if (!ok) return Fail(platform::WinError("unlock", name_, err));
  return {};
}

Result<Lock> AcquireFile(const std::string& data_dir, const std::string& file_name) {
  const std::string path = data_dir + "\\" + file_name;
  // A byte-range lock over the whole file belongs to this handle: a second
  // open in this same process is refused too, and the handle is not
  // inherited by child processes.
  const HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return Fail(Wrap(platform::WinError("open", path, ::GetLastError()), "lock data folder"));
  OVERLAPPED at{};
  // The range may reach past the end of the file, so a newly made, empty file can be locked too.
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return Fail(ErrAlreadyRunning);
    return Fail(Wrap(platform::WinError("lock", path, err), "lock data folder"));
  }
  // From here on the descriptor owns the handle and _close closes both; if the call fails, the
  // handle is still ours to close.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return Fail(Wrap(Error("open " + path + ": no descriptor left"), "lock data folder"));
  }
  return Lock(fd, file_name);
}

}  // namespace tavro::instance
