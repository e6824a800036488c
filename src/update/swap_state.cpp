/*
 * Loads the update record from update-state.json in the data folder and checks its shape before
 * handing it on. A missing file gives an empty optional, while an unreadable file, invalid JSON or
 * an unknown phase gives an error.
 */
#include <nlohmann/json.hpp>

#include "fsx/fsx.hpp"
#include "text/text.hpp"
#include "update/update.hpp"

namespace tavro::update {

Result<std::optional<SwapState>> ReadSwapState(const std::string& data_dir) {
  auto raw = fsx::ReadFile(data_dir + "/update-state.json");
  if (!raw) {
    if (raw.error().Is(fsx::ErrNotExist)) return std::optional<SwapState>{};
    return Fail(Wrap(raw.error(), "read update state"));
  }
  const nlohmann::json j = nlohmann::json::parse(*raw, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("read update state: invalid JSON");
  SwapState st;
  // value() uses its default only for an absent key; a key of another type, such as a number for
  // "phase", throws.
  try {
    st.phase = j.value("phase", "");
    st.from = j.value("from", "");
    st.to = j.value("to", "");
    st.at = j.value("at", "");
    st.note = j.value("note", "");
    st.prev_snapshot = j.value("prev_snapshot", "");
    st.db_pending = j.value("db_pending", false);
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string("read update state: ") + e.what());
  }
  // An absent "phase" was read as "" and is refused here too.
  if (st.phase != "swapping" && st.phase != "swapped" && st.phase != "committed" && st.phase != "rolled_back")
    return Fail("read update state: unknown phase " + text::Quote(st.phase));
  return std::optional<SwapState>(std::move(st));
}

}  // namespace tavro::update
