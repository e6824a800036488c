/*
 * Checks the records that the update code keeps in a data folder, by calling the functions that
 * read and write them and by looking at the bytes they leave on disk. The fixture gives each test
 * a fresh temporary folder, so the cases share no files unless a test's own loop leaves some
 * behind. Records that steer an install (the swap state and ready.json) report damage as errors
 * from their main readers, while the queries built for tolerance, such as RolledBackTo,
 * ReadyVersion and ReadStatus, turn the same damage into an empty or negative answer.
 */
#include "update/state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/instant.hpp"
#include "base/path.hpp"
#include "base/tempdir.hpp"
#include "base/testenv.hpp"
#include "testkit/result.hpp"

namespace tavro::update {
namespace {

namespace fs = std::filesystem;

// 64 lower-case hex digits. The last one is a letter so that the same digest with "A" can show
// that upper case is refused.
const std::string kSHA = std::string(63, '0') + "a";

class StateFiles : public ::testing::Test {
 protected:
  // Creates the parent folders first, so a nested name works in an empty folder. Binary mode keeps
  // line ends as given, and the temporary stream closes at the end of its statement, so the next
  // call reads the whole text.
  void Put(const std::string& rel, const std::string& text) {
    fs::create_directories(PathOf(dir.File(rel)).parent_path());
    std::ofstream(PathOf(dir.File(rel)), std::ios::binary) << text;
  }
  // A missing file reads as an empty string, the same as an empty one; use Exists where the
  // difference matters.
  std::string Get(const std::string& rel) {
    std::ifstream in(PathOf(dir.File(rel)), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& rel) { return fs::exists(PathOf(dir.File(rel))); }
  // Writes a record and a staged file that agree on the path but not on the checksum: kSHA is not
  // the hash of "exe". Tests that expect this update to be offered therefore rely on the lookup
  // not hashing the file.
  void PutReady(const std::string& version) {
    Put("updates/ready.json",
        nlohmann::json{
            {"version", version}, {"file", "updates/" + version + "/" + BinaryName()}, {"sha256", kSHA}}
            .dump());
    Put("updates/" + version + "/" + BinaryName(), "exe");
  }
  // Writes the JSON directly because WriteSwapState refuses unknown phases, which some tests need
  // on disk. The record has no time, and the rolled_back cases still expect it to be read.
  void PutState(const std::string& phase, const std::string& to, const std::string& from = "v1.4.0") {
    Put("update-state.json", nlohmann::json{{"phase", phase}, {"from", from}, {"to", to}}.dump());
  }
  TempDir dir;
};

TEST_F(StateFiles, SwapStateRoundTripsAndRefusesUnknownPhases) {
  EXPECT_FALSE(ReadSwapState(dir.path()).value());
  EXPECT_FALSE(RolledBackTo(dir.path(), "v1.5.0"));

  // The fields are set by position, so swapping two string members of SwapState would still
  // compile here and only change what the test means.
  SwapState st{"swapped", "v1.4.0",        "v1.5.0", *ParseJSONInstant("2026-03-05T12:00:00.25Z"),
               "",        "tavro-x.db.gz", false,    ""};
  ASSERT_TRUE(WriteSwapState(dir.path(), st));
  const std::string written = Get("update-state.json");
  // A false db_pending is left out of the file altogether; it is written only when true, as
  // checked further down.
  EXPECT_EQ(written.find("db_pending"), std::string::npos) << written;
  EXPECT_NE(written.find("\n  \"phase\": \"swapped\""), std::string::npos) << written;
  TAVRO_EXPECT_FILE_MODE(dir.File("update-state.json"), 0600u);
  auto back = ReadSwapState(dir.path()).value();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->to, "v1.5.0");
  EXPECT_EQ(FormatJSONInstant(back->at), "2026-03-05T12:00:00.25Z");
  EXPECT_EQ(back->prev_snapshot, "tavro-x.db.gz");

