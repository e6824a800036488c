// How soon the shop is back after a new version failed its health check:
// from the moment the launcher knows the new version is not healthy (its
// server has stopped) to the previous version's server printing its ready
// line. Each run takes turns with a bare reference on the same folders:
// the same two renames done by hand and the same server started.
//
//   cd build/release && bench/update/rollback_bench [--runs N] [--exe PATH]
//
// The previous version is this build's tavro unless --exe names another
// program; the failed version is a copy of it with other bytes at its end
// (its server is never started: the measured part begins after it).
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/tempdir.hpp"
#include "fsx/rename.hpp"
#include "kit/kit.hpp"
#include "process.hpp"
#include "update/release_folder_test.hpp"
#include "update/swap.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavro;
using Steady = std::chrono::steady_clock;

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Starts the program at `exe` on the data folder and waits for its ready
// line; the time that took. The server is stopped afterwards, untimed.
Steady::duration StartToReady(const std::string& exe, const std::string& data, Steady::time_point since) {
  tavro::testing::Process server(tavro::testing::Program{exe}, {"serve", "--data-dir", data, "--port", "0"});
  if (!server.WaitReady()) bench::Die("the server did not start: " + server.Stderr());
  const auto took = Steady::now() - since;
  server.Signal(SIGTERM);
  if (server.Wait() != 0) bench::Die("the server did not stop cleanly: " + server.Stderr());
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string program = TAVRO_PROGRAM;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--exe") == 0) program = argv[i + 1];
  }
  TempDir data, prog;
  update::testing::Signer key;
  const std::string exe = prog.File("tavro");
  fs::copy_file(program, exe);
  std::printf("program: %s, %.1f MiB\n", program.c_str(),
              static_cast<double>(fs::file_size(program)) / (1 << 20));
  StartToReady(exe, data.path(), Steady::now());  // the shop's first start: its database created

  update::SwapperOptions options;
  options.public_key = key.PublicKey();
  options.platform = "linux-amd64";
  std::vector<double> rollback_ms, bare_ms, rollback_only_ms, renames_ms;
  for (int run = 0; run < runs; ++run) {
    // The failed version: the program with other trailing bytes.
    const std::string version = "v9.0." + std::to_string(run);
    const std::string folder = data.File("updates/" + version);
    fs::create_directories(folder);
    fs::copy_file(program, folder + "/tavro");
    std::ofstream(folder + "/tavro", std::ios::app | std::ios::binary) << version;
    const std::string sha = bench::Must(update::HashFile(folder + "/tavro"), "hash");
    const std::string manifest = nlohmann::json{{"version", version},
                                                {"files",
                                                 {{"linux-amd64",
                                                   {{"url", "https://127.0.0.1/t"},
                                                    {"sha256", sha},
                                                    {"size", fs::file_size(folder + "/tavro")}}}}}}
                                     .dump();
    update::testing::WriteAll(folder + "/manifest.json", manifest);
    update::testing::WriteAll(folder + "/manifest.json.sig", key.Sign(manifest));
    bench::Must(update::WriteReady(data.path(), {version, update::StagedFile(version), sha}), "ready");
    const std::string failed = prog.File("failed-copy");
    fs::copy_file(folder + "/tavro", failed, fs::copy_options::overwrite_existing);

    // The install, untimed: E is the failed version, E.old the previous.
    auto in = update::Swapper(exe, data.path(), "v1.0.0", options).PrepareSwap();
    if (!in.relaunch) bench::Die(in.result ? "nothing swapped" : "swap: " + in.result.error().Text());

    // The launcher's rollback, then the previous version's server.
    auto t0 = Steady::now();
    auto back = update::Swapper(exe, data.path(), version, options).Rollback();
    if (!back.relaunch)
      bench::Die(back.result ? "nothing rolled back" : "rollback: " + back.result.error().Text());
    rollback_only_ms.push_back(Ms(Steady::now() - t0));
    rollback_ms.push_back(Ms(StartToReady(exe, data.path(), t0)));

    // The bare reference: the same state made again by hand, the two
    // renames, the same server.
    fs::copy_file(exe, exe + ".old", fs::copy_options::overwrite_existing);
    fs::copy_file(failed, exe + ".new", fs::copy_options::overwrite_existing);
    bench::Must(fsx::Rename(exe + ".new", exe), "put the failed version in place");
    auto t1 = Steady::now();
    bench::Must(fsx::Rename(exe, exe + ".failed"), "rename aside");
    bench::Must(fsx::Rename(exe + ".old", exe), "rename back");
    renames_ms.push_back(Ms(Steady::now() - t1));
    bare_ms.push_back(Ms(StartToReady(exe, data.path(), t1)));
  }
  const double rollback = bench::Median(rollback_ms), bare = bench::Median(bare_ms);
  std::printf("not healthy -> previous version ready (rollback, record, server start): %.1f ms\n", rollback);
  std::printf("bare: two renames, server start: %.1f ms\n", bare);
  std::printf("rollback / bare: %.2f (medians of %d runs, taking turns)\n", rollback / bare, runs);
  std::printf("of which the rollback call: %.1f ms; the two bare renames: %.1f ms\n",
              bench::Median(rollback_only_ms), bench::Median(renames_ms));
  return 0;
}
