// For tests: the process's environment and time zone, changed the same way
// on every system.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <string>
#if defined(_WIN32)
#include "base/wide.hpp"
#else
#include <sys/stat.h>
#endif

// Windows' C runtime takes a zone's name and offset from TZ but none of its
// summer-time rules: tests of rules skip there (used inside a test body).
#if defined(_WIN32)
#define TAVRO_SKIP_WITHOUT_ZONE_RULES() \
  GTEST_SKIP() << "the C runtime of Windows reads no summer-time rules from TZ"
#else
#define TAVRO_SKIP_WITHOUT_ZONE_RULES() (void)0
#endif

// Expects the file at `path` to have permission bits `mode`. Windows has
// access lists in place of these bits: nothing to compare there.
#if defined(_WIN32)
#define TAVRO_EXPECT_FILE_MODE(path, mode) (void)0
#else
#define TAVRO_EXPECT_FILE_MODE(path, mode) EXPECT_EQ(::tavro::FileMode(path), (mode)) << (path)
#endif

namespace tavro {

#if !defined(_WIN32)
// The permission bits of the file at `path`; 0 when it cannot be read.
inline unsigned FileMode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
#endif

// The value is UTF-8, as the program's own strings are.
inline void SetEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
  ::_wputenv_s(Widen(name).c_str(), Widen(value).c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnv(const char* name) {
#if defined(_WIN32)
  ::_wputenv_s(Widen(name).c_str(), L"");  // an empty value removes the variable here
#else
  ::unsetenv(name);
#endif
}

// Reads TZ again, after SetEnv or UnsetEnv changed it.
inline void ResetTimeZone() {
#if defined(_WIN32)
  ::_tzset();
#else
  ::tzset();
#endif
}

}  // namespace tavro
