/*
 * Keeps the update's records as JSON files in the data folder and decides from them whether a
 * staged release may be installed. The two records that steer an install, the ready record and the
 * swap record, are read strictly, so damage comes back as an error; the status, the attempt count
 * and the notice mark are read leniently. A ready record passes first through the version and
 * rollback tests, then through the signed manifest, and last through the size and hash of the file
 * itself. Nothing is cached between calls, so each answer reflects the files at that moment.
 */
#include "update/state.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/instant.hpp"
#include "base/path.hpp"
#include "fsx/fsx.hpp"
#include "sha256/sha256.hpp"
#include "text/text.hpp"
#include "update/manifest.hpp"

namespace tavro::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// The data folder and everything in it are the owner's only.
constexpr unsigned kFileMode = 0600;

std::string at(const std::string& data_dir, std::string_view rel) {
  return data_dir + "/" + std::string(rel);
}

// Shared by the reader and the writer of the swap record, so a phase that one accepts the other
// accepts too.
bool knownPhase(std::string_view p) {
  return p == "swapping" || p == "swapped" || p == "committed" || p == "rolled_back";
}

// The JSON object of a file; none when it is missing, unreadable or not an
// object. For the readers that take anything damaged as nothing recorded.
std::optional<json> readLenient(const std::string& path) {
  auto raw = fsx::ReadFile(path);
  if (!raw) return std::nullopt;
  // With exceptions turned off, malformed text yields a discarded value instead of a throw, and
  // the next line tests for it.
  json j = json::parse(*raw, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// A missing key, a null and a value of another type all give "", so callers cannot tell them
// apart. The strict readers use stringField where a wrong type has to be reported.
std::string stringOr(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A string field that must be a string when present (null counts as absent).
Result<std::string> stringField(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Fail(std::string("field ") + key + " is not a string");
  return it->get<std::string>();
}

Result<json> parseObject(const std::string& raw) {
  json j;
  try {
    // This parse throws on malformed text; catching here turns it into a Result whose message says
    // what was wrong, which the callers prefix with the record's name.
    j = json::parse(raw);
  } catch (const json::exception& e) {
    return Fail(e.what());
  }
  if (!j.is_object()) return Fail("not a JSON object");
  return j;
}

}  // namespace

// The ordered type keeps the keys as listed, where plain json would sort them. A check that never
// ran shows as null, not as an empty string.
ordered_json StatusJSON(const Status& s) {
  return {
      {"enabled", s.enabled},
      {"current", s.current},
      {"latest", s.latest},
      {"ready", s.ready},
      {"last_checked_at", s.last_checked_at ? ordered_json(FormatJSONInstant(*s.last_checked_at)) : nullptr},
      {"error", s.error},
      {"install_now", s.install_now},
  };
}

// An indent of -1 makes dump put everything on one line.
std::string EncodeStatus(const Status& s, bool indented) { return StatusJSON(s).dump(indented ? 2 : -1); }

Status ReadStatus(const std::string& data_dir) {
  Status s;
  // Only the outcome of the last check is restored. `enabled`, `current`, `ready` and
  // `install_now` are in the file too, but they keep their defaults here, so a caller has to fill
  // them from the present state.
  const auto j = readLenient(at(data_dir, "update-status.json"));
  if (!j) return s;
  s.latest = stringOr(*j, "latest");
  s.error = stringOr(*j, "error");
  if (const std::string t = stringOr(*j, "last_checked_at"); !t.empty())
    s.last_checked_at = ParseJSONInstant(t);
  return s;
}

Result<void> WriteStatus(const std::string& data_dir, const Status& s) {
  return fsx::WriteFileAtomic(at(data_dir, "update-status.json"), EncodeStatus(s, true), kFileMode);
}

// The record holds forward slashes on every platform, because ReadReady compares `file` with
// StagedFile as text. Only this full path is turned to the Windows form:
// "updates/v1.5.0/tavro.exe" becomes "updates\v1.5.0\tavro.exe" behind the data folder.
std::string Ready::Path(const std::string& data_dir) const {
#if defined(_WIN32)
  std::string rel = file;
  for (char& c : rel)
    if (c == '/') c = '\\';
  return data_dir + "\\" + rel;
#else
  return data_dir + "/" + file;
#endif
}

Result<std::optional<Ready>> ReadReady(const std::string& data_dir) {
  auto raw = fsx::ReadFile(at(data_dir, "updates/ready.json"));
  if (!raw) {
    // Only a file that does not exist means nothing is staged; any other read failure is passed
    // on, so that it is not mistaken for an empty state.
    if (raw.error().Is(fsx::ErrNotExist)) return std::optional<Ready>();
    return Fail(Wrap(raw.error(), "read ready.json"));
  }
  const json j = TRY_WRAP(parseObject(*raw), "read ready.json");
  Ready r;
  r.version = TRY_WRAP(stringField(j, "version"), "read ready.json");
  r.file = TRY_WRAP(stringField(j, "file"), "read ready.json");
  r.sha256 = TRY_WRAP(stringField(j, "sha256"), "read ready.json");
  // The version becomes a folder name in StagedFile and SignedEntry, so it has to parse as a
  // version before any path is built from it.
  TRY_WRAP(ParseSemver(r.version), "read ready.json");
  if (!IsSHA(r.sha256)) return Fail("read ready.json: checksum is malformed");
  // The path is fully determined by the version, so the stored one has to equal it. A record for
  // v1.5.0 that names "updates/v1.4.0/tavro" is refused, and so is one with the binary name of
  // another platform.
  if (r.file != StagedFile(r.version)) return Fail("read ready.json: file is not the expected staged binary");
  return std::optional<Ready>(std::move(r));
}

Result<void> WriteReady(const std::string& data_dir, const Ready& r) {
  const ordered_json j = {{"version", r.version}, {"file", r.file}, {"sha256", r.sha256}};
  return fsx::WriteFileAtomic(at(data_dir, "updates/ready.json"), j.dump(2), kFileMode);
}

Result<std::optional<Ready>> ReadyToInstall(const std::string& data_dir, const std::string& current) {
  if (!ParseSemver(current)) return std::optional<Ready>();
  std::optional<Ready> r = TRY(ReadReady(data_dir));
  // A swap record that cannot be read does not block the install, since RolledBackTo then answers
  // false. Errors from the ready record or the version comparison do reach the caller.
  if (!r || RolledBackTo(data_dir, r->version)) return std::optional<Ready>();
  if (!TRY(Newer(r->version, current))) return std::optional<Ready>();
  return r;
}

Result<std::string> HashFile(const std::string& path) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> f(OpenStdio(path, "rb"), std::fclose);
  if (!f) return Fail("open " + path + ": " + std::strerror(errno));
  sha256::Hasher h;
  std::string buf(1 << 16, '\0');
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
    if (n > 0) h.Update(std::string_view(buf.data(), n));
    // A short read means the end of the file or an error, and ferror tells which. A file of 100000
    // bytes gives 65536 and then 34464, which ends the loop; one of exactly 65536 needs a second
    // read that returns 0.
    if (n < buf.size()) {
      if (std::ferror(f.get())) return Fail("read " + path + ": " + std::strerror(errno));
      break;
    }
  }
  return sha256::Hex(h.Final());
}

