// The checker against a release folder served over HTTPS on this machine
// (Linux: the folder's server and the signer are Debian's python3 and
// openssl).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <latch>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "apperr/apperr.hpp"
#include "backup/backup.hpp"
#include "base/testenv.hpp"
#include "logging/logging.hpp"
#include "system/notices.hpp"
#include "testkit/result.hpp"
#include "testkit/routes.hpp"
#include "testkit/shop_db.hpp"
#include "update/handler.hpp"
#include "update/internal.hpp"
#include "update/release_folder_test.hpp"
#include "update/start.hpp"

namespace tavro::update {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::ReleaseFolder;
using testing::Run;
using testing::Signer;
using testing::WriteAll;

constexpr const char* kPlatform = "linux-amd64";

// Asks the sha256sum program and not the project's own hasher, so that a fault in the hasher can't
// confirm itself. The first 64 characters of its output are the digest in hex; the file's name
// follows them.
std::string Sum(const std::string& bytes) {
  TempDir d;
  WriteAll(d.File("f"), bytes);
  return Run({"sha256sum", d.File("f")}).substr(0, 64);
}

// The same seed gives the same bytes in each run. Another seed gives a body of equal length with
// another checksum, which the wrong-hash case needs.
std::string Bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Compares the whole `msg` field of each JSON log line, so the other fields of a line don't
// matter.
int Count(const logging::Capture& log, const std::string& msg) {
  int n = 0;
  for (const auto& line : log.Lines())
    if (nlohmann::json::parse(line, nullptr, false).value("msg", "") == msg) ++n;
  return n;
}

// Empty for a success, so that a table of cases can write "" where no error is expected.
std::string ErrorOf(const Result<void>& r) { return r ? "" : r.error().Text(); }

// Gives each test a data folder, a release folder and a signing key of its own. Tests often make
// several checkers over the one data folder: like a server that was restarted, a new one knows
// only what the files say.
class Updates : public ::testing::Test {
 protected:
  // The manifest text of one release for this platform (and one for another).
  static std::string ManifestText(const std::string& version, const std::string& url, const std::string& sha,
                                  std::int64_t size, const std::string& notes = "") {
    // The second entry could never be staged: its address is http, it has no checksum and its size
    // is -1. With the unknown field "extra" it shows that entries for other platforms and unknown
    // fields don't spoil a manifest.
    nlohmann::ordered_json files = {{kPlatform, {{"url", url}, {"sha256", sha}, {"size", size}}},
                                    {"other-os", {{"url", "http://not-checked"}, {"size", -1}}}};
    return nlohmann::ordered_json{{"version", version}, {"notes", notes}, {"files", files}, {"extra", 1}}
               .dump(2) +
           "\n";
  }
  // Signs the very bytes it serves, so when a check of a published manifest fails, the signature
  // is not the reason.
  void Publish(const std::string& manifest) {
    rel.Put("manifest.json", manifest);
    rel.Put("manifest.json.sig", key.Sign(manifest));
  }
  // Publishes `version` with `body` served at /dl/<version> and the true
  // size and checksum of `exe` in the manifest.
  std::string Release(const std::string& version, const std::string& body) {
    const std::string path = "/dl/" + version;
    rel.Put(path.substr(1), body);
    // Describes `exe` even when `body` is something else: that is how the tests make a download
    // that contradicts its signed entry.
    Publish(ManifestText(version, rel.URL(path), Sum(exe), static_cast<std::int64_t>(exe.size())));
    return path;
  }
  std::string Release(const std::string& version) { return Release(version, exe); }

  // The address ends in a slash, so that checks with these options also go through the trimming of
  // it. The CA file lets the checker trust the certificate of the test's own server.
  CheckerOptions Options() {
    CheckerOptions o;
    o.base_url = rel.URL("/");
    o.ca_file = rel.CAFile();
    o.platform = [] { return std::string(kPlatform); };
    return o;
  }
  // No install request is set, so Install refuses until a test calls WithInstall.
  std::unique_ptr<Checker> NewChecker(const std::string& current = "v1.4.0") {
    return std::make_unique<Checker>(data.path(), current, key.PublicKey(), Options());
  }
  std::unique_ptr<Checker> NewChecker(CheckerOptions o, const std::string& current = "v1.4.0") {
    return std::make_unique<Checker>(data.path(), current, key.PublicKey(), std::move(o));
  }

  bool Has(const std::string& rel_path) const { return fs::exists(data.File(rel_path)); }
  std::string Staged(const std::string& version) const { return data.File("updates/" + version + "/tavro"); }
  // Sorted, because a directory lists its names in no fixed order. A missing folder gives an empty
  // list, as the error goes to `ec`.
  std::vector<std::string> UpdatesFolder() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data.File("updates"), ec))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir data;
  ReleaseFolder rel;
  Signer key;
  // 96 << 10 is 98,304 bytes, served in place of a program; no test runs it.
  const std::string exe = Bytes(96 << 10, 1);
};

