// The swapper on this system's own file operations (also built for Windows
// and run there): executables are small files standing in for programs.
#include "update/swap.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "backup/backup.hpp"
#include "base/path.hpp"
#include "base/tempdir.hpp"
#include "db/testing.hpp"
#include "db/tx.hpp"
#include "fsx/fsx.hpp"
#include "fsx/rename.hpp"
#include "instance/lock.hpp"
#include "logging/logging.hpp"
#include "sha256/sha256.hpp"
#include "testkit/result.hpp"
#include "update/internal.hpp"

namespace tavro::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPlatform = "test-platform";
// The fixture's fake clock starts at this instant, so a test can compare a recorded time exactly
// instead of allowing for real time passing.
const Instant kT0 = Instant(std::chrono::sys_days(std::chrono::year(2026) / 3 / 2) + 9h);

// A file that cannot be read gives "<missing>" instead of an error, so a failed comparison shows
// at once that the file was absent rather than different.
std::string Slurp(const std::string& path) { return fsx::ReadFile(path).value_or("<missing>"); }
// Creates the parent folders first, so tests can write below updates/ or restore/ before those
// exist. A failed ASSERT_TRUE returns from this helper only; the calling test is marked failed but
// goes on.
void Spit(const std::string& path, std::string_view bytes) {
  fs::create_directories(PathOf(path).parent_path());
  ASSERT_TRUE(fsx::WriteFileAtomic(path, bytes, 0755));
}
bool Exists(const std::string& path) { return fs::exists(PathOf(path)); }
std::string Sha(std::string_view bytes) { return sha256::Hex(sha256::Of(bytes)); }

// Compares the whole "msg" value of each captured line, not a part of it. Each line has to be
// JSON, since parse throws on anything else.
bool Logged(const logging::Capture& cap, std::string_view message) {
  for (const auto& line : cap.Lines())
    if (nlohmann::json::parse(line).value("msg", "") == message) return true;
  return false;
}

// Fixture for the swapper tests. gtest builds a new one for each test, so the key pair, the data
// folder and the program folder are never shared between tests, but blocks and table rows inside
// one test do share them and see each other's leftovers.
class Swap : public ::testing::Test {
 protected:
  Swap() {
    // libsodium has to be initialised before the key pair is made.
    InitSodium();
    crypto_sign_keypair(pk_, sk_);
    Spit(exe, kOld);
  }

  // Builds a fresh Swapper on the same folders, the way a newly started launcher would find them.
  // `current` is just the version the caller claims to run: it is independent of the bytes in exe,
  // which lets a test pair the old version with the new file. The 1ms pauses keep retries and
  // polling short.
  std::unique_ptr<Swapper> Make(std::string current = "v1.4.0") {
    SwapperOptions o;
    o.clock = &clock;
    // The key is raw bytes and may contain a zero, so its length is passed instead of being
    // measured up to the first zero.
    o.public_key = std::string(reinterpret_cast<const char*>(pk_), sizeof pk_);
    o.platform = kPlatform;
    o.retry_pause = 1ms;
    o.tick = 1ms;
    return std::make_unique<Swapper>(exe, data(), std::move(current), o);
  }
  std::string data() const { return t.dir().path(); }
  std::string File(const std::string& rel) const { return t.dir().File(rel); }

  // Stages `bytes` as `version` the way the checker leaves it: the file,
  // its signed manifest (naming `signed_bytes`) and ready.json.
  void Stage(const std::string& version, std::string_view bytes, std::string_view signed_bytes = {}) {
    // By default everything agrees. With Stage("v1.5.0", "tampered", kNew) the file holds
    // "tampered", while ready.json and the manifest both carry the checksum of kNew, and the
    // manifest its size.
    if (signed_bytes.empty()) signed_bytes = bytes;
    const Ready r{version, StagedFile(version), Sha(signed_bytes)};
    Spit(r.Path(data()), bytes);
    const std::string manifest = nlohmann::json{{"version", version},
                                                {"files",
                                                 {{kPlatform,
                                                   {{"url", "https://releases.example/tavro"},
                                                    {"sha256", r.sha256},
                                                    {"size", signed_bytes.size()}}}}}}
                                     .dump();
    // The signature covers what SignedBytes makes of the manifest, not the bare text. The manifest
    // is dumped once and that same string is signed and written, so the two cannot drift apart.
    const std::string msg = SignedBytes(manifest);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk_);
    // The macro's length includes the terminating zero: 64 signature bytes become 88 characters
    // plus one, which is why b64 can be read as a C string below.
    char b64[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
    Spit(File("updates/" + version + "/manifest.json"), manifest);
    Spit(File("updates/" + version + "/manifest.json.sig"), std::string(b64) + "\n");
    ASSERT_TRUE(WriteReady(data(), r));
  }

