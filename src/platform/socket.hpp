// TCP sockets for the HTTP server: the few calls it makes, in one form for
// every system. A socket is the system's own handle; every socket made
// here is non-blocking and stays out of child processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tavro::platform {

#if defined(_WIN32)
using Socket = std::uintptr_t;
#else
using Socket = int;
#endif
inline constexpr Socket kNoSocket = static_cast<Socket>(-1);

// Starts the system's socket layer for this process, once; later calls do
// nothing. Every function here calls it where needed.
void StartSockets();

// The calling thread's last socket error, and its text with a lower-case
// first letter ("connection refused").
int LastSocketError();
std::string SocketErrorText(int err);
// A call that was interrupted (try again), or that would have had to wait.
bool Interrupted(int err);
bool WouldBlock(int err);

void CloseSocket(Socket s);
// Sends what the socket takes now. A peer that has gone is an error, never
// a signal that ends the process. -1 on failure (LastSocketError).
long SendSome(Socket s, const char* data, std::size_t size);
// Receives what has arrived; 0 at the end of the stream, -1 on failure.
long RecvSome(Socket s, char* data, std::size_t size);
// No more sending: the peer reads the end of the stream.
void ShutdownSend(Socket s);

// Takes one waiting connection off `listener`, with Nagle's delay off;
// kNoSocket when there is none (err says why). Transient failures (nothing
// waiting, a client that gave up) are told apart from shortages that last.
Socket AcceptConnection(Socket listener, int& err);
bool AcceptFailureIsTransient(int err);

// The numeric address and port of a connection's far and near ends; an
// IPv4 peer on a dual-stack socket is named as its IPv4 address.
bool PeerAddress(Socket s, std::string& ip, int& port);
bool LocalAddress(Socket s, std::string& ip, int& port);

// Listens on host:port (a name with both kinds of address listens on
// IPv4; IPv6 listeners take IPv4 too). `addr` is "host:port" as the
// caller writes it, for the errors: "listen tcp <addr>: <step>: <cause>".
// The port actually bound is in `bound_port`.
Result<Socket> ListenTCP(const std::string& host, int port, const std::string& addr, int& bound_port);

// How many sockets this process may hold open at once, the limit raised
// to its ceiling where the system has one.
std::size_t RaiseOpenFileLimit();

// Readiness to wait for, and what came, in PollFd.
inline constexpr short kReadable = 0x1;
inline constexpr short kWritable = 0x4;
struct PollFd {
  Socket sock;
  short events;   // kReadable, kWritable
  short revents;  // non-zero when ready, hung up or failed
};
// Waits up to `timeout_ms` (-1: no limit) for any of `fds`; the number
// ready, 0 on time-out, -1 on failure (LastSocketError).
int PollSockets(PollFd* fds, std::size_t n, int timeout_ms);

// A latch that any number of PollSockets calls can wait on at once,
// readable while raised.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  bool Valid() const;
  void Raise();
  // Lowers a raised latch again (for one that is raised many times).
  void Clear();
  Socket Handle() const { return read_; }

 private:
  Socket read_ = kNoSocket, write_ = kNoSocket;
};

// Sockets watched for readability (or the peer hanging up), each with a
// tag that Wait hands back.
class WatchSet {
 public:
  WatchSet();
  ~WatchSet();
  WatchSet(const WatchSet&) = delete;
  WatchSet& operator=(const WatchSet&) = delete;
  // False when the set could not be made; the error is LastSocketError.
  bool Valid() const;
  bool Add(Socket s, void* tag);
  void Remove(Socket s);
  // Fills `ready` with the tags of ready sockets (at most its size) and
  // returns their number; 0 on time-out, -1 on failure.
  int Wait(std::vector<void*>& ready, int timeout_ms);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace tavro::platform