// Takes one checker through three checks: the first stages the file, the second finds it intact,
// the third finds it damaged. The hits on the download's path tell them apart: 1, then still 1,
// then 2.
TEST_F(Updates, StagesAVerifiedReleaseOnceAndAgainWhenDamaged) {
  fs::create_directories(data.File("updates/v1.4.5"));  // a folder of an earlier staging
  const std::string dl = Release("v1.5.0");
  auto c = NewChecker();
  // An empty stop token never fires, so this returns only when the check is over.
  const auto checked = c->Check({});
  ASSERT_THAT(checked.result, testkit::IsOk());
  const Status& s = checked.status;
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.current, "v1.4.0");
  EXPECT_EQ(s.latest, "v1.5.0");
  EXPECT_EQ(s.ready, "v1.5.0");
  EXPECT_FALSE(s.install_now);  // no launcher asked for installs
  EXPECT_EQ(s.error, "");
  EXPECT_TRUE(s.last_checked_at);

  // The folder v1.4.5 is gone: a staging clears the other version folders and leaves plain files
  // such as ready.json.
  EXPECT_EQ(UpdatesFolder(), (std::vector<std::string>{"ready.json", "v1.5.0"}));
  EXPECT_EQ(ReadAll(Staged("v1.5.0")), exe);
  // The download is written with mode 0600 and gets 0700 only after its checksum has matched.
  TAVRO_EXPECT_FILE_MODE(Staged("v1.5.0"), 0700u);
  EXPECT_FALSE(Has("updates/v1.5.0/tavro.part"));
  const auto ready = ReadReady(data.path()).value();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->sha256, Sum(exe));
  // The signed manifest stays beside the file for the installer.
  EXPECT_EQ(ReadAll(data.File("updates/v1.5.0/manifest.json")), ReadAll(rel.Root() + "/manifest.json"));
  EXPECT_TRUE(VerifyStaged(data.path(), *ready, key.PublicKey(), kPlatform)) << "kept manifest";
  const auto saved = nlohmann::json::parse(ReadAll(data.File("update-status.json")));
  EXPECT_EQ(saved["latest"], "v1.5.0");
  EXPECT_EQ(c->Current().latest, "v1.5.0");

  // Already staged and intact: nothing is downloaded.
  ASSERT_TRUE(c->Check({}).result);
  EXPECT_EQ(rel.Hits(dl), 1);
  // Damaged in between: fetched again.
  std::string bad = exe;
  // Flipping a bit changes the byte whatever its value was and keeps the size, so only the
  // checksum can tell.
  bad[100] ^= 1;
  WriteAll(Staged("v1.5.0"), bad);
  ASSERT_TRUE(c->Check({}).result);
  EXPECT_EQ(rel.Hits(dl), 2);
  EXPECT_EQ(ReadAll(Staged("v1.5.0")), exe);
}

