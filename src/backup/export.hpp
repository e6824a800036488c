// The encrypted export: a fresh snapshot, encrypted to the shop's backup
// key, downloaded as tavro-<shop>-<YYYYMMDD>-<HHMM>.tavro-backup. Nothing
// but the snapshot itself is written to disk.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "age/age.hpp"
#include "backup/backup.hpp"

namespace tavro::backup {

// The shop name in lower case, letters a-z and digits only, runs of
// anything else as one "-"; "shop" when nothing is left.
std::string ShopSlug(std::string_view name);
// The download's file name at `t`, in the zone's local time.
std::string ExportName(std::string_view shop_name, Instant t, const LocalZone& zone);

struct PreparedExport {
  std::string path;       // the snapshot file
  std::string name;       // the download's file name
  sha256::Digest digest;  // of the snapshot file's bytes, as checked
};

// Takes the snapshot (the newest one when nothing changed) and names the
// download. The snapshot is checked against its sidecar first (at once when
// the service made or checked that file and it has not changed since), so
// a damaged file is refused while an error can still be answered.
Result<PreparedExport> PrepareExport(Service& service, std::stop_token stop);

// Streams the snapshot, encrypted to `to`, into `out`; the last chunk goes
// out only when the bytes sent are the bytes checked.
Result<void> WriteExport(const age::Writer& out, const PreparedExport& from, const age::Recipient& to);

}  // namespace tavro::backup
