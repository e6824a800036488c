// Cloud copies: encrypted copies of the newest snapshot in S3-compatible
// object storage, under <prefix>/<instance id>/<YYYY>/<MM>/<name>.age.
//
// The settings live in cloud.json (mode 0600, it holds the secret access
// key, which no answer ever carries). One uploader per server keeps the
// newest snapshot copied: at start, on its interval, and when asked (a new
// scheduled snapshot, saved settings). Every error text that reaches the
// log, the status or an answer is cleaned of both keys first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "age/age.hpp"
#include "apperr/apperr.hpp"
#include "backup/backup.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "httpx/fields.hpp"
#include "s3/s3.hpp"

namespace tavro::backup {

// cloud.json, and the body of PUT /backup/cloud.
struct CloudConfig {
  bool enabled = false;
  std::string endpoint;  // scheme and host, optionally a port, no path
  std::string region = "auto";
  std::string bucket;
  std::string prefix;  // without leading or trailing "/"
  std::string access_key_id;
  std::string secret_access_key;
  TAVRO_JSON_FIELDS(enabled, endpoint, region, bucket, prefix, access_key_id, secret_access_key);
};

// The cloud part of the backup status.
struct CloudStatus {
  bool enabled = false;
  std::string last_uploaded;
  std::optional<Instant> last_upload_at;
  std::string last_error;
};

// 400 `invalid_endpoint`, `invalid_bucket`, `missing_credentials`.
const apperr::Error& ErrInvalidEndpoint();
const apperr::Error& ErrInvalidBucket();
const apperr::Error& ErrMissingCredentials();

// An https:// address, or http:// to localhost or a loopback address; no
// path but "/", no query, no user information.
Result<void> ValidateEndpoint(std::string_view endpoint);
// The storage client for the settings (invalid_endpoint when the endpoint
// does not parse).
Result<s3::Client> MakeClient(const CloudConfig& cfg);
// The prefix and `name` joined into a clean slash-separated path.
std::string KeyPrefix(const CloudConfig& cfg, std::string_view name);
// <prefix>/<instance id>/<YYYY>/<MM>/<name>.age, by the snapshot's UTC time.
std::string ObjectKey(const CloudConfig& cfg, std::string_view instance_id, const Snapshot& snap);
// `text` with every occurrence of the secret, then of the key id, as "***".
std::string Sanitize(std::string_view text, const CloudConfig& cfg);

class Uploader {
 public:
  // `recipient` is the backup key's; none while the server runs without one.
  Uploader(std::string data_dir, std::string instance_id, Service& service,
           std::optional<age::Recipient> recipient, const Clock& clock = SystemClock::Get());
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  // The stored settings; defaults when there is no cloud.json.
  Result<CloudConfig> Config() const;
  // Validates and saves new settings with an audit entry by `actor`; the
  // saved settings.
  Result<CloudConfig> Update(std::string_view actor, CloudConfig in);
  // Writes and deletes <prefix>/<instance id>/.tavro-test with the stored
  // settings; records nothing.
  Result<void> TestConnection(std::stop_token stop);

  // Removes leftover temporary files, asks for a first run and starts the
  // task; the returned function stops it and waits for it.
  std::function<void()> Start(std::chrono::milliseconds interval);
  // Asks for a run without waiting; a request already waiting absorbs it.
  void Trigger();
  // One upload run.
  void Tick(std::stop_token stop);
  CloudStatus Status() const;

 private:
  struct State {
    std::string last_uploaded;
    std::optional<Instant> last_upload_at;
    std::string destination;  // where it went: endpoint, bucket and key prefix
  };
  std::pair<CloudConfig, Result<void>> loadConfig() const;
  Result<void> saveConfig(const CloudConfig& cfg) const;
  Result<void> upload(std::stop_token stop, const Snapshot& snap, const CloudConfig& cfg) const;
  std::string destination(const CloudConfig& cfg) const;
  State readState() const;
  Result<void> writeState(const State& st) const;
  void setErr(std::string text);
  void fail(const Error& err, const CloudConfig& cfg);
  void sweepTemps() const;

  std::string data_dir_;
  std::string instance_id_;
  Service& svc_;
  std::optional<age::Recipient> rcpt_;
  const Clock& now_;
  std::mutex tick_mu_;           // one run at a time
  mutable std::mutex cfg_mu_;    // cloud.json
  mutable std::mutex state_mu_;  // cloud-state.json and last_err_
  std::string last_err_;
  std::mutex trigger_mu_;
  std::condition_variable_any trigger_cv_;
  bool triggered_ = false;
};

}  // namespace tavro::backup