  st.phase = "rolled_back";
  st.db_pending = true;
  ASSERT_TRUE(WriteSwapState(dir.path(), st));
  EXPECT_NE(Get("update-state.json").find("\"db_pending\": true"), std::string::npos);
  EXPECT_TRUE(ReadSwapState(dir.path()).value()->db_pending);
  // Versions compare as versions.
  EXPECT_TRUE(RolledBackTo(dir.path(), "v01.5.0"));
  EXPECT_FALSE(RolledBackTo(dir.path(), "v1.5.1"));

  // A refused write must leave the earlier record byte for byte as it was. Phases match by exact
  // case, and an empty one counts as unknown.
  const std::string before = Get("update-state.json");
  const std::string unknown[] = {"Swapped", "done", ""};
  for (const std::string& phase : unknown) {
    st.phase = phase;
    EXPECT_EQ(WriteSwapState(dir.path(), st).error().Text(),
              "write update state: unknown phase \"" + phase + "\"");
    EXPECT_EQ(Get("update-state.json"), before);
  }
  for (const std::string& phase : unknown) {
    PutState(phase, "v1.5.0");
    EXPECT_EQ(ReadSwapState(dir.path()).error().Text(), "read update state: unknown phase \"" + phase + "\"");
    // A damaged record says nothing to the readers that tolerate it.
    EXPECT_FALSE(RolledBackTo(dir.path(), "v1.5.0"));
  }
  Put("update-state.json", "{not json");
  EXPECT_TRUE(ReadSwapState(dir.path()).error().Text().starts_with("read update state: "));

