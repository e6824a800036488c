#include <windows.h>

#include "base/wide.hpp"
#include "platform/oserror/oserror.hpp"

namespace tavro::platform {
namespace {

// The code for an account past its disk quota; not every SDK's headers name it.
constexpr DWORD kDiskQuotaExceeded = 1295;

}  // namespace

Error WinError(std::string_view op, const std::string& path, unsigned long code) {
  std::string text = std::string(op) + " " + path + ": " + SystemErrorText(code);
  if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == kDiskQuotaExceeded)
    return DiskFull(std::move(text));
  if (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT)
    return Error::WithCauses(std::move(text), {Error(ErrAccessDenied)});
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
    return Error::WithCauses(std::move(text), {Error(ErrNotExist)});
  return Error(std::move(text));
}

}  // namespace tavro::platform