Result<File> SignedEntry(const std::string& data_dir, const Ready& r, std::string_view public_key,
                         const std::string& platform) {
  const std::string folder = at(data_dir, "updates/" + r.version);
  const std::string manifest = TRY_WRAP(fsx::ReadFile(folder + "/manifest.json"), "kept manifest");
  const std::string signature = TRY_WRAP(fsx::ReadFile(folder + "/manifest.json.sig"), "kept manifest");
  // The signature is checked over the manifest's bytes as they were stored, so the kept file must
  // not be reformatted. No field is used before this succeeds.
  const Manifest m = TRY_WRAP(Verify(manifest, signature, public_key), "kept manifest");
  // A valid signature alone does not show that the manifest belongs to this release: a genuine one
  // for v1.4.0 lying in the v1.5.0 folder would pass the line above.
  if (!SameVersion(m.version, r.version))
    return Fail("kept manifest names " + text::Quote(m.version) + ", not the staged " +
                text::Quote(r.version));
  const auto it = m.files.find(platform);
  if (it == m.files.end()) return Fail("kept manifest has no download for this computer");
  const File& f = it->second;
  // Ties the ready record to the signed data. The two are compared as text, so letter case counts.
  if (f.sha256 != r.sha256) return Fail("the staged update's checksum is not the signed one");
  return f;
}