  // The file still holds broken JSON here, so clearing must work without parsing it. The second
  // clear shows that an absent record is no failure.
  ASSERT_TRUE(ClearSwapState(dir.path()));
  EXPECT_FALSE(Exists("update-state.json"));
  EXPECT_TRUE(ClearSwapState(dir.path()));
}

TEST_F(StateFiles, ReadyHoldsExactlyTheStagedBinary) {
  EXPECT_FALSE(ReadReady(dir.path()).value());
  const std::string bin = BinaryName();
  struct Case {
    std::string json;
    std::string error;
  };
  auto ready = [](const std::string& v, const std::string& file, const std::string& sha) {
    return nlohmann::json{{"version", v}, {"file", file}, {"sha256", sha}}.dump();
  };
  // The accepted path is exactly updates/, the record's own version and the binary's name, with
  // forward slashes on every platform. The "../.." case is refused as text, without being
  // resolved, and the "1.5.0" case uses a matching folder so that only the version is at fault.
  const Case cases[] = {
      {ready("v1.5.0", "updates/v1.5.0/" + bin, kSHA), ""},
      {ready("v1.5.0", "updates/v1.5.0/other", kSHA),
       "read ready.json: file is not the expected staged binary"},
      {ready("v1.5.0", "updates\\v1.5.0\\" + bin, kSHA),
       "read ready.json: file is not the expected staged binary"},
      {ready("v1.5.0", "updates/v1.4.0/" + bin, kSHA),
       "read ready.json: file is not the expected staged binary"},
      {ready("v1.5.0", "updates/v1.5.0/../../" + bin, kSHA),
       "read ready.json: file is not the expected staged binary"},
      {ready("v1.5.0", "updates/v1.5.0/" + bin, std::string(63, '0') + "A"),
       "read ready.json: checksum is malformed"},
      {ready("1.5.0", "updates/1.5.0/" + bin, kSHA),
       "read ready.json: version \"1.5.0\" is not vMAJOR.MINOR.PATCH"},
  };
  for (const auto& c : cases) {
    Put("updates/ready.json", c.json);
    auto r = ReadReady(dir.path());
    // An empty expected error means the record must be accepted.
    EXPECT_EQ(r ? "" : r.error().Text(), c.error) << c.json;
  }
  Put("updates/ready.json", "[]");
  EXPECT_TRUE(ReadReady(dir.path()).error().Text().starts_with("read ready.json: "));

  ASSERT_TRUE(WriteReady(dir.path(), Ready{"v1.5.0", StagedFile("v1.5.0"), kSHA}));
  TAVRO_EXPECT_FILE_MODE(dir.File("updates/ready.json"), 0600u);
  const Ready r = *ReadReady(dir.path()).value();
  EXPECT_EQ(r.file, "updates/v1.5.0/" + bin);
#if defined(_WIN32)
  // The record keeps forward slashes; only Path turns them into the platform's own separators.
  EXPECT_EQ(r.Path(dir.path()), dir.path() + "\\updates\\v1.5.0\\" + bin);
#else
  EXPECT_EQ(r.Path(dir.path()), dir.path() + "/updates/v1.5.0/" + bin);
#endif
}

TEST_F(StateFiles, ReadyToInstallOnlyANewerVersionNotRolledBack) {
  PutReady("v1.5.0");
  struct Case {
    const char* current;
    std::string state;  // the phase of a swap record to v1.5.0, if any
    std::string want;
  };
  // With v1.5.0 staged, v1.4.0 is offered it, while v1.5.0, its other spelling v01.5.0 and the
  // newer v1.6.0 are not. Development versions are offered nothing. A rolled_back record for
  // v1.5.0 blocks it, but a committed one does not.
  const Case cases[] = {
      {"v1.4.0", "", "v1.5.0"},
      {"v1.5.0", "", ""},
      {"v01.5.0", "", ""},
      {"v1.6.0", "", ""},
      {"dev", "", ""},
      {"0.1.0-dev", "", ""},
      {"v1.4.0", "rolled_back", ""},
      {"v1.4.0", "committed", "v1.5.0"},
  };
  for (const auto& c : cases) {
    // Drops the record of the previous case; removing a file that is not there does not throw.
    fs::remove(PathOf(dir.File("update-state.json")));
    if (!c.state.empty()) PutState(c.state, "v1.5.0");
    auto r = ReadyToInstall(dir.path(), c.current);
    ASSERT_THAT(r, testkit::IsOk());
    EXPECT_EQ(*r ? (*r)->version : "", c.want) << c.current << " " << c.state;
    EXPECT_EQ(ReadyVersion(dir.path(), c.current), c.want);
  }
  // A damaged ready.json is an error to the installer, and no version to the status.
  Put("updates/ready.json", "{");
  EXPECT_FALSE(ReadyToInstall(dir.path(), "v1.4.0"));
  EXPECT_EQ(ReadyVersion(dir.path(), "v1.4.0"), "");
}

TEST_F(StateFiles, CleanupRemovesWhatIsFinishedOrDamaged) {
  struct Case {
    const char* current;
    std::string ready;  // empty: none; "{": damaged
    bool rolled_back;
    bool kept;
  };
  // The folder goes once the staged version is reached, passed or rolled back, or when ready.json
  // is damaged. It stays while a newer version waits, when there is no ready.json, and for "dev"
  // even with a damaged one.
  const Case cases[] = {
      {"v1.4.0", "v1.5.0", false, true},  {"v1.5.0", "v1.5.0", false, false},
      {"v1.6.0", "v1.5.0", false, false}, {"v1.4.0", "v1.5.0", true, false},
      {"v1.4.0", "{", false, false},      {"dev", "{", false, true},
      {"v1.4.0", "", false, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(PathOf(dir.File("updates")));
    fs::remove(PathOf(dir.File("update-state.json")));
    // Makes sure the updates folder exists in every case, so its absence afterwards can only be
    // Cleanup's doing.
    Put("updates/v1.3.0/" + BinaryName(), "old");
    if (c.ready == "{")
      Put("updates/ready.json", "{");
    else if (!c.ready.empty())
      PutReady(c.ready);
    if (c.rolled_back) PutState("rolled_back", c.ready);
    ASSERT_TRUE(Cleanup(dir.path(), c.current));
    EXPECT_EQ(Exists("updates"), c.kept) << c.current << " " << c.ready;
  }
  fs::remove_all(PathOf(dir.File("updates")));
  EXPECT_TRUE(RemoveStaged(dir.path()));
}

TEST_F(StateFiles, InstallAttemptsCountOneVersion) {
  EXPECT_EQ(InstallAttempts(dir.path(), "v1.4.0"), 0);
  EXPECT_EQ(RecordInstallAttempt(dir.path(), "v1.4.0").value(), 1);
  EXPECT_EQ(RecordInstallAttempt(dir.path(), "v1.4.0").value(), 2);
  EXPECT_EQ(Get("update-attempts.json"), R"({"version":"v1.4.0","attempts":2})");
  TAVRO_EXPECT_FILE_MODE(dir.File("update-attempts.json"), 0600u);
  // The file holds one version's count, so recording v1.5.0 starts at 1 and drops the 2 counted
  // for v1.4.0, which then reads as 0. A damaged file also counts as 0.
  EXPECT_EQ(RecordInstallAttempt(dir.path(), "v1.5.0").value(), 1);
  EXPECT_EQ(InstallAttempts(dir.path(), "v1.4.0"), 0);
  Put("update-attempts.json", "garbage");
  EXPECT_EQ(InstallAttempts(dir.path(), "v1.5.0"), 0);
  EXPECT_EQ(RecordInstallAttempt(dir.path(), "v1.5.0").value(), 1);
}

TEST_F(StateFiles, RollbackNoticedByVersion) {
  EXPECT_FALSE(RollbackNoticed(dir.path(), "v1.5.0"));
  ASSERT_TRUE(MarkRollbackNoticed(dir.path(), "v1.5.0"));
  EXPECT_EQ(Get("update-noticed.json"), R"({"version":"v1.5.0"})");
  EXPECT_TRUE(RollbackNoticed(dir.path(), "v1.5.0"));
  // The notice is matched as a version, not as text, so a leading zero makes no difference.
  EXPECT_TRUE(RollbackNoticed(dir.path(), "v01.5.0"));
  EXPECT_FALSE(RollbackNoticed(dir.path(), "v1.4.0"));
  Put("update-noticed.json", "{");
  EXPECT_FALSE(RollbackNoticed(dir.path(), "v1.5.0"));
}

TEST_F(StateFiles, StatusFileKeepsItsOrderAndReadsLeniently) {
  // With no file the status takes its defaults, and a time never set is written as null. Passing
  // false gives one line, while WriteStatus below writes the same keys in the same order,
  // indented.
  EXPECT_EQ(
      EncodeStatus(ReadStatus(dir.path()), false),
      R"({"enabled":false,"current":"","latest":"","ready":"","last_checked_at":null,"error":"","install_now":false})");
  Status s{true,   "v1.4.0", "v1.5.0", "v1.5.0", ParseJSONInstant("2026-03-05T12:00:00.123456789Z"),
           "oops", true};
  ASSERT_TRUE(WriteStatus(dir.path(), s));
  TAVRO_EXPECT_FILE_MODE(dir.File("update-status.json"), 0600u);
  EXPECT_EQ(Get("update-status.json"), R"({
  "enabled": true,
  "current": "v1.4.0",
  "latest": "v1.5.0",
  "ready": "v1.5.0",
  "last_checked_at": "2026-03-05T12:00:00.123456789Z",
  "error": "oops",
  "install_now": true
})");
  const Status back = ReadStatus(dir.path());
  EXPECT_EQ(back.latest, "v1.5.0");
  EXPECT_EQ(back.error, "oops");
  // All nine fraction digits must survive the round trip.
  EXPECT_EQ(FormatJSONInstant(*back.last_checked_at), "2026-03-05T12:00:00.123456789Z");
  // A field of the wrong type stays empty; the others still read.
  Put("update-status.json", R"({"latest": 5, "error": "e", "last_checked_at": "yesterday"})");
  const Status odd = ReadStatus(dir.path());
  EXPECT_EQ(odd.latest, "");
  EXPECT_EQ(odd.error, "e");
  EXPECT_FALSE(odd.last_checked_at);
  Put("update-status.json", "not json");
  EXPECT_EQ(ReadStatus(dir.path()).error, "");
}

}  // namespace
}  // namespace tavro::update
