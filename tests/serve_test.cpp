// The server process from the outside: ready line, health, the instance
// lock, quit, signals, exit codes and the HTTP frame.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "http.hpp"
#include "process.hpp"
#include "testkit/gzip.hpp"

namespace tavro::testing {
namespace {

std::vector<std::string> Serve(const TempDir& dir, std::vector<std::string> extra = {"--port", "0"}) {
  std::vector<std::string> args{"serve", "--data-dir", dir.path()};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(Serve, ReadyLineHealthAndQuit) {
  TempDir dir;
  Process server(Serve(dir));
  auto ready = server.WaitReady();
  ASSERT_TRUE(ready) << server.Stderr();
  EXPECT_GT(ready->port, 0);
  EXPECT_EQ(ready->boot.size(), 36u);

  // The ready line is exactly the documented JSON.
  const std::string out = server.Stdout();
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "TAVRO_READY {\"port\":" + std::to_string(ready->port) + ",\"boot\":\"" + ready->boot + "\"}");

  auto health = Http(ready->port).Get("/api/health");
  ASSERT_EQ(health.status, 200);
  auto j = nlohmann::json::parse(health.body);
  EXPECT_EQ(health.body.substr(0, 8), "{\"app\":\"");
  EXPECT_EQ(j["app"], "tavro");
  EXPECT_EQ(j["boot"], ready->boot);
  EXPECT_EQ(j.size(), 4u);
  // --port 0 is not saved.
  std::ifstream cfg(dir.path() + "/config.json");
  auto saved = nlohmann::json::parse(cfg);
  EXPECT_EQ(saved["port"], 47815);
  EXPECT_EQ(j["instance"], saved["instance_id"]);

  // A second server on the same folder stops at once with 3.
  Outcome second = RunToEnd(Serve(dir));
  EXPECT_EQ(second.code, 3);
  EXPECT_EQ(second.err, "Tavro is already running.\n");

  // quit finds the server through the saved port's list only, so point the
  // saved port at the running server first.
  saved["port"] = ready->port;
  std::ofstream(dir.path() + "/config.json") << saved.dump(2);
  Outcome quit = RunToEnd({"quit", "--data-dir", dir.path()});
  EXPECT_EQ(quit.code, 0);
  EXPECT_EQ(quit.out, "Tavro is closing.\n");
  EXPECT_EQ(server.Wait(), 5);

  Outcome again = RunToEnd({"quit", "--data-dir", dir.path()});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "Tavro isn't running.\n");
}

std::string TokenIn(const TempDir& dir) {
  std::ifstream in(dir.path() + "/control.token");
  std::string token;
  std::getline(in, token);
  return token;
}

// A launcher hands its server child the token; the child writes it only
// once it holds the shop's lock, so a launcher whose child finds another
// server there leaves that server reachable by `tavro quit`.
TEST(Serve, AHandedTokenIsWrittenOnlyOnceTheShopsLockIsHeld) {
  TempDir dir;
  const std::string handed(64, 'c');
  const std::string handed_env = "TAVRO_CONTROL_TOKEN=" + handed;
  Process by_hand(Serve(dir));
  auto ready = by_hand.WaitReady();
  ASSERT_TRUE(ready) << by_hand.Stderr();
  const std::string own = TokenIn(dir);
  ASSERT_EQ(own.size(), 64u);

  EXPECT_EQ(RunToEnd(Serve(dir), {handed_env}).code, 3);
  EXPECT_EQ(TokenIn(dir), own);
  EXPECT_EQ(Http(ready->port).Do("POST", "/api/control/quit", {{"X-Tavro-Control", own}}).status, 202);
  EXPECT_EQ(by_hand.Wait(), 5);

  Process child(Serve(dir), {handed_env});
  auto child_ready = child.WaitReady();
  ASSERT_TRUE(child_ready) << child.Stderr();
  EXPECT_EQ(TokenIn(dir), handed);
  const Http http(child_ready->port);
  EXPECT_EQ(http.Do("GET", "/api/control/status", {{"X-Tavro-Control", own}}).status, 404);
  EXPECT_EQ(http.Do("GET", "/api/control/status", {{"X-Tavro-Control", handed}}).status, 200);
  EXPECT_EQ(http.Do("POST", "/api/control/quit", {{"X-Tavro-Control", handed}}).status, 202);
  EXPECT_EQ(child.Wait(), 5);

  // A token not of the form a launcher makes is no token: the file's holds.
  Process odd(Serve(dir), {"TAVRO_CONTROL_TOKEN=short"});
  auto odd_ready = odd.WaitReady();
  ASSERT_TRUE(odd_ready) << odd.Stderr();
  EXPECT_EQ(TokenIn(dir), handed);
  EXPECT_EQ(Http(odd_ready->port).Do("POST", "/api/control/quit", {{"X-Tavro-Control", handed}}).status, 202);
  EXPECT_EQ(odd.Wait(), 5);
}

TEST(Serve, SignalsStopGracefullyWithZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir dir;
    Process server(Serve(dir));
    ASSERT_TRUE(server.WaitReady()) << server.Stderr();
    server.Signal(sig);
    EXPECT_EQ(server.Wait(), 0) << server.Stderr();
  }
}

