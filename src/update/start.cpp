/*
 * Sets up updates for one server start in a fixed order: leftovers and outdated notices go first,
 * and the checker gets its key and both hooks before its schedule begins.
 */
#include "update/start.hpp"

#include "logging/logging.hpp"

namespace tavro::update {

std::unique_ptr<Checker> StartUpdates(const std::string& data_dir, StartOptions options) {
  // Refers into `options`, which lives until the return; the later moves take other members, so it
  // stays valid.
  const std::string& current = options.current;
  if (auto cleaned = Cleanup(data_dir, current); !cleaned)
    logging::Warn("update cleanup failed", {{"err", cleaned.error()}});
  ClearStaleUpdateNotices(data_dir, current);
  NoteUpdateRolledBack(data_dir);

  std::string key;
  if (!options.key_text.empty()) {
    if (auto parsed = ParsePublicKey(options.key_text); parsed)
      key = std::move(*parsed);
    else
      logging::Error("update key unusable; updates are off", {{"err", parsed.error()}});
  }
  auto checker = std::make_unique<Checker>(data_dir, current, std::move(key), std::move(options.checker));
  if (options.install) checker->WithInstall(std::move(options.install));

  // A version staged before this start was announced already; only one
  // staged later gets its notice.
  auto last_ready = std::make_shared<std::string>(checker->Current().ready);
  checker->WithAfterCheck([data_dir, last_ready](const Status& s) {
    // After v1.5.0 is announced, another check still reporting v1.5.0 adds nothing, and v1.6.0
    // gets a new notice.
    if (!s.ready.empty() && s.ready != *last_ready) NoteUpdateReady(data_dir, s.ready);
    *last_ready = s.ready;
  });
  checker->Start(kPollInterval);
  return checker;
}

}  // namespace tavro::update
