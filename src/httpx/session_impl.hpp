// One connection, from its first byte to its close (Session), and the
// request on its way through its handler; the files that hold its parts:
//
//   session.cpp        its life: start, time limits, the end of a request,
//                      the transport's own answers and the lingering close
//   session_head.cpp   waiting for a request and reading and checking its head
//   session_body.cpp   the body: read whole (chunked too) before the handler,
//                      or streamed to the handler as it reads
//   session_reply.cpp  the handler's turn, and its reply handed to the
//                      connection and written as the client takes it
//
// Who runs what:
// - The connection's strand: every read of a head or a whole body, the
//   time-outs, the transport's own answers, the write of a reply whose
//   bytes are all known, and the close. Only the strand touches the socket.
// - Handler work (threads.hpp), off the strand: the handler itself, and
//   for a streamed body each read, which it hands to the strand and waits
//   for (Await), so a handler may block and stream as it likes while the
//   thread kept free keeps the I/O going.
// A reply is the connection's once its handler has made it: what the
// client does not take at once is kept with the connection and written on
// its strand as the client reads (Flush), so a client that reads slowly,
// or not at all, holds its own connection and never a handler's turn. A
// streamed reply's bytes are handed over as the handler makes them (Put),
// without waiting for the client, up to kMostKept of them. A write that
// makes no progress for the server's write_stall_timeout ends the
// connection.
// Both run on the io context's threads, and a request usually stays on the
// thread that read it: its handler is queued behind the strand's work on
// that thread, and the reply, handed back to the strand from there, is
// started on it at once.
#pragma once

#include <array>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "httpx/http.hpp"
#include "httpx/server_impl.hpp"

namespace tavro::httpx {

// Allocates a connection's operations to their size (see Session::Timed).
// With the default allocator the io context hands out blocks it recycles,
// sized for the largest operation its thread ran.
template <class T>
struct SizedAllocator {
  using value_type = T;
  SizedAllocator() = default;
  template <class U>
  SizedAllocator(const SizedAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
  template <class U>
  bool operator==(const SizedAllocator<U>&) const noexcept {
    return true;
  }
};

// One connection. Its asynchronous work runs on its strand; a request's
// handler runs off it and reaches the connection only by handing it its
// reply, or through Await.
class Session : public std::enable_shared_from_this<Session> {
  using error_code = boost::system::error_code;
  using tcp = boost::asio::ip::tcp;
  using Steady = std::chrono::steady_clock;
  using TimePoint = Steady::time_point;
  using Phase = Registry::Phase;
  using Head = boost::beast::http::request_parser<boost::beast::http::empty_body>;
  // A body read whole.
  using WholeParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
  // A body streamed to its handler.
  using BodyParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

 public:
  Session(Server::Impl& s, tcp::socket sock)
      : s_(s), socket_(std::move(sock)), timer_(socket_.get_executor()) {}
  ~Session() {
    s_.ConnectionClosed();
    s_.registry.Remove(place_);
  }

  void Start();
  // Closes the connection from any thread: its pending reads and writes
  // end with an error.
  void Abort();

 private:
  // What becomes of the connection once its reply is out.
  struct Outcome {
    bool keep = false, body_read = true;
    std::function<void()> after_sent;
    std::string path;
  };

  // --- On the strand ------------------------------------------------------

  // session.cpp
  // False when shutdown began meanwhile: the connection is to close.
  bool Move(Phase p) { return s_.registry.Move(place_, p); }
  void Close();
  void Shut();
  // Starts `op`, given its completion handler, to be done by `at`: past
  // that the connection is closed, and the operation ends with an error.
  // The limit holds only while the operation is under way (a handler's own
  // time is not limited), so `done` runs once it is lifted.
  template <class Op, class Done>
  void Timed(TimePoint at, Op op, Done done) {
    Limit(at);
    // Allocated to its size: a connection waiting for its next request
    // would otherwise hold a block sized for the largest operation a
    // thread ran, for as long as it waits.
    op(boost::asio::bind_allocator(SizedAllocator<void>(),
                                   [this, done = std::move(done)](auto... result) mutable {
                                     deadline_ = TimePoint::max();
                                     done(result...);
                                   }));
  }
  void Limit(TimePoint at);
  static bool Gone(error_code ec);
  void Finish(bool sent, Outcome o);
  void Refuse(int status);
  void Linger();
  void DropRest(std::shared_ptr<std::array<char, 4096>> sink, TimePoint until);

  // session_head.cpp
  void SkipBlankLines();
  int VersionRefusal() const;
  void WaitForNext();
  void TakeWhatCame();
  void ReadHead();
  void HeadRead(error_code ec);

  // session_body.cpp
  void GatherChunks();
  void ReadWhole();
  void Dispatch();

  // session_reply.cpp
  void Keep(std::string bytes);
  void Consume(std::size_t n);
  std::array<boost::asio::const_buffer, 16> Kept() const;
  void TakeWhatFits(error_code& ec);
  template <class Done>
  void Drain(Done done);
  void Flush(Outcome o);

  // --- Handler work, off the strand ----------------------------------------

  // Starts an asynchronous operation on the strand and waits for it.
  template <class Start>
  std::pair<error_code, std::size_t> Await(Start start) {
    auto done = std::make_shared<std::promise<std::pair<error_code, std::size_t>>>();
    auto result = done->get_future();
    boost::asio::dispatch(socket_.get_executor(), [&] {
      start([done](error_code ec, std::size_t n) { done->set_value({ec, n}); });
    });
    return result.get();
  }

  // session_body.cpp
  Result<std::size_t> ReadBody(char* buf, std::size_t n);
  Result<std::size_t> ReadLength(char* buf, std::size_t n);
  bool Write(std::string_view bytes);

  // session_reply.cpp
  void Serve();
  template <std::size_t N>
  bool Put(const std::array<boost::asio::const_buffer, N>& parts);
  bool Stream(Response& w, std::optional<std::size_t> declared, const std::string& path);

  Server::Impl& s_;
  tcp::socket socket_;
  // The time limit of the read or write under way (TimePoint::max() when
  // none is), and the one timer that keeps it.
  boost::asio::steady_timer timer_;
  TimePoint deadline_ = TimePoint::max(), timer_at_;
  bool timer_set_ = false;
  boost::beast::flat_buffer buf_;
  // Each parser exists only while its part of a request is read, so a
  // connection waiting between requests holds none.
  std::unique_ptr<Head> head_;
  std::unique_ptr<WholeParser> whole_;
  std::string chunks_;
  bool crlf_due_ = false;
  std::function<void(std::uint64_t, std::string_view, error_code&)> on_chunk_header_;
  std::function<std::size_t(std::uint64_t, std::string_view, error_code&)> on_chunk_body_;
  std::unique_ptr<BodyParser> body_;
  std::optional<std::uint64_t> stream_limit_;
  bool body_done_ = false, body_broken_ = false, keep_alive_ = false, expect_continue_ = false;
  std::uint64_t body_left_ = 0;   // of a streamed body of known length
  std::unique_ptr<Request> req_;  // the request being read or served
  std::string remote_ip_;
  int remote_port_ = 0;
  TimePoint request_start_, headers_end_, write_deadline_;
  std::size_t served_ = 0;
  std::array<char, 16> first_{};  // the first bytes after a wait between requests
  // The reply's bytes the client has yet to take (the first piece from
  // out_taken_ on).
  std::deque<std::string> out_;
  std::size_t out_taken_ = 0, kept_ = 0;

  Registry::Place place_;
};

}  // namespace tavro::httpx
