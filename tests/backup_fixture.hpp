// The backup tests' shared pieces: the real binary in a data folder, files
// read and written whole, and signed-in staff.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "http.hpp"
#include "process.hpp"

namespace tavro::testing {

namespace backup_fixture {
namespace fs = std::filesystem;
using nlohmann::json;

// A file that is missing or can't be opened reads as an empty string, the same as an empty file;
// no error is raised.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// bytes are written out before the caller's next step.
inline void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// File names only, in sorted order, because directory iteration has no set order. Callers index
// into the result: a snapshot's name is a prefix of its ".sha256" sidecar's, so with one snapshot
// [0] is the snapshot and [1] the sidecar. A missing folder gives an empty list through `ec`
// instead of throwing.
inline std::vector<std::string> Names(const std::string& dir, const std::string& prefix = "") {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with(prefix)) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// No notices file counts as no notices, so callers can check the size either way; malformed JSON
// throws.
inline json Notices(const std::string& dir) {
  const std::string text = Slurp(dir + "/notices.json");
  return text.empty() ? json::array() : json::parse(text);
}

// A snapshot through the control channel of the server serving `dir` on
// `http`: {name, created}.
inline json ControlBackup(const Http& http, const TempDir& dir) {
  // White space at the end is cut so that a line end in the file doesn't get into the header
  // value.
  std::string token = Slurp(dir.path() + "/control.token");
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
  auto r = http.Do("POST", "/api/control/backup", {{"X-Tavro-Control", token}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? json::parse(r.body) : json();
}

// The constructor starts the process on port 0, so the system picks a free port, and Ready() must
// succeed before http() or port() is of use. The folder is held by reference and must outlive the
// server.
class Server {
 public:
  explicit Server(const TempDir& dir, std::vector<std::string> env = {})
      : dir_(dir), proc_({"serve", "--data-dir", dir.path(), "--port", "0"}, env) {}
  bool Ready() {
    auto r = proc_.WaitReady();
    if (r) port_ = r->port;
    return r.has_value();
  }
  Http http() const { return Http(port_); }
  int port() const { return port_; }
  // A snapshot through the control channel: {name, created}.
  json Backup() { return ControlBackup(http(), dir_); }
  Reply SetUpShop() {
    return http().Json(
        "POST", "/api/setup",
        R"({"shop_name":"Ama's Shop","shop_phone":"024","owner_name":"Ama","owner_pin":"1234"})");
  }
  int Stop() {
    proc_.Signal(SIGTERM);
    // -1 stands for a wait that gave no exit code, so a check against 0 fails.
    return proc_.Wait().value_or(-1);
  }
  Process& proc() { return proc_; }

 private:
  const TempDir& dir_;
  Process proc_;
  int port_ = 0;
};

// A signed-in member of staff with the role, created by the owner.
inline std::string SignIn(const Http& http, const std::string& owner, const std::string& name,
                          const std::string& role) {
  auto created =
      http.Json("POST", "/api/users", R"({"name":")" + name + R"(","role":")" + role + R"(","pin":"5678"})",
                {{"Cookie", owner}});
  EXPECT_EQ(created.status, 201) << created.body;
  // Login goes by the id the server gave the new user, not by name.
  const std::string id = json::parse(created.body)["id"];
  return CookieOf(http.Json("POST", "/api/auth/login", R"({"user_id":")" + id + R"(","pin":"5678"})"));
}

inline std::string DB(const TempDir& d) { return d.path() + "/tavro.db"; }

// What a shell command prints, white space at its end dropped.
inline std::string Output(const std::string& cmd) {
  // The command's exit status is dropped; a failure shows only in what was printed.
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p.get())) out.append(buf, n);
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

inline void Sql(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  // Tests write while the server has the same database open, so wait up to 10 seconds for a lock.
  sqlite3_busy_timeout(h, 10000);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(h);
}

inline std::string SqlText(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  std::string out = "<none>";
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(
        sqlite3_column_text(st, 0) ? sqlite3_column_text(st, 0) : reinterpret_cast<const unsigned char*>(""));
  // The text belongs to the statement, so it is copied into `out` before this, and the statement
  // must go before the connection can close.
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

}  // namespace backup_fixture
using namespace backup_fixture;

}  // namespace tavro::testing
