/*
 * Binds real loopback sockets to check the order of attempts, the error text and IPv6. Ports are
 * requested as 0, so the system picks free ones and the tests need no fixed number. A port stays
 * taken for as long as its Listener variable lives, which is how the tests make one busy.
 */
#include <gtest/gtest.h>

#include <thread>

#include "httpx/client.hpp"
#include "netx/netx.hpp"
#include "testkit/result.hpp"

namespace tavro::netx {
namespace {

TEST(Listen, FirstPortThatBinds) {
  auto busy = Listen("127.0.0.1", std::vector<int>{0});
  ASSERT_THAT(busy, testkit::IsOk());
  ASSERT_NE(busy->port, 0);
  EXPECT_EQ(busy->server->Port(), busy->port);

  // `busy` still holds its port, so the first attempt fails and the 0 after it is used.
  auto next = Listen("127.0.0.1", std::vector<int>{busy->port, 0});
  ASSERT_THAT(next, testkit::IsOk());
  EXPECT_NE(next->port, 0);
  EXPECT_NE(next->port, busy->port);
}

TEST(Listen, EveryPortTakenIsNoFreePort) {
  // Both listeners are alive together, so their ports differ and both attempts below must fail.
  auto a = Listen("127.0.0.1", std::vector<int>{0});
  auto b = Listen("127.0.0.1", std::vector<int>{0});
  ASSERT_TRUE(a && b);
  const std::string pa = std::to_string(a->port), pb = std::to_string(b->port);
  auto none = Listen("127.0.0.1", std::vector<int>{a->port, b->port});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNoFreePort));
  EXPECT_EQ(none.error().Text(), "no free port: tried [" + pa + " " + pb + "]: listen tcp 127.0.0.1:" + pa +
                                     ": bind: address already in use\nlisten tcp 127.0.0.1:" + pb +
                                     ": bind: address already in use");
}

TEST(Listen, PortsOutsideTheTCPRangeNeverBind) {
  // Not taken modulo 65536: 65536 is not "any port" and 70000 is not 4464.
  for (int port : {65536, 70000, -1}) {
    auto l = Listen("127.0.0.1", std::vector<int>{port});
    ASSERT_FALSE(l) << port << " bound " << l->port;
    EXPECT_TRUE(l.error().Is(ErrNoFreePort)) << port;
    EXPECT_EQ(l.error().Text(), "no free port: tried [" + std::to_string(port) + "]: listen tcp: address " +
                                    std::to_string(port) + ": invalid port");
  }
}

TEST(Listen, IPv6LoopbackIsServed) {
  auto l = Listen("::1", std::vector<int>{0});
  // A machine without IPv6 is skipped, not failed.
  if (!l) GTEST_SKIP() << "no IPv6 loopback here: " << l.error().Text();
  ASSERT_NE(l->port, 0);
  Result<void> served;
  std::thread t([&] {
    // The handler sends back the peer's address, so the body shows that the request came over
    // IPv6.
    served = l->server->Serve([](httpx::Request& r, httpx::Response& w) { w.body = r.remote_addr; });
  });
  auto res = httpx::Client("::1", l->port).Do("GET", "/");
  // Taken, the address appears in square brackets.
  auto again = Listen("::1", std::vector<int>{l->port});
  // Close comes before join because it is what ends Serve. Both come before the assertions: an
  // ASSERT that returned with the thread still joinable would end the whole test program.
  l->server->Close();
  t.join();
  ASSERT_THAT(res, testkit::IsOk());
  EXPECT_EQ(res->body, "::1");
  ASSERT_FALSE(again);
  // Just the start is compared, as the rest is the system's own wording.
  EXPECT_NE(again.error().Text().find("listen tcp [::1]:" + std::to_string(l->port) + ": bind: "),
            std::string::npos);
}

}  // namespace
}  // namespace tavro::netx
