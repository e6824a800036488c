#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/local_time.hpp"
#include "logging/logging.hpp"
#include "platform/printer.hpp"
#include "platform/tcp.hpp"
#include "printer/printer.hpp"
#include "settings/settings.hpp"

namespace tavro::printer {

// The printer's one slot: busy from the start of a send until the send has
// really finished, also when its caller stopped waiting for it. Shared with
// the task of a queue job, which may outlive the print that started it.
struct Service::Gate {
  std::mutex mu;
  std::condition_variable_any cv;
  bool busy = false;

  // Takes the slot once it is free; fails at `deadline` or on a stop.
  Result<void> Acquire(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu);
    if (!cv.wait_until(lock, stop, deadline, [this] { return !busy; })) return Fail(ErrDeadlineExceeded);
    busy = true;
    return {};
  }
  void Release() {
    {
      std::lock_guard lock(mu);
      busy = false;
    }
    cv.notify_all();
  }
};

namespace {

// The result of a queue job, put there by its task.
struct Outcome {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<Result<void>> result;
};

}  // namespace

Service::Service(db::Pool& pool, const Clock& clock, std::shared_ptr<Sender> sender, Options options)
    : pool_(pool),
      clock_(clock),
      sender_(std::move(sender)),
      options_(options),
      gate_(std::make_shared<Gate>()) {}

Result<void> Service::Print(std::stop_token stop, std::string_view text) {
  const Config cfg = TRY(GetConfig());
  return Classify(send(stop, cfg, Encode(text)));
}

Result<void> Service::send(std::stop_token stop, const Config& cfg, std::string bytes) {
  if (cfg.kind != "network" && cfg.kind != "usb") return Fail(ErrNotConfigured());
  if (stop.stop_requested()) return Fail(ErrDeadlineExceeded);
  const auto deadline = std::chrono::steady_clock::now() + options_.bound;
  TRY(gate_->Acquire(stop, deadline));

  if (cfg.kind == "network") {
    Result<void> sent = sender_->Network(stop, cfg.address, bytes);
    gate_->Release();
    return sent;
  }

  // A queue job runs on a task of its own: the print answers within the
  // bound, while the slot stays taken until the print service is done.
  auto outcome = std::make_shared<Outcome>();
  std::thread([sender = sender_, gate = gate_, outcome, stop, queue = cfg.queue, bytes = std::move(bytes)] {
    Result<void> r = sender->USB(stop, queue, bytes);
    {
      std::lock_guard lock(outcome->mu);
      outcome->result = std::move(r);
    }
    outcome->cv.notify_all();
    gate->Release();
  }).detach();
  std::unique_lock lock(outcome->mu);
  if (!outcome->cv.wait_until(lock, stop, deadline, [&] { return outcome->result.has_value(); }))
    return Fail(ErrDeadlineExceeded);
  return *outcome->result;
}

Result<void> Service::Test(std::stop_token stop) {
  std::string shop;
  TRY(pool_.Read([&](db::Conn& c) { return settings::Get(c, "shop_name", shop); }));
  const std::string text = shop + "\nTavro test print\n" + FormatLocal(clock_.Now(), "%Y-%m-%d %H:%M") +
                           "\nGH\u20B5 12.50 \u2014 OK";
  return Print(stop, text);
}

Result<void> Classify(Result<void> sent) {
  if (sent) return {};
  const Error& err = sent.error();
  if (err.App()) return sent;
  logging::Warn("print failed", {{"err", err}});
  if (err.Is(platform::ErrPrinterOffline) || err.Is(ErrDeadlineExceeded) || err.Is(platform::ErrTimedOut))
    return Fail(ErrUnreachable());
  if (err.Is(platform::ErrPrintingUnavailable)) return Fail(ErrUnavailable());
  return Fail(ErrFailed());
}

Result<void> SystemSender::USB(std::stop_token stop, const std::string& queue, std::string_view bytes) {
  return platform::RawPrint(stop, queue, bytes);
}

}  // namespace tavro::printer
