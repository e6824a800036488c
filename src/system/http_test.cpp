// The system routes behind the real transport, on 127.0.0.1 port 0.
#include <gmock/gmock.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "db/db.hpp"
#include "httpx/client.hpp"
#include "httpx/server.hpp"
#include "logging/logging.hpp"
#include "system/fixture_test.hpp"
#include "system/handler.hpp"
#include "system/zip_reader_test.hpp"
#include "testkit/result.hpp"
#include "users/auth.hpp"

namespace tavro::system {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Runs the routes behind a live server on its own thread. Port 0 lets the system pick a free port,
// which Client reads back, so runs do not collide.
class OverHTTP : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    pool_ = std::move(db::Open(Dir() + "/tavro.db").value());
    ASSERT_TRUE(db::Migrate(*pool_));
    ASSERT_TRUE(pool_->Read([](db::Conn& c) {
      return c.Exec(
          "INSERT INTO user (id, name, role, pin_hash, created_at) VALUES "
          "('u1', 'Ama', 'owner', 'x', '2025-01-01T00:00:00.000000Z')");
    }));

    Deps d;
    d.data_dir = Dir();
    d.info = [this]() -> Result<Info> {
      return Info{"1.0.0", "linux", "amd64", "GCC 12.2.0", Dir(), 1, false, "inst", 0, 6};
    };
    d.restart = [this] {
      // Blocks the connection until the test has read the answer: were this
      // called before the answer went out, the client would time out.
      restart_saw_reply_ = reply_read_.get_future().wait_for(5s) == std::future_status::ready;
      // Set after the flag above is written: a test that waits on this promise may then read the
      // flag without a race.
      restarted_.set_value();
    };
    d.config = std::make_shared<DirConfigStore>(Dir());
    d.db = pool_.get();
    d.configured = []() -> Result<bool> { return true; };

    api::Router root;
    root.Route("/api", [&](api::Router& a) {
      a.Use([](httpx::Handler next) -> httpx::Handler {  // stands in for the signed-in guard
        return [next](httpx::Request& r, httpx::Response& w) {
          users::WithUser(r, users::User{"u1", "Ama", users::Role::Owner, true, {}});
          next(r, w);
        };
      });
      NewHandler(std::move(d)).Routes(a);
    });
    server_ = std::move(httpx::Server::Bind("127.0.0.1", 0).value());
    // The handler is built on the test's thread and moved into the lambda's own capture, because
    // the router is a local that ends with SetUp.
    serving_ = std::thread([this, h = root.Build()] { (void)server_->Serve(h); });
  }
  void TearDown() override {
    // Order matters: shutting down lets Serve return, joining waits for it, and only then may the
    // server and the pool that the handler points to be destroyed. The checks cover a SetUp that
    // stopped early.
    if (server_) (void)server_->Shutdown(2s);
    if (serving_.joinable()) serving_.join();
    server_.reset();
    pool_.reset();
    TempDirTest::TearDown();
  }

  httpx::Client Client() const {
    // The 3 s timeout is shorter than the 5 s the restart stub waits, so a restart run before the
    // answer makes the client fail first. Bodies may reach 8 MiB, well above the 300000-byte log
    // used here.
    return httpx::Client("127.0.0.1", server_->Port(), {.timeout = 3s, .max_body_bytes = 8 << 20});
  }

  std::unique_ptr<db::Pool> pool_;
  std::unique_ptr<httpx::Server> server_;
  std::thread serving_;
  // A promise can be fulfilled once, so each fixture allows for a single restart.
  std::promise<void> reply_read_, restarted_;
  bool restart_saw_reply_ = false;
};

TEST_F(OverHTTP, DiagnosticsDownloadsAWholeZip) {
  Put("logs/tavro.log", std::string(300000, 'x'));
  const auto res = Client().Do("GET", "/api/system/diagnostics");
  ASSERT_THAT(res, testkit::IsOk());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->Header("Content-Type"), "application/zip");
  EXPECT_THAT(res->Header("Content-Disposition"), HasSubstr("attachment; filename=\"tavro-diagnostics-"));
  const auto zip = testing::ReadZip(res->body);
  ASSERT_EQ(zip.error, "");
  // The info, the log and the backup list, in that order; the log's full length shows nothing was
  // cut.
  ASSERT_EQ(zip.entries.size(), 3u);
  EXPECT_EQ(zip.entries[1].data.size(), 300000u);
}

TEST_F(OverHTTP, DiagnosticsFailingMidwayBreaksTheDownload) {
  Put("logs/tavro.log", "line\n");
  Put("backups", "a file where the folder should be");  // fails after the first entries went out
  logging::Capture cap;
  const auto res = Client().Do("GET", "/api/system/diagnostics");
  EXPECT_FALSE(res) << "a cut archive must not arrive as a complete reply";
  bool logged = false;
  // Looks through all captured lines, since the server may log some of its own.
  for (const auto& line : cap.Lines()) {
    const auto rec = nlohmann::json::parse(line);
    logged =
        logged || (rec["level"] == "ERROR" && rec["msg"] == "diagnostics zip failed" && rec.contains("err"));
  }
  EXPECT_TRUE(logged);
}

TEST_F(OverHTTP, LANSwitchRestartsOnlyAfterTheClientHasTheAnswer) {
  const auto res =
      Client().Do("PUT", "/api/system/lan", {{"Content-Type", "application/json"}}, "{\"enabled\":true}");
  ASSERT_THAT(res, testkit::IsOk());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"restarting\":true}\n");
  // Releases the restart stub, which is blocking the connection's side until the answer is known
  // to have been read.
  reply_read_.set_value();
  ASSERT_EQ(restarted_.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(restart_saw_reply_);
}

}  // namespace
}  // namespace tavro::system