// Calls Verify directly, without a checker or a download. The signatures come from the separate
// signer, so the test also shows that both sides agree on the format.
TEST_F(Updates, SignaturesFromAnIndependentSigner) {
  const std::string m = ManifestText("v1.5.0", "https://x/t", std::string(64, 'a'), 1);
  const std::string pub = key.PublicKey();
  std::string sig = key.Sign(m);
  ASSERT_TRUE(Verify(m, sig, pub)) << Verify(m, sig, pub).error().Text();
  // White space around the signature's text is allowed; a line feed inside it is not, as a case
  // below shows.
  auto manifest = Verify(m, "  " + sig + " \t\r\n", pub);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->version, "v1.5.0");
  EXPECT_EQ(manifest->files.at(kPlatform).size, 1);

  const std::string raw = ReadAll(key.RawSign(m));
  ASSERT_EQ(raw.size(), 64u);
  TempDir tmp;
  auto base64 = [&](const std::string& bytes) {
    WriteAll(tmp.File("b"), bytes);
    return key.Base64(tmp.File("b"));
  };
  // A signature whose text has a character that URL-safe base64 writes otherwise.
  std::string notes, text;
  // An empty `text` holds neither character, so the loop runs at least once. It varies the notes
  // until the signature's text has a '+' or a '/'; without one, the URL-safe form would be the
  // same text and its case would test nothing.
  for (int i = 0; text.find_first_of("+/") == std::string::npos; ++i) {
    notes = "try " + std::to_string(i);
    text =
        base64(ReadAll(key.RawSign(ManifestText("v1.5.0", "https://x/t", std::string(64, 'a'), 1, notes))));
  }
  std::string url_safe = text;
  for (char& ch : url_safe) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  const std::string signed_notes = ManifestText("v1.5.0", "https://x/t", std::string(64, 'a'), 1, notes);
  // The ordinary form of this signature passes, so the URL-safe case below can fail only for its
  // alphabet.
  ASSERT_TRUE(Verify(signed_notes, text, pub));
  // 64 bytes are 21 groups of three and one byte over, so the text has 88 characters and ends in
  // "==". The unpadded case cuts these two off.
  const std::string padded = base64(raw);
  ASSERT_TRUE(padded.ends_with("=="));

  struct Case {
    std::string name, manifest, signature, key, error;
  };
  std::string changed = m;
  // Turns "v1.5.0" into "w1.5.0", which is no version either. The expected error is still the
  // signature's, so the signature is judged before the contents.
  changed[changed.find("v1.5.0")] = 'w';
  Signer other;
  // The first five signatures are refused for their form. The last four are well formed but don't
  // fit the text or the key, which gives another message.
  const Case cases[] = {
      {"63 bytes", m, base64(raw.substr(0, 63)), pub, "manifest signature is malformed"},
      {"65 bytes", m, base64(raw + '\0'), pub, "manifest signature is malformed"},
      {"URL-safe", signed_notes, url_safe, pub, "manifest signature is malformed"},
      {"unpadded", m, padded.substr(0, padded.size() - 2), pub, "manifest signature is malformed"},
      {"inner line feed", m, padded.substr(0, 40) + "\n" + padded.substr(40), pub,
       "manifest signature is malformed"},
      {"a byte changed", changed, sig, pub, "manifest signature does not match"},
      {"a space added", m + " ", sig, pub, "manifest signature does not match"},
      {"line ends changed", m.substr(0, m.size() - 1) + "\r\n", sig, pub,
       "manifest signature does not match"},
      {"another key", m, other.Sign(m), pub, "manifest signature does not match"},
  };
  for (const auto& c : cases) {
    auto v = Verify(c.manifest, c.signature, c.key);
    EXPECT_EQ(v ? "" : v.error().Text(), c.error) << c.name;
  }
  // Signed, but not a manifest.
  const std::string no_v = ManifestText("1.2.3", "https://x/t", std::string(64, 'a'), 1);
  EXPECT_EQ(Verify(no_v, key.Sign(no_v), pub).error().Text(),
            "manifest is not valid: version \"1.2.3\" is not vMAJOR.MINOR.PATCH");
  // A good signature doesn't make a text a manifest: these are signed with the right key and still
  // refused. In the third the size is 1.5, not a whole number.
  for (const char* bad :
       {"not json", "[1]", R"({"version":"v1.5.0","files":{"linux-amd64":{"size":1.5}}})"}) {
    auto v = Verify(bad, key.Sign(bad), pub);
    EXPECT_TRUE(!v && v.error().Text().starts_with("manifest is not valid: ")) << bad;
  }
}

TEST_F(Updates, FetchLimitsAndAnswers) {
  // Manifests for the running version: nothing to download.
  auto sized = [&](std::size_t total) {
    // `m` ends in a line feed; spaces and one more line feed bring it to exactly `total` bytes.
    // White space after a JSON value is allowed, so nothing but the size changes. `total` must be
    // larger than the manifest itself, or the subtraction wraps around.
    std::string m = ManifestText("v1.4.0", rel.URL("/dl"), Sum(exe), 1);
    const std::string pad(total - m.size() - 1, ' ');
    return m + pad + "\n";
  };
  // A valid signature padded with white space to `size` bytes.
  auto signatureOf = [&](std::size_t size) {
    const std::string m = sized(1000);
    rel.Put("manifest.json", m);
    // The padding relies on Verify's leave to have white space after the signature, so a padded
    // text of 4096 bytes is still valid and only its length is tested.
    const std::string s = key.Sign(m);
    rel.Put("manifest.json.sig", s + std::string(size - s.size(), ' '));
  };
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string error;
  };
  const Case cases[] = {
      {"a manifest of 1 MiB", [&] { Publish(sized(1 << 20)); }, ""},
      {"one byte more", [&] { Publish(sized((1 << 20) + 1)); }, "fetch manifest: response is too large"},
      {"a signature of 4096 bytes", [&] { signatureOf(4096); }, ""},
      {"a signature of 4097 bytes", [&] { signatureOf(4097); },
       "fetch manifest signature: response is too large"},
      {"no manifest", [&] { rel.Answer("/manifest.json", 404); }, "fetch manifest: server answered 404"},
      {"no signature", [&] { rel.Answer("/manifest.json.sig", 404); },
       "fetch manifest signature: server answered 404"},
      {"a redirect to http", [&] { rel.Redirect("/manifest.json", 302, "http://127.0.0.1:1/manifest.json"); },
       "fetch manifest: refusing redirect to a non-https address"},
  };
  for (const auto& c : cases) {
    rel.Reset();
    // Each case starts from a good release, which its setup then replaces or breaks in one place.
    Publish(sized(1000));
    c.setup();
    auto checker = NewChecker();
    const auto checked = checker->Check({});
    EXPECT_EQ(ErrorOf(checked.result), c.error) << c.name;
    // The status holds the same sentence whatever went wrong; only the result tells the cause. The
    // next line finds that sentence in the saved file as well.
    EXPECT_EQ(checked.status.error, c.error.empty() ? "" : kCheckFailedText) << c.name;
    EXPECT_EQ(nlohmann::json::parse(ReadAll(data.File("update-status.json")))["error"], checked.status.error);
    // The manifest names the running version, so even the cases that succeed end before any folder
    // is made.
    EXPECT_FALSE(Has("updates")) << c.name;
  }
  // Trailing slashes of the release address come off.
  rel.Reset();
  Publish(sized(1000));
  auto o = Options();
  o.base_url = rel.URL("///");
  ASSERT_TRUE(NewChecker(o)->Check({}).result);
  EXPECT_EQ(rel.Hits("/manifest.json"), 1);
}