TEST(Serve, QuitWithoutConfigOrTokenLeavesNothing) {
  TempDir dir;
  Outcome quit = RunToEnd({"quit", "--data-dir", dir.path()});
  EXPECT_EQ(quit.code, 0);
  EXPECT_EQ(quit.out, "Tavro isn't running.\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/config.json"));
}

TEST(Serve, EveryStartClearsPortChangeNoticesThatNoLongerApply) {
  // A start with --port neither saves a port nor posts a port notice, but
  // the notice of an earlier start's port change is stale all the same.
  TempDir dir;
  std::ofstream(dir.path() + "/notices.json")
      << R"([{"id":"lan_port_changed-47815-47816","kind":"lan_port_changed","message":"m","at":"2026-01-02T03:04:05Z"},)"
      << R"({"id":"other","kind":"update_ready","message":"n","at":"2026-01-02T03:04:05Z"}])";
  Process server(Serve(dir));
  ASSERT_TRUE(server.WaitReady()) << server.Stderr();
  server.Signal(SIGTERM);
  ASSERT_EQ(server.Wait(), 0) << server.Stderr();
  std::ifstream in(dir.path() + "/notices.json");
  const auto left = nlohmann::json::parse(in);
  ASSERT_EQ(left.size(), 1u) << left.dump();
  EXPECT_EQ(left[0]["id"], "other");
}

TEST(Serve, APrivateDataFolderStaysPrivate) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::permissions(dir.path(), fs::perms(0700), fs::perm_options::replace);
  Process server(Serve(dir));
  ASSERT_TRUE(server.WaitReady()) << server.Stderr();
  server.Signal(SIGTERM);
  ASSERT_EQ(server.Wait(), 0) << server.Stderr();
  EXPECT_EQ(static_cast<unsigned>(fs::status(dir.path()).permissions()) & 0777u, 0700u);
}

TEST(Serve, CommandLineErrors) {
  TempDir dir;
  const std::string kNoPort =
      "TAVRO_FATAL Tavro couldn't find a free network port. Restart the computer, then try again.\n";
  const struct {
    std::vector<std::string> args;
    int code;
    std::string err_start;
  } cases[] = {
      {{"help"}, 1, "tavro: usage: tavro [--data-dir DIR] [--background] | serve"},
      {{""}, 1, "tavro: usage: "},
      {{"serve", "--bogus"}, 1, "flag provided but not defined: -bogus\nUsage of serve:"},
      {{"serve", "--data-dir", dir.path(), "--host", "0.0.0.0", "--port", "0"},
       4,
       "TAVRO_FATAL Tavro was asked to listen on the network, but Other devices is turned off.\n"},
      // A port that TCP has not is no port at all, not that number cut down.
      {{"serve", "--data-dir", dir.path(), "--port", "70000"}, 4, kNoPort},
      {{"serve", "--data-dir", dir.path(), "--port", "4294967297"}, 4, kNoPort},
  };
  for (const auto& c : cases) {
    Outcome o = RunToEnd(c.args);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_EQ(o.err.substr(0, c.err_start.size()), c.err_start);
  }
}

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Process>(Serve(dir_));
    auto ready = server_->WaitReady();
    ASSERT_TRUE(ready) << server_->Stderr();
    port_ = ready->port;
  }
  TempDir dir_;
  std::unique_ptr<Process> server_;
  int port_ = 0;
};

TEST_F(Frame, HostHeaderMatrixWithLANModeOff) {
  const std::pair<std::string, int> cases[] = {
      {"localhost:1", 200}, {"LOCALHOST:1", 200},    {"shop.localhost:8", 200}, {"127.0.0.1:9", 200},
      {"[::1]:9", 200},     {"192.168.1.20:1", 403}, {"example.com", 403},
  };
  for (const auto& [host, status] : cases) {
    auto r = Http(port_).Get("/api/health", {{"Host", host}});
    EXPECT_EQ(r.status, status) << host;
    if (status == 403) {
      EXPECT_NE(r.body.find("\"bad_host\""), std::string::npos);
    }
  }
}

