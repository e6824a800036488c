// What installing an update costs the launcher: the swap of the real
// program (checked against its signed manifest, copied beside the running
// one with its hash, synced, recorded, put in place) and its rollback,
// each beside a bare reference measured in the same run, alternating: the
// same bytes copied without a hash, a sync or a record, then renamed.
//
// The copy's sync to the disk is most of the swap's cost, so a second
// reference flushes its copy too.
//
//   cd build/release && bench/update/swap_bench [--runs N] [--exe PATH]
//
// The program is this build's tavro unless --exe names another file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "base/tempdir.hpp"
#include "fsx/fsx.hpp"
#include "fsx/rename.hpp"
#include "kit/kit.hpp"
#include "update/release_folder_test.hpp"
#include "update/swap.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavro;
using Steady = std::chrono::steady_clock;

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The bare reference: the bytes copied as they are (and, with `sync`,
// flushed to the disk), then renamed over.
void BareSwap(const std::string& source, const std::string& exe, bool sync) {
  fs::copy_file(source, exe + ".new", fs::copy_options::overwrite_existing);
  if (sync) {
    const int fd = ::open((exe + ".new").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) bench::Die("sync the bare copy");
    ::close(fd);
  }
  bench::Must(fsx::Rename(exe, exe + ".old"), "rename aside");
  bench::Must(fsx::Rename(exe + ".new", exe), "rename in");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string program = TAVRO_PROGRAM;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--exe") == 0) program = argv[i + 1];
  }
  TempDir data, prog;
  update::testing::Signer key;
  const std::string exe = prog.File("tavro");
  fs::copy_file(program, exe);
  const std::string sha = bench::Must(update::HashFile(program), "hash");
  const auto size = fs::file_size(program);
  std::printf("program: %s, %.1f MiB\n", program.c_str(), static_cast<double>(size) / (1 << 20));

  update::SwapperOptions options;
  options.public_key = key.PublicKey();
  options.platform = "linux-amd64";
  double swap_ms = 0, rollback_ms = 0, bare_ms = 0, synced_ms = 0;
  for (int run = 0; run < runs; ++run) {
    const std::string version = "v9.0." + std::to_string(run);
    const std::string folder = data.File("updates/" + version);
    fs::create_directories(folder);
    fs::copy_file(program, folder + "/tavro");
    const std::string manifest =
        nlohmann::json{
            {"version", version},
            {"files", {{"linux-amd64", {{"url", "https://127.0.0.1/t"}, {"sha256", sha}, {"size", size}}}}}}
            .dump();
    update::testing::WriteAll(folder + "/manifest.json", manifest);
    update::testing::WriteAll(folder + "/manifest.json.sig", key.Sign(manifest));
    bench::Must(update::WriteReady(data.path(), {version, update::StagedFile(version), sha}), "ready");

    auto t0 = Steady::now();
    auto in = update::Swapper(exe, data.path(), "v1.0.0", options).PrepareSwap();
    auto t1 = Steady::now();
    if (!in.relaunch) {
      std::fprintf(stderr, "swap: %s\n", in.result ? "nothing swapped" : in.result.error().Text().c_str());
      return 1;
    }
    auto back = update::Swapper(exe, data.path(), version, options).Rollback();
    auto t2 = Steady::now();
    if (!back.relaunch) {
      std::fprintf(stderr, "rollback: %s\n", back.result ? "nothing" : back.result.error().Text().c_str());
      return 1;
    }
    BareSwap(program, exe, false);
    auto t3 = Steady::now();
    BareSwap(program, exe, true);
    synced_ms += Ms(Steady::now() - t3);
    swap_ms += Ms(t1 - t0);
    rollback_ms += Ms(t2 - t1);
    bare_ms += Ms(t3 - t2);
  }
  std::printf("swap (verify, copy with hash, sync, record, put in place): %.1f ms\n", swap_ms / runs);
  std::printf("rollback (two names moved, record, staged files removed): %.1f ms\n", rollback_ms / runs);
  std::printf("bare copy and two renames: %.1f ms\n", bare_ms / runs);
  std::printf("bare copy synced and two renames: %.1f ms\n", synced_ms / runs);
  std::printf("swap / bare: %.2f; swap / bare synced: %.2f\n", swap_ms / bare_ms, swap_ms / synced_ms);
  return 0;
}
