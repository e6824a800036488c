/*
 * Sends the newest local snapshot, encrypted, to an S3 bucket and remembers what was sent. A
 * background thread runs Tick at each interval or after Trigger; Tick loads the settings, compares
 * the newest snapshot and the destination with cloud-state.json, and calls upload only when either
 * differs. Tick and Status meet at that file and last_err_, both used under state_mu_, while
 * tick_mu_ keeps two ticks from overlapping.
 */
#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "backup/cloud.hpp"
#include "backup/internal.hpp"
#include "base/instant.hpp"
#include "base/path.hpp"
#include "fsx/fsx.hpp"
#include "logging/logging.hpp"
#include "text/text.hpp"

namespace tavro::backup {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Counted from the end of encryption, so a large snapshot does not use up its sending time while
// it is being encrypted.
constexpr auto kUploadLimit = std::chrono::minutes(10);
// upload builds its temporary names from this pair and sweepTemps recognises leftovers by it, so
// both must keep using the same two values.
constexpr std::string_view kTempPrefix = "cloud-upload-";
constexpr std::string_view kTempSuffix = ".part";

// Closes and removes the temporary copy on every way out.
struct TempCopy {
  // Set only once the file exists. The destructor closes before it removes, because Windows
  // refuses to delete a file that stdio holds open.
  std::string path;
  std::FILE* file = nullptr;
  ~TempCopy() {
    if (file) std::fclose(file);
    if (!path.empty()) {
      std::error_code ec;
      fs::remove(PathOf(path), ec);
    }
  }
};

}  // namespace

Uploader::Uploader(std::string data_dir, std::string instance_id, Service& service,
                   std::optional<age::Recipient> recipient, const Clock& clock)
    : data_dir_(std::move(data_dir)),
      instance_id_(std::move(instance_id)),
      svc_(service),
      rcpt_(std::move(recipient)),
      now_(clock) {}

// Groups objects by the snapshot's own month, not the month of upload, so a retry in a later month
// gives the same key. A snapshot at 5 March 2025 goes under "/2025/03/".
std::string ObjectKey(const CloudConfig& cfg, std::string_view instance_id, const Snapshot& snap) {
  using namespace std::chrono;
  const year_month_day ymd(floor<days>(snap.at));
  char ym[16];
  std::snprintf(ym, sizeof ym, "%04d/%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()));
  return KeyPrefix(cfg, instance_id) + "/" + ym + "/" + snap.name + ".age";
}

// The text is stored in the state and compared whole by Tick and Status; changing its form makes
// every stored record look like another destination.
std::string Uploader::destination(const CloudConfig& cfg) const {
  return text::Trim(cfg.endpoint) + "/" + cfg.bucket + "/" + KeyPrefix(cfg, instance_id_);
}

// Callers hold state_mu_. A missing or malformed file gives a default State, and a field of the
// wrong type is skipped without losing the others.
Uploader::State Uploader::readState() const {
  State st;
  auto text = fsx::ReadFile(data_dir_ + "/cloud-state.json");
  if (!text) return st;
  // With exceptions turned off, bad JSON yields a discarded value, which is_object then rejects.
  const ordered_json j = ordered_json::parse(*text, nullptr, false);
  if (!j.is_object()) return st;
  if (auto it = j.find("last_uploaded"); it != j.end() && it->is_string()) st.last_uploaded = *it;
  if (auto it = j.find("last_upload_at"); it != j.end() && it->is_string())
    if (auto at = ParseJSONInstant(it->get<std::string>())) st.last_upload_at = *at;
  if (auto it = j.find("destination"); it != j.end() && it->is_string()) st.destination = *it;
  return st;
}

Result<void> Uploader::writeState(const State& st) const {
  // A missing upload time is written as null, which readState passes over because it is not a
  // string.
  const ordered_json j = {
      {"last_uploaded", st.last_uploaded},
      {"last_upload_at",
       st.last_upload_at ? ordered_json(FormatJSONInstant(*st.last_upload_at)) : ordered_json()},
      {"destination", st.destination}};
  return fsx::WriteFileAtomic(data_dir_ + "/cloud-state.json", j.dump(), 0600);
}

void Uploader::setErr(std::string text) {
  std::lock_guard lock(state_mu_);
  last_err_ = std::move(text);
}

// The text is sanitized once, before it reaches either the log or the error that Status returns.
void Uploader::fail(const Error& err, const CloudConfig& cfg) {
  std::string cleaned = Sanitize(err.Text(), cfg);
  logging::Warn("cloud upload failed", {{"err", cleaned}});
  setErr(std::move(cleaned));
}

// Start calls this before its thread exists, so it cannot take away a file that thread is writing.
// It clears copies left when the process ended before TempCopy could; removal errors are ignored.
void Uploader::sweepTemps() const {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(PathOf(data_dir_), ec)) {
    const std::string name = PathText(e.path().filename());
    std::error_code dir_ec;
    if (e.is_directory(dir_ec) || !name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) continue;
    std::error_code rm_ec;
    fs::remove(e.path(), rm_ec);
  }
}

// Several calls before the thread wakes merge into one Tick, since they only set a flag. Setting
// it under the lock keeps a waiter from missing it between its check and its sleep.
void Uploader::Trigger() {
  {
    std::lock_guard lock(trigger_mu_);
    triggered_ = true;
  }
  trigger_cv_.notify_all();
}

