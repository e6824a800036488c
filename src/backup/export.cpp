#include "backup/export.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <vector>

#include "backup/internal.hpp"
#include "base/path.hpp"
#include "db/pool.hpp"
#include "fsx/fsx.hpp"
#include "settings/settings.hpp"
#include "text/text.hpp"

namespace tavro::backup {

using namespace std::chrono;

namespace {

// What the export reads, hashes and sends at a time: whole payload chunks.
constexpr std::size_t kSendBlock = 16 * age::kChunkBytes;

}  // namespace

std::string ShopSlug(std::string_view name) {
  std::string out;
  bool dash = false;
  for (char c : text::Lower(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
      dash = false;
    } else if (!out.empty() && !dash) {
      // Every byte of a letter outside a-z lands here, so a run of them
      // still makes one dash.
      out += '-';
      dash = true;
    }
  }
  if (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "shop" : out;
}

std::string ExportName(std::string_view shop_name, Instant t, const LocalZone& zone) {
  const auto local = floor<seconds>(t) + zone.offset(t);
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss hms(local - day);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
  return "tavro-" + ShopSlug(shop_name) + "-" + stamp + ".tavro-backup";
}

Result<sha256::Digest> VerifySnapshot(const std::string& path, std::stop_token stop) {
  auto side = fsx::ReadFile(path + ".sha256");
  if (!side) return Fail(Wrap(side.error(), "snapshot checksum"));
  std::FILE* f = OpenStdio(path, "rb");
  if (!f) return Fail("open snapshot: " + std::string(std::strerror(errno)));
  sha256::Hasher file, plain;
  const ReadFn read = FileReader(f);
  auto unpacked = gunzipInto(
      stop,
      [&](char* buf, std::size_t n) -> Result<std::size_t> {
        const std::size_t got = TRY(read(buf, n));
        file.Update({buf, got});
        return got;
      },
      [&plain](std::string_view bytes) -> Result<void> {
        plain.Update(bytes);
        return {};
      },
      std::numeric_limits<std::int64_t>::max());
  std::fclose(f);
  if (!unpacked && unpacked.error().Is(ErrCancelled)) return Fail(unpacked.error());
  const std::string name = path.substr(path.rfind('/') + 1);
  if (!unpacked) return Fail("snapshot " + name + " is damaged");
  if (text::Trim(*side) != sha256::Hex(plain.Final()))
    return Fail("snapshot " + name + " does not match its checksum");
  return file.Final();
}

Result<PreparedExport> PrepareExport(Service& service, std::stop_token stop) {
  const SnapshotResult made = TRY(service.TakeSnapshot(stop));
  std::string shop;
  TRY_WRAP(service.pool().Read([&](db::Conn& c) -> Result<void> {
    TRY(settings::Get(c, "shop_name", shop));
    return {};
  }),
           "export: shop name");
  PreparedExport out{
      service.Dir() + "/" + made.snapshot.name, ExportName(shop, service.clock().Now(), service.zone()), {}};
  out.digest = TRY_WRAP(service.CheckSnapshot(made.snapshot), "export");
  return out;
}

Result<void> WriteExport(const age::Writer& out, const PreparedExport& from, const age::Recipient& to) {
  std::FILE* f = OpenStdio(from.path, "rb");
  if (!f) return Fail("export: open snapshot: " + std::string(std::strerror(errno)));
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } close_f{f};
  // Sealed chunks go out a block at a time: fewer, larger writes.
  std::string pending;
  pending.reserve(kSendBlock + age::kChunkBytes);
  const age::Writer batched = [&](std::string_view d) -> Result<void> {
    pending.append(d);
    if (pending.size() < kSendBlock) return {};
    TRY(out(pending));
    pending.clear();
    return {};
  };
  auto enc = TRY_WRAP(age::Encryptor::Start(batched, to), "export");
  const ReadFn read = FileReader(f);
  sha256::Hasher digest;
  std::vector<char> buf(kSendBlock);
  for (;;) {
    const std::size_t n = TRY_WRAP(read(buf.data(), buf.size()), "export");
    if (n == 0) break;
    const std::string_view bytes(buf.data(), n);
    // The digest is taken beside the encryption, both only reading the block.
    auto hashed = std::async(std::launch::async, [&digest, bytes] { digest.Update(bytes); });
    auto sealed = enc->Write(bytes);
    hashed.get();
    if (!sealed) return Fail(Wrap(sealed.error(), "export"));
  }
  // The file was checked whole before the download began; bytes that
  // changed since never get the last chunk, so the download stays one
  // that no reader takes as complete.
  if (digest.Final() != from.digest)
    return Fail("export: snapshot " + PathText(PathOf(from.path).filename()) + " changed while it was sent");
  TRY_WRAP(enc->Close(), "export");
  if (!pending.empty()) TRY_WRAP(out(pending), "export");
  return {};
}

}  // namespace tavro::backup
