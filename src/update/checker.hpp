// The update checker, inside the server: on a schedule and when the owner
// asks, it fetches the release manifest and its signature, believes nothing
// the update key has not signed, downloads a newer release for this platform
// into the data folder (streamed to disk, checked for size and SHA-256), and
// records it in updates/ready.json. It never touches the running
// executable: the launcher installs the staged file once the server has
// stopped for it.
//
// One check runs at a time, on the checker's own thread and lifetime: a
// caller that asks while one runs waits for it and shares its result, and a
// caller that stops waiting (an owner's request that went away) leaves the
// check running for the others and the schedule.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "update/manifest.hpp"
#include "update/state.hpp"

namespace tavro::update {

// The user-facing text of any failed check.
inline constexpr const char* kCheckFailedText = "Tavro couldn't check for updates. It will try again later.";

// The build settings of the release channel: the https address of the
// release folder and the update public key's text (empty when the build sets
// none: updates are then off), the certificate authorities the folder is
// trusted through (empty: the system's own), and this build's key into a
// manifest's `files`. They are defined alone in build.cpp, so that a test
// build of the program can link definitions of its own in their place (a
// release folder on the test's machine with an authority of its own); the
// program itself has no other way to change them, no environment variable
// among them.
std::string BaseURL();
std::string PublicKeyText();
std::string TrustedCAFile();
std::string PlatformKey();

struct CheckerOptions {
  std::string base_url = BaseURL();
  std::function<std::string()> platform = PlatformKey;
  // A PEM file of the only certificate authorities the release folder is
  // trusted through; empty: the system's own.
  std::string ca_file = TrustedCAFile();
  // The free bytes of the disk holding a folder; empty: the disk is asked.
  std::function<Result<std::int64_t>(const std::string& folder)> free_bytes;
  // For tests only: called when a caller joins a running check.
  std::function<void()> on_join;
  // How long the polling task waits before its first check.
  std::chrono::milliseconds first_check = std::chrono::seconds(120);
  const Clock* clock = &SystemClock::Get();
};

class Checker {
 public:
  // `public_key` holds the key's 32 bytes, or nothing (updates are then off).
  Checker(std::string data_dir, std::string current, std::string public_key, CheckerOptions options = {});
  ~Checker();  // stops the polling task and any running check, and waits for them
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // Set once, before the checker is shared. `install` is the server's
  // request to stop so that the launcher installs; `after_check` sees the
  // status after each check that ran, on the checking thread.
  void WithInstall(std::function<void()> install);
  void WithAfterCheck(std::function<void(const Status&)> after_check);

  // Updates are on: the running version is a version, the release address
  // is set and the key is 32 bytes.
  bool Enabled() const;

  // The status as the files say it now; never touches the network.
  Status Current() const;

  // Runs a check, or joins the one running, and gives the status after it
  // with the check's result. When `caller` fires first the caller gets the
  // current status and ErrStopped, and the check goes on.
  struct Checked {
    Status status;
    Result<void> result;
  };
  Checked Check(std::stop_token caller);

  // The install request when an install can be asked for now, else 409:
  // update_not_ready, update_no_launcher, update_unverified (tested in that
  // order); a staged file that no longer matches its signed entry is
  // removed and answers update_not_ready, so the next check fetches it again.
  // The caller answers its client first and then calls the request.
  Result<std::function<void()>> Install() const;

  // Starts the polling task: the first check `first_check` after now, then
  // one every `interval`, or 15 minutes (at most the interval) after a
  // failed one. Gives its stop function, which waits for the task.
  std::function<void()> Start(std::chrono::milliseconds interval);

  // Stops the polling task, ends a running check (its callers get its
  // failure) and refuses new ones (ErrStopped); for shutdown, so that no
  // request waits on a download. Waits for both threads.
  void Close();

 private:
  struct Flight;
  struct Poller;
  Checked run(std::stop_token stop);
  Result<void> check(std::stop_token stop, Status& s);
  Result<void> stage(std::stop_token stop, const Manifest& m, const File& f, std::string_view manifest,
                     std::string_view signature);
  Result<std::string> get(std::stop_token stop, const std::string& url, std::size_t limit,
                          std::chrono::seconds timeout) const;
  Result<void> download(std::stop_token stop, const File& f, const std::string& target) const;
  std::string readyVersion() const;
  bool canInstallNow(const std::string& ready) const;
  bool swapUnverified() const;
  Result<void> verifyStaged() const;

  const std::string data_dir_;
  const std::string current_;
  const std::string pub_;
  const CheckerOptions options_;
  std::function<void()> install_;
  std::function<void(const Status&)> after_check_;

  mutable std::mutex mu_;
  std::shared_ptr<Flight> flight_;  // the running check, if any
  std::jthread worker_;             // the thread of the last check
  std::stop_source life_;           // ends with Close
  std::once_flag unsupported_;      // the missing-platform line, once per checker
  std::once_flag off_;              // the updates-are-off line, once per checker
  std::shared_ptr<Poller> poller_;
};

}  // namespace tavro::update
