// Notices: short messages for the owner and the managers about the
// installation itself (a backup was restored, the backup key is damaged, the
// port changed in LAN mode, an update is ready or was rolled back).
//
// They live in notices.json in the data folder, a JSON array oldest first,
// so they outlive restarts, database restores and updates. One lock for the
// whole process makes each operation a complete read-modify-write, whatever
// data folder it is given; nothing is cached, so every operation sees the
// previous one's result. A file that no longer parses is renamed aside
// (notices.json.damaged-<UTC stamp>), logged, and treated as empty.
#pragma once

#include <string>
#include <vector>

#include "apperr/apperr.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "httpx/fields.hpp"

namespace tavro::system {

struct Notice {
  std::string id;       // a new identifier when left empty
  std::string kind;     // snake_case, chosen by the poster; never interpreted here
  std::string message;  // the sentence shown to the user
  Instant at{};         // the current time when left at its zero value (the epoch)
  TAVRO_JSON_FIELDS(id, kind, message, at);
};

// 404 `notice_not_found`.
const apperr::Error& ErrNoticeNotFound();

// Appends `n`. Duplicates are stored as given: a poster that must not repeat
// itself looks for its kind or id with ListNotices first.
Result<void> AddNotice(const std::string& data_dir, Notice n);

// Every stored notice, oldest first; empty when the file is missing or damaged.
Result<std::vector<Notice>> ListNotices(const std::string& data_dir);

// Removes every notice with exactly this id; ErrNoticeNotFound when none has it.
Result<void> DismissNotice(const std::string& data_dir, const std::string& id);

}  // namespace tavro::system
