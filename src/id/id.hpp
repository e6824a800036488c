// Identifiers of every record: time-ordered UUIDs (version 7) as 36
// characters of lower-case hex in the groups 8-4-4-4-12.
//
// The first 48 bits are the Unix time in milliseconds and the 12 bits after
// the version are the position within the millisecond (nanoseconds / 256),
// so identifiers sort by creation time as text. Within one generator they
// strictly increase, even when the clock stands still or steps back. The
// last 62 bits are random.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "base/clock.hpp"

namespace tavro::id {

// A new identifier from the process-wide generator on the system clock.
std::string New();

// An identifier generator on its own clock and ordering state; `New()` uses
// one on the system clock for the whole process. Safe from any thread.
class Generator {
 public:
  explicit Generator(const Clock& clock) : clock_(clock) {}
  std::string New();

 private:
  const Clock& clock_;
  std::mutex mu_;
  std::uint64_t last_ = 0;  // milliseconds << 12 | counter, last handed out
};

}  // namespace tavro::id