  // Reads back a record the test expects to exist. The check has two levels: the Result says
  // whether reading worked, the optional whether there was a record. On failure it reports and
  // returns an empty SwapState, because ASSERT macros cannot be used in a function that returns a
  // value.
  SwapState State() {
    auto st = ReadSwapState(data());
    EXPECT_TRUE(st && *st) << (st ? "no record" : st.error().Text());
    return st && *st ? **st : SwapState{};
  }
  // Writes a record directly, without installing anything, so a test can start from any phase. The
  // checksum is that of kNew whatever `to` says, and no snapshot is named.
  void Record(const std::string& phase, const std::string& from = "v1.4.0",
              const std::string& to = "v1.5.0") {
    SwapState st;
    st.phase = phase;
    st.from = from;
    st.to = to;
    st.at = kT0;
    st.sha256 = Sha(kNew);
    ASSERT_TRUE(WriteSwapState(data(), st));
  }

  // Both texts are 19 characters long, so a size comparison could not tell the programs apart;
  // only their contents or checksums can.
  static constexpr std::string_view kOld = "the program, v1.4.0";
  static constexpr std::string_view kNew = "the program, v1.5.0";
  db::TempDB t;
  TempDir prog;
  // Built from prog, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  const std::string exe = prog.File(BinaryName());
  FakeClock clock{kT0};

