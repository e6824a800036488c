// The operating system's failures as errors, classified once: an error
// made here reads "<op> <path>: <the system's text>" and carries the
// identity its callers test for.
//   - a full disk (or an account past its quota): DiskFull, so the user is
//     told plainly and the disk-full notice learns of it;
//   - no right to the file (or a read-only medium): ErrAccessDenied;
//   - a missing file or folder: ErrNotExist.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "apperr/apperr.hpp"
#include "base/error.hpp"

namespace tavro::platform {

// The identity of a use of a file that is not there.
inline constexpr Sentinel ErrNotExist{"file does not exist"};
// The identity of a refusal for lack of rights.
inline constexpr Sentinel ErrAccessDenied{"access denied"};

// 507 `disk_full`: the write failed because this computer's disk (or the
// account's share of it) is full. Every failure of that kind, here or in
// the database, carries it, so the user is told plainly, whatever the
// request was.
const apperr::Error& ErrDiskFull();

// An error with `text` that carries ErrDiskFull; each one made counts.
Error DiskFull(std::string text);
// True when `err` carries ErrDiskFull, at any depth.
bool IsDiskFull(const Error& err);

// How many disk-full failures this process has seen, and a wait until the
// count differs from `seen`, the stop is requested, or `limit` passes;
// gives the count then.
std::uint64_t DiskFullCount();
std::uint64_t WaitDiskFull(std::stop_token stop, std::uint64_t seen, std::chrono::milliseconds limit);

// The C library's error number `err` (errno, on either system) of `op` on
// `path`.
Error ErrnoError(std::string_view op, const std::string& path, int err);

#ifdef _WIN32
// The Windows error code `code` (GetLastError) of `op` on `path`.
Error WinError(std::string_view op, const std::string& path, unsigned long code);
#endif

}  // namespace tavro::platform
