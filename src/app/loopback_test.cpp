/*
 * Runs IsLoopback over a table of hosts: the name passes only as exact lower-case localhost, and
 * text that is no address, the empty string included, fails.
 */
#include <gtest/gtest.h>

#include "app/app.hpp"

namespace tavro::app {
namespace {

TEST(BindAddress, OnlyLoopbackPassesWithoutLANMode) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},  {"127.0.0.1", true},       {"127.0.0.2", true},
      {"::1", true},        {"0.0.0.0", false},        {"192.168.1.5", false},
      {"LOCALHOST", false}, {"shop.localhost", false}, {"", false},
  };
  for (auto [host, want] : cases) EXPECT_EQ(IsLoopback(host), want) << host;
}

}  // namespace
}  // namespace tavro::app
