/*
 * Exercises address normalization, the stored configuration, receipt encoding, the mapping of
 * failures and the actual sending. Most cases go through a Fixture, which joins a temporary
 * database, a fake clock and a Service to a Sender of the test's choice. A print reads the
 * configuration from the database, encodes the text, takes the printer's one slot and then calls
 * that Sender, so replacing the Sender is enough to script failures, count overlapping sends or
 * hold a job back. The network cases use real loopback sockets, partly through the Service and
 * partly by calling SendNetwork directly.
 */
#include <gmock/gmock.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "apperr/testing.hpp"
#include "base/latch.hpp"
#include "base/testenv.hpp"
#include "db/testing.hpp"
#include "listener_test.hpp"
#include "logging/logging.hpp"
#include "platform/printer.hpp"
#include "platform/socket.hpp"
#include "platform/tcp.hpp"
#include "printer/printer.hpp"
#include "settings/settings.hpp"

namespace tavro::printer {
namespace {

using apperr::testing::CodeOf;
using apperr::testing::MessageOf;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The test page prints hours and minutes only, so the 30 seconds must not show up in its expected
// text.
const Instant kStart = Instant(std::chrono::seconds(1'741'183'650));  // 2025-03-05 14:07:30 UTC

// A sender that answers what it is told and remembers what it was given.
class FakeSender final : public Sender {
 public:
  // Starts as a success, so a test that sets nothing has a working printer. It stays in force for
  // later calls until it is replaced.
  Result<void> answer;
  std::vector<std::string> calls;  // "network <address>" / "usb <queue>"
  std::string last_bytes;

  Result<void> Network(std::stop_token, const std::string& address, std::string_view bytes) override {
    return record("network " + address, bytes);
  }
  Result<void> USB(std::stop_token, const std::string& queue, std::string_view bytes) override {
    return record("usb " + queue, bytes);
  }

 private:
  // A USB call arrives on the thread started by Service::send, hence the lock. Tests read the
  // fields without it, but only after Print has returned: the result handed over under the
  // outcome's mutex puts that read after these writes. The bytes are copied because the view
  // points into a string owned by the sending side.
  Result<void> record(std::string call, std::string_view bytes) {
    std::lock_guard lock(mu_);
    calls.push_back(std::move(call));
    last_bytes = bytes;
    return answer;
  }
  std::mutex mu_;
};

// Each Fixture has a database of its own, so settings and audit rows from one test can't be seen
// by another.
struct Fixture {
  // The Service is given the member `sender`, not the parameter, which has been moved from by
  // then.
  explicit Fixture(std::shared_ptr<Sender> s = std::make_shared<FakeSender>(), Options o = {})
      : sender(std::move(s)), svc(db.pool(), clock, sender, o) {}
  // Valid only when the Fixture was built with its default sender; with another Sender type the
  // cast would be undefined behaviour.
  FakeSender& fake() { return static_cast<FakeSender&>(*sender); }
  // Goes round SetConfig, so a test can store shapes that SetConfig doesn't write, such as a
  // number for the kind.
  void Store(const char* key, const nlohmann::ordered_json& v) {
    auto set = db.pool().Read([&](db::Conn& c) { return settings::Set(c, key, v, kStart); });
    ASSERT_TRUE(set) << set.error().Text();
  }
  // A failed ASSERT returns from this helper only: the calling test goes on, with the failure
  // recorded.
  void Configure(const char* kind, const std::string& address, const std::string& queue) {
    auto set = svc.SetConfig("", kind, address, queue, true);
    ASSERT_TRUE(set) << set.error().Text();
  }

  // The declaration order matters. The Service is built last, from the three members above it, and
  // is destroyed first, before the pool and the clock it was given.
  db::TempDB db;
  FakeClock clock{kStart};
  std::shared_ptr<Sender> sender;
  Service svc;
};

// A missing port becomes 9100, and a given one must lie in 1 to 65535, so 0 and 65536 are the
// refused neighbours of the limits. Several colons without brackets are read as an IPv6 address or
// not at all: "fe80::1" gains brackets and a port, while "a:b:c" is refused.
TEST(Address, Normalize) {
  struct Case {
    const char* in;
    const char* want;  // "" for invalid_address
  } cases[] = {
      {"192.168.1.50", "192.168.1.50:9100"},
      {"  192.168.1.50:9101 ", "192.168.1.50:9101"},
      {"fe80::1", "[fe80::1]:9100"},
      {"[fe80::1]", "[fe80::1]:9100"},
      {"[fe80::1]:9101", "[fe80::1]:9101"},
      {"printer.local", "printer.local:9100"},
      {"printer.local:1", "printer.local:1"},
      {"192.168.1.50:0", ""},
      {"192.168.1.50:65536", ""},
      {"192.168.1.50:65535", "192.168.1.50:65535"},
      {"192.168.1.50:", ""},
      {"192.168.1.50:91a", ""},
      {"http://192.168.1.50", ""},
      {"192.168.1.50/9100", ""},
      {"back\\slash", ""},
      {"two words", ""},
      {"tab\there", ""},
      {":9100", ""},
      {"", ""},
      {"   ", ""},
      {"a:b:c", ""},
      {"[]", ""},
  };
  for (const Case& c : cases) {
    auto got = NormalizeAddress(c.in);
    // The fallback "refused" turns an unexpected refusal into a readable mismatch instead of an
    // access to a value that isn't there.
    if (*c.want) {
      EXPECT_EQ(got.value_or("refused"), c.want) << '"' << c.in << '"';
    } else {
      EXPECT_EQ(CodeOf(got), "invalid_address") << '"' << c.in << '"';
    }
  }
}

TEST(Config, DefaultsAndStoredValuesReadOverThem) {
  Fixture f;
  auto none = f.svc.GetConfig();
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_EQ(*none, (Config{"none", "", "", true}));
  EXPECT_EQ(ToJSON(*none).dump(), R"({"kind":"none","address":"","queue":"","auto_print":true})");

  f.Store("printer", {{"kind", "network"}, {"address", "10.0.0.5"}});
  // The address comes back without a port: reading the configuration does not normalize it.
  EXPECT_EQ(f.svc.GetConfig().value_or(Config{}), (Config{"network", "10.0.0.5", "", true}));
  // Storing replaces the whole object and merges nothing, so the kind and address stored before
  // are gone and read as defaults. A null queue reads like a missing one.
  f.Store("printer", {{"auto_print", false}, {"queue", nullptr}});
  EXPECT_EQ(f.svc.GetConfig().value_or(Config{}), (Config{"none", "", "", false}));

  // A value of the wrong shape is a failure of the store, not a default.
  f.Store("printer", {{"kind", 3}});
  EXPECT_THAT(CodeOf(f.svc.GetConfig()), HasSubstr("plain: "));
  f.Store("printer", "network");
  EXPECT_THAT(CodeOf(f.svc.GetConfig()), HasSubstr("plain: "));
}

// Kinds are matched with exact case. After that the field belonging to the kind decides: a usb
// printer with a good address still needs a queue that isn't blank, and a network printer with a
// queue still needs a valid address.
TEST(Config, SetRefusals) {
  Fixture f;
  struct Case {
    const char *kind, *address, *queue, *code;
  } cases[] = {
      {"", "", "", "invalid_kind"},
      {"Network", "10.0.0.5", "", "invalid_kind"},
      {"USB", "", "EPSON", "invalid_kind"},
      {"serial", "", "", "invalid_kind"},
      {"usb", "10.0.0.5", "  \t", "invalid_queue"},
      {"network", "", "EPSON", "invalid_address"},
      {"network", "http://10.0.0.5/print", "", "invalid_address"},
      {"network", "10.0.0.5:70000", "", "invalid_address"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CodeOf(f.svc.SetConfig("", c.kind, c.address, c.queue, true)), c.code)
        << c.kind << " " << c.address;
  // Nothing was stored or audited.
  EXPECT_EQ(f.svc.GetConfig().value_or(Config{"x", "", "", false}), Config{});
  auto audited = f.db.pool().Read([](db::Conn& c) { return c.QueryRow("SELECT count(*) FROM audit_log"); });
  // Two layers are checked before the double dereference below: that the query succeeded, and that
  // it gave a row.
  ASSERT_TRUE(audited && *audited);
  EXPECT_EQ((**audited).Int(0), 0);
}

TEST(Config, SetStoresWhatTheKindKeepsAndAuditsIt) {
  Fixture f;
  auto owner = f.db.pool().Read([](db::Conn& c) {
    return c.Exec(
        "INSERT INTO user (id, name, role, pin_hash, created_at) VALUES ('u-1', 'Ama', 'owner', 'x', "
        "'2025-03-05T14:07:30.000000Z')");
  });
  ASSERT_TRUE(owner) << owner.error().Text();
  auto net = f.svc.SetConfig("u-1", "network", "  fe80::1 ", "EPSON", false);
  ASSERT_TRUE(net) << net.error().Text();
  // Stored as entered (after trimming), not in its normalized form.
  EXPECT_EQ(*net, (Config{"network", "fe80::1", "", false}));
  EXPECT_EQ(f.svc.GetConfig().value_or(Config{}), *net);

  // The kind decides which field survives: usb drops the address, network drops the queue and none
  // drops both. Trimming takes the outer spaces only, so the one inside the queue name stays.
  auto usb = f.svc.SetConfig("u-1", "usb", "10.0.0.5", " EPSON TM-T20 ", true);
  EXPECT_EQ(usb.value_or(Config{}), (Config{"usb", "", "EPSON TM-T20", true}));
  auto none = f.svc.SetConfig("u-1", "none", "10.0.0.5", "EPSON", false);
  EXPECT_EQ(none.value_or(Config{}), (Config{"none", "", "", false}));

  auto rows = f.db.pool().Read([](db::Conn& c) -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    // The IS NULL test yields 1 for a row without an entity id, which is the 1 after "setting" in
    // the expected text. Ordering by id lets the rows be matched to the three calls by position.
    const auto q =
        TRY(c.Query("SELECT user_id, action, entity, entity_id IS NULL, before_json, after_json FROM "
                    "audit_log ORDER BY id"));
    for (const db::Row& row : q)
      out.push_back(row.Text(0) + " " + row.Text(1) + " " + row.Text(2) + " " + std::to_string(row.Int(3)) +
                    " " + row.Text(4) + " " + row.Text(5));
    return out;
  });
  ASSERT_TRUE(rows) << rows.error().Text();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0],
            R"(u-1 settings.printer setting 1 {"kind":"none","address":"","queue":"","auto_print":true} )"
            R"({"kind":"network","address":"fe80::1","queue":"","auto_print":false})");
  // The closing space in the pattern ties the match to before_json, since after_json ends the
  // line. The state before the third change must be what the second one stored.
  EXPECT_THAT((*rows)[2],
              HasSubstr(R"({"kind":"usb","address":"","queue":"EPSON TM-T20","auto_print":true} )"));
}

// The cedi sign becomes S right after "GH" and C elsewhere, so in "GH₵₵GH" the first gives S and
// the second C. Other unknown characters give one "?" per character, not per byte: the two
// Japanese characters give two. Bytes that aren't valid UTF-8 give one each. Newline is kept, but
// tab and carriage return are replaced.
TEST(Encode, TransliteratesToPrintableASCII) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"TOTAL GH₵ 12.50", "TOTAL GHS 12.50"},
      {"₵5 — 6 – 7", "C5 - 6 - 7"},
      {"‘a’ “b” c… 2×3 ·", "'a' \"b\" c... 2x3 -"},
      {"Café\tBar\r\n", "Caf??Bar?\n"},
      {"GH₵₵GH", "GHSCGH"},
      {"日本", "??"},
      {"bad \xff\xfe byte", "bad ?? byte"},
      {"~ and \x7f", "~ and ?"},
  };
  for (const Case& c : cases) EXPECT_EQ(Transliterate(c.in), c.want) << c.in;
}