 private:
  unsigned char pk_[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk_[crypto_sign_SECRETKEYBYTES];
};

// The plain path: no record, one newer staged version. The replaced program must survive as .old,
// because Rollback takes it from there, and the record must name both versions and the checksum
// for the later steps to work from.
TEST_F(Swap, PrepareSwapPutsTheVerifiedUpdateInPlace) {
  Stage("v1.5.0", kNew);
  auto out = Make()->PrepareSwap();
  ASSERT_THAT(out.result, testkit::IsOk());
  EXPECT_TRUE(out.relaunch);
  EXPECT_EQ(Slurp(exe), kNew);
  EXPECT_EQ(Slurp(exe + ".old"), kOld);
  EXPECT_FALSE(Exists(exe + ".new"));
  const SwapState st = State();
  EXPECT_EQ(st.phase, "swapped");
  EXPECT_EQ(st.from, "v1.4.0");
  EXPECT_EQ(st.to, "v1.5.0");
  EXPECT_EQ(st.at, kT0);
  EXPECT_EQ(st.sha256, Sha(kNew));
  // The staged files stay until the new version is verified.
  EXPECT_TRUE(Exists(File("updates/ready.json")));
}

// The three blocks run in order on one data folder. The version staged in the first is still there
// for the other two, and the second clears the first one's record, which is why the check at the
// end finds no update-state.json.
TEST_F(Swap, PrepareSwapWithNothingToDoTouchesNothing) {
  logging::Capture cap;
  {  // an install involving this version is unfinished
    Stage("v1.5.0", kNew);
    // The running v1.4.0 is itself the target of this record and not yet committed, so the newer
    // v1.5.0 has to wait.
    Record("swapped", "v1.3.0", "v1.4.0");
    auto out = Make()->PrepareSwap();
    EXPECT_TRUE(out.result && !out.relaunch);
    EXPECT_EQ(State().phase, "swapped");
  }
  {  // a version whose copy went missing three times
    ASSERT_TRUE(ClearSwapState(data()));
    // Three recorded attempts reach the limit, so v1.5.0 is skipped with a log line although it is
    // staged and newer.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(RecordInstallAttempt(data(), "v1.5.0"));
    auto out = Make()->PrepareSwap();
    EXPECT_TRUE(out.result && !out.relaunch);
    EXPECT_TRUE(Logged(cap, "update: not installing a version that failed to install too often"));
  }
  {  // nothing newer staged
    // The staged version equals the running one, which does not count as newer.
    auto out = Make("v1.5.0")->PrepareSwap();
    EXPECT_TRUE(out.result && !out.relaunch);
  }
  EXPECT_EQ(Slurp(exe), kOld);
  EXPECT_FALSE(Exists(exe + ".new"));
  EXPECT_FALSE(Exists(File("update-state.json")));
}

// Each row spoils one link between the staged file, ready.json and the signed manifest. Every row
// stages again first, which rewrites all the files, so no damage carries over to the next row.
TEST_F(Swap, PrepareSwapRefusesAFileItCannotVouchFor) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    // Compared as a prefix. The last row stops after "kept manifest: " because the remaining text
    // depends on why the file could not be read.
    const char* error;
  };
  const Case cases[] = {
      {"the file differs from ready.json and the manifest", [&] { Stage("v1.5.0", "tampered", kNew); },
       "copy update: the copied file does not match its checksum"},
      {"ready.json and the file agree, the signed manifest does not",
       [&] {
         // Stage gives ready.json and the manifest the checksum of "what was signed". Rewriting
         // ready.json with the checksum of kNew then makes it agree with the file, so only the
         // signed manifest is left to object.
         Stage("v1.5.0", kNew, "what was signed");
         ASSERT_TRUE(WriteReady(data(), {"v1.5.0", StagedFile("v1.5.0"), Sha(kNew)}));
       },
       "install update: the staged update's checksum is not the signed one"},
      {"the manifest's signature is another key's",
       [&] {
         Stage("v1.5.0", kNew);
         // 86 characters and two of padding make 88, the right length for a 64-byte signature. The
         // refusal therefore comes from the comparison and not from a malformed file.
         Spit(File("updates/v1.5.0/manifest.json.sig"), std::string(86, 'A') + "==");
       },
       "install update: kept manifest: manifest signature does not match"},
      {"no manifest kept",
       [&] {
         Stage("v1.5.0", kNew);
         fs::remove(PathOf(File("updates/v1.5.0/manifest.json")));
       },
       "install update: kept manifest: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    auto out = Make()->PrepareSwap();
    ASSERT_FALSE(out.result);
    EXPECT_FALSE(out.relaunch);
    EXPECT_TRUE(out.result.error().Text().starts_with(c.error)) << out.result.error().Text();
    EXPECT_EQ(Slurp(exe), kOld);
    EXPECT_FALSE(Exists(exe + ".new"));
    // No record may be left by a refusal, or the next Reconcile would take it for an interrupted
    // install.
    EXPECT_FALSE(Exists(File("update-state.json")));
  }
}

// The folder is set up with a staged update, an open record and a .new file, so that there is work
// waiting and the refusals can be put down to the server's lock.
TEST_F(Swap, NothingChangesBesideARunningServer) {
  Stage("v1.5.0", kNew);
  Record("swapping");
  Spit(exe + ".new", kNew);
  auto server = instance::Acquire(data());
  ASSERT_TRUE(server);
  auto s = Make();
  // The three operations share one signature, so a single loop can call them through member
  // pointers.
  for (auto op : {&Swapper::PrepareSwap, &Swapper::Reconcile, &Swapper::Rollback}) {
    auto out = ((*s).*op)();
    ASSERT_FALSE(out.result);
    EXPECT_TRUE(out.result.error().Is(ErrServerRunning)) << out.result.error().Text();
    EXPECT_FALSE(out.relaunch);
  }
  EXPECT_EQ(Slurp(exe), kOld);
  EXPECT_EQ(State().phase, "swapping");
  // The server's lock has to go first, or HoldFolder could not take it.
  ASSERT_TRUE(server->Release());
  // Held by the caller across calls, the lock is not taken again.
  auto hold = s->HoldFolder();
  ASSERT_TRUE(hold);
  // Acquire fails while the hold lasts, which shows that it is the same lock a server takes. The
  // two calls after it still work, since the Swapper knows that it holds the folder already.
  EXPECT_FALSE(instance::Acquire(data()));
  EXPECT_TRUE(s->Reconcile().relaunch);
  EXPECT_TRUE(s->PrepareSwap().result);
}

