// An S3-compatible server that checks request signatures, on 127.0.0.1, for
// the cloud copy tests: tests/s3/server.js under Node, its objects kept as
// files in a folder of the test's.
#pragma once

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "process.hpp"

namespace tavro::testing {

class S3Server {
 public:
  // `port` 0 picks any free port.
  S3Server(std::string folder, std::string key_id, std::string secret, std::string bucket, int port = 0)
      : folder_(std::move(folder)),
        key_id_(std::move(key_id)),
        secret_(std::move(secret)),
        bucket_(std::move(bucket)) {
    std::filesystem::create_directories(folder_);
    Start(port);
  }

  // (Re)starts the server; true once it listens.
  bool Start(int port = 0) {
    proc_ = std::make_unique<Process>(
        Program{"/usr/bin/env"}, std::vector<std::string>{"node", std::string(TAVRO_S3_SERVER), folder_,
                                                          key_id_, secret_, bucket_, std::to_string(port)});
    if (!proc_->WaitOutput("\n")) return false;
    const std::string out = proc_->Stdout();
    const auto at = out.find("S3_READY ");
    if (at == std::string::npos) return false;
    port_ = std::stoi(out.substr(at + 9));
    return true;
  }
  bool Ready() const { return port_ != 0; }
  int Port() const { return port_; }
  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& Bucket() const { return bucket_; }
  // Where the server keeps the object `key`.
  std::string ObjectFile(const std::string& key) const {
    return folder_ + "/" + bucket_ + "/" + key + "._S3rver_object";
  }
  void Signal(int sig) { proc_->Signal(sig); }
  void Kill() {
    proc_->Signal(SIGCONT);
    proc_->Signal(SIGKILL);
    proc_->Wait();
  }
  std::string Stderr() { return proc_->Stderr(); }
  // "S3_REQUEST <method> <path> <status>" lines, one per request answered.
  std::string Requests() { return proc_->Stdout(); }

 private:
  std::string folder_, key_id_, secret_, bucket_;
  std::unique_ptr<Process> proc_;
  int port_ = 0;
};

}  // namespace tavro::testing
