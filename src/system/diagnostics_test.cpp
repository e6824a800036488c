/*
 * Runs WriteDiagnostics against temporary data folders and reads the resulting bytes back as a
 * zip, checking which entries exist, their order and their contents. Archive collects a run that
 * should succeed; the two failure tests pass their own sinks, because they look at what was sent
 * before the stop. The remaining tests cover regularFiles directly and the local time in the
 * download's name, which needs the process's TZ changed and put back.
 */
#include "system/diagnostics.hpp"

#include <gmock/gmock.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/testenv.hpp"
#include "system/fixture_test.hpp"
#include "system/zip_reader_test.hpp"
#include "testkit/result.hpp"

namespace tavro::system {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ReadZip;

using DiagnosticsTest = testing::TempDirTest;

// A symbolic link where the system lets this process make one (Windows
// needs a privilege for it, Wine has none); the cases hold with or without.
void TryLink(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_symlink(target, link, ec);
#if !defined(_WIN32)
  // A fatal assertion in a helper returns from the helper only; the calling test runs on, already
  // marked as failed.
  ASSERT_FALSE(ec) << ec.message();
#endif
}

Info SampleInfo(const std::string& dir) {
  // Positional initialisation: the values must follow the order in which Info declares its fields.
  return {"1.2.3", "linux", "amd64", "GCC 12.2.0", dir, 47816, true, "inst-1", 4096, 6};
}

std::string Archive(const std::string& dir, const Info& info) {
  std::string out;
  const httpx::Sink sink = [&](std::string_view b) {
    out.append(b);
    return true;
  };
  const auto r = WriteDiagnostics(sink, dir, info);
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_THAT(r, testkit::IsOk());
  return out;
}

std::vector<std::string> Names(const testing::ZipContents& z) {
  std::vector<std::string> out;
  for (const auto& e : z.entries) out.push_back(e.name);
  return out;
}

TEST_F(DiagnosticsTest, HoldsInfoLogsNoticesAndBackupListingOnly) {
  // The length is given because the bytes contain a zero, where a plain C string would end.
  const std::string gz("\x1f\x8b\x08\x00\xff\x00\x01\x02", 8);
  Put("logs/tavro.log", "{\"msg\":\"tavro listening\"}\n");
  Put("logs/launcher.log", "launcher line\n");
  Put("logs/tavro-2025-01-02T03-04-05.000.log.gz", gz);
  Put("logs/old/inner.log", "not included");
  // The link points at a file that must stay out, so following it would show up as an extra logs
  // entry.
  TryLink(dir_ / "config.json", dir_ / "logs" / "linked.log");
  Put("notices.json", "[\n  {\n    \"id\": \"n1\"\n  }\n]");
  // The later name is written first and the sizes differ, 56 and 1234, so the listing check below
  // catches both a wrong order and swapped sizes.
  Put("backups/tavro-20250102-0300.db.gz", std::string(56, 'b'));
  Put("backups/tavro-20250101-0300.db.gz", std::string(1234, 'a'));
  fs::create_directory(dir_ / "backups" / "sub");
  // Secrets and shop data that must stay out.
  Put("tavro.db", "SQLite format 3");
  Put("config.json", "{\"instance_id\":\"inst-1\"}");
  Put("backup.key", "AGE-SECRET-KEY-1");
  Put("control.token", "token");

  const std::string bytes = Archive(Dir(), SampleInfo(Dir()));
  const auto zip = ReadZip(bytes);
  ASSERT_EQ(zip.error, "");
  EXPECT_THAT(Names(zip),
              ElementsAre("info.json", "logs/launcher.log", "logs/tavro-2025-01-02T03-04-05.000.log.gz",
                          "logs/tavro.log", "notices.json", "backups.txt"));
  for (const auto& e : zip.entries) EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
  const auto raw = testing::RawHeaderFacts(bytes);
  EXPECT_EQ(raw.times, 0u);
  EXPECT_EQ(raw.descriptors, 0);

  // Compared as exact text, which pins the field order and the two-space indent as well as the
  // values. The folder goes through a JSON dump so that backslashes in a Windows path are escaped
  // the same way.
  EXPECT_EQ(zip.entries[0].data, R"({
  "version": "1.2.3",
  "os": "linux",
  "arch": "amd64",
  "compiler": "GCC 12.2.0",
  "data_dir": )" + nlohmann::json(Dir()).dump() +
                                     R"(,
  "port": 47816,
  "lan_mode": true,
  "instance_id": "inst-1",
  "db_bytes": 4096,
  "migration_version": 6
})");
  EXPECT_EQ(zip.entries[1].data, "launcher line\n");
  EXPECT_EQ(zip.entries[2].data, gz);  // rotated logs go in as they are
  EXPECT_EQ(zip.entries[4].data, Get("notices.json"));
  EXPECT_EQ(zip.entries[5].data, "tavro-20250101-0300.db.gz\t1234\ntavro-20250102-0300.db.gz\t56\n");
}

