#include "httpx/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <thread>
#include <vector>

namespace tavro::httpx {
namespace {

using namespace std::chrono_literals;

// Far past what a loaded machine needs: only a real fault runs into it.
constexpr auto kPatience = 60s;

// The server's threads on an io context of their own, stopped as the server
// stops them.
class Pool {
 public:
  explicit Pool(std::size_t max_active) : threads(io, max_active), host([this] { threads.Host(); }) {}
  ~Pool() {
    threads.Drain();
    work.reset();
    io.stop();
    threads.Join();
    host.join();
  }
  // Runs `work` as a handler and waits for it; false when it never ended.
  template <class Work>
  bool RunAndWait(Work work) {
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    threads.Post([work = std::move(work), done]() mutable {
      work();
      done->set_value();
    });
    return ended.wait_for(kPatience) == std::future_status::ready;
  }
  // Until one thread is left in the io context: the one free for the I/O.
  bool Settle() {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (threads.Runners() != 1) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  Threads threads;
  std::thread host;
};

TEST(Threads, OnAQuietServerEachHandlerRunsOnTheThreadOfTheOneBefore) {
  Pool pool(8);
  std::vector<std::thread::id> ran;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(pool.RunAndWait([&] { ran.push_back(std::this_thread::get_id()); }));
    // The thread unparked to be free meanwhile has parked again.
    ASSERT_TRUE(pool.Settle());
  }
  for (const auto& id : ran) EXPECT_EQ(id, ran.front());
}

// Handlers that need another thread in the io context while they run (as a
// streamed body or reply does), started one after another and side by side
// so that they start while a thread is taking the I/O back, end before it has,
// and take it back in turn: every one still finds a thread free, and none
// waits for ever.
TEST(Threads, EveryHandlerFindsAThreadFreeWhileTheIOIsHandedBack) {
  Pool pool(4);
  std::atomic<int> ended{0};
  std::vector<std::jthread> clients;
  constexpr int kClients = 4, kEach = 400;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        const bool waits_on_io = (i + c) % 2 == 0;
        const bool ok = pool.RunAndWait([&] {
          if (!waits_on_io) return;
          std::promise<void> io_done;
          auto f = io_done.get_future();
          boost::asio::post(pool.io, [&] { io_done.set_value(); });
          if (f.wait_for(kPatience) != std::future_status::ready) ADD_FAILURE() << "no thread ran the I/O";
        });
        if (!ok) {
          ADD_FAILURE() << "a handler was never run";
          return;
        }
        ended.fetch_add(1);
      }
    });
  }
  clients.clear();
  EXPECT_EQ(ended.load(), kClients * kEach);
}

}  // namespace
}  // namespace tavro::httpx
