// Backups on a year of a busy shop: the snapshot tick, a snapshot, the
// shutdown and the encrypted export, each beside its bare reference.
//
//   backup_bench [--dir FOLDER] [--rounds N] [--bin TAVRO] [--keep 1] [--shop DATA]
//                [--years N] [--skip compressors,export,snapshot,shutdown,sales,start]
//
// Set-up (not measured): a shop set up through the real server, then filled
// with the year of kit/year.hpp (or its N years with --years) straight into
// its database. The folder is kept under FOLDER/shop (FOLDER/shop-Ny for
// more than one year; FOLDER defaults to the system's temporary folder) and
// used again by the next run while it is there; --keep 0 removes it at the
// end.
// With --shop the data folder DATA is used as it is instead: a shop made
// from that year shop's folder (its owner Ama, PIN 1234), such as one with
// more years of history in its database. --skip leaves out any of the
// comparison of compressors and hashes, the in-process tick and snapshot,
// the export, the shutdowns, the sales during a snapshot and the starts.
//
// In this process, through the backup service on the shop's database:
//   - gzip levels 1 to 6 of zlib (streaming, the snapshot's kind) on one
//     copy of the database, and Debian's libdeflate when it is installed
//     (whole buffers only): time and size, to choose the snapshot's level;
//   - SHA-256 of that copy through the processor's SHA instructions against
//     libsodium's portable code;
//   - N rounds, taking turns: a snapshot tick with nothing changed against
//     the copy and hash it made before (VACUUM INTO and SHA-256); then, after
//     one small commit, a snapshot against the bare VACUUM INTO plus
//     `gzip -1` of the copy and a sync of the compressed file.
// Through the real server over HTTP:
//   - N rounds of the export once a snapshot of the current data exists,
//     its first byte and its whole time, taking turns with Debian's `age`
//     encrypting the same snapshot file to the same recipient;
//   - N rounds of a shutdown (SIGTERM to exit) when nothing changed since
//     the last snapshot, taking turns with one after a commit, and the
//     shutdown right after a start (nothing changed; the run before noted
//     at its clean close the snapshot the database equals, so the start's
//     check needs no copy);
//   - N rounds of a start (the process started to its ready line) taking
//     turns with `PRAGMA quick_check` of the same database on a connection
//     of this process, and the processor time the server spends in the
//     3 s after its start's check of the newest snapshot was spared.
//
// Goals: the tick under 50 ms; the snapshot at most 0.5x of its reference;
// the shutdown under 3 s when nothing changed and under 10 s after a
// commit; the export's first byte within 1 s and its whole time within 2x
// of age's; the start at most 1.2x the quick check, with no processor time
// after a spared check.
//
// Use a release build (see the README).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#ifdef TAVRO_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup.hpp"
#include "db/pool.hpp"
#include "db/tx.hpp"
#include "http.hpp"
#include "kit/kit.hpp"
#include "kit/year.hpp"
#include "process.hpp"
#include "sha256/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavro;
using namespace tavro::testing;
using bench::Die;
using bench::Median;
using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// This thread's CPU time, in milliseconds: what a compressor costs whatever
// else the machine runs.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double timeMs(const std::function<void()>& fn) {
  const auto start = Steady::now();
  fn();
  return msSince(start);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double mb(double bytes) { return bytes / 1e6; }

