/*
 * Joins operation, path and strerror text into one message, then lets the error number choose the
 * identity added to it; a number outside the tested ones gives the text alone.
 */
#include <cerrno>
#include <cstring>

#include "platform/oserror/oserror.hpp"

namespace tavro::platform {

Error ErrnoError(std::string_view op, const std::string& path, int err) {
  std::string text = std::string(op) + " " + path + ": " + std::strerror(err);
  bool full = err == ENOSPC;
#ifdef EDQUOT
  full = full || err == EDQUOT;
#endif
  if (full) return DiskFull(std::move(text));
  if (err == EACCES || err == EPERM || err == EROFS)
    return Error::WithCauses(std::move(text), {Error(ErrAccessDenied)});
  if (err == ENOENT) return Error::WithCauses(std::move(text), {Error(ErrNotExist)});
  return Error(std::move(text));
}

}  // namespace tavro::platform