// Reconcile has to work out from the record, the running version and the files how far an install
// got. Relaunch is expected where the old version is still running although the new file is, or
// has just been put, in place.
TEST_F(Swap, ReconcileFinishesAnInterruptedInstall) {
  struct Case {
    const char* name;
    const char* phase;
    const char* current;
    std::string_view exe_before;  // "" : E.new holds the new one, E the old
    bool relaunch;
    const char* phase_after;
    std::string_view exe_after;
  };
  // In the second row exe is old and .new is present, so the renames are still to be done. In the
  // third exe is already new and only the record is behind. In the last, v1.6.0 is neither side of
  // a v1.4.0 to v1.5.0 record, which is therefore left alone.
  const Case cases[] = {
      {"the new version runs, unrecorded", "swapping", "v1.5.0", kNew, false, "swapped", kNew},
      {"interrupted before the renames", "swapping", "v1.4.0", "", true, "swapped", kNew},
      {"interrupted after the renames, E.new gone", "swapping", "v1.4.0", kNew, true, "swapped", kNew},
      {"committed", "committed", "v1.5.0", kNew, false, "committed", kNew},
      {"another version's record", "swapping", "v1.6.0", kNew, false, "swapping", kNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage("v1.5.0", kNew);
    Record(c.phase);
    // Clears what an earlier row may have left; removing an absent file is not an error.
    fs::remove(PathOf(exe + ".new"));
    if (c.exe_before.empty()) {
      Spit(exe, kOld);
      Spit(exe + ".new", kNew);
    } else {
      Spit(exe, c.exe_before);
    }
    auto out = Make(c.current)->Reconcile();
    ASSERT_THAT(out.result, testkit::IsOk());
    EXPECT_EQ(out.relaunch, c.relaunch);
    EXPECT_EQ(State().phase, c.phase_after);
    EXPECT_EQ(Slurp(exe), c.exe_after);
  }
}

// The record says "swapping" but there is no .new file and exe is still old, so the checked copy
// has disappeared. The first two times Reconcile drops the record and keeps the staged update for
// another try; the third time it records "rolled_back" and deletes the updates folder.
TEST_F(Swap, AVerifiedCopyThatKeepsVanishingIsGivenUpTheThirdTime) {
  logging::Capture cap;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    Stage("v1.5.0", kNew);
    Record("swapping");
    auto out = Make()->Reconcile();
    ASSERT_THAT(out.result, testkit::IsOk());
    EXPECT_FALSE(out.relaunch);
    // The count keeps rising although PrepareSwap succeeds between the rounds, so a successful
    // copy does not reset it.
    EXPECT_EQ(InstallAttempts(data(), "v1.5.0"), attempt);
    if (attempt < 3) {
      EXPECT_FALSE(Exists(File("update-state.json")));
      EXPECT_TRUE(Exists(File("updates/ready.json")));
      // The next PrepareSwap makes a fresh copy.
      auto again = Make()->PrepareSwap();
      EXPECT_TRUE(again.relaunch);
      // Undoes the install just made: exe holds v1.4.0 again and .new is gone, which is where the
      // next round must start.
      ASSERT_TRUE(fsx::Rename(exe + ".old", exe));
    }
  }
  const SwapState st = State();
  EXPECT_EQ(st.phase, "rolled_back");
  EXPECT_EQ(st.note, "update file missing 3 times");
  EXPECT_FALSE(Exists(File("updates")));
  EXPECT_EQ(Slurp(exe), kOld);
  EXPECT_TRUE(Logged(cap, "update: the verified update file went missing again; giving this version up"));
}