TEST_F(Updates, BadDownloadsLeaveNothingStaged) {
  // An earlier staged release, still newer than the running version.
  Release("v1.4.5");
  ASSERT_TRUE(NewChecker()->Check({}).result);
  const std::string ready_before = ReadAll(data.File("updates/ready.json"));
  // The true size, 98,304, and its neighbours 98,303 and 98,305. For a longer body the error names
  // 98,305 however long the body is, since the download reads at most one byte past the signed
  // size.
  const std::string M = std::to_string(exe.size());
  const std::string M1 = std::to_string(exe.size() - 1);
  const std::string M2 = std::to_string(exe.size() + 1);

  struct Case {
    std::string name;
    // Gets the options as well, because the full disk is made by replacing free_bytes and not by
    // anything the server does.
    std::function<void(CheckerOptions&)> setup;
    std::string error;  // a prefix for the transport's own texts
  };
  const Case cases[] = {
      {"cut in the middle", [&](CheckerOptions&) { rel.Mode(Release("v1.5.0"), "cut"); }, "download: "},
      {"a longer body", [&](CheckerOptions&) { Release("v1.5.0", exe + "x"); },
       "download is " + M2 + " bytes (or more), expected " + M},
      {"a shorter body", [&](CheckerOptions&) { Release("v1.5.0", exe.substr(1)); },
       "download is " + M1 + " bytes (or more), expected " + M},
      {"a wrong hash", [&](CheckerOptions&) { Release("v1.5.0", Bytes(exe.size(), 2)); },
       "download does not match its checksum"},
      {"an http address",
       [&](CheckerOptions&) { Publish(ManifestText("v1.5.0", "http://127.0.0.1/dl", Sum(exe), 5)); },
       "download address is not https"},
      {"a redirect to http",
       [&](CheckerOptions&) { rel.Redirect(Release("v1.5.0"), 302, "http://127.0.0.1:1/dl/v1.5.0"); },
       "download: refusing redirect to a non-https address"},
      {"five redirects",
       [&](CheckerOptions&) {
         // /r1 to /r6 lead in six hops to a file that is really there, so only the number of
         // redirects can fail this case.
         const std::string dl = Release("v1.5.0");
         Publish(ManifestText("v1.5.0", rel.URL("/r1"), Sum(exe), static_cast<std::int64_t>(exe.size())));
         for (int i = 1; i <= 5; ++i)
           rel.Redirect("/r" + std::to_string(i), 307, rel.URL("/r" + std::to_string(i + 1)));
         rel.Redirect("/r6", 301, rel.URL(dl));
       },
       "download: too many redirects"},
      {"not there", [&](CheckerOptions&) { rel.Answer(Release("v1.5.0"), 404); },
       "download: server answered 404"},
      {"a disk too full",
       [&](CheckerOptions& o) {
         Release("v1.5.0");
         o.free_bytes = [&](const std::string&) -> Result<std::int64_t> {
           // One byte less than the size and the reserve together, the largest amount that is
           // still refused.
           return static_cast<std::int64_t>(exe.size()) + backup::kDiskReserve - 1;
         };
       },
       "download: not enough free disk space"},
  };
  for (const auto& c : cases) {
    rel.Reset();
    auto o = Options();
    c.setup(o);
    const auto checked = NewChecker(o)->Check({});
    EXPECT_TRUE(ErrorOf(checked.result).starts_with(c.error)) << c.name << ": " << ErrorOf(checked.result);
    // Each failure must leave the earlier release as it was: the folder of v1.5.0 goes, and
    // ready.json still names v1.4.5, because it is rewritten only at the end of a staging.
    EXPECT_EQ(checked.status.ready, "v1.4.5") << c.name;
    EXPECT_EQ(UpdatesFolder(), (std::vector<std::string>{"ready.json", "v1.4.5"})) << c.name;
    EXPECT_EQ(ReadAll(data.File("updates/ready.json")), ready_before) << c.name;
  }

  // Four redirects are followed, and the staging replaces the older one.
  rel.Reset();
  const std::string dl = Release("v1.5.0");
  // Takes the place of the manifest that Release has just published: the same file, but reached
  // through /r1. The hops /r1 to /r4 are the four that are allowed.
  Publish(ManifestText("v1.5.0", rel.URL("/r1"), Sum(exe), static_cast<std::int64_t>(exe.size())));
  for (int i = 1; i <= 3; ++i)
    rel.Redirect("/r" + std::to_string(i), 302, rel.URL("/r" + std::to_string(i + 1)));
  rel.Redirect("/r4", 308, rel.URL(dl));
  const auto checked = NewChecker()->Check({});
  ASSERT_THAT(checked.result, testkit::IsOk());
  EXPECT_EQ(UpdatesFolder(), (std::vector<std::string>{"ready.json", "v1.5.0"}));
}

