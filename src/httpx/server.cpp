// The server's accept loop and its life: Bind, Serve, the connection cap,
// the quiet timer that gives memory back, and shutdown. The one place
// that knows the HTTP library is the connection (session.cpp); this file
// only accepts sockets and hands them to it.
//
// Threads: the accept loop, the cap and the quiet timer run on the accept
// strand (one of the io context's threads), the trim it starts as handler
// work (threads.hpp); Bind, Shutdown and Close on their callers' threads.
// Serve's thread is the first to run the io context; more are made as
// handlers need them.
#include "httpx/server.hpp"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <string>

#include "httpx/server_impl.hpp"
#include "httpx/session.hpp"
#include "httpx/wire.hpp"
#include "platform/memory.hpp"
#include "platform/socket.hpp"

namespace tavro::httpx {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Steady = std::chrono::steady_clock;
using TimePoint = Steady::time_point;

// Kept free of the open-file limit for the database, logs and backups.
constexpr std::size_t kReservedFiles = 128;
// Once no request has been in flight for this long, the allocator gives
// its free memory back (a burst of large answers leaves much behind).
constexpr auto kQuietBeforeTrim = std::chrono::seconds(2);
// The allocator heaps the process's threads share.
constexpr int kAllocatorHeaps = 4;
// Connections taken from the listen queue at once, after the one the
// accept loop waited for.
constexpr int kAcceptBurst = 64;

}  // namespace

void Server::Impl::MakeThreads() {
  // The handler threads allocate much (a burst of list answers); with an
  // allocator heap each they would keep that many copies of a burst's
  // memory after it has been freed.
  platform::LimitAllocatorHeaps(kAllocatorHeaps);
  threads = std::make_unique<Threads>(io, std::max<std::size_t>(1, options.max_active));
}

void Server::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(io), [this](error_code ec, tcp::socket sock) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      Accepted(std::move(sock));
      // Those waiting behind it are taken now: in a burst the listen queue
      // would otherwise fill, and a client whose connection it drops tries
      // again only a second later.
      for (int i = 0; i < kAcceptBurst; ++i) {
        error_code more_ec;
        tcp::socket more = acceptor.accept(asio::make_strand(io), more_ec);
        if (more_ec) break;
        Accepted(std::move(more));
      }
      return Accept();
    }
    if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
        ec == asio::error::try_again || ec == asio::error::would_block || ec == asio::error::interrupted)
      return Accept();
    // A shortage that passes (file descriptors, memory): wait a moment
    // instead of spinning on the ready socket.
    accept_pause.expires_after(std::chrono::milliseconds(50));
    accept_pause.async_wait([this](error_code e) {
      if (!e) Accept();
    });
  });
}

void Server::Impl::Accepted(tcp::socket sock) {
  error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  // At the cap the longest-idle kept-alive connection makes room first,
  // then the oldest one still sending its head. Connections whose request
  // is being served are never dropped; when all are, the new one is told.
  std::shared_ptr<Session> victim;
  switch (registry.MakeRoom(connection_limit, victim)) {
    case Registry::Room::Stopping:
      return;
    case Registry::Room::Full: {
      const std::string busy = wire::OwnAnswer(503);
      sock.non_blocking(true, ec);
      sock.send(asio::buffer(busy), 0, ec);
      sock.close(ec);
      return;
    }
    case Registry::Room::Made:
      break;
  }
  if (victim) AbortSession(victim);
  StartSession(*this, std::move(sock));
}

void Server::Impl::RequestDone() {
  if (in_flight.fetch_sub(1) == 1) ArmTrim();
}

void Server::Impl::ConnectionClosed() {
  if (in_flight.load() == 0) ArmTrim();
}

// Quiet for a moment (no request in flight, no connection closed): the
// memory of the burst goes back to the system. Each request's end only
// notes the time; the timer is started when it is not already running.
void Server::Impl::ArmTrim() {
  last_busy.store(Steady::now().time_since_epoch().count());
  if (trim_armed.exchange(true)) return;
  asio::post(accept_strand, [this] { WaitQuiet(); });
}

