// A full disk, on a small file system of the test's own: a tmpfs with a size
// limit, mounted in a mount namespace private to this test process, so that
// nothing of it shows outside and it goes when the process ends. Creating
// the namespace and mounting need root (CAP_SYS_ADMIN); without them the
// test says so and skips.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "http.hpp"
#include "process.hpp"

namespace tavro::testing {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kDiskFull =
    "The computer's disk is full, so nothing was saved. Free some space on it, then try again.";

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // A mount namespace is per process; a process with threads running
    // cannot leave its own, so this comes first.
    if (::unshare(CLONE_NEWNS) != 0)
      GTEST_SKIP() << "a full disk needs a private mount namespace, refused here (unshare: "
                   << std::strerror(errno) << "); run the test as root";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "mounts cannot be made private here (mount: " << std::strerror(errno) << ")";
    data_ = root_.path() + "/data";
    fs::create_directory(data_);
    if (::mount("tavro-test", data_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32m,mode=0700") != 0)
      GTEST_SKIP() << "no tmpfs with a size limit here (mount: " << std::strerror(errno) << ")";
    mounted_ = true;
  }
  void TearDown() override {
    server_.reset();
    if (mounted_) ::umount2(data_.c_str(), MNT_DETACH);
  }

  void Start() {
    server_ =
        std::make_unique<Process>(std::vector<std::string>{"serve", "--data-dir", data_, "--port", "0"});
    auto ready = server_->WaitReady();
    ASSERT_TRUE(ready) << server_->Stderr();
    http_ = std::make_unique<Http>(ready->port);
  }
  void Stop() {
    server_->Signal(SIGTERM);
    ASSERT_EQ(server_->Wait(), 0) << server_->Stderr();
  }
  Reply Call(const std::string& method, const std::string& target, const std::string& body = "{}",
             const std::string& key = "") {
    Http::HeaderList h{{"Cookie", owner_}};
    if (!key.empty()) h.emplace_back("Idempotency-Key", key);
    return method == "GET" ? http_->Get(target, h) : http_->Json(method, target, body, h);
  }

  // Takes every byte the file system has left.
  void Fill() {
    const int fd = ::open((data_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::string chunk(1 << 20, 'x');
    for (std::size_t size : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{1}}) {
      chunk.resize(size);
      while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
    const int err = errno;
    ::close(fd);
    ASSERT_EQ(err, ENOSPC);
  }

  std::vector<json> DiskFullNotices() {
    std::vector<json> out;
    auto r = Call("GET", "/api/system/notices");
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return out;
    for (const json& n : json::parse(r.body))
      if (n["kind"] == "disk_full") out.push_back(n);
    return out;
  }

  TempDir root_;
  std::string data_;
  bool mounted_ = false;
  std::unique_ptr<Process> server_;
  std::unique_ptr<Http> http_;
  std::string owner_;
};

TEST_F(FullDisk, EveryWriteSaysSoAndNothingIsLost) {
  ASSERT_NO_FATAL_FAILURE(Start());
  auto made =
      http_->Json("POST", "/api/setup",
                  R"({"shop_name":"Ama's Shop","shop_phone":"024","owner_name":"Ama","owner_pin":"1234"})");
  ASSERT_EQ(made.status, 201) << made.body;
  owner_ = CookieOf(made);
  auto product = Call("POST", "/api/products", kRice);
  ASSERT_EQ(product.status, 201) << product.body;
  const json variant = json::parse(product.body)["variants"][0];
  const json sale{{"lines",
                   {{{"variant_id", variant["id"]},
                     {"sell_unit_id", variant["units"][0]["id"]},
                     {"qty_milli", 2000},
                     {"line_discount_pesewas", 0}}}},
                  {"cart_discount_pesewas", 0},
                  {"payments", {{{"method", "cash"}, {"amount_pesewas", 3000}}}},
                  {"cash_tendered_pesewas", 3000},
                  {"expected_total_pesewas", 3000}};
  auto cashier = Call("POST", "/api/users", R"({"name":"Kofi","role":"cashier","pin":"5678"})");
  ASSERT_EQ(cashier.status, 201) << cashier.body;
  const json login{{"user_id", json::parse(cashier.body)["id"]}, {"pin", "5678"}};

  // A clean restart starts an empty journal, so every write from here on
  // needs new room on the disk. With no snapshot on file, the snapshot and
  // the export must write one (a snapshot of unchanged data would write
  // nothing), and the start has none to check beside the filler.
  ASSERT_NO_FATAL_FAILURE(Stop());
  if (fs::exists(data_ + "/backups"))
    for (const auto& f : fs::directory_iterator(data_ + "/backups")) fs::remove_all(f.path());
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Fill());

  const struct {
    const char *what, *method;
    std::string target, body, key;
  } writes[] = {
      {"sign-in", "POST", "/api/auth/login", login.dump(), ""},
      {"sale", "POST", "/api/sales", sale.dump(), "till-1-full-0001"},
      {"new customer", "POST", "/api/customers", R"({"name":"Esi","no_limit":true})", ""},
      {"snapshot", "POST", "/api/backup/now", "{}", ""},
      {"export", "GET", "/api/backup/export", "", ""},
  };
  for (const auto& w : writes) {
    auto r = Call(w.method, w.target, w.body, w.key);
    EXPECT_EQ(r.status, 507) << w.what << ": " << r.body;
    EXPECT_EQ(r.Code(), "disk_full") << w.what << ": " << r.body;
    EXPECT_EQ(r.Message(), kDiskFull) << w.what;
  }

  // Room again: the notice the full disk refused is posted, once for all
  // those failures, and the refused writes go through, the sale once.
  fs::remove(data_ + "/filler");
  std::vector<json> notices;
  const auto deadline = std::chrono::steady_clock::now() + Process::kPatience;
  for (;;) {
    notices = DiskFullNotices();
    if (!notices.empty() || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(notices.size(), 1u) << "no disk-full notice after space was freed";
  EXPECT_NE(notices[0]["message"].get<std::string>().find("disk became full"), std::string::npos);
  for (const auto& w : writes) {
    auto r = Call(w.method, w.target, w.body, w.key);
    EXPECT_LT(r.status, 300) << w.what << ": " << r.body;
  }
  auto again = Call("POST", "/api/sales", sale.dump(), "till-1-full-0001");
  EXPECT_EQ(again.status, 200) << again.body;  // the first answer, replayed
  EXPECT_EQ(json::parse(Call("GET", "/api/sales").body).size(), 1u);
  EXPECT_EQ(DiskFullNotices().size(), 1u);
}

}  // namespace
}  // namespace tavro::testing
