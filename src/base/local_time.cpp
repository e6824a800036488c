#include "base/local_time.hpp"

#include <time.h>

#include <chrono>
#include <ctime>

namespace tavro {

std::string FormatLocal(Instant t, const char* format) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const auto tt = static_cast<std::time_t>(secs);
  std::tm local{};
  localtime_r(&tt, &local);
  char buf[128];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

}  // namespace tavro
