// Inside the child primitive: the two threads that hand a child's output on
// as it arrives, over each system's own way of reading a pipe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/child.hpp"

namespace tavro::platform::internal {

// The reading end of one pipe.
class ReadEnd {
 public:
  virtual ~ReadEnd() = default;
  // Blocks for the next bytes: how many were read (0 is possible), or -1
  // at the end of the stream, on a failure, or once Cancel was called.
  virtual long Read(char* buf, std::size_t size) = 0;
  // Makes a Read in progress, and every later one, return -1. Any thread.
  virtual void Cancel() = 0;
};

class OutputPump {
 public:
  OutputPump(std::unique_ptr<ReadEnd> out, OutputSink out_sink, std::unique_ptr<ReadEnd> err,
             OutputSink err_sink);
  ~OutputPump() { Finish(std::chrono::milliseconds(0)); }
  OutputPump(const OutputPump&) = delete;
  OutputPump& operator=(const OutputPump&) = delete;

  // Waits until both streams have ended, at most `limit`, then cancels the
  // reads still going and waits for their threads. Later calls do nothing.
  void Finish(std::chrono::milliseconds limit);

 private:
  void Pump(ReadEnd& end, const OutputSink& sink);

  std::unique_ptr<ReadEnd> out_, err_;
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 2;
  bool finished_ = false;
  std::thread out_thread_, err_thread_;
};

}  // namespace tavro::platform::internal
