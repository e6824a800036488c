/*
 * Runs the address filter over a made-up network, probes the edges of the private ranges, and
 * calls the real interface table once. The made-up cases give exact expected lists; the real one
 * can only be checked for form, since its content depends on the machine.
 */
#include "system/lan.hpp"

#include <gmock/gmock.h>

#include <map>

#include "testkit/result.hpp"

namespace tavro::system {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

NetAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return {{a, b, c, d}}; }
NetAddress Mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d}};
}

// Stands in for the system's look-ups: fill both fields, then call Run. An interface that gets
// looked up needs an entry in `addresses`, even an empty or failed one, because map::at throws for
// a missing name.
struct FakeNet {
  std::vector<NetInterface> interfaces;
  std::map<std::string, Result<std::vector<NetAddress>>> addresses;

  Result<std::vector<std::string>> Run() const {
    return lanAddresses([&]() -> Result<std::vector<NetInterface>> { return interfaces; },
                        [&](const NetInterface& i) { return addresses.at(i.name); });
  }
};

TEST(LANAddresses, KeepsPrivateIPv4OnceSortedAsText) {
  FakeNet net;
  net.interfaces = {{"eth0", true, false},   {"wlan0", true, false},  {"lo", true, true},
                    {"down0", false, false}, {"broken", true, false}, {"eth1", true, false}};
  net.addresses["eth0"] = std::vector<NetAddress>{V4(192, 168, 1, 2), V4(169, 254, 3, 4), {}};
  net.addresses["wlan0"] = std::vector<NetAddress>{V4(192, 168, 1, 10), V4(10, 0, 0, 5), V4(192, 168, 1, 2)};
  net.addresses["lo"] = std::vector<NetAddress>{V4(10, 9, 9, 9)};
  net.addresses["down0"] = std::vector<NetAddress>{V4(10, 8, 8, 8)};
  net.addresses["broken"] = Fail("no addresses");
  net.addresses["eth1"] = std::vector<NetAddress>{
      V4(100, 64, 0, 1),
      V4(8, 8, 8, 8),
      Mapped(172, 16, 0, 1),
      // fe80::1 and the like: IPv6 that is not IPv4-mapped never counts
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xac, 0x10, 0, 2}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 7}},  // IPv4-compatible, not mapped
  };
  EXPECT_THAT(net.Run().value(), ElementsAre("10.0.0.5", "172.16.0.1", "192.168.1.10", "192.168.1.2"));
}

TEST(LANAddresses, NothingFoundIsNoErrorButAFailedListingIs) {
  FakeNet net;
  net.interfaces = {{"eth0", true, false}};
  net.addresses["eth0"] = std::vector<NetAddress>{V4(8, 8, 4, 4)};
  EXPECT_THAT(net.Run().value(), IsEmpty());

  // The listing's error must come through unchanged, with no text put in front of it.
  const auto r = lanAddresses([]() -> Result<std::vector<NetInterface>> { return Fail("no table"); },
                              [](const NetInterface&) -> Result<std::vector<NetAddress>> { return {}; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no table");
}

TEST(LANAddresses, PrivateRangeBoundaries) {
  struct Case {
    std::array<std::uint8_t, 4> ip;
    bool want;
  } cases[] = {
      {{10, 0, 0, 0}, true},        {{10, 255, 255, 255}, true}, {{11, 0, 0, 1}, false},
      {{172, 15, 255, 255}, false}, {{172, 16, 0, 0}, true},     {{172, 31, 255, 255}, true},
      {{172, 32, 0, 0}, false},     {{192, 168, 0, 1}, true},    {{192, 169, 0, 1}, false},
      {{169, 254, 1, 1}, false},    {{100, 64, 0, 1}, false},    {{127, 0, 0, 1}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isRFC1918(c.ip), c.want) << int(c.ip[0]) << "." << int(c.ip[1]) << "." << int(c.ip[2]);
}

TEST(LANAddresses, SystemLookupRuns) {
  // Whatever this machine has, the real table must be readable and give
  // only well-formed private addresses.
  const auto got = LANAddresses();
  ASSERT_THAT(got, testkit::IsOk());
  // A prefix check is enough here, as the exact bounds have their own test.
  for (const std::string& a : *got)
    EXPECT_TRUE(a.rfind("10.", 0) == 0 || a.rfind("172.", 0) == 0 || a.rfind("192.168.", 0) == 0) << a;
  const auto ifs = SystemInterfaces();
  ASSERT_TRUE(ifs);
  // The machine running the test must have a loopback interface; it shows that the flag is really
  // filled in.
  bool loopback = false;
  for (const NetInterface& i : *ifs) loopback = loopback || i.loopback;
  EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace tavro::system
