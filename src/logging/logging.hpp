// The process-wide structured logger: text lines on standard error and JSON
// lines in logs/<file> of the data folder (rotated at 5 MB, 5 old files kept
// up to 30 days, gzip-compressed). Records below INFO are not written.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace tavro::logging {

enum class Level { Info, Warn, Error };

struct Attr {
  using Value = std::variant<std::string, std::int64_t, bool, double>;
  Attr(std::string_view k, std::string_view v) : key(k), value(std::string(v)) {}
  Attr(std::string_view k, const char* v) : key(k), value(std::string(v)) {}
  Attr(std::string_view k, const std::string& v) : key(k), value(v) {}
  Attr(std::string_view k, const tavro::Error& e) : key(k), value(e.Text()) {}
  Attr(std::string_view k, bool v) : key(k), value(v) {}
  Attr(std::string_view k, double v) : key(k), value(v) {}
  template <class I>
  requires std::is_integral_v<I> &&(!std::is_same_v<I, bool>)Attr(std::string_view k, I v)
      : key(k), value(static_cast<std::int64_t>(v)) {}
  std::string key;
  Value value;
};

void Log(Level level, std::string_view message, std::initializer_list<Attr> attrs = {});
inline void Info(std::string_view m, std::initializer_list<Attr> a = {}) { Log(Level::Info, m, a); }
inline void Warn(std::string_view m, std::initializer_list<Attr> a = {}) { Log(Level::Warn, m, a); }
inline void Error(std::string_view m, std::initializer_list<Attr> a = {}) { Log(Level::Error, m, a); }

// Closes the log file of a SetupFile call; does nothing without a file.
class Closer {
 public:
  virtual ~Closer() = default;
  virtual Result<void> Close() = 0;
};

// Replaces the process-wide logger: text on `text_fd` (a file descriptor,
// normally 2) and, when <data_dir>/logs can be made, JSON lines in
// <data_dir>/logs/<file_name>. Every failure is handled inside (without a
// logs folder: one WARN "file logging disabled" and standard error only).
std::unique_ptr<Closer> SetupFile(const std::string& data_dir, const std::string& file_name, int text_fd = 2);

// For tests: capture every record written from now on (until the returned
// object is destroyed), as the JSON lines the file would get.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<std::string> Lines() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavro::logging
