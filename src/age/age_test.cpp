// Interoperability with Debian's `age` and `age-keygen`, both ways.
#include "age/age.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/tempdir.hpp"
#include "testkit/result.hpp"

namespace tavro::age {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream closes at the end of the statement, so the bytes are on file before a
// command reads them.
void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A fixed pattern that starts 7, 138, 13. As 131 is odd, each run of 256 bytes holds every byte
// value once, NUL and newline among them.
std::string Payload(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 256);
  return s;
}

// Keeps a reference, so `s` must outlive the reader. The position is shared because std::function
// copies its callable, and all copies must go on from the same place.
Reader StringReader(const std::string& s) {
  auto at = std::make_shared<std::size_t>(0);
  return [&s, at](char* buf, std::size_t n) -> Result<std::size_t> {
    const std::size_t take = std::min(n, s.size() - *at);
    std::copy_n(s.data() + *at, take, buf);
    *at += take;
    return take;
  };
}

std::string EncryptTo(const std::string& plain, const Recipient& to) {
  std::string out;
  auto ok = Encrypt(
      [&out](std::string_view d) -> Result<void> {
        out.append(d);
        return {};
      },
      StringReader(plain), to);
  EXPECT_TRUE(ok);
  return out;
}

// The buffer does not divide the chunk size evenly, so Read also has to give short pieces at the
// ends of chunks.
Result<std::string> DecryptWith(const std::string& file, const Identity& id) {
  auto dec = TRY(Decryptor::Open(StringReader(file), std::span(&id, 1)));
  std::string out;
  char buf[10000];
  for (;;) {
    const std::size_t n = TRY(dec->Read(buf, sizeof buf));
    if (n == 0) return out;
    out.append(buf, n);
  }
}

// The identity in an age-keygen key file (the line that is not a comment).
std::string KeyLine(const std::string& path) {
  std::istringstream in(Slurp(path));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') return line;
  return "";
}

TEST(Age, InteroperatesWithTheAgeCommandBothWays) {
#if defined(_WIN32)
  GTEST_SKIP()
      << "the age command here is Debian's, a Linux program; the Linux build checks the format against it";
#endif
  ASSERT_EQ(Shell("age --version"), 0) << "age is not installed";
  TempDir dir;
  ASSERT_EQ(Shell("age-keygen -o " + dir.File("theirs.txt")), 0);
  auto theirs = ParseIdentity(KeyLine(dir.File("theirs.txt")));
  ASSERT_THAT(theirs, testkit::IsOk());
  const Identity ours = Generate();
  Spit(dir.File("ours.txt"), ours.String() + "\n");
  // 15 characters of prefix, the '1', 52 for the key and 6 for the checksum.
  EXPECT_EQ(ours.String().size(), 74u);
  EXPECT_TRUE(ours.String().starts_with(kSecretKeyPrefix));
  EXPECT_EQ(ParseRecipient(ours.ToRecipient().String())->Key(), ours.ToRecipient().Key());
  // Our recipient text is the one age derives from our identity.
  ASSERT_EQ(Shell("age-keygen -y -o " + dir.File("ours.pub") + " " + dir.File("ours.txt")), 0);
  EXPECT_EQ(Slurp(dir.File("ours.pub")), ours.ToRecipient().String() + "\n");

  // An empty payload, one byte, both sides of the chunk limit and the limit itself, and four
  // chunks with a short last one.
  for (std::size_t n : {0u, 1u, 65535u, 65536u, 65537u, 200000u}) {
    SCOPED_TRACE(n);
    const std::string plain = Payload(n);
    Spit(dir.File("plain"), plain);
    // Ours, opened by age.
    Spit(dir.File("ours.age"), EncryptTo(plain, ours.ToRecipient()));
    ASSERT_EQ(
        Shell("age -d -i " + dir.File("ours.txt") + " -o " + dir.File("out") + " " + dir.File("ours.age")),
        0);
    EXPECT_EQ(Slurp(dir.File("out")), plain);
    // Age's, opened by us, with a key from age-keygen.
    ASSERT_EQ(Shell("age -r " + theirs->ToRecipient().String() + " -o " + dir.File("theirs.age") + " " +
                    dir.File("plain")),
              0);
    auto got = DecryptWith(Slurp(dir.File("theirs.age")), *theirs);
    ASSERT_THAT(got, testkit::IsOk());
    EXPECT_EQ(*got, plain);
  }
}

// Alters a good file of three chunks at chosen places and expects an error each time, of the right
// kind.
TEST(Age, CutExtendedAndForeignFilesAreRefused) {
  const Identity id = Generate();
  const std::string plain = Payload(65536 * 2 + 100);
  const std::string file = EncryptTo(plain, id.ToRecipient());
  // Works back from the end: the sealed payload is the plaintext plus three tags, and the nonce of
  // 16 bytes stands before it.
  const std::size_t header = file.size() - (plain.size() + 3 * 16) - 16;  // the text part and the nonce
  const std::size_t payload_start = header + 16;
  const std::size_t chunk = 65536 + 16;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The first two end in a chunk that was not sealed as the last one, the extra byte lengthens the
  // last chunk, and the flipped bit lies in the first; each makes a tag check fail.
  const std::vector<Case> cases = {
      {"cut inside a chunk", file.substr(0, payload_start + chunk + 1000)},
      {"cut at a chunk boundary", file.substr(0, payload_start + 2 * chunk)},
      {"bytes after the end", file + "x"},
      {"a payload byte changed",
       [&] {
         std::string f = file;
         f[payload_start + 10] ^= 1;
         return f;
       }()},
  };
  for (const Case& c : cases) {
    auto got = DecryptWith(c.bytes, id);
    EXPECT_FALSE(got) << c.name;
    if (!got) {
      EXPECT_FALSE(got.error().Is(ErrNoIdentityMatched)) << c.name;
    }
  }
  // The untouched file opens, so the refusals above come from the changes alone.
  ASSERT_TRUE(DecryptWith(file, id));

  // Another key: told apart from a damaged header.
  auto other = DecryptWith(file, Generate());
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(ErrNoIdentityMatched));
  std::string bad_header = file;
  // The MAC's 43 characters end just before the header's final newline. The flipped character may
  // still be Base64 or not, so the error is a mismatch or a malformed header; the test accepts
  // both.
  bad_header[header - 5] ^= 1;  // inside the MAC
  auto damaged = DecryptWith(bad_header, id);
  ASSERT_FALSE(damaged);
  EXPECT_FALSE(damaged.error().Is(ErrNoIdentityMatched));
  EXPECT_FALSE(DecryptWith("SQLite format 3", id));
}

TEST(Age, KeyTextsAreCheckedAndNeverEchoed) {
  const std::string text = Generate().String();
  std::string changed = text;
  // Both letters belong to the Bech32 alphabet, so only the checksum can catch this change.
  changed[30] = changed[30] == 'Q' ? 'P' : 'Q';
  for (const std::string& bad :
       {changed, text.substr(0, 73), "AGE-SECRET-KEY-" + text.substr(16), std::string("x")}) {
    auto r = ParseIdentity(bad);
    ASSERT_FALSE(r) << bad;
    // Looks for the part after the 16-character prefix, since the key itself starts there; a
    // shorter text is looked for whole.
    EXPECT_EQ(r.error().Text().find(bad.substr(16 < bad.size() ? 16 : 0)), std::string::npos);
  }
  EXPECT_EQ(ParseIdentity(text)->String(), text);
}

}  // namespace
}  // namespace tavro::age