TEST_F(Updates, VersionsDecideWhatIsStaged) {
  struct Case {
    std::string name;
    std::string published;
    std::function<void()> setup;
    std::string latest;
    std::string ready;
  };
  auto rolledBack = [&](const std::string& to) {
    // `to` is captured by value, since the setup runs long after this call has returned.
    return [this, to] {
      ASSERT_TRUE(WriteSwapState(data.path(), {"rolled_back", "v1.4.0", to, {}, "", "", false, ""}));
    };
  };
  // `latest` names the published version in each case, staged or not. v01.5.0 is the same version
  // as v1.5.0, so writing it otherwise doesn't get round the rollback.
  const Case cases[] = {
      {"a downgrade", "v1.3.0", [] {}, "v1.3.0", ""},
      {"the running version", "v1.4.0", [] {}, "v1.4.0", ""},
      {"the rolled-back version", "v1.5.0", rolledBack("v1.5.0"), "v1.5.0", ""},
      {"the rolled-back version written otherwise", "v01.5.0", rolledBack("v1.5.0"), "v01.5.0", ""},
      {"newer than the rolled-back one", "v1.5.1", rolledBack("v1.5.0"), "v1.5.1", "v1.5.1"},
  };
  for (const auto& c : cases) {
    // Both the staged files and the swap state go, or a case would be judged against what the one
    // before it left.
    fs::remove_all(data.File("updates"));
    fs::remove(data.File("update-state.json"));
    rel.Reset();
    c.setup();
    const std::string dl = Release(c.published);
    const auto checked = NewChecker()->Check({});
    ASSERT_TRUE(checked.result) << c.name << ": " << checked.result.error().Text();
    EXPECT_EQ(checked.status.latest, c.latest) << c.name;
    EXPECT_EQ(checked.status.ready, c.ready) << c.name;
    // No hit where nothing is staged: the version is turned down before the download and not after
    // it.
    EXPECT_EQ(rel.Hits(dl), c.ready.empty() ? 0 : 1) << c.name;
  }

  // A staged version newer than the manifest's stays.
  fs::remove(data.File("update-state.json"));
  rel.Reset();
  Release("v1.6.0");
  ASSERT_TRUE(NewChecker()->Check({}).result);
  // v1.5.0 is newer than the running v1.4.0, so the check gets as far as staging and stops there,
  // because v1.6.0 is staged. It still saves v1.5.0 as `latest`, which the checks below expect to
  // find.
  const std::string older = Release("v1.5.0");
  auto checked = NewChecker()->Check({});
  ASSERT_TRUE(checked.result);
  EXPECT_EQ(checked.status.ready, "v1.6.0");
  EXPECT_EQ(rel.Hits(older), 0);

  // No entry for this platform, or no platform at all: `latest` keeps what it
  // was, and the missing build is logged once per checker.
  Publish(ManifestText("v1.7.0", rel.URL("/dl/v1.7.0"), Sum(exe), 5));
  auto o = Options();
  o.platform = [] { return std::string("plan9-mips"); };
  checked = NewChecker(o)->Check({});
  EXPECT_TRUE(checked.result);
  // v1.7.0 was read from the manifest and then put back to the saved v1.5.0, as it has no file for
  // this platform.
  EXPECT_EQ(checked.status.latest, "v1.5.0");
  logging::Capture log;
  o.platform = [] { return std::string(); };
  auto unsupported = NewChecker(o);
  EXPECT_TRUE(unsupported->Check({}).result);
  EXPECT_EQ(unsupported->Check({}).status.latest, "v1.5.0");
  // Two checks by one checker give one line.
  EXPECT_EQ(Count(log, "updates: no Tavro build is published for this computer, so it is never updated"), 1);
  EXPECT_EQ(ReadyVersion(data.path(), "v1.4.0"), "v1.6.0");
}

TEST_F(Updates, OverlappingChecksFetchEachFileOnce) {
  const std::string dl = Release("v1.5.0");
  // The server holds the download back, so the first check is surely still running when the second
  // caller comes.
  rel.Mode(dl, "hold");
  std::latch joined(1);
  auto o = Options();
  // Called once the second caller has found the running check. Releasing the download only after
  // that matters: otherwise the first check could end too early, and the second would fetch the
  // manifest again.
  o.on_join = [&] { joined.count_down(); };
  auto c = NewChecker(o);
  // With launch::async the call gets a thread at once. A deferred one would start only at get(),
  // and WaitHeld would wait for a download that never began.
  auto first = std::async(std::launch::async, [&] { return c->Check({}); });
  rel.WaitHeld(dl);
  auto second = std::async(std::launch::async, [&] { return c->Check({}); });
  joined.wait();
  rel.Release(dl);
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_THAT(a.result, testkit::IsOk());
  ASSERT_TRUE(b.result);
  EXPECT_EQ(EncodeStatus(a.status, false), EncodeStatus(b.status, false));
  EXPECT_EQ(rel.Hits("/manifest.json"), 1);
  EXPECT_EQ(rel.Hits("/manifest.json.sig"), 1);
  EXPECT_EQ(rel.Hits(dl), 1);
}