// The files look like those of an interrupted install, with the old program in place, but the
// phase is "swapped": the renames had been done, so somebody reversed them. Reconcile accepts that
// and does not install v1.5.0 again.
TEST_F(Swap, ThePreviousVersionPutBackByHandIsRecorded) {
  Stage("v1.5.0", kNew);
  Record("swapped");
  auto out = Make()->Reconcile();
  ASSERT_TRUE(out.result);
  EXPECT_FALSE(out.relaunch);
  const SwapState st = State();
  EXPECT_EQ(st.phase, "rolled_back");
  EXPECT_EQ(st.note, "the previous version was put back outside the update");
  EXPECT_FALSE(st.db_pending);
  EXPECT_FALSE(Exists(File("updates")));
}

TEST_F(Swap, VerifyCommitsOnTheNewVersionsAnswer) {
  struct Case {
    const char* name;
    std::vector<Result<std::string>> answers;  // the last one repeats
    std::string_view exe;
    bool healthy;
  };
  // An ordinary failure, unlike ErrNotStarted, which means the server has not come up yet.
  const Error down("the server is not answering");
  const Case cases[] = {
      {"at the first call", {std::string("v1.5.0")}, kNew, true},
      {"the same version written otherwise", {std::string("v01.5.0")}, kNew, true},
      // Time counts from the server's first answer, not from a slow first start.
      {"after a long start",
       {Fail(Error(ErrNotStarted)), Fail(Error(ErrNotStarted)), Fail(Error(ErrNotStarted)),
        std::string("v1.5.0")},
       kNew,
       true},
      {"another version text from the staged file", {std::string("1.5.0-shop")}, kNew, true},
      {"another version text from another file", {std::string("1.5.0-shop")}, "something else", false},
      {"the previous version", {std::string("v1.4.0")}, kNew, false},
      {"never answering", {Fail(down)}, kNew, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage("v1.5.0", kNew);
    Record("swapped");
    Spit(exe, c.exe);
    logging::Capture cap;
    std::size_t calls = 0;
    auto probe = [&](std::stop_token) -> Result<std::string> {
      // Gives the answers in turn and then repeats the last. With four answers the indexes run 0,
      // 1, 2, 3, 3 and so on, while `calls` keeps the true number of questions.
      return c.answers[std::min(calls++, c.answers.size() - 1)];
    };
    // A long first start would have run out this short a wait.
    auto r = Make("v1.5.0")->Verify({}, probe, c.healthy ? 0ms : 20ms);
    if (c.healthy) {
      ASSERT_THAT(r, testkit::IsOk());
      // Verify must stop at the first good answer: the row with three ErrNotStarted and one
      // version takes exactly four calls.
      EXPECT_EQ(calls, c.answers.size());
      EXPECT_EQ(State().phase, "committed");
      EXPECT_FALSE(Exists(File("updates")));
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(ErrNotHealthy));
      // Verify gives only the verdict. The record stays "swapped", the phase from which Rollback
      // can still act.
      EXPECT_EQ(State().phase, "swapped");
      EXPECT_TRUE(Logged(cap, "update: new version not healthy"));
    }
  }
}

TEST_F(Swap, VerifyHasItsLimitsAndNothingElseToDo) {
  Record("swapped");
  {  // a server that never starts runs out the whole limit
    // Built by hand because Make does not set verify_limit. The wait of 1h never begins to count,
    // as the server never starts, so the 20ms limit has to end the call.
    SwapperOptions o;
    o.tick = 1ms;
    o.verify_limit = 20ms;
    o.public_key = "";
    o.platform = kPlatform;
    Swapper s(exe, data(), "v1.5.0", o);
    auto r = s.Verify(
        {}, [](std::stop_token) -> Result<std::string> { return Fail(Error(ErrNotStarted)); }, 1h);
    EXPECT_TRUE(!r && r.error().Is(ErrNotHealthy));
  }
  {  // stopped: no verdict, nothing logged about health
    logging::Capture cap;
    std::stop_source stop;
    auto r = Make("v1.5.0")->Verify(
        stop.get_token(),
        [&](std::stop_token) -> Result<std::string> {
          // The stop is requested before a version is returned that would otherwise count as
          // unhealthy, so this checks that stopping wins over the answer.
          stop.request_stop();
          return std::string("v1.4.0");
        },
        1h);
    EXPECT_TRUE(!r && r.error().Is(ErrCheckStopped));
    EXPECT_FALSE(Logged(cap, "update: new version not healthy"));
    EXPECT_EQ(State().phase, "swapped");
  }
  {  // a record of the previous version, or none: nothing to verify
    // Fails the test if it is called at all. Verify must return success before asking when the
    // running version is not the record's target, or when there is no record.
    auto never = [](std::stop_token) -> Result<std::string> {
      ADD_FAILURE() << "asked";
      return std::string();
    };
    EXPECT_TRUE(Make("v1.4.0")->Verify({}, never, 1h));
    ASSERT_TRUE(ClearSwapState(data()));
    EXPECT_TRUE(Make("v1.5.0")->Verify({}, never, 1h));
  }
}

