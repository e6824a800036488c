// Bare TCP connections to a server under test, for what a well-behaved
// client never does (stall half-way, send broken framing, stay silent), and
// what a process costs, read from /proc.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tavro::testing {

class RawConn {
 public:
  // How the client's end is made.
  struct Options {
    std::string source;     // the address it connects from ("" for the system's choice)
    int receive_bytes = 0;  // its receive buffer, set before it connects (0 for the system's)
  };
  // Connects to 127.0.0.1:port; Ok() tells whether that worked.
  explicit RawConn(int port) : RawConn(port, Options{}) {}
  RawConn(int port, const Options& options);
  ~RawConn();
  RawConn(RawConn&& other) noexcept;
  RawConn& operator=(RawConn&&) = delete;
  RawConn(const RawConn&) = delete;

  bool Ok() const { return fd_ >= 0; }
  // Sends all of `s`; false when the server no longer takes it.
  bool Send(std::string_view s);
  // Waits, reading nothing, until bytes from the server are there to read
  // (true) or `limit` passes.
  bool WaitReadable(std::chrono::milliseconds limit) const;
  // Reads until the server closes the connection or `limit` passes; true
  // when it closed. What arrived is appended to `got`.
  bool ReadUntilClosed(std::chrono::milliseconds limit, std::string* got = nullptr);
  // Reads one whole reply whose body has a Content-Length, within `limit`;
  // "" when none came.
  std::string ReadReply(std::chrono::milliseconds limit);

 private:
  int fd_ = -1;
  std::string pending_;
};

// A line's number from /proc/<pid>/status ("VmRSS" in KiB, "Threads"), or
// -1.
long ProcStatus(int pid, std::string_view key);

// Raises this process's open-file limit to at least `want` (or its hard
// ceiling); the limit afterwards.
long RaiseOpenFiles(long want);

}  // namespace tavro::testing
