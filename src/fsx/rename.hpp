// Renames that replace, for installing a program over the running one.
#pragma once

#include <string>

#include "base/error.hpp"
#include "platform/oserror/oserror.hpp"

namespace tavro::fsx {

// The identity of a change refused for lack of rights: access denied, or a
// file system mounted read-only. The file functions here and OutFile carry it.
using platform::ErrAccessDenied;

// Renames `from` to `to`, replacing an existing `to` in the same step. A
// missing `from` Is(ErrNotExist), lack of rights Is(ErrAccessDenied).
// Errors read "rename <from>: ...".
Result<void> Rename(const std::string& from, const std::string& to);

// Gives the name `aside` to the file at `path` (an existing `aside` is
// replaced), for a swap that then renames another file over `path`. Where
// the file system has hard links `path` keeps its file as well, so that
// there is never a moment without a file at `path`; elsewhere (and on
// Windows) the file moves. Gives whether it moved. Errors as Rename's.
Result<bool> SetAside(const std::string& path, const std::string& aside);

}  // namespace tavro::fsx
