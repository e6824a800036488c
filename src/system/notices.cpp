/*
 * Keeps the notices as one JSON array on disk, with no copy in memory between calls. Each public
 * operation takes the process-wide lock, reads and parses the whole file, and, if it changes
 * something, writes the whole list back. The helpers that read and write take no lock themselves,
 * so they must be called with it held. Contents that do not parse are moved aside, while a file
 * that cannot be read makes the operation fail.
 */
#include "system/notices.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "base/instant.hpp"
#include "base/path.hpp"
#include "fsx/fsx.hpp"
#include "httpx/encode.hpp"
#include "id/id.hpp"
#include "logging/logging.hpp"
#include "system/notice_json.hpp"
#include "system/utc_stamp.hpp"

namespace tavro::system {
namespace {

// The store is written from handlers, the start-up and background tasks at
// once; one lock for every data folder keeps each read-modify-write whole.
std::mutex& NoticesLock() {
  // A function-local static is built on first use, even when several threads arrive at once.
  static std::mutex mu;
  return mu;
}

std::string noticesPath(const std::string& data_dir) { return PathText(PathOf(data_dir) / "notices.json"); }

Result<std::vector<Notice>> ParseNotices(const std::string& text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return Fail(e.what());
  }
  std::vector<Notice> out;
  // A file holding just `null` counts as an empty list, not as damage.
  if (doc.is_null()) return out;
  if (!doc.is_array()) return Fail("notices: not a JSON array");
  out.reserve(doc.size());
  // One bad entry fails the whole parse. Skipping it instead would let the next write drop it for
  // good.
  for (const auto& item : doc) out.push_back(TRY(NoticeFromJSON(item)));
  return out;
}

Result<std::vector<Notice>> readNotices(const std::string& data_dir) {
  const std::string path = noticesPath(data_dir);
  auto text = fsx::ReadFile(path);
  if (!text) {
    if (text.error().Is(fsx::ErrNotExist)) return std::vector<Notice>{};
    return Fail(Wrap(text.error(), "read notices"));
  }
  auto parsed = ParseNotices(*text);
  if (parsed) return parsed;

  // Keep the damaged file for whoever investigates, and start afresh.
  const std::string kept = path + ".damaged-" + CompactUTCStamp(SystemClock::Get().Now());
  std::error_code ec;
  // If the rename fails, the operation must fail too: with an empty list returned, the next
  // AddNotice would write over the damaged file.
  std::filesystem::rename(PathOf(path), PathOf(kept), ec);
  if (ec)
    return Fail(
        Error("read notices: set damaged file aside: rename " + path + " " + kept + ": " + ec.message()));
  logging::Warn("notices.json was damaged; set aside", {{"kept_as", kept}, {"err", parsed.error()}});
  return std::vector<Notice>{};
}

Result<void> writeNotices(const std::string& data_dir, const std::vector<Notice>& list) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const Notice& n : list) arr.push_back(NoticeToJSON(n));
  // Messages come from the program itself, but a stray invalid byte must not
  // make the file unwritable.
  const std::string text = arr.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return fsx::WriteFileAtomic(noticesPath(data_dir), text, 0600);
}

}  // namespace

nlohmann::ordered_json NoticeToJSON(const Notice& n) { return httpx::EncodeRecord(n); }

Result<Notice> NoticeFromJSON(const nlohmann::json& v) {
  if (!v.is_object()) return Fail("notices: an entry is not a JSON object");
  Notice n;
  // Leaves `out` untouched for a missing or null key, so the field keeps its empty default.
  const auto text = [&](const char* key, std::string& out) -> Result<void> {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return {};
    if (!it->is_string()) return Fail(std::string("notices: ") + key + " is not a string");
    out = it->get<std::string>();
    return {};
  };
  TRY(text("id", n.id));
  TRY(text("kind", n.kind));
  TRY(text("message", n.message));
  std::string at;
  TRY(text("at", at));
  // Without a time the notice stays at the epoch; the current time is filled in by AddNotice, not
  // on reading.
  if (!at.empty()) {
    const auto parsed = ParseJSONInstant(at);
    if (!parsed) return Fail("notices: at \"" + at + "\" is not an RFC 3339 UTC time");
    n.at = *parsed;
  }
  return n;
}

TAVRO_FIXED_ERROR(ErrNoticeNotFound, apperr::NotFound, "notice_not_found", "That notice is already gone.")

Result<void> AddNotice(const std::string& data_dir, Notice n) {
  // Held across the read and the write. Otherwise two adds could read the same list, and the later
  // write would lose the earlier notice.
  std::lock_guard lock(NoticesLock());
  std::vector<Notice> list = TRY(readNotices(data_dir));
  if (n.id.empty()) n.id = id::New();
  if (n.at == Instant{}) n.at = SystemClock::Get().Now();
  list.push_back(std::move(n));
  return writeNotices(data_dir, list);
}

Result<std::vector<Notice>> ListNotices(const std::string& data_dir) {
  std::lock_guard lock(NoticesLock());
  // Listing needs the lock as well, because reading may rename a damaged file.
  return readNotices(data_dir);
}

Result<void> DismissNotice(const std::string& data_dir, const std::string& id) {
  std::lock_guard lock(NoticesLock());
  std::vector<Notice> list = TRY(readNotices(data_dir));
  const auto removed = std::erase_if(list, [&](const Notice& n) { return n.id == id; });
  // Returns before the write, so an unknown id leaves the stored list as it was.
  if (removed == 0) return Fail(ErrNoticeNotFound());
  return writeNotices(data_dir, list);
}

}  // namespace tavro::system
