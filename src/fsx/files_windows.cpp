// The file rules on Windows. Paths arrive as UTF-8 and go to the system's
// wide functions. A replacing rename is MoveFileExW with write-through,
// which returns only once the move is on the disk, folder entry included.
// A private file (no permission for group or others) is made with an
// access list of its own that only the system, administrators and the
// file's owner are on, in place of inheriting the folder's, under which
// every user of the computer could read it.

// The system headers build on the first ones: keep their order.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <sodium.h>
// clang-format on

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/wide.hpp"
#include "fsx/fsx.hpp"
#include "fsx/rename.hpp"

namespace tavro::fsx {
namespace {

bool Missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

bool IsPrivate(unsigned mode) { return (mode & 077) == 0; }

// The access list of a private file: full control for the system, the
// administrators and the owner, nothing inherited from the folder.
class PrivateSecurity {
 public:
  PrivateSecurity() {
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)",
                                                               SDDL_REVISION_1, &sd_, nullptr)) {
      sa_.nLength = sizeof sa_;
      sa_.lpSecurityDescriptor = sd_;
      sa_.bInheritHandle = FALSE;
    }
  }
  ~PrivateSecurity() {
    if (sd_ != nullptr) ::LocalFree(sd_);
  }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  bool Valid() const { return sd_ != nullptr; }
  SECURITY_ATTRIBUTES* Attributes() { return &sa_; }
  PACL Dacl() const {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(sd_, &present, &dacl, &defaulted);
    return dacl;
  }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  SECURITY_ATTRIBUTES sa_{};
};

// Opens `path` for writing with `disposition` (CREATE_NEW, CREATE_ALWAYS,
// OPEN_ALWAYS), private from its first moment when `mode` says so.
HANDLE CreateForWrite(const std::string& path, unsigned mode, DWORD disposition, DWORD& err) {
  PrivateSecurity priv;
  SECURITY_ATTRIBUTES* sa = nullptr;
  if (IsPrivate(mode)) {
    if (!priv.Valid()) {
      err = ::GetLastError();
      return INVALID_HANDLE_VALUE;
    }
    sa = priv.Attributes();
  }
  const HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC,
                                 FILE_SHARE_READ, sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  err = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
  return h;
}

Result<void> WriteAll(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h, data.data(), chunk, &n, nullptr))
      return Fail(platform::WinError("write", path, ::GetLastError()));
    data.remove_prefix(n);
  }
  return {};
}

// Splits "a\b\c" (or with forward slashes) into "a\b" and "c"; a bare name
// lives in "."; a drive's root keeps its separator ("C:\").
void SplitPath(const std::string& path, std::string& dir, std::string& name, char& sep) {
  const auto at = path.find_last_of("\\/");
  sep = '\\';
  if (at == std::string::npos) {
    dir = ".";
    name = path;
    return;
  }
  sep = path[at];
  name = path.substr(at + 1);
  dir = path.substr(0, at);
  if (dir.empty() || dir.back() == ':') dir += sep;
}

}  // namespace