TEST_F(Updates, ACallerWhoStopsWaitingLeavesTheDownloadRunning) {
  const std::string dl = Release("v1.5.0");
  rel.Mode(dl, "hold");
  auto c = NewChecker();
  std::stop_source owner;
  auto waiting = std::async(std::launch::async, [&] { return c->Check(owner.get_token()); });
  rel.WaitHeld(dl);
  owner.request_stop();
  // Returns while the server still holds the file, which shows that the caller doesn't wait for
  // the download.
  const auto gone = waiting.get();
  EXPECT_TRUE(!gone.result && gone.result.error().Is(ErrStopped));
  EXPECT_EQ(gone.status.ready, "");
  rel.Release(dl);
  // The check goes on: this joins it or, once it is done, finds it staged.
  const auto after = c->Check({});
  ASSERT_THAT(after.result, testkit::IsOk());
  EXPECT_EQ(after.status.ready, "v1.5.0");
  // One hit either way: a joined check shares its download, and a new one finds the staged file
  // intact.
  EXPECT_EQ(rel.Hits(dl), 1);
}

TEST_F(Updates, ClosingEndsARunningDownload) {
  const std::string dl = Release("v1.5.0");
  rel.Mode(dl, "hold");
  auto c = NewChecker();
  auto waiting = std::async(std::launch::async, [&] { return c->Check({}); });
  rel.WaitHeld(dl);
  // Ends the transfer through the checker's own stop token and returns only when the worker has
  // ended, although the server has not let the file go.
  c->Close();
  const auto ended = waiting.get();
  // This caller's token never fired, so it gets the failure of the check itself, with the
  // download's prefix.
  EXPECT_EQ(ErrorOf(ended.result), "download: stopped");
  EXPECT_EQ(ended.status.error, kCheckFailedText);
  // The started download went with its folder, as after any other failed staging.
  EXPECT_FALSE(Has("updates/v1.5.0"));
  EXPECT_TRUE(c->Check({}).result.error().Is(ErrStopped));
  rel.Release(dl);
}

TEST_F(Updates, OffWithoutAVersionAnAddressOrAKey) {
  Release("v1.5.0");
  struct Case {
    std::string name, current, base_url, key;
  };
  // Each case spoils one of the three conditions and leaves the other two good. The last key has
  // 31 bytes.
  const Case cases[] = {
      {"a development build", "dev", rel.URL(""), key.PublicKey()},
      {"this project's own version text", "0.1.0-dev", rel.URL(""), key.PublicKey()},
      {"no release address", "v1.4.0", "", key.PublicKey()},
      {"no key", "v1.4.0", rel.URL(""), ""},
      {"a short key", "v1.4.0", rel.URL(""), key.PublicKey().substr(1)},
  };
  // Left by an earlier build, as it were: none of these values may show in the answers below, and
  // the file itself must stay untouched.
  WriteAll(data.File("update-status.json"),
           R"({"latest":"v9.9.9","error":"old","last_checked_at":"2026-01-01T00:00:00Z"})");
  logging::Capture log;
  for (const auto& c : cases) {
    auto o = Options();
    o.base_url = c.base_url;
    Checker checker(data.path(), c.current, c.key, o);
    const auto checked = checker.Check({});
    EXPECT_TRUE(checked.result) << c.name;
    EXPECT_EQ(EncodeStatus(checked.status, false),
              R"({"enabled":false,"current":")" + c.current +
                  R"(","latest":"","ready":"","last_checked_at":null,"error":"","install_now":false})")
        << c.name;
    EXPECT_TRUE(checker.Check({}).result);
  }
  // Said once per checker, not at every check.
  EXPECT_EQ(Count(log, "updates are off"), 5);
  EXPECT_EQ(rel.Hits("/manifest.json"), 0);
  // Nothing was written either.
  EXPECT_NE(ReadAll(data.File("update-status.json")).find("v9.9.9"), std::string::npos);
}