void Server::Impl::WaitQuiet() {
  quiet.expires_at(TimePoint(Steady::duration(last_busy.load())) + kQuietBeforeTrim);
  quiet.async_wait([this](error_code ec) {
    // Disarmed before looking: a request that ends from here on arms it
    // again, one that is still in flight will when it ends.
    trim_armed.store(false);
    if (ec || in_flight.load() != 0) return;
    if (Steady::now() < TimePoint(Steady::duration(last_busy.load())) + kQuietBeforeTrim) {
      if (!trim_armed.exchange(true)) WaitQuiet();
      return;
    }
    // As handler work: giving a burst's memory back can take seconds, and
    // this strand accepts the connections.
    threads->Post([] { platform::ReleaseFreeMemory(); });
  });
}

Result<void> Server::Impl::Stop(std::chrono::milliseconds grace) {
  {
    std::unique_lock lock(mu);
    if (shutting_down) {
      cv.wait(lock, [&] { return finished; });
      return {};
    }
    shutting_down = true;
    cv.notify_all();
  }
  // Connections waiting for a request (or still sending one) are closed;
  // those being served finish, and close after their reply.
  for (auto& s : registry.Stop()) AbortSession(s);
  asio::dispatch(accept_strand, [this] {
    error_code ec;
    acceptor.close(ec);
    accept_pause.cancel();
    quiet.cancel();
  });
  const bool in_time = registry.WaitClosed(Steady::now() + grace);
  if (!in_time) {
    killed = true;
    for (auto& s : registry.Every()) AbortSession(s);
    registry.WaitClosed();
  }
  // The after-sent hooks and a trim still to run run first.
  threads->Drain();
  work.reset();
  io.stop();
  threads->Join();
  std::lock_guard lock(mu);
  finished = true;
  cv.notify_all();
  if (!in_time) return Fail(ErrShutdownTimedOut);
  return {};
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Close(); }

int Server::Port() const { return impl_->port; }

Result<std::unique_ptr<Server>> Server::Bind(std::string_view host, int port, ServerOptions options) {
  const std::string host_text(host);
  const std::string addr = (host_text.find(':') != std::string::npos ? "[" + host_text + "]" : host_text) +
                           ":" + std::to_string(port);
  // The resolver would take the port modulo 65536 and bind a port nobody
  // asked for (65536 would even become "any port").
  if (port < 0 || port > 65535) return Fail("listen tcp: address " + std::to_string(port) + ": invalid port");
  int bound_port = 0;
  const platform::Socket fd = TRY(platform::ListenTCP(host_text, port, addr, bound_port));

  auto impl = std::make_unique<Impl>();
  impl->options = options;
  const std::size_t files = platform::RaiseOpenFileLimit();
  impl->connection_limit = std::max<std::size_t>(
      1, std::min(options.max_connections, files > 2 * kReservedFiles ? files - kReservedFiles : files / 2));
  impl->port = bound_port;
  std::string local_ip;
  int local_port = 0;
  platform::LocalAddress(fd, local_ip, local_port);
  error_code ec;
  impl->acceptor.assign(local_ip.find(':') != std::string::npos ? tcp::v6() : tcp::v4(), fd, ec);
  if (!ec) impl->acceptor.non_blocking(true, ec);  // the burst after each accept must not wait
  if (ec) {
    platform::CloseSocket(fd);
    return Fail("listen tcp " + addr + ": " + ec.message());
  }
  impl->MakeThreads();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Result<void> Server::Serve(Handler handler, StreamedBodies streamed) {
  Impl& s = *impl_;
  {
    std::unique_lock lock(s.mu);
    if (s.served) return Fail("serve: already serving");
    s.served = true;
    if (s.shutting_down) return {};
    s.handler = std::move(handler);
    s.streamed = std::move(streamed);
  }
  asio::dispatch(s.accept_strand, [&s] { s.Accept(); });
  // This thread is the first of the server's, until it stops.
  s.threads->Host();
  return {};
}

Result<void> Server::Shutdown(std::chrono::milliseconds grace) { return impl_->Stop(grace); }

// Close has no result to give; Shutdown is the call for a caller that needs one.
void Server::Close() { (void)impl_->Stop(std::chrono::milliseconds(0)); }

}  // namespace tavro::httpx