Result<void> SyncFolder(const std::string& dir) {
  const HANDLE h = ::CreateFileW(Widen(dir).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    // Opening a folder for writing is refused on some systems and file
    // systems: nothing to flush there, which is no failure.
    if (err == ERROR_ACCESS_DENIED) return {};
    return Fail(platform::WinError("open", dir, err));
  }
  const bool ok = ::FlushFileBuffers(h);
  const DWORD err = ok ? 0 : ::GetLastError();
  ::CloseHandle(h);
  if (!ok && err != ERROR_INVALID_FUNCTION && err != ERROR_ACCESS_DENIED && err != ERROR_INVALID_PARAMETER)
    return Fail(platform::WinError("sync", dir, err));
  return {};
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  const auto fail = [&](const Error& e) { return Fail(Wrap(e, "write " + path)); };
  std::string dir, name;
  char sep;
  SplitPath(path, dir, name, sep);

  std::string tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD err = 0;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::uint32_t r;
    randombytes_buf(&r, sizeof r);
    tmp = (dir.back() == sep ? dir : dir + sep) + name + "-" + std::to_string(r) + ".tmp";
    h = CreateForWrite(tmp, mode, CREATE_NEW, err);
    if (h != INVALID_HANDLE_VALUE || err != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) return fail(platform::WinError("create", tmp, err));

  const auto abandon = [&](const Error& e) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    ::DeleteFileW(Widen(tmp).c_str());
    return fail(e);
  };
  if (auto w = WriteAll(h, data, tmp); !w) return abandon(w.error());
  if (!::FlushFileBuffers(h)) return abandon(platform::WinError("sync", tmp, ::GetLastError()));
  const bool closed = ::CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
  if (!closed) return abandon(platform::WinError("close", tmp, ::GetLastError()));
  if (!::MoveFileExW(Widen(tmp).c_str(), Widen(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return abandon(platform::WinError("rename", tmp, ::GetLastError()));
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  const HANDLE h =
      ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return Fail(platform::WinError("open", path, ::GetLastError()));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      const DWORD err = ::GetLastError();
      ::CloseHandle(h);
      return Fail(platform::WinError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  ::CloseHandle(h);
  return out;
}

Result<void> RenameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused, in the
  // same step as the move itself.
  if (!::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_WRITE_THROUGH))
    return Fail(platform::WinError("rename", from, ::GetLastError()));
  return {};
}

Result<void> Rename(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Fail(platform::WinError("rename", from, ::GetLastError()));
  return {};
}

// A running program's file cannot be replaced here, only moved.
Result<bool> SetAside(const std::string& path, const std::string& aside) {
  TRY(Rename(path, aside));
  return true;
}

Result<void> MakePrivate(const std::string& path, bool create) {
  PrivateSecurity priv;
  if (!priv.Valid()) return Fail(platform::WinError("chmod", path, ::GetLastError()));
  // The link itself, not what it points to, as with the other systems.
  const HANDLE h = ::CreateFileW(Widen(path).c_str(), READ_CONTROL | WRITE_DAC | (create ? GENERIC_WRITE : 0),
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, priv.Attributes(),
                                 create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (!create && Missing(err)) return {};
    return Fail(platform::WinError("open", path, err));
  }
  const DWORD rc =
      ::SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, priv.Dacl(), nullptr);
  ::CloseHandle(h);
  if (rc != ERROR_SUCCESS) return Fail(platform::WinError("chmod", path, rc));
  return {};
}

Result<void> MakeTreePrivate(const std::string&) { return {}; }

// OutFile keeps a C runtime descriptor over the system's handle.
Result<OutFile> OutFile::Create(const std::string& path, unsigned mode, bool exclusive) {
  DWORD err = 0;
  const HANDLE h = CreateForWrite(path, mode, exclusive ? CREATE_NEW : CREATE_ALWAYS, err);
  if (h == INVALID_HANDLE_VALUE) return Fail(platform::WinError("create", path, err));
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
  if (fd < 0) {
    ::CloseHandle(h);
    return Fail(Error("create " + path + ": " + std::strerror(errno)));
  }
  return OutFile(fd, path);
}

OutFile::~OutFile() {
  if (fd_ >= 0) ::_close(fd_);
}

Result<void> OutFile::Write(std::string_view data) {
  return WriteAll(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)), data, path_);
}

Result<void> OutFile::Sync() {
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_))))
    return Fail(platform::WinError("sync", path_, ::GetLastError()));
  return {};
}

Result<void> OutFile::Close() {
  const int fd = fd_;
  fd_ = -1;
  if (::_close(fd) != 0) return Fail(Error("close " + path_ + ": " + std::strerror(errno)));
  return {};
}

}  // namespace tavro::fsx