TEST(Encode, ESCPOSBytes) {
  using namespace std::string_literals;
  // The s suffix is needed because the tail ends in a zero byte, at which a plain C string would
  // stop.
  const std::string tail = "\n\n\n\n\x1d\x56\x42\x00"s;
  EXPECT_EQ(Encode(""), "\x1b@\n"s + tail);
  // Three bytes of start and newline, four newlines and the four closing bytes make 11.
  EXPECT_EQ(Encode("").size(), 11u);
  // Newlines at the end of the text are dropped and a single one put back, so the paper fed
  // doesn't depend on how the text ends. Blank lines inside the text stay.
  EXPECT_EQ(Encode("\n\n"), "\x1b@\n"s + tail);
  EXPECT_EQ(Encode("Shop\n\nTOTAL GH₵ 1.00\n"), "\x1b@Shop\n\nTOTAL GHS 1.00\n"s + tail);
}

TEST(Print, FailuresAsTheUserSeesThem) {
  Fixture f;
  // Without stored settings the kind is "none", which send refuses before it takes the slot or
  // calls the Sender.
  EXPECT_EQ(CodeOf(f.svc.Print({}, "x")), "printer_not_configured");
  EXPECT_TRUE(f.fake().calls.empty());

  f.Configure("network", "10.0.0.5", "");
  // An empty message means that only the code is compared. Application errors pass through
  // Classify unchanged and unlogged; the others are logged and replaced by one of the fixed
  // errors.
  struct Case {
    Error err;
    const char* code;
    const char* message;
    bool logged;
  } cases[] = {
      {ErrInvalidAddress(), "invalid_address", "", false},
      {ErrUnreachable(), "printer_unreachable", "", false},
      {platform::ErrPrinterOffline, "printer_unreachable", "", true},
      {Wrap(ErrDeadlineExceeded, "print"), "printer_unreachable", "", true},
      {Wrap(platform::ErrTimedOut, "write 10.0.0.5:9100"), "printer_unreachable", "", true},
      {platform::ErrPrintingUnavailable, "printer_failed", "Printing isn't available on this computer.",
       true},
      {Error("OpenPrinter: access denied"), "printer_failed",
       "The receipt couldn't be printed. Check the printer and its setup.", true},
  };
  for (const Case& c : cases) {
    f.fake().answer = Fail(c.err);
    // Made anew for each case and before the print, so that the lines checked belong to this
    // print.
    logging::Capture log;
    auto r = f.svc.Print({}, "x");
    EXPECT_EQ(CodeOf(r), c.code) << c.err.Text();
    // Needed where codes coincide: printing being unavailable and a general failure are both
    // "printer_failed" and differ in the message alone.
    if (*c.message) {
      EXPECT_EQ(MessageOf(r), c.message) << c.err.Text();
    }
    const auto lines = log.Lines();
    EXPECT_EQ(!lines.empty(), c.logged) << c.err.Text();
    if (c.logged && !lines.empty()) {
      EXPECT_THAT(lines[0], HasSubstr(R"("msg":"print failed")"));
      // Classify replaces the platform error, so the log is where its original text must remain.
      EXPECT_THAT(lines[0], HasSubstr(c.err.Text()));
    }
  }
  // The configuration is read on every print.
  f.fake().answer = {};
  f.Configure("usb", "", "EPSON");
  EXPECT_TRUE(f.svc.Print({}, "x"));
  EXPECT_EQ(f.fake().calls.back(), "usb EPSON");
  EXPECT_EQ(f.fake().last_bytes, Encode("x"));
}