// Runs one statement on a connection of its own.
void sql(const std::string& db, const std::string& statement) {
  sqlite3* h = nullptr;
  if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) Die("open " + db);
  sqlite3_busy_timeout(h, 10000);
  char* err = nullptr;
  if (sqlite3_exec(h, statement.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
    Die(statement + ": " + (err ? err : "?"));
  sqlite3_close(h);
}

std::string sqlText(const std::string& db, const std::string& query) {
  sqlite3* h = nullptr;
  if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) Die("open " + db);
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(h, query.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

// One small commit: what a tick after any change has to notice. The name
// is new on every call of every run, so the database never returns to the
// content of a snapshot it had before.
void touch(const std::string& db) {
  static int n = 0;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  sql(db, "UPDATE setting SET value_json = json_quote('Bench " +
              std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) + "-" +
              std::to_string(++n) + "') WHERE key = 'shop_name'");
}

// The bare copy: VACUUM INTO on a connection of its own.
void vacuumInto(const std::string& db, const std::string& target) {
  std::error_code ec;
  fs::remove(target, ec);
  sql(db, "VACUUM INTO '" + target + "'");
}

// A streaming gzip of `source` into `target` at `level`, in pieces of 1 MiB
// as the snapshot reads them; the compressed size.
std::size_t gzipFile(const std::string& source, const std::string& target, int level) {
  std::FILE* in = std::fopen(source.c_str(), "rb");
  std::FILE* out = std::fopen(target.c_str(), "wb");
  if (!in || !out) Die("gzip: open");
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) Die("deflateInit2");
  std::vector<unsigned char> ibuf(1 << 20), obuf(1 << 20);
  std::size_t total = 0;
  for (bool done = false; !done;) {
    const std::size_t n = std::fread(ibuf.data(), 1, ibuf.size(), in);
    const bool last = n < ibuf.size();
    z.next_in = ibuf.data();
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = obuf.data();
      z.avail_out = static_cast<uInt>(obuf.size());
      const int rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      const std::size_t have = obuf.size() - z.avail_out;
      std::fwrite(obuf.data(), 1, have, out);
      total += have;
      if (rc == Z_STREAM_END) done = true;
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::fclose(in);
  std::fclose(out);
  return total;
}

// The reference compression: Debian's `gzip -1` of `source` into `target`,
// then a sync of the file; its size.
std::size_t gzipCommand(const std::string& source, const std::string& target) {
  if (std::system(("gzip -1 -c '" + source + "' > '" + target + "'").c_str()) != 0) Die("gzip -1 failed");
  const int fd = ::open(target.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) Die("sync " + target);
  ::close(fd);
  return static_cast<std::size_t>(fs::file_size(target));
}

// A GET whose reply body is read as it streams and thrown away: the time to
// its first body byte, the whole time and the body's length.
struct Streamed {
  double first_ms = 0, total_ms = 0;
  std::size_t bytes = 0;
};

Streamed streamGet(int port, const std::string& target, const std::string& cookie) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("connect");
  const std::string req =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\nConnection: close\r\n\r\n";
  const auto start = Steady::now();
  if (::send(fd, req.data(), req.size(), 0) != static_cast<ssize_t>(req.size())) Die("send");
  Streamed out;
  std::string head;
  bool in_body = false;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    std::size_t body_at = 0;
    if (!in_body) {
      head.append(buf.data(), static_cast<std::size_t>(n));
      const auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      if (head.rfind("HTTP/1.1 200", 0) != 0) Die("export: " + head.substr(0, 300));
      in_body = true;
      body_at = static_cast<std::size_t>(n) - (head.size() - end - 4);
    }
    if (static_cast<std::size_t>(n) > body_at) {
      if (out.bytes == 0) out.first_ms = msSince(start);
      out.bytes += static_cast<std::size_t>(n) - body_at;
    }
  }
  out.total_ms = msSince(start);
  ::close(fd);
  return out;
}

std::string controlToken(const std::string& dir) {
  std::string token = slurp(dir + "/control.token");
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
  return token;
}

// The servers still running, killed when the run ends early (Die leaves
// through exit, past their destructors).
std::vector<int>& running() {
  static std::vector<int> pids;
  return pids;
}
void killRunning() {
  for (int pid : running()) ::kill(pid, SIGKILL);
}

