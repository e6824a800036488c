#include "base/local_time.hpp"

#include <time.h>

#include <chrono>
#include <ctime>

namespace tavro {

std::tm LocalTm(std::time_t secs) {
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &secs);
#else
  localtime_r(&secs, &local);
#endif
  return local;
}

std::chrono::seconds LocalOffset(std::time_t secs) {
#if defined(_WIN32)
  // No tm_gmtoff here: the offset is the local wall-clock time read as if
  // it were UTC, less the instant itself.
  const std::tm local = LocalTm(secs);
  using namespace std::chrono;
  const sys_days day = year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday;
  const auto wall = day + hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec);
  return duration_cast<seconds>(wall.time_since_epoch()) - seconds(secs);
#else
  return std::chrono::seconds(LocalTm(secs).tm_gmtoff);
#endif
}

std::string FormatLocal(Instant t, const char* format) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const std::tm local = LocalTm(static_cast<std::time_t>(secs));
  char buf[128];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

}  // namespace tavro
