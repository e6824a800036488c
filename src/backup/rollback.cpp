// Rollback staging: a pre-migration snapshot turned into a pending restore,
// so that the database goes back with the program after a failed update.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "backup/internal.hpp"
#include "base/path.hpp"
#include "fsx/fsx.hpp"
#include "text/text.hpp"

namespace tavro::backup {

namespace fs = std::filesystem;

namespace {

Error refusal(const Sentinel& why) {
  return Error::WithCauses("stage rollback: " + std::string(why.text), {Error(why)});
}

Result<std::optional<PendingMarker>> readMarker(const std::string& data_dir) {
  return TRY_WRAP(ReadPendingMarker(data_dir), "read pending restore");
}

}  // namespace

Result<void> StageRollback(const std::string& data_dir, const std::string& snapshot, const Clock& clock) {
  const std::string name = PathText(PathOf(snapshot).filename());
  const std::string path = name == snapshot ? data_dir + "/backups/" + name : snapshot;
  // A pending restore takes precedence, and a recovery's result is not
  // replaced behind its back.
  // A marker in any state holds a restore whose steps are not all done.
  if (Exists(RestoreDir(data_dir) + "/" + std::string(kPendingMarker)))
    return Fail(refusal(ErrRestoreAlreadyPending));
  if (Exists(data_dir + "/tavro.db.recovery.json")) return Fail(refusal(ErrRecoveryPending));
  const std::string want =
      text::Trim(TRY_WRAP(fsx::ReadFile(path + ".sha256"), "stage rollback: read the snapshot's hash"));
  std::FILE* f = OpenStdio(path, "rb");
  if (!f) return Fail("stage rollback: open " + path + ": " + std::strerror(errno));
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};

  TRY_WRAP(FinishRestore(data_dir), "stage rollback");
  TRY_WRAP(MakeRestoreFolder(data_dir), "stage rollback");
  const std::string dir = RestoreDir(data_dir);
  const std::string incoming = dir + "/incoming.db";
  auto staged = [&]() -> Result<void> {
    TRY_WRAP(gunzipTo(std::stop_token{}, incoming, FileReader(f), StagedCap(), kDiskReserve),
             "stage rollback");
    const std::string got = TRY_WRAP(FileSHA256(incoming), "stage rollback");
    if (got != want) return Fail("stage rollback: " + name + " does not match its hash");
    TRY_WRAP(fsx::RenameNoReplace(incoming, dir + "/" + std::string(kStagedDB)), "stage rollback");
    // Named so that the application never meets an existing pre-restore
    // copy.
    PendingMarker marker;
    marker.source = "rollback:" + name;
    marker.at = FreeRestoreTime(data_dir, clock.Now());
    TRY_WRAP(WritePendingMarker(data_dir, marker), "stage rollback");
    return {};
  }();
  if (!staged) ClearRestoreFolder(data_dir);
  return staged;
}

Result<std::string> PendingSource(const std::string& data_dir) {
  std::optional<PendingMarker> m = TRY(readMarker(data_dir));
  return m ? m->source : std::string();
}

Result<bool> PendingApplied(const std::string& data_dir) {
  std::optional<PendingMarker> m = TRY(readMarker(data_dir));
  return m && m->applied;
}

}  // namespace tavro::backup
