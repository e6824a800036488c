// The launcher's swapper by itself, for the end-to-end tests that stop it
// the hard way at chosen points (TAVRO_TEST_CRASH_AT):
//
//   swap_driver prepare|reconcile|rollback <exe> <data folder> <version> <key text> <platform>
//
// prints {"relaunch": bool, "error": text} and exits 0.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "update/manifest.hpp"
#include "update/swap.hpp"

int main(int argc, char** argv) {
  using namespace tavro::update;
  if (argc != 7) {
    std::fputs("usage: swap_driver prepare|reconcile|rollback EXE DATA VERSION KEY PLATFORM\n", stderr);
    return 2;
  }
  const std::string op = argv[1];
  SwapperOptions options;
  options.public_key = ParsePublicKey(argv[5]).value_or("");
  options.platform = argv[6];
  Swapper swapper(argv[2], argv[3], argv[4], options);
  SwapOutcome out;
  if (op == "prepare") {
    out = swapper.PrepareSwap();
  } else if (op == "reconcile") {
    out = swapper.Reconcile();
  } else if (op == "rollback") {
    out = swapper.Rollback();
  } else {
    std::fprintf(stderr, "swap_driver: unknown operation %s\n", op.c_str());
    return 2;
  }
  const nlohmann::json j = {{"relaunch", out.relaunch},
                            {"error", out.result ? "" : out.result.error().Text()}};
  std::puts(j.dump().c_str());
  return 0;
}
