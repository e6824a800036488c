// Notices the server posts for the owner: a damaged backup key, a LAN port
// that other devices must follow, and a disk that ran full.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tavro::app {

// Posts the damaged-key notice unless one of its kind is there already.
void NoteBackupKeyDamaged(const std::string& data_dir);

// The addresses devices on the shop's network open: up to three
// "http://<address>:<port>", else "http://localhost:<port>".
std::vector<std::string> LanURLs(int port);

// Posts (once per pair of ports) that the saved port was busy; its id.
std::string NoteLANPortChanged(const std::string& data_dir, int saved, int in_use);

// Dismisses every port-change notice but `keep` (all of them when empty).
void ClearStaleLANPortNotices(const std::string& data_dir, const std::string& keep);

// Starts the task that posts the disk-full notice after a write failed for
// want of space (fsx::ErrDiskFull), unless one of its kind is there
// already; a post that the full disk refuses is tried again until it is
// stored. Gives the function that stops the task.
std::function<void()> StartDiskFullNotices(const std::string& data_dir);

namespace detail {
// The task itself: `post` stores the notice and says whether it is stored;
// one it could not store is tried again after `retry`, or at the next
// failure elsewhere.
std::function<void()> StartDiskFullTask(std::function<bool()> post, std::chrono::milliseconds retry);
}  // namespace detail

}  // namespace tavro::app
