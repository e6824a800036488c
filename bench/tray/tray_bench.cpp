// A tray click to the launcher's action, against a bare call into the
// tray's process, run after run in turn, on a display (Xvfb) and a private
// session bus with the stand-in panel the tray's tests use:
//   click   the panel sends a menu entry's click over the bus until its
//           identifier comes out of the click queue the launcher reads;
//   bare    the panel makes one call into the same process (Peer.Ping)
//           until its answer is back.
// Both go the same way from here to the panel and over the bus; the ratio
// shows what the tray's own path (the menu's handler on the GTK thread, the
// entry's forwarder, the queue) adds to the bus's round trip.
//
//   cd build/release && bench/tray/tray_bench [--runs N]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/kit.hpp"
#include "launcher/tray.hpp"
#include "tray/desktop_test.hpp"
#include "tray/tray.hpp"

namespace {

using namespace tavro;
using Steady = std::chrono::steady_clock;

double Us(Steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const bench::Options opts = bench::ParseOptions(argc, argv, 500);
  tray::testing::Desktop desktop(TAVRO_TRAY_PANEL);
  if (!desktop.Problem().empty()) bench::Die(desktop.Problem());
  // The tray runs in a child process: GTK keeps the display until its
  // process ends, and ends that process when the display goes, so the
  // display must outlive it.
  const pid_t runner = ::fork();
  if (runner < 0) bench::Die("fork");
  if (runner > 0) {
    int status = 0;
    ::waitpid(runner, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  auto facility = bench::Must(tray::MakeSystemTray(), "make the tray");

  std::vector<double> click, bare;
  const Result<void> ran = launcher::RunTray(*facility, [&](launcher::TrayUI& ui) {
    const std::vector<launcher::MenuItem> menu = launcher::Menu({.phase = "running"});
    ui.Set(menu);
    std::vector<nlohmann::json> want;
    for (const auto& i : menu)
      want.push_back(
          {{"label", i.separator ? "" : i.title}, {"enabled", i.enabled}, {"separator", i.separator}});
    if (desktop.Ask({{"op", "menu"}, {"want", want}}).value("menu", nlohmann::json()) != nlohmann::json(want))
      bench::Die("the panel does not show the menu");
    // The entry's id on the bus, from one click through the panel's lookup.
    const nlohmann::json first = desktop.Ask({{"op", "click"}, {"label", "Open Tavro"}});
    if (!first.value("clicked", false) || ui.Clicks().Next() != "open")
      bench::Die("the first click got lost");
    const int id = first.value("id", 0);

    auto once_click = [&] {
      const auto t0 = Steady::now();
      if (!desktop.Send({{"op", "event"}, {"id", id}})) bench::Die("the panel has gone");
      if (ui.Clicks().Next() != "open") bench::Die("the click got lost");
      const double us = Us(Steady::now() - t0);
      if (!desktop.Answer().value("sent", false)) bench::Die("the panel did not click");
      return us;
    };
    auto once_bare = [&] {
      const auto t0 = Steady::now();
      if (!desktop.Ask({{"op", "ping"}}).value("pong", false)) bench::Die("no answer to the ping");
      return Us(Steady::now() - t0);
    };
    for (int i = 0; i < 20; ++i) {  // warm both paths
      once_click();
      once_bare();
    }
    for (int i = 0; i < opts.runs; ++i) {
      click.push_back(once_click());
      bare.push_back(once_bare());
    }
    ui.Quit();
  });
  bench::Must(ran, "run the tray");

  const double c = bench::Median(click), b = bench::Median(bare);
  std::printf("runs %d (medians)\n", opts.runs);
  std::printf("tray click  bare call %7.1f us   click to the queue %7.1f us   ratio %.2f\n", b, c, c / b);
  std::fflush(stdout);
  std::_Exit(0);
}