// A server on the shop folder, signed in as its owner.
struct Running {
  explicit Running(const std::string& dir) : dir(dir), proc({"serve", "--data-dir", dir, "--port", "0"}) {
    running().push_back(proc.Pid());
    auto ready = proc.WaitReady(0, std::chrono::seconds(120));
    if (!ready) Die("server did not start: " + proc.Stderr());
    port = ready->port;
  }
  ~Running() { std::erase(running(), proc.Pid()); }
  Http http() const { return Http(port, std::chrono::seconds(600)); }
  std::string SignIn() const {
    const std::string owner = sqlText(dir + "/tavro.db", "SELECT id FROM user WHERE name = 'Ama'");
    const nlohmann::json login{{"user_id", owner}, {"pin", "1234"}};
    Reply r = http().Json("POST", "/api/auth/login", login.dump());
    if (r.status != 200) Die("login: " + r.body);
    return CookieOf(r);
  }
  // A snapshot on request: {name, created}.
  nlohmann::json Backup() const {
    Reply r = http().Do("POST", "/api/control/backup", {{"X-Tavro-Control", controlToken(dir)}});
    if (r.status != 200) Die("backup: " + r.body);
    return nlohmann::json::parse(r.body);
  }
  // SIGTERM to the end of the process, in milliseconds.
  double Stop() {
    const auto start = Steady::now();
    proc.Signal(SIGTERM);
    if (proc.Wait(std::chrono::seconds(120)) != 0) Die("server did not stop cleanly: " + proc.Stderr());
    return msSince(start);
  }
  std::string dir;
  Process proc;
  int port = 0;
};

void prepareShop(const std::string& dir, int years) {
  if (fs::exists(dir + "/.filled")) return;
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    Running server(dir);
    Reply setup =
        server.http().Json("POST", "/api/setup",
                           R"({"shop_name":"Bench","shop_phone":"","owner_name":"Ama","owner_pin":"1234"})");
    if (setup.status != 201) Die("setup: " + setup.body);
    const auto start = Steady::now();
    auto pool = bench::Must(db::Open(dir + "/tavro.db"), "open");
    bench::year::Fill(*pool, years);
    std::printf("filled %d year(s) in %.1f s\n", years, msSince(start) / 1e3);
    // The snapshot of the fill is taken here, without the shutdown's
    // deadline, which a loaded machine could pass: each run then finds a
    // snapshot of the current data.
    server.Backup();
    server.Stop();
  }
  std::ofstream(dir + "/.filled") << "1\n";
}

std::string newestSnapshot(const std::string& dir) {
  auto list = bench::Must(backup::ListSnapshots(dir + "/backups"), "list");
  if (list.empty()) Die("no snapshot");
  return dir + "/backups/" + list.front().name;
}

// Leaves the newest snapshot and the ones the rounds need.
void dropOldSnapshots(const std::string& dir) {
  auto list = bench::Must(backup::ListSnapshots(dir + "/backups"), "list");
  for (std::size_t i = 1; i < list.size(); ++i) {
    std::error_code ec;
    fs::remove(dir + "/backups/" + list[i].name, ec);
    fs::remove(dir + "/backups/" + list[i].name + ".sha256", ec);
  }
}

