// The updater's part of each server start: tidy finished updates, keep the
// owner's update notices true, build the checker and start its schedule.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "update/checker.hpp"

namespace tavro::update {

// How often the schedule checks (the first check comes `first_check` after
// the start, a failed one is retried after 15 minutes).
inline constexpr auto kPollInterval = std::chrono::hours(6);

struct StartOptions {
  std::string current;  // the running version
  std::string key_text = PublicKeyText();
  // The server's request to stop for an install; empty when no launcher
  // waits to install (installs are then refused).
  std::function<void()> install;
  CheckerOptions checker;
};

// In order: Cleanup, dismissing ready notices of versions not newer than
// the running one, the rollback notice, the key (an unusable one is logged
// as an ERROR and turns updates off; a build that has updates off for another
// reason says so at its first check), the checker with its install request
// and its notifier (a newly staged version gets one ready notice), and the
// schedule. Nothing here stops the server: failures are logged. Close the
// checker when the server begins to stop, so that no request waits on a
// download.
std::unique_ptr<Checker> StartUpdates(const std::string& data_dir, StartOptions options);

// The notices, one step each (StartUpdates runs them).
void ClearStaleUpdateNotices(const std::string& data_dir, const std::string& current);
void NoteUpdateRolledBack(const std::string& data_dir);
void NoteUpdateReady(const std::string& data_dir, const std::string& version);

}  // namespace tavro::update
