/*
 * Runs Load and Save against a real config.json in a temporary folder and checks both the returned
 * values and the exact bytes left on disk. Together the tests pin down when Load may write: it
 * creates a missing file and fills in a missing identifier, but leaves a complete or damaged file
 * untouched. Failures are told apart by the start of the error text, which names the step (read,
 * parse or write) and the path. The last test covers the order of candidate ports and needs no
 * file.
 */
#include "config/config.hpp"

#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/tempdir.hpp"
#include "base/testenv.hpp"
#include "fsx/fsx.hpp"
#include "testkit/result.hpp"

namespace tavro::config {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }
  ::tavro::TempDir tmp_;
  // Named as the program names it, so the messages match on every system.
  std::string File() const { return dir_ + "/config.json"; }
  void Put(const std::string& s) { std::ofstream(File(), std::ios::binary) << s; }
  std::string Get() const { return fsx::ReadFile(File()).value(); }
  // The layout expected on disk: two-space indent, keys in this order and no newline after the
  // closing brace. The identifier goes in unescaped, so it must hold nothing that JSON would
  // escape.
  static std::string Bytes(int port, const std::string& id, bool lan) {
    return "{\n  \"port\": " + std::to_string(port) + ",\n  \"instance_id\": \"" + id +
           "\",\n  \"lan_mode\": " + (lan ? "true" : "false") + "\n}";
  }
  std::string dir_;
};

// 36 characters is the hyphenated UUID form. Index 14 comes after 8 digits, a hyphen, 4 digits and
// a hyphen, so it is the version digit: in "0190a1b2-c3d4-7e5f-..." it is the 7.
void ExpectId(const std::string& s) {
  EXPECT_EQ(s.size(), 36u) << s;
  EXPECT_EQ(s.substr(14, 1), "7") << s;
}

TEST_F(ConfigTest, MissingFileIsCreatedWithDefaults) {
  auto c = Load(dir_);
  ASSERT_THAT(c, testkit::IsOk());
  EXPECT_EQ(c->port, 47815);
  ExpectId(c->instance_id);
  EXPECT_FALSE(c->lan_mode);
  EXPECT_EQ(Get(), Bytes(47815, c->instance_id, false));
  TAVRO_EXPECT_FILE_MODE(File(), 0600u);
  // The identifier is kept from then on.
  EXPECT_EQ(Load(dir_)->instance_id, c->instance_id);
}

TEST_F(ConfigTest, LoadsWhatTheFileHolds) {
  struct Case {
    std::string file;
    Config want;
    std::string file_after;  // empty: unchanged
  };
  const std::string id = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";
  const Case cases[] = {
      {Bytes(47816, id, true), {47816, id, true}, ""},
      // A saved 0 reads as the default without rewriting the file.
      {R"({"port":0,"instance_id":")" + id + R"("})", {47815, id, false}, ""},
      {R"({"instance_id":")" + id + R"(","extra":{"a":[1]},"lan_mode":null})", {47815, id, false}, ""},
  };
  for (const Case& c : cases) {
    Put(c.file);
    auto got = Load(dir_);
    ASSERT_TRUE(got.has_value()) << c.file << ": " << got.error().Text();
    EXPECT_EQ(got->port, c.want.port) << c.file;
    EXPECT_EQ(got->instance_id, c.want.instance_id) << c.file;
    EXPECT_EQ(got->lan_mode, c.want.lan_mode) << c.file;
    // With an identifier present Load must not write back, so unknown keys such as "extra" and the
    // user's own formatting survive.
    EXPECT_EQ(Get(), c.file) << "rewritten";
  }
}

TEST_F(ConfigTest, MissingInstanceIdIsMadeAndSaved) {
  Put(R"({"port": 47816})");
  auto c = Load(dir_);
  ASSERT_THAT(c, testkit::IsOk());
  EXPECT_EQ(c->port, 47816);
  ExpectId(c->instance_id);
  EXPECT_EQ(Get(), Bytes(47816, c->instance_id, false));

  // An empty identifier counts as missing. The rewrite fills in the default port but must carry
  // over the lan_mode that was read.
  Put(R"({"instance_id": "", "lan_mode": true})");
  auto d = Load(dir_);
  ASSERT_TRUE(d.has_value());
  EXPECT_NE(d->instance_id, c->instance_id);
  EXPECT_EQ(Get(), Bytes(47815, d->instance_id, true));
}

TEST_F(ConfigTest, DamagedFileIsAParseErrorAndStaysAsItWas) {
  // An empty file counts as damaged, not as missing, so it is not replaced by defaults.
  // 99999999999 is a whole number but does not fit a 32-bit int, and must fail rather than wrap.
  for (const std::string bad : {"", "{", "[1]", "null", R"({"port":"47815"})", R"({"port":1.5})",
                                R"({"port":99999999999})", R"({"instance_id":5})", R"({"lan_mode":"yes"})"}) {
    Put(bad);
    auto c = Load(dir_);
    ASSERT_FALSE(c.has_value()) << bad;
    EXPECT_THAT(c.error().Text(), StartsWith("parse " + File() + ": ")) << bad;
    EXPECT_EQ(Get(), bad);
  }
}

TEST_F(ConfigTest, UnreadableOrUnwritableFolderFails) {
  fs::create_directory(File());  // config.json is a folder: reading fails, not "missing"
  auto c = Load(dir_);
  ASSERT_FALSE(c.has_value());
  EXPECT_THAT(c.error().Text(), StartsWith("read " + File() + ": "));

  // Here the file really is missing, so Load goes on to create it and the error comes from the
  // write step. The absent parent folders are not made for it.
  const std::string missing = dir_ + "/no/such/folder";
  auto d = Load(missing);
  ASSERT_FALSE(d.has_value());
  EXPECT_THAT(d.error().Text(), StartsWith("write " + missing + "/config.json: "));
}

TEST_F(ConfigTest, SaveWritesExactBytes) {
  // Save stores port 0 as it is; the default takes its place only on loading.
  ASSERT_TRUE(Save(dir_, {0, "abc", true}).has_value());
  EXPECT_EQ(Get(), Bytes(0, "abc", true));
}

TEST(Ports, SavedFirstThenFallbacksEachOnce) {
  const auto With = [](int port) { return Config{port, "", false}; };
  // 47825 moves to the front and is dropped from its later place. 47815 is absent because it is a
  // default, not one of the fallbacks.
  EXPECT_THAT(With(47825).Ports(), ElementsAre(47825, 47816, 47835, 47845));
  EXPECT_THAT(With(47815).Ports(), ElementsAre(47815, 47816, 47825, 47835, 47845));
  EXPECT_THAT(With(47845).Ports(), ElementsAre(47845, 47816, 47825, 47835));
}

}  // namespace
}  // namespace tavro::config