TEST_F(Updates, InstallRefusalsInTheirOrder) {
  // Gives "ok", the code of a refusal, or the plain text of an error that has no code, so that a
  // failed comparison shows what happened.
  auto code = [](const Result<std::function<void()>>& r) {
    auto app = r ? std::nullopt : apperr::As(r.error());
    return app ? app->code : std::string(r ? "ok" : r.error().Text());
  };
  bool asked = false;
  {
    auto c = NewChecker();
    EXPECT_EQ(code(c->Install()), "update_not_ready");  // before the missing launcher
    c->WithInstall([&] { asked = true; });
    // Having a launcher changes nothing while no update is staged.
    EXPECT_EQ(code(c->Install()), "update_not_ready");
  }
  Release("v1.5.0");
  ASSERT_TRUE(NewChecker()->Check({}).result);
  // Each NewChecker reads the same data folder, so this one sees the staged file but has no
  // install request.
  EXPECT_EQ(code(NewChecker()->Install()), "update_no_launcher");
  EXPECT_FALSE(NewChecker()->Current().install_now);

  auto c = NewChecker();
  c->WithInstall([&] { asked = true; });
  EXPECT_TRUE(c->Current().install_now);
  // The running version is itself an update still waiting for its health check.
  ASSERT_TRUE(WriteSwapState(data.path(), {"swapped", "v1.3.0", "v1.4.0", {}, "", "", false, ""}));
  EXPECT_EQ(code(c->Install()), "update_unverified");
  EXPECT_FALSE(c->Current().install_now);
  // The phase "committed" settles the swap, so the same checker that has just refused now gives
  // the request.
  ASSERT_TRUE(WriteSwapState(data.path(), {"committed", "v1.3.0", "v1.4.0", {}, "", "", false, ""}));
  auto install = c->Install();
  ASSERT_TRUE(install);
  EXPECT_FALSE(asked);  // the caller answers first
  (*install)();
  EXPECT_TRUE(asked);

  // A staged file changed since: no longer offered, and fetched again next time.
  std::string bad = exe;
  // Changes the contents and not the size; ready.json still names the version, so only checking
  // the file itself finds it.
  bad[7] ^= 1;
  WriteAll(Staged("v1.5.0"), bad);
  logging::Capture log;
  EXPECT_EQ(code(c->Install()), "update_not_ready");
  EXPECT_EQ(Count(log, "staged update is damaged; removed"), 1);
  // The whole folder goes, ready.json with it, so the next check has nothing to compare with and
  // downloads again.
  EXPECT_FALSE(Has("updates"));
  EXPECT_EQ(c->Current().ready, "");
  ASSERT_TRUE(c->Check({}).result);
  EXPECT_EQ(ReadAll(Staged("v1.5.0")), exe);
}

TEST_F(Updates, PollingChecksAndRetries) {
  rel.Answer("/manifest.json", 404);
  auto o = Options();
  // The first check runs at once; the default would wait two minutes.
  o.first_check = std::chrono::milliseconds(0);
  auto c = NewChecker(o);
  std::latch two(2);
  std::atomic<int> seen = 0;
  c->WithAfterCheck([&](const Status&) {
    // More than two checks may run before the task is stopped, and a latch must not be counted
    // below zero. fetch_add gives the value before the addition, so only the checks that see 0 and
    // 1 count down.
    if (seen.fetch_add(1) < 2) two.count_down();
  });
  // A failed check is retried after the interval when that is shorter than 15 minutes.
  const auto stop = c->Start(std::chrono::milliseconds(1));
  two.wait();
  stop();
  // The second call finds the task already ended and does nothing.
  stop();
  // At least two and not exactly two, since the task goes on until stop() is called.
  EXPECT_GE(rel.Hits("/manifest.json"), 2);
}

// Adds a shop database with one user for each role, so that the requests below are made by
// signed-in users.
class UpdateRoutes : public Updates {
 protected:
  testkit::ShopDB shop;
  users::User owner = shop.UserRow("Ama", users::Role::Owner);
  users::User manager = shop.UserRow("Kofi", users::Role::Manager);
  users::User cashier = shop.UserRow("Esi", users::Role::Cashier);
};