TEST(Print, TestPage) {
  const char* old_tz = std::getenv("TZ");
  // Copied, because the storage getenv points to may change when the variable is set.
  const std::string saved = old_tz ? old_tz : "";
  // The page shows local time. A fixed zone makes it 14:07 on whatever machine runs the test, and
  // the zone is reset after each change of the variable.
  SetEnv("TZ", "UTC0");
  ResetTimeZone();
  Fixture f;
  f.Configure("network", "10.0.0.5", "");
  ASSERT_TRUE(f.svc.Test());
  // No shop name is stored yet, so the page begins with an empty line.
  EXPECT_EQ(f.fake().last_bytes, Encode("\nTavro test print\n2025-03-05 14:07\nGH₵ 12.50 — OK"));
  f.Store("shop_name", "Ama's Shop");
  ASSERT_TRUE(f.svc.Test());
  EXPECT_THAT(f.fake().last_bytes,
              HasSubstr("Ama's Shop\nTavro test print\n2025-03-05 14:07\nGHS 12.50 - OK\n"));
  // An unset variable is removed again, not set to "", a difference that `saved` alone can't show.
  if (old_tz) {
    SetEnv("TZ", saved.c_str());
  } else {
    UnsetEnv("TZ");
  }
  ResetTimeZone();
}

