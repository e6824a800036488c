// What the server's parts share (Server::Impl): the io context and its
// threads (which also run the handlers), the accept loop, the registry of
// connections and the quiet timer. The acceptor and the timers belong to
// the accept strand; the registry and the threads are safe from any
// thread; the options, the handler and the limits are set at Bind and
// Serve and only read after.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "httpx/registry.hpp"
#include "httpx/server.hpp"
#include "httpx/threads.hpp"

namespace tavro::httpx {

struct Server::Impl {
  using Steady = std::chrono::steady_clock;

  ServerOptions options;
  std::size_t connection_limit = 0;
  int port = 0;
  Handler handler;
  StreamedBodies streamed;

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
      boost::asio::make_work_guard(io);
  boost::asio::strand<boost::asio::io_context::executor_type> accept_strand = boost::asio::make_strand(io);
  boost::asio::ip::tcp::acceptor acceptor{accept_strand};
  boost::asio::steady_timer accept_pause{accept_strand};
  boost::asio::steady_timer quiet{accept_strand};
  // Made at Bind (with max_active from the options).
  std::unique_ptr<Threads> threads;

  Registry registry;
  // Set once shutdown is past its grace: connections still open are cut.
  std::atomic<bool> killed{false};
  std::atomic<std::size_t> in_flight{0};
  // The quiet timer: armed once, however many requests end meanwhile; it
  // trims once nothing has happened for a moment.
  std::atomic<bool> trim_armed{false};
  std::atomic<Steady::rep> last_busy{0};

  // Serve's and Shutdown's.
  std::mutex mu;
  std::condition_variable cv;  // shutdown began, or finished
  bool served = false, shutting_down = false, finished = false;

  void MakeThreads();
  void Accept();
  void Accepted(boost::asio::ip::tcp::socket sock);
  // A request's reply is out (or failed); a connection closed.
  void RequestDone();
  void ConnectionClosed();
  void ArmTrim();
  void WaitQuiet();
  Result<void> Stop(std::chrono::milliseconds grace);
};

}  // namespace tavro::httpx
