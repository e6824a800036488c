// TCP sockets: the HTTP server's listening socket (its library takes it
// over from there) and the few calls of the tests' small servers, in one
// form for every system. A socket is the system's own handle; every socket
// made here is non-blocking and stays out of child processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
// A call that would have had to wait.
bool WouldBlock(int err);

void CloseSocket(Socket s);

// Receives what has arrived; 0 at the end of the stream, -1 on failure.
long RecvSome(Socket s, char* data, std::size_t size);

// Takes one waiting connection off `listener`, with Nagle's delay off;
// kNoSocket when there is none (err says why).
Socket AcceptConnection(Socket listener, int& err);

// The numeric address and port of a socket's near end.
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

}  // namespace tavro::platform