// The real network send: exact bytes, a refused connection, and a printer
// that takes the connection and never reads.
TEST(Network, SendsTheWholeReceiptAndClosesTheConnection) {
  testing::FakePrinter printer;
  Fixture f(std::make_shared<SystemSender>());
  f.Configure("network", "  " + printer.Address() + " ", "");
  ASSERT_TRUE(f.svc.Print({}, "Ama's Shop\nTOTAL GH₵ 5.00"));
  using namespace std::string_literals;
  // Five newlines follow the total: one ends the text and four belong to the tail.
  EXPECT_THAT(printer.Jobs(1), ElementsAre("\x1b@Ama's Shop\nTOTAL GHS 5.00\n\n\n\n\n\x1d\x56\x42\x00"s));
}

TEST(Network, RefusedConnectionIsUnreachable) {
  int port = 0;
  {
    testing::FakePrinter gone;
    // The port is remembered past the printer's lifetime, which gives an address where a listener
    // has just gone away.
    port = gone.Port();
  }
  auto sent = SendNetwork({}, "127.0.0.1:" + std::to_string(port), "x");
  EXPECT_EQ(CodeOf(sent), "printer_unreachable");
  EXPECT_THAT(sent.error().Text(), HasSubstr("dial 127.0.0.1:"));
  // SendNetwork checks the address itself, also when SetConfig was not involved.
  EXPECT_EQ(CodeOf(SendNetwork({}, "http://127.0.0.1", "x")), "invalid_address");
}