void compressors(const std::string& copy, const std::string& scratch) {
  const double size = static_cast<double>(fs::file_size(copy));
  std::printf("\ncompressing one copy (%.0f MB), each once after a warm read (CPU time, then wall time):\n",
              mb(size));
  (void)slurp(copy);
  for (int level : {1, 2, 3, 4, 5, 6}) {
    std::size_t out = 0;
    const double cpu_before = threadCpuMs();
    const double ms = timeMs([&] { out = gzipFile(copy, scratch, level); });
    const double cpu = threadCpuMs() - cpu_before;
    std::printf(
        "  zlib level %d (streaming)  CPU %6.0f ms (%4.0f MB/s)  wall %6.0f ms  %6.1f MB (%4.1f%%)%s\n",
        level, cpu, mb(size) / (cpu / 1e3), ms, mb(static_cast<double>(out)),
        100.0 * static_cast<double>(out) / size, level == 6 ? "  the earlier level" : "");
  }
#ifdef TAVRO_BENCH_LIBDEFLATE
  const std::string whole = slurp(copy);
  for (int level : {1, 6}) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<char> out(libdeflate_gzip_compress_bound(c, whole.size()));
    std::size_t n = 0;
    const double cpu_before = threadCpuMs();
    const double ms =
        timeMs([&] { n = libdeflate_gzip_compress(c, whole.data(), whole.size(), out.data(), out.size()); });
    const double cpu = threadCpuMs() - cpu_before;
    libdeflate_free_compressor(c);
    std::printf(
        "  libdeflate level %d (one buffer in memory, no streaming)  CPU %6.0f ms (%4.0f MB/s)  wall %6.0f ms"
        "  %6.1f MB (%4.1f%%)\n",
        level, cpu, mb(size) / (cpu / 1e3), ms, mb(static_cast<double>(n)),
        100.0 * static_cast<double>(n) / size);
  }
#else
  std::printf("  (libdeflate not installed: not measured)\n");
#endif
  std::error_code ec;
  fs::remove(scratch, ec);
}

