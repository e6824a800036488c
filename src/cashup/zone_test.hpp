// For tests: the process's time zone set for one scope, the old one put back
// at its end. Business dates follow the local zone, so tests of dates pin it.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "base/testenv.hpp"

namespace tavro::cashup::testing {

class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    SetEnv("TZ", tz);
    ResetTimeZone();
  }
  ~LocalZone() {
    if (saved_)
      SetEnv("TZ", saved_->c_str());
    else
      UnsetEnv("TZ");
    ResetTimeZone();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace tavro::cashup::testing