// A printer given by name: the name is looked up and its addresses tried in
// turn (localhost may give ::1 first, where nothing listens); a name that
// does not resolve fails the dial within its bound.
TEST(Network, APrinterGivenByNameIsLookedUp) {
  testing::FakePrinter printer;
  ASSERT_TRUE(SendNetwork({}, "localhost:" + std::to_string(printer.Port()), "x"));
  // The bytes arrive as given: encoding happens in Service::Print, which this call bypasses.
  EXPECT_THAT(printer.Jobs(1), ElementsAre("x"));
  // The .invalid domain is reserved and never resolves, so this doesn't depend on the network the
  // test runs in.
  auto unknown = SendNetwork({}, "no-such-printer.invalid:9100", "x");
  EXPECT_EQ(CodeOf(unknown), "printer_unreachable");
  EXPECT_THAT(unknown.error().Text(), HasSubstr("dial no-such-printer.invalid:9100: "));
}

TEST(Network, APrinterThatNeverReadsRunsIntoTheWriteBound) {
  testing::FakePrinter stalled(testing::FakePrinter::Mode::Stall);
  // Far more than the socket buffers on both sides hold.
  const std::string bytes(64 << 20, 'x');
  const auto start = std::chrono::steady_clock::now();
  auto sent = SendNetwork({}, stalled.Address(), bytes);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(CodeOf(sent), "printer_unreachable");
  // The error carries the user's code and still contains the platform cause, which is what
  // separates a timeout here from the cancellation below.
  EXPECT_TRUE(sent.error().Is(platform::ErrTimedOut)) << sent.error().Text();
  EXPECT_LT(took, 60s);  // the 5-second bound, on however loaded a machine

  // A stop request ends the write at once. The printer here never accepts:
  // the connection waits in its backlog, where the listener shows it, and
  // the writes block once the buffers are full.
  int port = 0;
  auto listener = platform::ListenTCP("127.0.0.1", 0, "127.0.0.1:0", port);
  ASSERT_TRUE(listener) << listener.error().Text();
  std::stop_source stop;
  // The send blocks until it is stopped, so it needs its own thread. The lambda holds references
  // to locals, which stay alive until get returns.
  auto cancelled = std::async(std::launch::async, [&] {
    return SendNetwork(stop.get_token(), "127.0.0.1:" + std::to_string(port), bytes);
  });
  platform::PollFd connected{*listener, platform::kReadable, 0};
  // A listening socket turns readable when a connection is pending. Waiting for that makes the
  // stop hit the write and not the dial.
  const int ready = platform::PollSockets(&connected, 1, 120'000);
  stop.request_stop();
  // The result is collected before the listener is closed, since closing could end the write for
  // another reason. The ASSERT on `ready` comes after both, so a failure doesn't skip the cleanup.
  auto r = cancelled.get();
  platform::CloseSocket(*listener);
  ASSERT_EQ(ready, 1) << "the send never connected";
  EXPECT_EQ(CodeOf(r), "printer_unreachable");
  EXPECT_TRUE(r.error().Is(platform::ErrCancelled)) << r.error().Text();
}

// Counts the sends in flight around a real sender.
class Overlap final : public Sender {
 public:
  explicit Overlap(std::shared_ptr<Sender> inner) : inner_(std::move(inner)) {}
  std::atomic<int> in_flight{0}, most{0};
  Result<void> Network(std::stop_token stop, const std::string& address, std::string_view bytes) override {
    enter();
    auto r = inner_->Network(stop, address, bytes);
    --in_flight;
    return r;
  }
  Result<void> USB(std::stop_token stop, const std::string& queue, std::string_view bytes) override {
    enter();
    auto r = inner_->USB(stop, queue, bytes);
    --in_flight;
    return r;
  }

 private:
  // Raises `most` to n unless another thread has already recorded as much. A failed exchange
  // reloads m: with n = 2 and m = 1, if the other thread stores 2 first, m becomes 2 and the loop
  // ends.
  void enter() {
    const int n = ++in_flight;
    int m = most.load();
    while (n > m && !most.compare_exchange_weak(m, n)) {
    }
    std::this_thread::sleep_for(20ms);  // room for a second send to overlap
  }
  std::shared_ptr<Sender> inner_;
};

TEST(Print, SimultaneousPrintsComeOutOneAfterTheOther) {
  testing::FakePrinter printer;
  auto overlap = std::make_shared<Overlap>(std::make_shared<SystemSender>());
  Fixture f(overlap);
  f.Configure("network", printer.Address(), "");
  const std::string a(20'000, 'a'), b(20'000, 'b');
  auto first = std::async(std::launch::async, [&] { return f.svc.Print({}, a); });
  auto second = std::async(std::launch::async, [&] { return f.svc.Print({}, b); });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  auto jobs = printer.Jobs(2);
  // Either print may get the slot first, so the jobs are sorted before they are compared. Each
  // must match in full, which mixed bytes would not.
  std::sort(jobs.begin(), jobs.end());
  EXPECT_THAT(jobs, ElementsAre(Encode(a), Encode(b)));
  // Exactly 1 shows both that the counter ran and that the slot was held throughout each send.
  EXPECT_EQ(overlap->most.load(), 1);
}

// A queue job that stays in the print service until released.
class SlowQueue final : public Sender {
 public:
  Latch release{1};
  std::atomic<int> started{0}, running{0}, most{0};
  Result<void> Network(std::stop_token, const std::string&, std::string_view) override { return {}; }
  Result<void> USB(std::stop_token, const std::string&, std::string_view) override {
    const int n = ++running;
    most = std::max(most.load(), n);
    // Only the first job waits at the latch; later ones run straight through, so one CountDown is
    // enough.
    if (++started == 1) release.Wait();
    --running;
    return {};
  }
};

TEST(Print, AQueueJobPastTheBoundAnswersWhileTheNextWaitsForIt) {
  auto slow = std::make_shared<SlowQueue>();
  Fixture f(slow, Options{.bound = 1s});
  f.Configure("usb", "", "EPSON");

  // The first job outlasts the bound: unreachable, while the job goes on.
  EXPECT_EQ(CodeOf(f.svc.Print({}, "one")), "printer_unreachable");
  // Print has given up, but the detached task is still inside USB and releases the slot only after
  // that returns.
  EXPECT_EQ(slow->running.load(), 1);
  // The next print waits for it and runs out of its own bound, its job
  // never started.
  EXPECT_EQ(CodeOf(f.svc.Print({}, "two")), "printer_unreachable");
  // The second print failed while waiting for the slot, before a task was created for it.
  EXPECT_EQ(slow->started.load(), 1);

  // When the first job ends after the next print has begun, that one goes.
  Latch begun{1};
  auto three = std::async(std::launch::async, [&] {
    begun.CountDown();
    return f.svc.Print({}, "three");
  });
  // Holds the release back until the third print is about to start. Its one-second bound begins
  // inside send, so the first job has to end within that time.
  begun.Wait();
  slow->release.CountDown();
  auto r = three.get();
  EXPECT_TRUE(r) << r.error().Text();
  // Counts "one" and "three"; "two" never reached the Sender.
  EXPECT_EQ(slow->started.load(), 2);
  EXPECT_EQ(slow->most.load(), 1);

  // A caller that gives up while waiting gets the same answer.
  std::stop_source stop;
  // The stop is requested before the call, so send fails at its early check even though the slot
  // may be free, and Classify turns that into the same code as a timeout.
  stop.request_stop();
  EXPECT_EQ(CodeOf(f.svc.Print(stop.get_token(), "four")), "printer_unreachable");
}

}  // namespace
}  // namespace tavro::printer
