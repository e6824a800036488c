// What the supervisor reads from its server child's output: lines of at
// most 64 KiB, the ready line on standard output, and the recent lines of
// standard error with the fatal line among them.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::launcher {

// Cuts a stream into lines at line feeds. A line keeps at most its first
// kMaxLine bytes (the rest of it is dropped) and loses its trailing
// carriage returns.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLine = 65536;
  explicit LineSplitter(std::function<void(std::string)> on_line) : on_line_(std::move(on_line)) {}
  void Write(std::string_view bytes);
  // Hands on a last line that had no line feed (once the stream has ended).
  void Finish();

 private:
  void Emit();
  std::function<void(std::string)> on_line_;
  std::string line_;
  bool open_ = false;  // bytes came since the last line feed
};

// The port of a ready line: "TAVRO_READY " (with the blank) and a JSON
// object whose `port` is a whole number of at least 1; other keys are
// ignored. None for any other line.
std::optional<int> ReadyPort(std::string_view line);

// The newest lines of standard error, and the fatal text.
class ErrorLines {
 public:
  static constexpr std::size_t kKept = 20;
  // Keeps the line; "TAVRO_FATAL " and a text sets the fatal text (trimmed).
  void Add(std::string line);
  void Clear();
  // The newest line that is not blank, trimmed; "" when there is none.
  std::string Last() const;
  const std::string& Fatal() const { return fatal_; }
  const std::deque<std::string>& Lines() const { return lines_; }

 private:
  std::deque<std::string> lines_;
  std::string fatal_;
};

}  // namespace tavro::launcher
