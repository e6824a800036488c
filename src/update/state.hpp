// The files through which the server's update checker and the launcher's
// swapper share what they know (they never call each other). Every write
// replaces a whole file atomically, so a reader in the other process sees
// the old content or the new, never a part. Like everything in the data
// folder, they are the owner's only (files 0600, the staged executable and
// its folders 0700). Paths are relative to the data folder:
//
//   update-status.json           Status     the checker, after each check   indented
//   updates/ready.json           Ready      the checker, once verified      indented
//   updates/{v}/{binary}         the staged executable (executable)
//   updates/{v}/{binary}.part    the download in progress
//   updates/{v}/manifest.json    the signed manifest it was staged from,
//   updates/{v}/manifest.json.sig  and its signature, for the installer
//   update-state.json            SwapState  the launcher's swapper          indented
//   update-attempts.json         installs resumed without their file        compact
//   update-noticed.json          the rolled-back version already noticed    compact
//
// Readers take a missing file as nothing recorded.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "update/manifest.hpp"

namespace tavro::update {

// The update status: update-status.json, and the answer of the update routes.
struct Status {
  bool enabled = false;                    // updates are on for this build
  std::string current;                     // the running version
  std::string latest;                      // named by the last manifest that passed its signature check
  std::string ready;                       // staged and ready to install; empty when none
  std::optional<Instant> last_checked_at;  // when the last check started
  std::string error;                       // the last check's failure, for users; empty after a good one
  bool install_now = false;                // an install may be asked for now
};

// A status as JSON, keys in the order above; and as text.
nlohmann::ordered_json StatusJSON(const Status& s);
std::string EncodeStatus(const Status& s, bool indented);

// What update-status.json holds; a missing, unreadable or damaged file gives
// an empty status, and fields that cannot be decoded stay empty.
Status ReadStatus(const std::string& data_dir);
Result<void> WriteStatus(const std::string& data_dir, const Status& s);

// updates/ready.json: a verified download.
struct Ready {
  std::string version;
  std::string file;  // always "updates/" + version + "/" + BinaryName()
  std::string sha256;

  // The staged executable's full path.
  std::string Path(const std::string& data_dir) const;
};

// None when the file is missing; damaged content, a bad version or checksum,
// or a `file` other than the expected staged binary is an error.
Result<std::optional<Ready>> ReadReady(const std::string& data_dir);
Result<void> WriteReady(const std::string& data_dir, const Ready& r);

// The staged record when it may be installed over `current` (a version that
// is newer and was not rolled back), else none. A current version outside
// the syntax ("dev") never has one.
Result<std::optional<Ready>> ReadyToInstall(const std::string& data_dir, const std::string& current);

// The signed entry of the staged executable of `r`, from the manifest kept
// beside it: the signature under `public_key`, the same version, an entry
// for `platform` with `r`'s checksum. The file itself is not read.
Result<File> SignedEntry(const std::string& data_dir, const Ready& r, std::string_view public_key,
                         const std::string& platform);

// SignedEntry, and the staged file's own size and SHA-256 against it.
Result<File> VerifyStaged(const std::string& data_dir, const Ready& r, std::string_view public_key,
                          const std::string& platform);

// The lower-case hexadecimal SHA-256 of a whole file, read as a stream.
Result<std::string> HashFile(const std::string& path);

// The version ReadyToInstall gives, or "" when there is none or it fails:
// what the control channel's status reports as `update_ready`.
std::string ReadyVersion(const std::string& data_dir, const std::string& current);

// update-state.json: the swap record.
struct SwapState {
  std::string phase;          // "swapping", "swapped", "committed" or "rolled_back"
  std::string from;           // the version that ran before
  std::string to;             // the version being installed
  Instant at{};               // when the swap began
  std::string note;           // why a rollback happened (remarks on the database after "; ")
  std::string prev_snapshot;  // migration-state.json's snapshot when the swap began
  bool db_pending = false;    // after a rollback: putting the database back is still to do
  // The SHA-256 of the executable being installed, so that it is known by
  // its bytes as well as by the version it reports; "" in records written
  // without it (written only when set, under the key "sha256").
  std::string sha256;
  bool operator==(const SwapState&) const = default;
};

// None when the file is missing; an unknown phase (letter case counts) is an error.
Result<std::optional<SwapState>> ReadSwapState(const std::string& data_dir);
// Refuses an unknown phase and then writes nothing.
Result<void> WriteSwapState(const std::string& data_dir, const SwapState& s);
Result<void> ClearSwapState(const std::string& data_dir);

// The swap record says `version` was rolled back (a damaged record says
// nothing). Versions compare as versions: v01.5.0 is v1.5.0.
bool RolledBackTo(const std::string& data_dir, const std::string& version);

// How often an install of `version` was resumed and found its verified copy
// missing; the file holds one version, anything unreadable counts 0.
int InstallAttempts(const std::string& data_dir, const std::string& version);
// Adds one (starting again at 1 for another version) and gives the new count.
Result<int> RecordInstallAttempt(const std::string& data_dir, const std::string& version);

// Whether the rollback notice of `version` was posted already.
bool RollbackNoticed(const std::string& data_dir, const std::string& version);
Result<void> MarkRollbackNoticed(const std::string& data_dir, const std::string& version);

// Removes the folder `updates` with everything in it; a missing one is no error.
Result<void> RemoveStaged(const std::string& data_dir);

// At each server start: removes `updates` unless it holds nothing or an
// update still to install (newer than `current`, not rolled back). Does
// nothing while `current` is not a version.
Result<void> Cleanup(const std::string& data_dir, const std::string& current);

// The staged executable's file name: "tavro.exe" when this build's platform
// key begins with "windows", else "tavro".
std::string BinaryName();

// Both texts are versions and equal as versions, or else the same text.
bool SameVersion(std::string_view a, std::string_view b);

// "updates/" + version + "/" + BinaryName(): the staged file's path relative
// to the data folder, with forward slashes.
std::string StagedFile(const std::string& version);

}  // namespace tavro::update
