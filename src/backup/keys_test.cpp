/*
 * Exercises the backup key from creation to use: the key file is made, reloaded and refused when
 * damaged, its paper form is read back, and encrypted data is opened or turned down with the
 * matching error. Encrypted and FromString keep the age files in memory, so the Decrypt cases
 * touch no disk. The last test covers the names given to exported files.
 */
#include "backup/keys.hpp"

#include <gtest/gtest.h>

#include "backup/export.hpp"
#include "backup/internal.hpp"
#include "base/tempdir.hpp"
#include "base/testenv.hpp"
#include "fsx/fsx.hpp"

namespace tavro::backup {
namespace {

using namespace std::chrono;

TEST(Keys, CreatedOnceWithMode0600AndLoadedAgain) {
  TempDir dir;
  auto made = LoadOrCreateKey(dir.path());
  ASSERT_TRUE(made);
  TAVRO_EXPECT_FILE_MODE(dir.File("backup.key"), 0600u);
  EXPECT_EQ(*fsx::ReadFile(dir.File("backup.key")), made->String() + "\n");
  ASSERT_TRUE(fsx::WriteFileAtomic(dir.File("backup.key"), "\n\n  " + made->String() + "  \n\n", 0600));
  EXPECT_EQ(LoadOrCreateKey(dir.path())->String(), made->String());

  // The error may name the file but must not quote its text, which could be part of a private key.
  ASSERT_TRUE(fsx::WriteFileAtomic(dir.File("backup.key"), "AGE-SECRET-KEY-1QQQQ secret words", 0600));
  auto bad = LoadOrCreateKey(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("backup.key is not a valid key"));
  EXPECT_EQ(bad.error().Text().find("secret words"), std::string::npos);
  EXPECT_EQ(*fsx::ReadFile(dir.File("backup.key")), "AGE-SECRET-KEY-1QQQQ secret words");
}

TEST(Keys, RecoveryKeyTextsReadBack) {
  const age::Identity id = age::Generate();
  const std::string shown = FormatRecoveryKey(id);
  // The prefix has 16 characters and the 58 after it make 14 groups of four and one of two: 16 + 1
  // space + 58 + 14 spaces between groups = 89.
  EXPECT_EQ(shown.size(), 89u);
  EXPECT_EQ(shown.substr(0, 21), "AGE-SECRET-KEY-1 " + id.String().substr(16, 4));
  std::string lower = shown;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string dashed = shown.substr(0, 16);
  // Starting at 17 skips the space after the prefix, so the first group joins it directly and the
  // added dashes stand only between groups.
  for (std::size_t i = 17; i < shown.size(); ++i) dashed += shown[i] == ' ' ? '-' : shown[i];
  std::string lines = shown;
  // Groups start at 17 and repeat every five characters, so 36 is the space after the fourth
  // group.
  lines[36] = '\n';
  for (const std::string& typed : {shown, lower, dashed, lines, "  " + shown + "\u00a0\t"}) {
    auto got = ParseRecoveryKey(typed);
    ASSERT_TRUE(got) << typed;
    EXPECT_EQ(got->String(), id.String());
  }
  std::string changed = shown;
  // Index 30 is the last letter of the third group. Q and P both belong to the Bech32 alphabet, so
  // only the checksum can expose the change.
  changed[30] = changed[30] == 'Q' ? 'P' : 'Q';
  for (const std::string& typed :
       {changed, shown.substr(17), "AGESECRETKEY1" + shown.substr(16), std::string()}) {
    auto got = ParseRecoveryKey(typed);
    ASSERT_FALSE(got) << typed;
    ASSERT_TRUE(got.error().App());
    EXPECT_EQ(got.error().App()->code, "bad_recovery_key");
  }
}

std::string Encrypted(const std::string& plain, const age::Recipient& to) {
  std::string out;
  std::size_t at = 0;
  auto ok = age::Encrypt(
      [&out](std::string_view d) -> Result<void> {
        out.append(d);
        return {};
      },
      [&](char* buf, std::size_t n) -> Result<std::size_t> {
        const std::size_t take = std::min(n, plain.size() - at);
        std::copy_n(plain.data() + at, take, buf);
        at += take;
        return take;
      },
      to);
  EXPECT_TRUE(ok);
  return out;
}

// The position is shared, so copies of the reader advance together, and the reader keeps the bytes
// alive itself.
age::Reader FromString(std::shared_ptr<std::string> bytes) {
  auto at = std::make_shared<std::size_t>(0);
  return [bytes, at](char* buf, std::size_t n) -> Result<std::size_t> {
    const std::size_t take = std::min(n, bytes->size() - *at);
    std::copy_n(bytes->data() + *at, take, buf);
    *at += take;
    return take;
  };
}

// Brackets around the text of an error without a code keep it from passing for a code, while a
// failed expectation still shows it.
std::string Code(const Error& e) { return e.App() ? e.App()->code : "(" + e.Text() + ")"; }

TEST(Keys, DecryptTellsAnotherKeyFromWhatIsNoBackup) {
  const age::Identity ours = age::Generate();
  const age::Identity theirs = age::Generate();
  const auto file = std::make_shared<std::string>(Encrypted("gzip bytes", ours.ToRecipient()));
  // The second identity opens it when the first does not.
  const std::vector<age::Identity> both = {theirs, ours};
  auto opened = Decrypt(FromString(file), both);
  ASSERT_TRUE(opened) << opened.error().Text();
  char buf[64];
  EXPECT_EQ(*(*opened)->Read(buf, sizeof buf), 10u);
  EXPECT_EQ(std::string(buf, 10), "gzip bytes");

  const std::vector<age::Identity> other = {theirs};
  auto wrong = Decrypt(FromString(file), other);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(Code(wrong.error()), "wrong_key");

  // In an age file the line starting with --- closes the header with its MAC; keeping 10 bytes
  // from there cuts the MAC short.
  std::string header_cut = file->substr(0, file->find("---") + 10);
  for (const std::string& bytes : {std::string("\x1f\x8b\x08\x00 a plain snapshot"),
                                   std::string(5000, '\x17'), header_cut, std::string()}) {
    auto bad = Decrypt(FromString(std::make_shared<std::string>(bytes)), both);
    ASSERT_FALSE(bad);
    EXPECT_EQ(Code(bad.error()), "not_a_backup");
  }

  // The source's own failure (a size cap, a cancelled request) is passed on.
  auto failing = Decrypt([](char*, std::size_t) -> Result<std::size_t> { return Fail(ErrCancelled); }, both);
  ASSERT_FALSE(failing);
  EXPECT_TRUE(failing.error().Is(ErrCancelled));

  // An empty source makes a valid file with an empty plaintext.
  const auto empty = std::make_shared<std::string>(Encrypted("", ours.ToRecipient()));
  auto none = Decrypt(FromString(empty), both);
  ASSERT_TRUE(none);
  EXPECT_EQ(*(*none)->Read(buf, sizeof buf), 0u);
}

TEST(Export, FileNames) {
  EXPECT_EQ(ShopSlug("Ama's Shop & Bar"), "ama-s-shop-bar");
  EXPECT_EQ(ShopSlug("  Shop 24/7  "), "shop-24-7");
  // The accented letters and the space between them collapse into one dash, and the last accented
  // letter is trimmed off.
  EXPECT_EQ(ShopSlug("Caf\u00e9 \u00d1and\u00fa"), "caf-and");
  EXPECT_EQ(ShopSlug("!!!"), "shop");
  EXPECT_EQ(ShopSlug(""), "shop");
  const Instant t = Instant(sys_days(year(2025) / 3 / 3) + hours(9) + minutes(5));
  // The instant is 08:05 UTC; the zone's hour makes it 09:05, so the name carries local time.
  EXPECT_EQ(ExportName("Ama's Shop & Bar", t - hours(1), LocalZone::Fixed(hours(1))),
            "tavro-ama-s-shop-bar-20250303-0905.tavro-backup");
}

}  // namespace
}  // namespace tavro::backup