Result<File> VerifyStaged(const std::string& data_dir, const Ready& r, std::string_view public_key,
                          const std::string& platform) {
  const File f = TRY(SignedEntry(data_dir, r, public_key, platform));
  const std::string path = r.Path(data_dir);
  std::error_code ec;
  const auto size = fs::file_size(PathOf(path), ec);
  if (ec) return Fail("staged update: " + ec.message());
  // The size comes first because it costs one lookup, while the hash has to read the whole file; a
  // truncated copy is turned away here.
  if (static_cast<std::int64_t>(size) != f.size)
    return Fail("the staged update is " + std::to_string(size) + " bytes, not the signed " +
                std::to_string(f.size));
  if (TRY_WRAP(HashFile(path), "staged update") != f.sha256)
    return Fail("the staged update does not match its checksum");
  return f;
}

std::string ReadyVersion(const std::string& data_dir, const std::string& current) {
  // The first test is for a failed read, the second for a read that found nothing to install.
  auto r = ReadyToInstall(data_dir, current);
  return r && *r ? (*r)->version : std::string();
}

Result<std::optional<SwapState>> ReadSwapState(const std::string& data_dir) {
  auto raw = fsx::ReadFile(at(data_dir, "update-state.json"));
  if (!raw) {
    if (raw.error().Is(fsx::ErrNotExist)) return std::optional<SwapState>();
    return Fail(Wrap(raw.error(), "read update state"));
  }
  const json j = TRY_WRAP(parseObject(*raw), "read update state");
  SwapState st;
  st.phase = TRY_WRAP(stringField(j, "phase"), "read update state");
  st.from = TRY_WRAP(stringField(j, "from"), "read update state");
  st.to = TRY_WRAP(stringField(j, "to"), "read update state");
  st.note = TRY_WRAP(stringField(j, "note"), "read update state");
  st.prev_snapshot = TRY_WRAP(stringField(j, "prev_snapshot"), "read update state");
  // Read leniently, unlike its neighbours: a `sha256` of the wrong type counts as absent and does
  // not spoil the whole record.
  st.sha256 = stringOr(j, "sha256");
  // An absent or empty time leaves `at` at its default value; only a text that cannot be parsed is
  // an error.
  if (const std::string t = TRY_WRAP(stringField(j, "at"), "read update state"); !t.empty()) {
    const auto parsed = ParseJSONInstant(t);
    if (!parsed) return Fail("read update state: at " + text::Quote(t) + " is not an RFC 3339 time");
    st.at = *parsed;
  }
  if (const auto it = j.find("db_pending"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return Fail("read update state: field db_pending is not a boolean");
    st.db_pending = it->get<bool>();
  }
  // This also catches a record without a phase, because the missing field was read as "" and that
  // is not a known phase.
  if (!knownPhase(st.phase)) return Fail("read update state: unknown phase " + text::Quote(st.phase));
  return std::optional<SwapState>(std::move(st));
}

Result<void> WriteSwapState(const std::string& data_dir, const SwapState& s) {
  if (!knownPhase(s.phase)) return Fail("write update state: unknown phase " + text::Quote(s.phase));
  ordered_json j = {
      {"phase", s.phase}, {"from", s.from},
      {"to", s.to},       {"at", FormatJSONInstant(s.at)},
      {"note", s.note},   {"prev_snapshot", s.prev_snapshot},
  };
  // Left out when false, which ReadSwapState gives back as false, so the record survives a round
  // trip unchanged.
  if (s.db_pending) j["db_pending"] = true;
  if (!s.sha256.empty()) j["sha256"] = s.sha256;
  TRY_WRAP(fsx::WriteFileAtomic(at(data_dir, "update-state.json"), j.dump(2), kFileMode),
           "write update state");
  return {};
}

Result<void> ClearSwapState(const std::string& data_dir) {
  std::error_code ec;
  // Removing a file that is not there sets no error, so clearing twice succeeds.
  fs::remove(PathOf(at(data_dir, "update-state.json")), ec);
  if (ec) return Fail("clear update state: " + ec.message());
  return {};
}

bool RolledBackTo(const std::string& data_dir, const std::string& version) {
  auto st = ReadSwapState(data_dir);
  return st && *st && (*st)->phase == "rolled_back" && SameVersion((*st)->to, version);
}

bool SameVersion(std::string_view a, std::string_view b) {
  const auto va = ParseSemver(a);
  const auto vb = ParseSemver(b);
  if (va && vb) return *va == *vb;
  // Reached when at least one text is not a version: "dev" equals "dev", while "dev" and "v1.5.0"
  // differ.
  return a == b;
}

int InstallAttempts(const std::string& data_dir, const std::string& version) {
  const auto j = readLenient(at(data_dir, "update-attempts.json"));
  // The version is matched here as exact text, not through SameVersion, so another spelling of it
  // starts a count of its own.
  if (!j || stringOr(*j, "version") != version) return 0;
  const auto it = j->find("attempts");
  return it != j->end() && it->is_number_integer() ? it->get<int>() : 0;
}

Result<int> RecordInstallAttempt(const std::string& data_dir, const std::string& version) {
  // With 2 recorded for v1.5.0, another attempt at v1.5.0 gives 3, while one at v1.6.0 gives 0 + 1
  // = 1 and replaces the old entry. The count is returned only once it has been written.
  const int n = InstallAttempts(data_dir, version) + 1;
  const ordered_json j = {{"version", version}, {"attempts", n}};
  TRY_WRAP(fsx::WriteFileAtomic(at(data_dir, "update-attempts.json"), j.dump(), kFileMode),
           "record install attempt");
  return n;
}

bool RollbackNoticed(const std::string& data_dir, const std::string& version) {
  const auto j = readLenient(at(data_dir, "update-noticed.json"));
  // Without the contains test, a file lacking the key would read as "" and match an empty
  // `version`.
  return j && j->contains("version") && SameVersion(stringOr(*j, "version"), version);
}

Result<void> MarkRollbackNoticed(const std::string& data_dir, const std::string& version) {
  const ordered_json j = {{"version", version}};
  return fsx::WriteFileAtomic(at(data_dir, "update-noticed.json"), j.dump(), kFileMode);
}

Result<void> RemoveStaged(const std::string& data_dir) {
  std::error_code ec;
  fs::remove_all(PathOf(at(data_dir, "updates")), ec);
  if (ec) return Fail("remove staged update: " + ec.message());
  return {};
}

Result<void> Cleanup(const std::string& data_dir, const std::string& current) {
  if (!ParseSemver(current)) return {};
  auto r = ReadReady(data_dir);
  // With no ready record the folder is left as it is, including a download that may still be in
  // progress.
  if (r && !*r) return {};
  if (r) {
    const auto newer = Newer((*r)->version, current);
    // Everything that fails this test falls through to the removal, a damaged ready record
    // included. Running v1.5.0, a staged v1.5.0 is finished and goes; a staged v1.6.0 stays unless
    // it was rolled back.
    if (newer && *newer && !RolledBackTo(data_dir, (*r)->version)) return {};
  }
  std::error_code ec;
  fs::remove_all(PathOf(at(data_dir, "updates")), ec);
  if (ec) return Fail("remove finished update: " + ec.message());
  return {};
}

std::string BinaryName() { return UpdatePlatform().starts_with("windows") ? "tavro.exe" : "tavro"; }

// On Linux, "v1.5.0" gives "updates/v1.5.0/tavro". The version is inserted unchecked, so ReadReady
// parses it before calling this.
std::string StagedFile(const std::string& version) { return "updates/" + version + "/" + BinaryName(); }

}  // namespace tavro::update