TEST_F(DiagnosticsTest, BareDataFolderGivesInfoAndAnEmptyListing) {
  const auto zip = ReadZip(Archive(Dir(), SampleInfo(Dir())));
  ASSERT_EQ(zip.error, "");
  // Missing logs and backups folders count as empty and a missing notices.json is skipped, yet
  // backups.txt is still written, with no content.
  EXPECT_THAT(Names(zip), ElementsAre("info.json", "backups.txt"));
  EXPECT_EQ(zip.entries[1].data, "");
}

TEST_F(DiagnosticsTest, ListingFailureOtherThanMissingStopsTheArchive) {
  // A regular file under the folder's name makes opening the directory fail with something other
  // than "not found", the one error regularFiles forgives.
  Put("logs", "a file where the folder should be");
  std::string out;
  const auto r = WriteDiagnostics(
      [&](std::string_view b) {
        out.append(b);
        return true;
      },
      Dir(), SampleInfo(Dir()));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), ::testing::HasSubstr("logs"));
  EXPECT_FALSE(out.empty());  // info.json went out first: the caller must abort, not finish
}

TEST_F(DiagnosticsTest, ReceiverGoneStopsTheArchive) {
  Put("logs/tavro.log", "x");
  int calls = 0;
  // The sink accepts the first write and refuses the second. A count of exactly 2 shows that
  // nothing more is sent after a refusal, not even while the writer is torn down.
  const auto r = WriteDiagnostics([&](std::string_view) { return ++calls < 2; }, Dir(), SampleInfo(Dir()));
  ASSERT_FALSE(r);
  EXPECT_EQ(calls, 2);
}

TEST_F(DiagnosticsTest, RegularFilesSkipsFoldersAndLinksInNameOrder) {
  Put("f/b", "");
  Put("f/a", "");
  fs::create_directory(dir_ / "f" / "c");
  // Where the link can be made, "d" resolves to a regular file, so its absence shows that the link
  // itself is examined and not its target.
  TryLink(dir_ / "f" / "a", dir_ / "f" / "d");
  std::vector<std::string> names;
  const auto files = regularFiles((dir_ / "f").string());
  ASSERT_TRUE(files);
  for (const auto& e : *files) names.push_back(e.path().filename().string());
  EXPECT_THAT(names, ElementsAre("a", "b"));
  EXPECT_THAT(regularFiles((dir_ / "none").string()).value(), IsEmpty());
}

TEST(DiagnosticsFileName, UsesLocalTime) {
  const char* old = std::getenv("TZ");
  // Copied before TZ changes, because the pointer from getenv may not survive a change to the
  // environment.
  const std::string saved = old ? old : "";
  SetEnv("TZ", "EAT-3");  // three hours east of UTC, no summer time
  ResetTimeZone();
  // 22:04:59 UTC plus three hours is 01:04:59 on 3 January, so the date rolls over too; the
  // seconds are dropped, not rounded.
  const Instant t = std::chrono::sys_days(std::chrono::year(2025) / 1 / 2) + std::chrono::hours(22) +
                    std::chrono::minutes(4) + std::chrono::seconds(59);
  EXPECT_EQ(DiagnosticsFileName(t), "tavro-diagnostics-20250103-0104.zip");
  if (old)
    SetEnv("TZ", saved.c_str());
  else
    UnsetEnv("TZ");
  // Has to come after TZ is restored, or later tests could keep the three-hour offset.
  ResetTimeZone();
}

}  // namespace
}  // namespace tavro::system
