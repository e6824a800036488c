// What the update checker costs: a check of a signed manifest, and staging a
// release of 20 MiB (the download streamed to disk with its hash, synced,
// renamed into place), each beside a bare reference measured in the same run,
// alternating; and how far this process's resident memory rises while it
// stages (the file is streamed, never held: goal under 2 MiB).
//
//   cd build/release && bench/update/update_bench [--runs N] [--mib M]
//
// The release folder is served over HTTPS on 127.0.0.1 by the tests' own
// server (Debian's python3), signed by openssl, as in the update tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "fsx/fsx.hpp"
#include "kit/kit.hpp"
#include "sha256/sha256.hpp"
#include "update/checker.hpp"
#include "update/internal.hpp"
#include "update/release_folder_test.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavro;
using update::testing::ReleaseFolder;
using update::testing::Signer;

long RSSKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

std::string Manifest(const std::string& version, const std::string& url, const std::string& sha,
                     std::size_t size) {
  return R"({"version": ")" + version + R"(", "notes": "", "files": {"linux-amd64": {"url": ")" + url +
         R"(", "sha256": ")" + sha + R"(", "size": )" + std::to_string(size) + "}}}\n";
}

// The bare reference of a download: the same bytes through the same
// transfer code into a file, with no hash, no sync and no checks.
void BareDownload(const ReleaseFolder& rel, const std::string& url, const std::string& to) {
  auto out = bench::Must(fsx::OutFile::Create(to, 0600, false), "create");
  bench::Must(update::Get({.url = url,
                           .deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5),
                           .stop = {},
                           .ca_file = rel.CAFile(),
                           .body = [&](std::string_view piece) -> Result<bool> {
                             TRY(out.Write(piece));
                             return true;
                           }}),
              "bare download");
  bench::Must(out.Close(), "close");
}

// Both manifest files fetched the same way and dropped.
void BareFetches(const ReleaseFolder& rel) {
  for (const char* name : {"/manifest.json", "/manifest.json.sig"})
    bench::Must(update::Get({.url = rel.URL(name),
                             .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30),
                             .stop = {},
                             .ca_file = rel.CAFile(),
                             .body = [](std::string_view) -> Result<bool> { return true; }}),
                "bare fetch");
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options opts = bench::ParseOptions(argc, argv, 5);
  std::size_t mib = 20;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--mib") mib = static_cast<std::size_t>(std::atoi(argv[++i]));

  ReleaseFolder rel;
  Signer key;
  std::string exe(mib << 20, '\0');
  std::mt19937_64 gen(7);
  for (std::size_t i = 0; i + 8 <= exe.size(); i += 8) {
    const auto v = gen();
    std::memcpy(exe.data() + i, &v, 8);
  }
  const std::string sha = sha256::Hex(sha256::Of(exe));
  rel.Put("dl/tavro", exe);
  exe.clear();
  exe.shrink_to_fit();

  const std::string data = (opts.dir / "tavro-update-bench").string();
  fs::remove_all(data);
  fs::create_directories(data);
  update::CheckerOptions co;
  co.base_url = rel.URL("");
  co.ca_file = rel.CAFile();
  co.platform = [] { return std::string("linux-amd64"); };

  // A manifest check: both files fetched, the signature checked, the status
  // written; against fetching the two files alone.
  {
    const std::string m = Manifest("v1.4.0", rel.URL("/dl/tavro"), sha, mib << 20);
    rel.Put("manifest.json", m);
    rel.Put("manifest.json.sig", key.Sign(m));
    update::Checker c(data, "v1.4.0", key.PublicKey(), co);
    std::vector<double> check, bare;
    for (int i = 0; i < opts.runs + 1; ++i) {
      check.push_back(bench::MedianMs(1, [&] { bench::Must(c.Check({}).result, "check"); }));
      bare.push_back(bench::MedianMs(1, [&] { BareFetches(rel); }));
    }
    check.erase(check.begin());  // the first connection pays for loading the trust store
    bare.erase(bare.begin());
    const double a = bench::Median(check), b = bench::Median(bare);
    std::printf("manifest check: %.1f ms (bare fetch of both files %.1f ms, ratio %.2f)\n", a, b, a / b);
  }

  // Staging: each run stages the release afresh.
  {
    const std::string m = Manifest("v1.5.0", rel.URL("/dl/tavro"), sha, mib << 20);
    rel.Put("manifest.json", m);
    rel.Put("manifest.json.sig", key.Sign(m));
    std::vector<double> stage, bare;
    long peak_growth = 0;
    for (int i = 0; i < opts.runs; ++i) {
      fs::remove_all(data + "/updates");
      update::Checker c(data, "v1.4.0", key.PublicKey(), co);
      const long before = RSSKiB();
      std::atomic<bool> done{false};
      std::atomic<long> peak{before};
      std::thread sampler([&] {
        while (!done) {
          peak = std::max(peak.load(), RSSKiB());
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
      stage.push_back(bench::MedianMs(1, [&] {
        auto checked = c.Check({});
        bench::Must(checked.result, "stage");
        if (checked.status.ready != "v1.5.0") bench::Die("nothing staged");
      }));
      done = true;
      sampler.join();
      peak_growth = std::max(peak_growth, peak.load() - before);
      bare.push_back(bench::MedianMs(1, [&] {
        BareFetches(rel);
        BareDownload(rel, rel.URL("/dl/tavro"), data + "/bare");
      }));
    }
    const double a = bench::Median(stage), b = bench::Median(bare);
    std::printf("staging %zu MiB: %.1f ms (bare fetches of the same three files %.1f ms, ratio %.2f)\n", mib,
                a, b, a / b);
    std::printf("resident memory growth while staging: %ld KiB at most (goal under 2048 KiB)\n", peak_growth);
  }
  fs::remove_all(data);
  return 0;
}