void hashes(const std::string& copy) {
  const std::string whole = slurp(copy);
  sha256::Digest ours{}, theirs{};
  const double fast = timeMs([&] { ours = sha256::Of(whole); });
  const double portable = timeMs([&] {
    crypto_hash_sha256(theirs.data(), reinterpret_cast<const unsigned char*>(whole.data()), whole.size());
  });
  if (ours != theirs) Die("the two SHA-256 differ");
  std::printf(
      "\nSHA-256 of the copy in memory: %.0f ms (SHA instructions %s) | libsodium's portable code %.0f ms"
      " | %.1fx\n",
      fast, sha256::Accelerated() ? "used" : "absent", portable, portable / fast);
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin = TAVRO_DEFAULT_BIN;
  std::string root = fs::temp_directory_path() / "tavro-backup-bench";
  int rounds = 3, years = 1;
  bool keep = true;
  std::string shop, skip;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--dir")
      root = value;
    else if (flag == "--rounds")
      rounds = std::max(1, std::atoi(value.c_str()));
    else if (flag == "--bin")
      bin = value;
    else if (flag == "--keep")
      keep = value == "1";
    else if (flag == "--shop")
      shop = value;
    else if (flag == "--skip")
      skip = value;
    else if (flag == "--years")
      years = std::max(1, std::atoi(value.c_str()));
    else
      Die("unknown flag " + flag);
  }
  setenv("TAVRO_BIN", bin.c_str(), 1);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::atexit(killRunning);
  if (sodium_init() < 0) Die("sodium_init");
  fs::create_directories(root);
  const std::string dir = !shop.empty() ? shop
                          : years == 1  ? root + "/shop"
                                        : root + "/shop-" + std::to_string(years) + "y",
                    db_path = dir + "/tavro.db";
  if (shop.empty()) {
    prepareShop(dir, years);
  } else {
    // A snapshot of the given shop as it is, as the year shop has one.
    Running server(dir);
    server.Backup();
    server.Stop();
  }
  dropOldSnapshots(dir);
  const auto counts =
      sqlText(db_path,
              "SELECT (SELECT COUNT(*) FROM sale) || ' sales, ' || (SELECT COUNT(*) FROM sale_line) "
              "|| ' lines, ' || (SELECT COUNT(*) FROM stock_movement) || ' movements'");
  std::printf("the shop: %s; database %.0f MB\n", counts.c_str(),
              mb(static_cast<double>(fs::file_size(db_path))));

  const std::string copy = root + "/copy.db", gz = root + "/copy.db.gz";
  if (skip.find("compressors") == std::string::npos) {
    vacuumInto(db_path, copy);
    compressors(copy, gz);
    hashes(copy);
  }

  // In this process: the tick and the snapshot beside their references.
  if (skip.find("snapshot") == std::string::npos) {
    auto pool = bench::Must(db::Open(db_path), "open");
    backup::Service svc(*pool, dir);
    // The newest snapshot is the shutdown's of the last run; a new service
    // learns it as the server's task does at its start.
    const double learn = timeMs([&] { bench::Must(svc.LearnNewest({}), "learn"); });
    if (bench::Must(svc.TakeSnapshot({}), "snapshot").created)
      Die("the shop changed since its last snapshot");
    std::vector<double> ticks, copies, snaps, bares;
    std::size_t snap_bytes = 0, bare_bytes = 0;
    for (int r = 0; r < rounds; ++r) {
      ticks.push_back(timeMs([&] {
        if (bench::Must(svc.TakeSnapshot({}), "tick").created) Die("a tick with nothing changed made a file");
      }));
      copies.push_back(timeMs([&] {
        vacuumInto(db_path, copy);
        bench::Must(backup::FileSHA256(copy), "hash");
      }));
      touch(db_path);
      snaps.push_back(timeMs([&] {
        auto made = bench::Must(svc.TakeSnapshot({}), "snapshot");
        if (!made.created) Die("a snapshot after a change made no file");
        snap_bytes = static_cast<std::size_t>(made.snapshot.size_bytes);
      }));
      bares.push_back(timeMs([&] {
        vacuumInto(db_path, copy);
        bare_bytes = gzipCommand(copy, gz);
      }));
    }
    const double tick = Median(ticks), copy_ms = Median(copies), snap = Median(snaps), bare = Median(bares);
    std::printf("\nin process, median of %d rounds taking turns:\n", rounds);
    std::printf("  the start's check of the newest snapshot (once): %.0f ms\n", learn);
    std::printf("  tick, nothing changed  %8.2f ms | copy and hash it avoids  %7.0f ms | goal < 50 ms\n",
                tick, copy_ms);
    std::printf(
        "  snapshot after a commit %7.0f ms (%.1f MB) | VACUUM INTO + gzip -1 + sync %7.0f ms (%.1f MB)"
        " | %.2fx, goal <= 0.5x\n",
        snap, mb(static_cast<double>(snap_bytes)), bare, mb(static_cast<double>(bare_bytes)), snap / bare);
  }
  std::error_code ec;
  fs::remove(copy, ec);
  fs::remove(gz, ec);
  dropOldSnapshots(dir);

  // The export over HTTP beside age on the same file.
  if (skip.find("export") == std::string::npos) {
    Running server(dir);
    // Signing in writes a session: the snapshot of the current data comes
    // after it, as the owner's own export would find it.
    const std::string cookie = server.SignIn();
    const double after_sign_in = timeMs([&] { server.Backup(); });
    const std::string recipient = [&] {
      std::string r;
      std::FILE* p = popen(("age-keygen -y '" + dir + "/backup.key'").c_str(), "r");
      char buf[256];
      while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.append(buf, n);
      pclose(p);
      while (!r.empty() && std::isspace(static_cast<unsigned char>(r.back()))) r.pop_back();
      return r;
    }();
    const std::string snapshot = newestSnapshot(dir);
    std::vector<double> firsts, totals, ages;
    std::size_t bytes = 0;
    for (int r = 0; r < rounds; ++r) {
      const Streamed s = streamGet(server.port, "/api/backup/export", cookie);
      firsts.push_back(s.first_ms);
      totals.push_back(s.total_ms);
      bytes = s.bytes;
      ages.push_back(timeMs([&] {
        if (std::system(("age -r '" + recipient + "' -o /dev/null '" + snapshot + "'").c_str()) != 0)
          Die("age failed");
      }));
    }
    const double total = Median(totals), age = Median(ages);
    std::printf("\nthe export (%.1f MB), median of %d rounds taking turns with age on the same file:\n",
                mb(static_cast<double>(bytes)), rounds);
    std::printf("  first byte %7.1f ms (goal < 1000) | whole %7.0f ms | age %7.0f ms | %.2fx, goal <= 2x\n",
                Median(firsts), total, age, total / age);
    std::printf("  (the snapshot of the sign-in's session before them: %.0f ms)\n", after_sign_in);
    server.Stop();
  }

  // Shutdowns: nothing changed since the last snapshot against one after a
  // commit; then right after a start.
  if (skip.find("shutdown") == std::string::npos) {
    std::vector<double> same, changed, fresh;
    int written = 0;
    for (int r = 0; r < rounds; ++r) {
      {
        Running server(dir);
        server.Backup();
        same.push_back(server.Stop());
      }
      {
        Running server(dir);
        server.Backup();
        const std::string before = newestSnapshot(dir);
        touch(db_path);
        changed.push_back(server.Stop());
        // The figure is the shutdown's snapshot only if it wrote one.
        if (newestSnapshot(dir) == before) Die("the shutdown after a commit wrote no snapshot");
        ++written;
      }
      {
        Running server(dir);
        fresh.push_back(server.Stop());
      }
      dropOldSnapshots(dir);
    }
    std::printf("\nshutdown (SIGTERM to exit), median of %d rounds taking turns:\n", rounds);
    std::printf(
        "  nothing changed since the last snapshot %7.0f ms (goal < 3000) | after a commit %7.0f ms"
        " (max %.0f; a new snapshot in %d of %d) | right after a start, nothing changed %7.0f ms"
        " (max %.0f)\n",
        Median(same), Median(changed), *std::max_element(changed.begin(), changed.end()), written, rounds,
        Median(fresh), *std::max_element(fresh.begin(), fresh.end()));
  }
  // Sales on one till while a snapshot is taken, against the same till's
  // rate in the quiet before it.
  if (skip.find("sales") == std::string::npos) {
    // Three products the till may sell below zero, so that the run never
    // runs out of stock.
    const std::string picked = sqlText(
        db_path,
        "SELECT json_group_array(json_object('v', v.id, 'u', u.id, 'p', u.price_pesewas, 'product', "
        "v.product_id))"
        " FROM (SELECT * FROM variant ORDER BY id LIMIT 3) v JOIN sell_unit u ON u.variant_id = v.id AND "
        "u.is_default = 1");
    const nlohmann::json items = nlohmann::json::parse(picked);
    nlohmann::json lines = nlohmann::json::array();
    std::int64_t total = 0;
    for (const auto& it : items) {
      sql(db_path, "UPDATE product SET allow_negative_stock = 1 WHERE id = '" +
                       it["product"].get<std::string>() + "'");
      lines.push_back({{"variant_id", it["v"]},
                       {"sell_unit_id", it["u"]},
                       {"qty_milli", 1000},
                       {"line_discount_pesewas", 0}});
      total += it["p"].get<std::int64_t>();
    }
    const std::string cart = nlohmann::json{
        {"lines", lines},
        {"cart_discount_pesewas", 0},
        {"payments", {{{"method", "cash"}, {"amount_pesewas", total}}}},
        {"cash_tendered_pesewas", total},
        {"expected_total_pesewas",
         total}}.dump();
    Running server(dir);
    const std::string cookie = server.SignIn();
    // Keys of this run's own: the shop keeps those of earlier runs.
    const std::string run = "bench-" + std::to_string(std::time(nullptr));
    std::vector<double> quiet, busy, snaps;
    for (int r = 0; r < rounds; ++r) {
      std::atomic<bool> stop{false};
      std::mutex mu;
      std::vector<Steady::time_point> done;
      std::thread till([&] {
        const Http http = server.http();
        for (long n = 0; !stop; ++n) {
          const Reply made =
              http.Json("POST", "/api/sales", cart,
                        {{"Cookie", cookie},
                         {"Idempotency-Key", run + "-" + std::to_string(r) + "-" + std::to_string(n)}});
          if (made.status != 201) Die("sale: " + std::to_string(made.status) + " " + made.body);
          std::lock_guard lock(mu);
          done.push_back(Steady::now());
        }
      });
      const auto count = [&](Steady::time_point from, Steady::time_point to) {
        std::lock_guard lock(mu);
        return static_cast<double>(
            std::count_if(done.begin(), done.end(), [&](auto t) { return t >= from && t < to; }));
      };
      // A window of quiet, then the snapshot, its length the same.
      const auto q0 = Steady::now();
      std::this_thread::sleep_for(std::chrono::seconds(4));
      const auto q1 = Steady::now();
      const auto s0 = Steady::now();
      if (!server.Backup()["created"].get<bool>()) Die("a snapshot after sales made no file");
      const auto s1 = Steady::now();
      stop = true;
      till.join();
      const double qs = std::chrono::duration<double>(q1 - q0).count();
      const double ss = std::chrono::duration<double>(s1 - s0).count();
      // The rate over time shows whether the snapshot costs the till at
      // once (processors) or more the longer it holds the log.
      std::printf("  round %d, sales/s per 2 s from the quiet's start (the snapshot from %.0f s):", r + 1,
                  std::chrono::duration<double>(s0 - q0).count());
      for (auto t = q0; t < s1; t += std::chrono::seconds(2)) {
        const auto end = std::min<Steady::time_point>(t + std::chrono::seconds(2), s1);
        std::printf(" %.0f", count(t, end) / std::chrono::duration<double>(end - t).count());
      }
      std::printf("\n");
      quiet.push_back(count(q0, q1) / qs);
      busy.push_back(count(s0, s1) / ss);
      snaps.push_back(ss * 1e3);
    }
    server.Stop();
    std::printf("\nsales on one till (new connection a sale), median of %d rounds:\n", rounds);
    std::printf("  quiet %6.1f sales/s | during a snapshot (%.0f ms) %6.1f sales/s | %.2fx, goal >= 0.8x\n",
                Median(quiet), Median(snaps), Median(busy), Median(busy) / Median(quiet));
    dropOldSnapshots(dir);
  }

  // Starts against the quick check the start makes, and what the server
  // spends after a start whose check of the newest snapshot was spared.
  if (skip.find("start") == std::string::npos) {
    { Running(dir).Stop(); }  // a clean close to start from
    std::vector<double> starts, checks, after;
    for (int r = 0; r < rounds; ++r) {
      std::optional<Running> server;
      starts.push_back(timeMs([&] { server.emplace(dir); }));
      if (!server->proc.WaitStderr("snapshot check spared", std::chrono::seconds(60)))
        Die("the start's check was not spared: " + server->proc.Stderr());
      const double cpu = bench::ProcessCpuMs(server->proc.Pid());
      // A window, not an event: what is measured is that nothing happens.
      std::this_thread::sleep_for(std::chrono::seconds(3));
      after.push_back(bench::ProcessCpuMs(server->proc.Pid()) - cpu);
      server->Stop();
      server.reset();
      checks.push_back(timeMs([&] {
        if (sqlText(db_path, "PRAGMA quick_check") != "ok") Die("quick_check failed");
      }));
    }
    std::printf("\nstart (process start to its ready line), median of %d rounds taking turns:\n", rounds);
    std::printf(
        "  start %7.0f ms | PRAGMA quick_check %7.0f ms | %.2fx, goal <= 1.2x\n"
        "  processor time in the 3 s after a spared check %.0f ms (max %.0f), goal 0\n",
        Median(starts), Median(checks), Median(starts) / Median(checks), Median(after),
        *std::max_element(after.begin(), after.end()));
  }
  if (!keep && shop.empty()) fs::remove_all(root);
  return 0;
}
