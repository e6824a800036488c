/*
 * Reads and writes config.json in the data folder and lists the ports to try. Load decodes the
 * file strictly, fills in a missing port or identifier, and calls Save when it had to create the
 * file or an identifier, so that the identifier stays the same on the next read.
 */
#include "config/config.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "fsx/fsx.hpp"
#include "id/id.hpp"

namespace tavro::config {
namespace {

std::string PathIn(const std::string& data_dir) { return data_dir + "/config.json"; }

// Decodes the three known keys; a key of the wrong type fails the whole
// file rather than being read as something it is not. null reads as zero.
Result<Config> Decode(const std::string& bytes) {
  const auto j = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Fail("invalid JSON");
  if (!j.is_object()) return Fail("not a JSON object");
  Config c;
  if (auto it = j.find("port"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) return Fail("port: not an integer");
    // The test runs on the wide type, before the narrowing below. Otherwise 4295015111, which is
    // 4294967296 + 47815, would turn into port 47815 on a 32-bit int.
    const bool fits =
        it->is_number_unsigned()
            ? it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
            : it->get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                  it->get<std::int64_t>() <= std::numeric_limits<int>::max();
    if (!fits) return Fail("port: out of range");
    c.port = static_cast<int>(it->get<std::int64_t>());
  }
  if (auto it = j.find("instance_id"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return Fail("instance_id: not a string");
    c.instance_id = it->get<std::string>();
  }
  if (auto it = j.find("lan_mode"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return Fail("lan_mode: not a boolean");
    c.lan_mode = it->get<bool>();
  }
  return c;
}

}  // namespace

std::vector<int> Config::Ports(std::span<const int> fallbacks) const {
  // A fallback equal to the saved port is skipped: with 47825 saved, the order is 47825, 47816,
  // 47835, 47845.
  std::vector<int> out{port};
  for (int p : fallbacks)
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  return out;
}

Result<void> Save(const std::string& data_dir, const Config& cfg) {
  nlohmann::ordered_json j;
  j["port"] = cfg.port;
  j["instance_id"] = cfg.instance_id;
  j["lan_mode"] = cfg.lan_mode;
  // Replace rather than throw on ill-formed UTF-8 in the identifier.
  const std::string bytes = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  return fsx::WriteFileAtomic(PathIn(data_dir), bytes, 0600);
}

Result<Config> Load(const std::string& data_dir) {
  const std::string path = PathIn(data_dir);
  auto bytes = fsx::ReadFile(path);
  if (!bytes) {
    // Only a missing file is replaced by a fresh one. Any other read failure is returned, so an
    // existing identifier is not overwritten.
    if (!bytes.error().Is(fsx::ErrNotExist)) return Fail(Wrap(bytes.error(), "read " + path));
    const Config fresh{kDefaultPort, id::New(), false};
    TRY(Save(data_dir, fresh));
    return fresh;
  }
  Config cfg = TRY_WRAP(Decode(*bytes), "parse " + path);
  if (cfg.port == 0) cfg.port = kDefaultPort;
  if (cfg.instance_id.empty()) {
    cfg.instance_id = id::New();
    // This writes the whole config: a port of 0 is stored as the default by now, and keys that
    // Decode does not know are lost.
    TRY(Save(data_dir, cfg));
  }
  return cfg;
}

}  // namespace tavro::config