// The Trigger here makes the first Tick run at once instead of after a full interval. The returned
// function waits for a running Tick to end and may be called again later; the Uploader must
// outlive the thread, which holds a bare this.
std::function<void()> Uploader::Start(std::chrono::milliseconds interval) {
  sweepTemps();
  Trigger();
  auto task = std::make_shared<std::jthread>([this, interval](std::stop_token stop) {
    auto next = std::chrono::steady_clock::now() + interval;
    for (;;) {
      {
        std::unique_lock lock(trigger_mu_);
        trigger_cv_.wait_until(lock, stop, next, [this] { return triggered_; });
        if (stop.stop_requested()) return;
        // Cleared before Tick, so a Trigger that arrives during the upload causes another pass.
        triggered_ = false;
      }
      // A triggered run leaves the schedule alone: with a 60-minute interval, a trigger at minute
      // 20 still leaves the timed run at minute 60.
      if (std::chrono::steady_clock::now() >= next) next += interval;
      Tick(stop);
    }
  });
  return [task] {
    task->request_stop();
    if (task->joinable()) task->join();
  };
}

void Uploader::Tick(std::stop_token stop) {
  std::lock_guard tick(tick_mu_);
  // The config comes back even when loading failed, because fail needs it to sanitize the error.
  auto [cfg, cfg_err] = [this] {
    std::lock_guard lock(cfg_mu_);
    return loadConfig();
  }();
  if (!cfg_err) return fail(cfg_err.error(), cfg);
  if (!cfg.enabled) return;

  auto list = ListSnapshots(svc_.Dir(), now_.Now());
  if (!list) return fail(list.error(), cfg);
  if (list->empty()) return;
  const Snapshot& newest = list->front();
  const std::string dest = destination(cfg);
  {
    // Released before the upload, so Status need not wait for the network.
    std::lock_guard lock(state_mu_);
    const State st = readState();
    // A change of endpoint, bucket or prefix uploads the newest again.
    if (st.last_uploaded == newest.name && st.destination == dest) return;
  }
  // Checked after the comparison above, so a missing key is reported only when there is something
  // to send.
  if (!rcpt_) return fail(Error("backup key unavailable"), cfg);

  auto sent = upload(stop, newest, cfg);
  if (!sent) {
    // The server is stopping: the next start uploads the same snapshot.
    if (stop.stop_requested()) return;
    return fail(sent.error(), cfg);
  }
  {
    std::lock_guard lock(state_mu_);
    // The upload itself succeeded, so the old error is cleared even if the record could not be
    // written.
    auto wrote = writeState({newest.name, now_.Now(), dest});
    last_err_.clear();
    if (!wrote)
      logging::Warn("cloud upload recorded no state", {{"err", Sanitize(wrote.error().Text(), cfg)}});
  }
  logging::Info("cloud upload done", {{"snapshot", newest.name}});
}

// Needs rcpt_ to be set, which Tick checks first. Encrypting to a file first gives Put a body of
// known size.
Result<void> Uploader::upload(std::stop_token stop, const Snapshot& snap, const CloudConfig& cfg) const {
  const s3::Client client = TRY(MakeClient(cfg));
  const std::string path = svc_.Dir() + "/" + snap.name;
  // A snapshot that no longer matches its checksum is never sent as a backup.
  TRY_WRAP(VerifySnapshot(path), "open snapshot");
  std::FILE* in = OpenStdio(path, "rb");
  if (!in) return Fail("open snapshot: " + std::string(std::strerror(errno)));
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } close_in{in};

  TempCopy temp;
  std::int64_t size = 0;
  // The lambda gives the inner TRYs a function to return from, so each failure gets the same
  // "encrypt snapshot" context.
  TRY_WRAP(
      [&]() -> Result<void> {
        const std::string tmp =
            data_dir_ + "/" + std::string(kTempPrefix) + RandomPart() + std::string(kTempSuffix);
        fsx::OutFile out = TRY(fsx::OutFile::Create(tmp, 0600, true));
        temp.path = tmp;
        TRY(age::Encrypt(
            [&out, &size](std::string_view d) -> Result<void> {
              // Counts encrypted bytes, which is what Put sends, not the length of the snapshot.
              size += static_cast<std::int64_t>(d.size());
              return out.Write(d);
            },
            FileReader(in), *rcpt_));
        // The writer is closed, and its error checked, before the file is reopened for reading.
        TRY(out.Close());
        temp.file = OpenStdio(tmp, "rb");
        if (!temp.file) return Fail(std::string("reopen: ") + std::strerror(errno));
        return {};
      }(),
      "encrypt snapshot");

  const s3::Limits limits{stop, std::chrono::steady_clock::now() + kUploadLimit};
  return client.Put(limits, cfg.bucket, ObjectKey(cfg, instance_id_, snap), s3::Body::File(temp.file, size),
                    "application/octet-stream");
}

// If the config cannot be read, default settings stand in. The last error is reported whatever the
// destination.
CloudStatus Uploader::Status() const {
  CloudStatus out;
  CloudConfig cfg;
  if (auto got = Config()) cfg = std::move(*got);
  out.enabled = cfg.enabled;
  std::lock_guard lock(state_mu_);
  const State st = readState();
  // An upload to an earlier destination is not this one's.
  if (st.destination == destination(cfg)) {
    out.last_uploaded = st.last_uploaded;
    out.last_upload_at = st.last_upload_at;
  }
  out.last_error = last_err_;
  return out;
}

}  // namespace tavro::backup