TEST_F(UpdateRoutes, ByRoleAndTheRefusals) {
  auto c = NewChecker();
  std::promise<void> asked;
  // Shares the data folder with `c`, so what `c` stages is ready here too. The two differ only in
  // the install request, which gives one server that refuses and one that accepts.
  auto installing = NewChecker();
  installing->WithInstall([&] { asked.set_value(); });
  Handler h(*c);
  Handler hi(*installing);
  testkit::RoutesServer http{shop.pool(), shop.clock(), [&](api::Router& r) { h.Routes(r); }};
  testkit::RoutesServer http_i{shop.pool(), shop.clock(), [&](api::Router& r) { hi.Routes(r); }};
  const std::string as_owner = http.SignIn(owner.id), as_manager = http.SignIn(manager.id),
                    as_cashier = http.SignIn(cashier.id);

  // A cashier can't even read the status, a manager can read it but neither check nor install, and
  // a request without a sign-in gets 401.
  EXPECT_EQ(http.Send(as_cashier, "GET", "/api/system/update").Code(), "forbidden");
  EXPECT_EQ(http.Send(as_manager, "POST", "/api/system/update/check", "{}").Code(), "forbidden");
  EXPECT_EQ(http.Send(as_manager, "POST", "/api/system/update/install", "{}").Code(), "forbidden");
  EXPECT_EQ(http.Send("", "GET", "/api/system/update").status, 401);
  auto got = http.Send(as_manager, "GET", "/api/system/update");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(
      got.json.dump(),
      R"({"enabled":true,"current":"v1.4.0","latest":"","ready":"","last_checked_at":null,"error":"","install_now":false})");
  EXPECT_EQ(http.Send(as_owner, "POST", "/api/system/update/install", "{}").Code(), "update_not_ready");

  // A failed check still answers 200, with the general sentence.
  auto failed = http.Send(as_owner, "POST", "/api/system/update/check", "{}");
  // Nothing is published yet, so the check fails at the manifest.
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.json["error"], kCheckFailedText);

  Release("v1.5.0");
  auto checked = http.Send(as_owner, "POST", "/api/system/update/check", "{}");
  EXPECT_EQ(checked.status, 200);
  EXPECT_EQ(checked.json["ready"], "v1.5.0");
  EXPECT_EQ(checked.json["error"], "");
  auto refused = http.Send(as_owner, "POST", "/api/system/update/install", "{}");
  EXPECT_EQ(refused.status, 409);
  // The file is staged by now, so the refusal moves on from update_not_ready to the missing
  // launcher.
  EXPECT_EQ(refused.Code(), "update_no_launcher");
  EXPECT_EQ(refused.json["error"]["message"],
            "Tavro can't restart itself here. Restart the computer to install the update.");

  const std::string as_owner_i = http_i.SignIn(owner.id);
  // v01.4.0 is the running v1.4.0 written otherwise, and still counts as the update that waits to
  // be verified.
  ASSERT_TRUE(WriteSwapState(data.path(), {"swapping", "v1.3.0", "v01.4.0", {}, "", "", false, ""}));
  EXPECT_EQ(http_i.Send(as_owner_i, "POST", "/api/system/update/install", "{}").Code(), "update_unverified");
  ASSERT_TRUE(ClearSwapState(data.path()));
  EXPECT_EQ(http_i.Send(as_owner_i, "GET", "/api/system/update").json["install_now"], true);
  auto accepted = http_i.Send(as_owner_i, "POST", "/api/system/update/install", "{}");
  EXPECT_EQ(accepted.status, 202);
  EXPECT_EQ(accepted.json.dump(), R"({"restarting":true})");
  // Returns once the handler has called the install request; if it never did, the test would hang
  // here.
  asked.get_future().wait();  // after the answer went out
}

TEST_F(Updates, StartUpNoticesFollowTheStagedVersion) {
  // Acts as a start of the server at version `current`. The first polled check is an hour away, so
  // only the checks that the test makes itself can post a notice.
  auto start = [&](const std::string& current) {
    StartOptions so;
    so.current = current;
    so.key_text = key.PublicKeyText();
    so.checker = Options();
    so.checker.first_check = std::chrono::hours(1);
    return StartUpdates(data.path(), std::move(so));
  };
  auto readyNotices = [&] {
    std::vector<std::string> ids;
    const auto list = system::ListNotices(data.path()).value();
    for (const auto& n : list)
      if (n.kind == "update_ready") ids.push_back(n.id + ": " + n.message);
    return ids;
  };
  Release("v1.5.0");
  {
    auto c = start("v1.4.0");
    ASSERT_TRUE(c->Enabled());
    ASSERT_TRUE(c->Check({}).result);
    // A second check finds the same version staged and must not add a second notice.
    ASSERT_TRUE(c->Check({}).result);
  }
  const std::vector<std::string> one = {
      "update_ready-v1.5.0: Tavro v1.5.0 is ready to install. Click Restart now (in Settings, About) or "
      "restart "
      "the computer."};
  EXPECT_EQ(readyNotices(), one);
  // Dismissed, and not posted again for the same staged version after a restart.
  ASSERT_TRUE(system::DismissNotice(data.path(), "update_ready-v1.5.0"));
  {
    auto c = start("v1.4.0");
    ASSERT_TRUE(c->Check({}).result);
  }
  // The restarted checker found v1.5.0 still staged, yet the dismissed notice stays away.
  EXPECT_TRUE(readyNotices().empty());
  // Posted by hand, because the notice for v1.5.0 was dismissed above; the one for v1.6.0 shows
  // that a start removes only what the running version has settled.
  ASSERT_TRUE(system::AddNotice(data.path(), {"update_ready-v1.5.0", "update_ready", "m", {}}));
  ASSERT_TRUE(system::AddNotice(data.path(), {"update_ready-v1.6.0", "update_ready", "m", {}}));
  // Once v1.5.0 runs: its notice and the staged files go at the start.
  auto c = start("v1.5.0");
  EXPECT_EQ(readyNotices(), std::vector<std::string>{"update_ready-v1.6.0: m"});
  // Gone without any check: starting as v1.5.0 is enough to clear the files staged for it.
  EXPECT_FALSE(Has("updates"));
}

}  // namespace
}  // namespace tavro::update
