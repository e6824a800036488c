/*
 * Reads a program's two output streams on one thread each and passes the bytes to that stream's
 * sink until Read returns a negative count. The threads share a count of those still running,
 * which lets Finish wait for both before it cancels and joins them.
 */
#include "platform/child.hpp"

#include "platform/child_pump.hpp"

namespace tavro::platform::internal {

OutputPump::OutputPump(std::unique_ptr<ReadEnd> out, OutputSink out_sink, std::unique_ptr<ReadEnd> err,
                       OutputSink err_sink)
    : out_(std::move(out)), err_(std::move(err)) {
  out_thread_ = std::thread([this, sink = std::move(out_sink)] { Pump(*out_, sink); });
  err_thread_ = std::thread([this, sink = std::move(err_sink)] { Pump(*err_, sink); });
}

void OutputPump::Pump(ReadEnd& end, const OutputSink& sink) {
  char buf[16 << 10];
  for (;;) {
    const long n = end.Read(buf, sizeof buf);
    if (n < 0) break;
    // A read of 0 bytes is not the end. Without a sink the stream is still drained, so the program
    // never blocks on a full pipe.
    if (n > 0 && sink) sink(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  std::lock_guard lock(mu_);
  --running_;
  cv_.notify_all();
}

void OutputPump::Finish(std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(mu_);
    if (finished_) return;
    finished_ = true;
    cv_.wait_for(lock, limit, [this] { return running_ == 0; });
  }
  // The lock is released by now: a thread needs it to lower the count before it can be joined.
  out_->Cancel();
  err_->Cancel();
  out_thread_.join();
  err_thread_.join();
}

}  // namespace tavro::platform::internal
