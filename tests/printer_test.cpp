// The receipt printer from the outside: the owner's printer routes on the
// real binary, a network printer stand-in on a loopback port, and the
// computer's queues from a private CUPS scheduler.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http.hpp"
#include "platform/cupsd_test.hpp"
#include "printer/listener_test.hpp"
#include "process.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;

// The steps build on one another: each relies on the printer settings left by the one before, and
// the print service is stopped last because queue printing needs it.
TEST(Printer, OwnerSetsUpPrintsAndListsQueues) {
  // Must run before the server starts, since its socket goes to the server through CUPS_SERVER.
  // Being declared first, it is also destroyed after the server.
  platform::testing::PrivateCups cups({{"counter"}, {"receipt"}});
  ASSERT_TRUE(cups.Running());
  TempDir dir;
  Process server({"serve", "--data-dir", dir.path(), "--port", "0"}, {"CUPS_SERVER=" + cups.Socket()});
  auto ready = server.WaitReady();
  ASSERT_TRUE(ready) << server.Stderr();
  const Http http(ready->port);

  auto setup =
      http.Json("POST", "/api/setup",
                R"({"shop_name":"Ama's Shop","shop_phone":"024","owner_name":"Ama","owner_pin":"1234"})");
  ASSERT_EQ(setup.status, 201) << setup.body;
  const std::string owner = CookieOf(setup);
  // Creates a user with the owner's cookie, then logs in with the id from that reply and returns
  // the new session's cookie. It uses EXPECT because ASSERT needs a function that returns void.
  auto signIn = [&](const std::string& name, const std::string& role) {
    auto made =
        http.Json("POST", "/api/users", R"({"name":")" + name + R"(","role":")" + role + R"(","pin":"5678"})",
                  {{"Cookie", owner}});
    EXPECT_EQ(made.status, 201) << made.body;
    auto login =
        http.Json("POST", "/api/auth/login",
                  R"({"user_id":")" + json::parse(made.body)["id"].get<std::string>() + R"(","pin":"5678"})");
    EXPECT_EQ(login.status, 200) << login.body;
    return CookieOf(login);
  };
  const std::string cashier = signIn("Kofi", "cashier"), manager = signIn("Efua", "manager");

  // Owner only.
  struct Route {
    const char *method, *path;
  } routes[] = {{"GET", "/api/printer"},
                {"PUT", "/api/printer"},
                {"GET", "/api/printer/queues"},
                {"POST", "/api/printer/test"}};
  // Two roles on four routes give eight refusals. The body holds a complete set of settings, so
  // the 403 comes from the role and not from a malformed request.
  for (const std::string& who : {cashier, manager}) {
    for (const Route& r : routes) {
      auto got = http.Json(r.method, r.path, R"({"kind":"none","address":"","queue":"","auto_print":true})",
                           {{"Cookie", who}});
      EXPECT_EQ(got.status, 403) << r.method << " " << r.path << ": " << got.body;
    }
  }

  auto defaults = http.Get("/api/printer", {{"Cookie", owner}});
  ASSERT_EQ(defaults.status, 200) << defaults.body;
  // Compared as text, so the field order and the closing newline are checked too.
  EXPECT_EQ(defaults.body, R"({"kind":"none","address":"","queue":"","auto_print":true})"
                           "\n");
  auto unset = http.Json("POST", "/api/printer/test", "{}", {{"Cookie", owner}});
  EXPECT_EQ(unset.status, 409);
  EXPECT_NE(unset.body.find("printer_not_configured"), std::string::npos) << unset.body;
  auto strict = http.Json("PUT", "/api/printer", R"({"kind":"none","colour":true})", {{"Cookie", owner}});
  EXPECT_EQ(strict.status, 400);
  EXPECT_NE(strict.body.find("bad_json"), std::string::npos) << strict.body;

  // A network printer: the test page arrives as one ESC/POS job.
  printer::testing::FakePrinter fake;
  // The address goes in with a space on each side and with a queue name. It is read back trimmed,
  // and the queue is emptied because a network printer has no use for one.
  auto put = http.Json(
      "PUT", "/api/printer",
      R"({"kind":"network","address":" )" + fake.Address() + R"( ","queue":"x","auto_print":false})",
      {{"Cookie", owner}});
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(json::parse(put.body), json::parse(R"({"kind":"network","address":")" + fake.Address() +
                                               R"(","queue":"","auto_print":false})"));
  auto printed = http.Json("POST", "/api/printer/test", "{}", {{"Cookie", owner}});
  ASSERT_EQ(printed.status, 200) << printed.body;
  EXPECT_EQ(json::parse(printed.body), json::parse(R"({"printed":true})"));
  // The count is asserted first, because jobs[0] on an empty list would be undefined behaviour.
  const auto jobs = fake.Jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  // rfind from position 0 can match only at the start, so this is a prefix test. The job opens
  // with ESC @, which resets the printer; the @ also ends the hex escape.
  EXPECT_EQ(jobs[0].rfind("\x1b@Ama's Shop\nTavro test print\n", 0), 0u) << jobs[0];
  EXPECT_NE(jobs[0].find("\nGHS 12.50 - OK\n\n\n\n\n\x1d\x56\x42"), std::string::npos) << jobs[0];

  // The computer's queues, and a queue printer.
  auto queues = http.Get("/api/printer/queues", {{"Cookie", owner}});
  ASSERT_EQ(queues.status, 200) << queues.body;
  // JSON arrays compare in order, so "counter" has to come before "receipt".
  EXPECT_EQ(json::parse(queues.body), json::parse(R"({"queues":["counter","receipt"]})"));
  // Asserted, because the next test page goes to whichever printer is stored.
  ASSERT_EQ(
      http.Json("PUT", "/api/printer", R"({"kind":"usb","address":"","queue":"receipt","auto_print":true})",
                {{"Cookie", owner}})
          .status,
      200);
  ASSERT_EQ(http.Json("POST", "/api/printer/test", "{}", {{"Cookie", owner}}).status, 200);
  EXPECT_NE(cups.WaitOutput("receipt", 60).find("Tavro test print"), std::string::npos);

  // Without the print service: listing is a server failure, printing says
  // printing is not available here.
  cups.Stop();
  EXPECT_EQ(http.Get("/api/printer/queues", {{"Cookie", owner}}).status, 500);
  // The queue printer is still set up, so the answer is 503 and not the 409 given earlier for kind
  // "none".
  auto offline = http.Json("POST", "/api/printer/test", "{}", {{"Cookie", owner}});
  EXPECT_EQ(offline.status, 503);
  EXPECT_NE(offline.body.find("Printing isn't available on this computer."), std::string::npos)
      << offline.body;
}

}  // namespace
}  // namespace tavro::testing
