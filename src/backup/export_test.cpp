#include "backup/export.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "base/tempdir.hpp"
#include "fsx/fsx.hpp"

namespace tavro::backup {
namespace {

// Several send blocks and more than the queue holds, ending mid-chunk.
std::string Payload() {
  std::string s(7 * 1024 * 1024 + 12345, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// The plaintext of an encrypted file, or nothing when it does not open
// whole.
std::optional<std::string> Opened(const std::string& file, const age::Identity& id) {
  auto dec = age::Decryptor::Open(
      [&file, at = std::size_t{0}](char* buf, std::size_t n) mutable -> Result<std::size_t> {
        const std::size_t take = std::min(n, file.size() - at);
        std::copy_n(file.data() + at, take, buf);
        at += take;
        return take;
      },
      std::span(&id, 1));
  if (!dec) return std::nullopt;
  std::string out;
  std::vector<char> buf(1 << 20);
  for (;;) {
    auto n = (*dec)->Read(buf.data(), buf.size());
    if (!n) return std::nullopt;
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

class ExportStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fsx::WriteFileAtomic(from_.path, plain_, 0600));
    from_.digest = sha256::Of(plain_);
  }
  // Everything written until the writer fails on its `fail_at`-th call
  // (never with 0); the writer is never called again after it failed.
  struct Sent {
    Result<void> result;
    std::string bytes;
  };
  Sent Send(int fail_at = 0) {
    Sent s;
    int calls = 0;
    bool failed = false;
    s.result = WriteExport(
        [&](std::string_view d) -> Result<void> {
          EXPECT_FALSE(failed) << "written after it failed";
          if (++calls == fail_at) {
            failed = true;
            return Fail("the client went away");
          }
          s.bytes.append(d);
          return {};
        },
        from_, id_.ToRecipient());
    return s;
  }

  TempDir dir_;
  const std::string plain_ = Payload();
  const age::Identity id_ = age::Generate();
  PreparedExport from_{dir_.File("tavro-20250303-090500.db.gz"), "x.tavro-backup", {}};
};

// The file's end falls anywhere: nowhere, inside a chunk, on a chunk's or a
// send block's edge (where the final chunk is a full one), past several
// blocks. Each opens whole, with Debian's age too.
TEST_F(ExportStream, DecryptsToTheSnapshotWithDebiansAge) {
  constexpr std::size_t kChunk = age::kChunkBytes, kBlock = 16 * kChunk;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1, kBlock, kBlock + 1,
                           3 * kBlock, plain_.size()}) {
    const std::string plain = plain_.substr(0, size);
    ASSERT_TRUE(fsx::WriteFileAtomic(from_.path, plain, 0600));
    from_.digest = sha256::Of(plain);
    const Sent s = Send();
    ASSERT_TRUE(s.result) << size << ": " << s.result.error().Text();
    const std::optional<std::string> opened = Opened(s.bytes, id_);
    EXPECT_TRUE(opened && *opened == plain)
        << size << ": " << (opened ? opened->size() : 0) << " bytes opened";
#if !defined(_WIN32)
    ASSERT_TRUE(fsx::WriteFileAtomic(dir_.File("key.txt"), id_.String() + "\n", 0600));
    ASSERT_TRUE(fsx::WriteFileAtomic(dir_.File("export.age"), s.bytes, 0600));
    std::remove(dir_.File("out").c_str());
    const std::string cmd = "age -d -i '" + dir_.File("key.txt") + "' -o '" + dir_.File("out") + "' '" +
                            dir_.File("export.age") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << size;
    // Debian's age makes its output file at the first byte it writes.
    EXPECT_TRUE(fsx::ReadFile(dir_.File("out")).value_or("") == plain) << size;
#endif
  }
}

// Whether the send fails or the bytes read are not the bytes checked, the
// failure is returned (the producer stopped, else this would not return)
// and what went out never opens as a whole file.
TEST_F(ExportStream, AFailedSendOrAChangedFileEndsShortAndFails) {
  for (int fail_at : {1, 2, 5}) {
    const Sent s = Send(fail_at);
    ASSERT_FALSE(s.result) << fail_at;
    EXPECT_EQ(s.result.error().Text(), "export: the client went away");
    EXPECT_EQ(Opened(s.bytes, id_), std::nullopt) << fail_at;
  }
  from_.digest[0] ^= 1;
  const Sent s = Send();
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error().Text(),
            "export: snapshot tavro-20250303-090500.db.gz changed while it was sent");
  EXPECT_GT(s.bytes.size(), 4u << 20);  // the blocks before the end went out
  EXPECT_EQ(Opened(s.bytes, id_), std::nullopt);
}

}  // namespace
}  // namespace tavro::backup
