// A connection's life: its start and its close, the one timer that keeps
// its time limits, and what becomes of it once a request is over: kept
// for the next, closed, or closed after the transport's own answer with a
// lingering close.
#include "httpx/session.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "httpx/session_impl.hpp"
#include "httpx/wire.hpp"
#include "logging/logging.hpp"

namespace tavro::httpx {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// How long a connection that is being closed reads and drops what the
// client still sends, so that closing with unread bytes does not reset the
// connection before the client has its answer.
constexpr auto kClosingLinger = std::chrono::seconds(2);
// The server's own answers are small; this bounds a peer that never reads.
constexpr auto kOwnAnswerTime = std::chrono::seconds(10);

std::string AddressText(const tcp::endpoint& e) {
  auto a = e.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

}  // namespace

void Session::Start() {
  const bool open = s_.registry.Add(place_, weak_from_this());
  asio::dispatch(socket_.get_executor(), [self = shared_from_this(), open] {
    if (!open) return self->Close();
    error_code ec;
    // A handler's streamed reads and writes take what is there at once
    // (ReadBody, Write): those of its own must not wait.
    self->socket_.non_blocking(true, ec);
    const tcp::endpoint peer = self->socket_.remote_endpoint(ec);
    if (!ec) {
      self->remote_port_ = peer.port();
      self->remote_ip_ = AddressText(peer);
    }
    self->request_start_ = Steady::now();
    self->ReadHead();
  });
}

// Closes the connection from any thread: its pending reads and writes
// end with an error.
void Session::Abort() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->Shut(); });
}

void Session::Close() {
  s_.registry.Leave(place_);
  Shut();
}

// Pending reads and writes end with an error, and the timer lets go.
void Session::Shut() {
  error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  timer_.cancel();
  timer_set_ = false;
  deadline_ = TimePoint::max();
}

// One timer serves every limit: it is set again only for a limit sooner
// than the one it waits for, and when it goes off it closes the
// connection if the limit of the moment has passed, else waits on for
// it (or stops, when none is set).
void Session::Limit(TimePoint at) {
  deadline_ = at;
  if (timer_set_ && timer_at_ <= at) return;
  timer_set_ = true;
  timer_at_ = at;
  timer_.expires_at(at);
  timer_.async_wait([self = shared_from_this()](error_code ec) {
    if (ec == asio::error::operation_aborted) return;  // set again, or shut
    self->timer_set_ = false;
    if (self->deadline_ == TimePoint::max()) return;
    if (Steady::now() < self->deadline_) return self->Limit(self->deadline_);
    self->Shut();
  });
}

// A failure of the connection rather than of what was sent on it: the
// client went away or took too long, or the server closed it.
bool Session::Gone(error_code ec) {
  if (!ec) return false;
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec.category() == asio::error::get_system_category() ||
         ec.category() == asio::error::get_misc_category();
}

void Session::Finish(bool sent, Outcome o) {
  if (!sent) {
    out_.clear();
    out_taken_ = kept_ = 0;
  }
  if (o.after_sent) {
    s_.threads->Post([after = std::move(o.after_sent), path = std::move(o.path)] {
      try {
        after();
      } catch (...) {
        logging::Error("http: after-sent hook threw", {{"path", path}});
      }
    });
  }
  s_.RequestDone();
  if (!sent || s_.killed) return Close();
  if (!o.body_read) {
    // The reply is out; the unread body is read and dropped for a moment
    // rather than reset under the client before it has the reply.
    s_.registry.Enter(place_, Phase::Head);
    return Linger();
  }
  if (!o.keep) return Close();
  WaitForNext();
}

// The transport's own answer, then a lingering close.
void Session::Refuse(int status) {
  s_.registry.Enter(place_, Phase::Head);
  head_.reset();
  whole_.reset();
  auto text = std::make_shared<std::string>(wire::OwnAnswer(status));
  Timed(
      Steady::now() + kOwnAnswerTime,
      [&](auto done) { asio::async_write(socket_, asio::buffer(*text), std::move(done)); },
      [self = shared_from_this(), text](error_code ec, std::size_t) {
        if (ec) return self->Close();
        self->Linger();
      });
}

// No more sending; what the client still sends is read and dropped for
// a moment, then the connection is closed.
void Session::Linger() {
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  buf_.consume(buf_.size());
  DropRest(std::make_shared<std::array<char, 4096>>(), Steady::now() + kClosingLinger);
}

void Session::DropRest(std::shared_ptr<std::array<char, 4096>> sink, TimePoint until) {
  Timed(
      until, [&](auto done) { socket_.async_read_some(asio::buffer(*sink), std::move(done)); },
      [self = shared_from_this(), sink, until](error_code ec, std::size_t) {
        if (ec) return self->Close();
        self->DropRest(sink, until);
      });
}

std::shared_ptr<Session> StartSession(Server::Impl& s, tcp::socket sock) {
  auto session = std::make_shared<Session>(s, std::move(sock));
  session->Start();
  return session;
}

void AbortSession(const std::shared_ptr<Session>& session) { session->Abort(); }

}  // namespace tavro::httpx
