// The HTTP/1.1 server: the transport under the router. It is bound first
// and served later, so that start-up can claim its port before it builds
// what the port will serve:
//
//   auto srv = TRY(Server::Bind("127.0.0.1", 0));
//   int port = srv->Port();
//   std::jthread serving([&] { result = srv->Serve(handler); });
//   ...
//   Result<void> r = srv->Shutdown(5s);  // ErrShutdownTimedOut past the grace
//
// Every method and every path reaches the one handler. HEAD requests reach
// it as "HEAD" (and their reply is sent without a body). Waiting for a
// request costs no thread: the I/O threads hold every connection, and a
// request whose head (and body, unless its route streams it) is in runs on
// the thread that read it, one of at most max_active at once. A request
// whose framing is broken is answered by the transport itself (400, 413,
// 414, 415, 431, 501, 505), with the security headers, and its connection
// closed. A handler that
// throws is answered 500 and the server goes on. Headers a handler sets
// (Content-Encoding, Vary, ...) go out as set, except the framing ones
// (Content-Length, Transfer-Encoding, Connection), which are the
// transport's.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "httpx/body.hpp"
#include "httpx/http.hpp"

namespace tavro::httpx {

// The graceful shutdown did not finish within its grace; every connection
// was then closed.
inline constexpr Sentinel ErrShutdownTimedOut{"graceful shutdown timed out"};

struct ServerOptions {
  // A new connection has this long to send its first request's headers.
  std::chrono::milliseconds read_header_timeout = std::chrono::seconds(10);
  // From the start of a request's headers: the body must be in within
  // read_timeout; from the end of its headers, the reply out within
  // write_timeout.
  std::chrono::milliseconds read_timeout = std::chrono::minutes(10);
  std::chrono::milliseconds write_timeout = std::chrono::minutes(10);
  // A reply the client takes none of for this long ends its connection.
  // Until then it waits with its connection: a client that reads slowly,
  // or not at all, holds no handler.
  std::chrono::milliseconds write_stall_timeout = std::chrono::seconds(30);
  // How long a kept-alive connection may wait for its next request (its
  // headers then get read_header_timeout more).
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(2);
  // A request line and headers past this size are answered 431.
  std::size_t max_header_bytes = std::size_t{64} << 10;
  // Larger request bodies are refused with 413 before any handler runs;
  // handlers apply their own, smaller limits (ReadBody). A streamed body
  // (body.hpp) has its route's limit instead.
  std::size_t max_body_bytes = std::size_t{64} << 20;
  // Connections open at once (also bounded by the process's open-file
  // limit). Past it, the connection idle the longest between requests is
  // closed for a new one, then the oldest still sending its headers; a
  // connection whose request has been read is never closed for another
  // (when every one is being served, the new one is answered 503).
  std::size_t max_connections = 10000;
  // Requests served at once, each on a thread of its own; more wait for
  // one of them to end. The threads are made as requests need them, with
  // one more kept free for the I/O, and those no longer needed end after a
  // few quiet seconds. Waiting for a request costs no thread.
  std::size_t max_active = 64;
};

class Server {
 public:
  // Listens on host:port (port 0: any free port). Fails with the system's
  // reason, as in "listen tcp 127.0.0.1:47815: bind: address already in use".
  static Result<std::unique_ptr<Server>> Bind(std::string_view host, int port, ServerOptions options = {});

  ~Server();  // Close()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound port (the one the system picked for port 0).
  int Port() const;

  // Serves until Shutdown or Close, which make it return success. Call it
  // once; a second call fails. Requests that `streamed` names reach the
  // handler before their body is read, with a BodyStream to read it by;
  // their body is never held in memory. A streamed body the handler leaves
  // unread ends its connection once the reply is out (after reading and
  // dropping what the client still sends for a moment, so the client sees
  // the reply), and its write time starts once the handler has returned.
  Result<void> Serve(Handler handler, StreamedBodies streamed = {});

  // Stops accepting, closes idle connections, lets active requests finish
  // within `grace`, then closes whatever is left. Returns once every
  // connection thread has ended (a handler that never returns holds it up),
  // with ErrShutdownTimedOut when the grace ran out. Never call it from a
  // handler; use Response::after_sent to signal another thread instead.
  Result<void> Shutdown(std::chrono::milliseconds grace);

  // Shutdown without grace.
  void Close();

  // The transport's own parts share it (server_impl.hpp).
  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavro::httpx