TEST_F(Frame, ErrorBodiesAndSecurityHeaders) {
  auto missing = Http(port_).Get("/api/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"error\":{\"code\":\"not_found\",\"message\":\"No such endpoint.\"}}\n");
  EXPECT_EQ(missing.Header("X-Frame-Options"), "DENY");
  EXPECT_EQ(missing.Header("Content-Security-Policy"), "frame-ancestors 'none'");

  auto wrong = Http(port_).Do("PUT", "/api/health", {{"Content-Type", "application/json"}}, "{}");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(
      wrong.body,
      "{\"error\":{\"code\":\"method_not_allowed\",\"message\":\"That action isn't supported here.\"}}\n");
  EXPECT_EQ(wrong.Header("Allow"), "");

  // The screen's page answers its own routes, with the same headers.
  auto screen = Http(port_).Get("/sales");
  EXPECT_EQ(screen.status, 200);
  EXPECT_EQ(screen.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(screen.body.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_EQ(screen.Header("X-Frame-Options"), "DENY");
  EXPECT_EQ(screen.Header("Content-Security-Policy"), "frame-ancestors 'none'");
}

TEST_F(Frame, TheScreensFilesGoCompressedWhereTaken) {
  const Reply page = Http(port_).Get("/");
  ASSERT_EQ(page.status, 200);
  // The page's script and style sheet, by the names the build gave them.
  std::vector<std::string> paths{"/", "/pos"};
  for (const std::string ext : {".js\"", ".css\""}) {
    const std::size_t end = page.body.find(ext);
    ASSERT_NE(end, std::string::npos) << page.body;
    const std::size_t start = page.body.rfind("/assets/", end);
    ASSERT_NE(start, std::string::npos) << page.body;
    paths.push_back(page.body.substr(start, end + ext.size() - 1 - start));
  }
  for (const std::string& path : paths) {
    const Reply plain = Http(port_).Get(path);
    ASSERT_EQ(plain.status, 200) << path;
    EXPECT_EQ(plain.Header("Content-Encoding"), "") << path;
    EXPECT_EQ(plain.Header("Vary"), "Accept-Encoding") << path;
    const Reply packed = Http(port_).Get(path, {{"Accept-Encoding", "gzip, deflate, br, zstd"}});
    ASSERT_EQ(packed.status, 200) << path;
    EXPECT_EQ(packed.Header("Content-Encoding"), "gzip") << path;
    EXPECT_EQ(packed.Header("Vary"), "Accept-Encoding") << path;
    EXPECT_EQ(packed.Header("Content-Type"), plain.Header("Content-Type")) << path;
    EXPECT_EQ(packed.Header("Cache-Control"), plain.Header("Cache-Control")) << path;
    EXPECT_LT(packed.body.size(), plain.body.size()) << path;
    EXPECT_EQ(testkit::Gunzip(packed.body), plain.body) << path;
    const Reply refused = Http(port_).Get(path, {{"Accept-Encoding", "gzip;q=0"}});
    EXPECT_EQ(refused.Header("Content-Encoding"), "") << path;
    EXPECT_EQ(refused.body, plain.body) << path;
    // A range is of the file's own bytes.
    const Reply part = Http(port_).Get(path, {{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-9"}});
    if (path.starts_with("/assets/")) {
      EXPECT_EQ(part.status, 206) << path;
      EXPECT_EQ(part.Header("Content-Encoding"), "") << path;
      EXPECT_EQ(part.body, plain.body.substr(0, 10)) << path;
    }
  }
}

TEST_F(Frame, ControlChannelAnswersOnlyWithItsToken) {
  std::ifstream in(dir_.path() + "/control.token");
  std::string token;
  std::getline(in, token);
  ASSERT_EQ(token.size(), 64u);

  // Without the token nothing under /api/control shows that it exists:
  // not the routes, not their other methods, not the paths beside them.
  const std::string kNoEndpoint = "{\"error\":{\"code\":\"not_found\",\"message\":\"No such endpoint.\"}}\n";
  const std::pair<std::string, std::string> paths[] = {
      {"GET", "/api/control/status"}, {"POST", "/api/control/quit"},     {"POST", "/api/control/backup"},
      {"GET", "/api/control/quit"},   {"DELETE", "/api/control/status"}, {"GET", "/api/control/nothing"},
      {"GET", "/api/control"},
  };
  for (const std::string& sent : {std::string(), std::string(64, '0'), token.substr(1)}) {
    for (const auto& [method, path] : paths) {
      const Http::HeaderList headers =
          sent.empty() ? Http::HeaderList{} : Http::HeaderList{{"X-Tavro-Control", sent}};
      auto r = Http(port_).Do(method, path, headers);
      EXPECT_EQ(r.status, 404) << method << " " << path << " with [" << sent << "]";
      EXPECT_EQ(r.body, kNoEndpoint) << method << " " << path;
    }
  }

  const Http::HeaderList with{{"X-Tavro-Control", token}};
  auto status = Http(port_).Do("GET", "/api/control/status", with);
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(status.body,
            "{\"version\":" + nlohmann::json::parse(status.body)["version"].dump() +
                ",\"port\":" + std::to_string(port_) +
                ",\"lan_mode\":false,\"lan_urls\":null,\"configured\":false,\"update_ready\":\"\"}\n");
  EXPECT_EQ(Http(port_).Do("GET", "/api/control/quit", with).status, 405);

  // No JSON rule here: the launcher posts without a body, and the server
  // stops only after the 202 is out.
  auto quit = Http(port_).Do("POST", "/api/control/quit", with);
  EXPECT_EQ(quit.status, 202);
  EXPECT_EQ(quit.body, "");
  EXPECT_EQ(server_->Wait(), 5);
}

}  // namespace
}  // namespace tavro::testing