// Runs the real install first, then rolls back as the new version. The failed program moves to
// .failed and .old moves back to exe, so .old must be gone afterwards.
TEST_F(Swap, RollbackPutsThePreviousVersionBack) {
  Stage("v1.5.0", kNew);
  ASSERT_TRUE(Make()->PrepareSwap().relaunch);
  auto out = Make("v1.5.0")->Rollback();
  ASSERT_THAT(out.result, testkit::IsOk());
  EXPECT_TRUE(out.relaunch);
  EXPECT_EQ(Slurp(exe), kOld);
  EXPECT_EQ(Slurp(exe + ".failed"), kNew);
  EXPECT_FALSE(Exists(exe + ".old"));
  const SwapState st = State();
  EXPECT_EQ(st.phase, "rolled_back");
  EXPECT_EQ(st.note, "v1.5.0 did not pass its health check");
  EXPECT_FALSE(st.db_pending);
  EXPECT_FALSE(Exists(File("updates")));
  EXPECT_TRUE(RolledBackTo(data(), "v1.5.0"));

  // A second failed version replaces the first one's set-aside file.
  Stage("v1.6.0", "the program, v1.6.0");
  // The "rolled_back" record of v1.5.0 does not block v1.6.0. Rolling that back has to rename onto
  // a .failed file that already exists.
  ASSERT_TRUE(Make()->PrepareSwap().relaunch);
  ASSERT_TRUE(Make("v1.6.0")->Rollback().relaunch);
  EXPECT_EQ(Slurp(exe + ".failed"), "the program, v1.6.0");
  EXPECT_EQ(Slurp(exe), kOld);
}

TEST_F(Swap, RollbackRefusals) {
  {
    // A committed install is final, so there is nothing to undo.
    Record("committed");
    auto out = Make("v1.5.0")->Rollback();
    EXPECT_TRUE(!out.result && out.result.error().Is(ErrNothingToRollBack));
    EXPECT_FALSE(out.relaunch);
  }
  {
    // No .old file exists here. This has to be noticed before exe is moved to .failed, or no
    // program would be left at exe; the checks below hold both files and the phase to that.
    Record("swapped");
    Spit(exe, kNew);
    auto out = Make("v1.5.0")->Rollback();
    ASSERT_FALSE(out.result);
    EXPECT_TRUE(out.result.error().Text().starts_with("roll back update: the previous version is missing: "))
        << out.result.error().Text();
    EXPECT_EQ(Slurp(exe), kNew);
    EXPECT_FALSE(Exists(exe + ".failed"));
    EXPECT_EQ(State().phase, "swapped");
  }
}

