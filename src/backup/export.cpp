#include "backup/export.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "backup/internal.hpp"
#include "base/path.hpp"
#include "db/pool.hpp"
#include "fsx/fsx.hpp"
#include "settings/settings.hpp"
#include "text/text.hpp"

namespace tavro::backup {

using namespace std::chrono;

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

Result<void> VerifySnapshot(const std::string& path) {
  auto side = fsx::ReadFile(path + ".sha256");
  if (!side) return Fail(Wrap(side.error(), "snapshot checksum"));
  std::FILE* f = OpenStdio(path, "rb");
  if (!f) return Fail("open snapshot: " + std::string(std::strerror(errno)));
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  auto unpacked = gunzipInto(
      std::stop_token{}, FileReader(f),
      [&st](std::string_view bytes) -> Result<void> {
        crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        return {};
      },
      std::numeric_limits<std::int64_t>::max());
  std::fclose(f);
  const std::string name = path.substr(path.rfind('/') + 1);
  if (!unpacked) return Fail("snapshot " + name + " is damaged");
  unsigned char sum[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, sum);
  char hex[sizeof sum * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, sum, sizeof sum);
  if (text::Trim(*side) != hex) return Fail("snapshot " + name + " does not match its checksum");
  return {};
}

Result<PreparedExport> PrepareExport(Service& service, std::stop_token stop) {
  const SnapshotResult made = TRY(service.TakeSnapshot(stop));
  std::string shop;
  TRY_WRAP(service.pool().Read([&](db::Conn& c) -> Result<void> {
    TRY(settings::Get(c, "shop_name", shop));
    return {};
  }),
           "export: shop name");
  PreparedExport out{service.Dir() + "/" + made.snapshot.name,
                     ExportName(shop, service.clock().Now(), service.zone())};
  TRY_WRAP(VerifySnapshot(out.path), "export");
  return out;
}

Result<void> WriteExport(const age::Writer& out, const std::string& path, const age::Recipient& to) {
  std::FILE* f = OpenStdio(path, "rb");
  if (!f) return Fail("export: open snapshot: " + std::string(std::strerror(errno)));
  auto sent = age::Encrypt(out, FileReader(f), to);
  std::fclose(f);
  if (!sent) return Fail(Wrap(sent.error(), "export"));
  return {};
}

}  // namespace tavro::backup