// The database side: a pre-migration snapshot taken by the real snapshot
// code, as the new version's first start leaves it.
class SwapDatabase : public Swap {
 protected:
  // The base fixture is complete by now, so the database, data folder and clock can be used. Only
  // the snapshot's file name is kept, since notes and restore sources name it without its folder.
  SwapDatabase() {
    backup::Service svc(t.pool(), data(), clock);
    auto made = svc.SnapshotPreMigrate({}, 6, 7);
    EXPECT_THAT(made, testkit::IsOk());
    snapshot = PathText(PathOf(*made).filename());
  }
  // The live database past what this build knows, as after the new
  // version's migration.
  void Migrated() {
    // One past the newest migration this build has: if that were 7, the row would say 8 and the
    // database would count as newer.
    const long next = *db::NewestMigration() + 1;
    ASSERT_TRUE(db::WithTx(t.pool(), [&](db::Conn& c) -> Result<void> {
      TRY(c.Exec("INSERT INTO goose_db_version (version_id, is_applied) VALUES (" + std::to_string(next) +
                 ", 1)"));
      return {};
    }));
  }
  std::string snapshot;
};

// Rollback does not replace the database itself. It leaves a pending restore whose source is
// "rollback:" and the snapshot's name, and clears db_pending once that is staged. Migrated() is
// not called, so unlike the retry through Reconcile below, this does not depend on the database
// being newer.
TEST_F(SwapDatabase, ARollbackStagesThePreUpdateDatabase) {
  Record("swapped");
  Spit(exe, kNew);
  Spit(exe + ".old", kOld);
  auto out = Make("v1.5.0")->Rollback();
  ASSERT_THAT(out.result, testkit::IsOk());
  const SwapState st = State();
  EXPECT_EQ(st.note, "v1.5.0 did not pass its health check; the database goes back to " + snapshot);
  EXPECT_FALSE(st.db_pending);
  EXPECT_EQ(backup::PendingSource(data()).value_or(""), "rollback:" + snapshot);
}

TEST_F(SwapDatabase, ADifferentRestoreWaitingKeepsTheDatabase) {
  Record("swapped");
  Spit(exe, kNew);
  Spit(exe + ".old", kOld);
  // Stands for a restore requested before the rollback. Its source must still be "file"
  // afterwards: the program goes back, the database is left to that restore.
  Spit(File("restore/pending.json"), R"({"source":"file","at":"2026-03-01T09:00:00Z"})");
  auto out = Make("v1.5.0")->Rollback();
  ASSERT_THAT(out.result, testkit::IsOk());
  const SwapState st = State();
  EXPECT_EQ(
      st.note,
      "v1.5.0 did not pass its health check; a restore was already waiting, so the database was left to it");
  EXPECT_FALSE(st.db_pending);
  EXPECT_EQ(backup::PendingSource(data()).value_or(""), "file");
}

// db_pending marks a rollback whose program part is done and whose database part is not. Reconcile
// finishes it without a relaunch, as the previous version is already running.
TEST_F(SwapDatabase, APendingDatabaseRollbackIsRetriedAtTheNextStart) {
  struct Case {
    const char* name;
    bool migrated;
    const char* note;
    const char* pending_source;
  };
  const Case cases[] = {
      {"no longer newer", false,
       "v1.5.0 did not pass its health check; the database is no longer newer, so it was left as it is", ""},
      {"still newer", true, "v1.5.0 did not pass its health check; the database goes back to ", "rollback:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This row stays in the database for the rest of the test, so the "no longer newer" case has
    // to come first.
    if (c.migrated) Migrated();
    Record("rolled_back");
    SwapState st = State();
    st.note = "v1.5.0 did not pass its health check";
    st.db_pending = true;
    ASSERT_TRUE(WriteSwapState(data(), st));
    auto out = Make()->Reconcile();
    ASSERT_THAT(out.result, testkit::IsOk());
    EXPECT_FALSE(out.relaunch);
    const SwapState after = State();
    EXPECT_FALSE(after.db_pending);
    // For the migrated case the table holds only the beginning of the note, as the snapshot's name
    // is known only at run time.
    const std::string want = c.migrated ? std::string(c.note) + snapshot : c.note;
    EXPECT_EQ(after.note, want);
    const std::string source = c.pending_source + std::string(c.migrated ? snapshot : "");
    // "?" keeps an error apart from the empty source that means no restore is waiting, which the
    // first case expects.
    EXPECT_EQ(backup::PendingSource(data()).value_or("?"), source);
  }
}

}  // namespace
}  // namespace tavro::update
