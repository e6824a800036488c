/*
 * Checks a release manifest's detached signature and only then reads its JSON into a Manifest.
 * Verify goes in a fixed order: key length, signature shape, signature, JSON, version syntax, so
 * bytes that fail the signature never reach the JSON parser. Download entries leave Verify as they
 * were read, and a caller passes the one it will use to Validate. The base64, libsodium set-up and
 * https-address helpers that the package shares are defined here too. Failures come back as Result
 * errors; only a failed libsodium set-up ends the process.
 */
#include "update/manifest.hpp"

#include <sodium.h>

#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "system/info.hpp"
#include "text/text.hpp"
#include "update/internal.hpp"

namespace tavro::update {
namespace {

constexpr std::size_t kSignatureBytes = crypto_sign_BYTES;
constexpr std::size_t kKeyBytes = crypto_sign_PUBLICKEYBYTES;
// The tag is 17 visible characters and a line feed. A changed tag would make signatures from the
// release tooling stop matching, so a slip in its length or ending stops the build.
static_assert(kManifestTag.size() == 18 && kManifestTag.back() == '\n');

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view space = " \t\r\n";
  const auto from = s.find_first_not_of(space);
  // Text of white space alone has no first character to keep; substr would throw on npos.
  // Otherwise " ab\n" gives from 1 and last 2, so 2 - 1 + 1 = 2 characters.
  if (from == std::string_view::npos) return {};
  return s.substr(from, s.find_last_not_of(space) - from + 1);
}

// A JSON value as the manifest's fields read it: absent or null leaves the
// field as it is; a value of another type is an error.
Result<void> readString(const nlohmann::json& obj, const char* key, std::string& into) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return Fail(std::string("field ") + key + " is not a string");
  into = it->get<std::string>();
  return {};
}

Result<void> readInt64(const nlohmann::json& obj, const char* key, std::int64_t& into) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  // The JSON library keeps a parsed integer without a minus sign as unsigned, so the upper bound
  // is tested before the cast: 9223372036854775808 would turn negative.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Fail(std::string("field ") + key + " does not fit in a 64-bit integer");
    into = static_cast<std::int64_t>(u);
    return {};
  }
  // From parsed text only negative integers get past this line. 1.0 and 1e3 are floating point to
  // the library and are refused.
  if (!it->is_number_integer()) return Fail(std::string("field ") + key + " is not an integer");
  into = it->get<std::int64_t>();
  return {};
}

Result<Manifest> decodeManifest(std::string_view bytes) {
  nlohmann::json j;
  // The parser reports bad JSON by throwing; the exception is turned into an error here so that
  // callers see only Results.
  try {
    j = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception& e) {
    return Fail(e.what());
  }
  if (!j.is_object()) return Fail("the manifest is not a JSON object");
  Manifest m;
  TRY(readString(j, "version", m.version));
  TRY(readString(j, "notes", m.notes));
  if (const auto files = j.find("files"); files != j.end() && !files->is_null()) {
    if (!files->is_object()) return Fail("field files is not an object");
    for (const auto& [key, entry] : files->items()) {
      File f;
      // A null entry stays in the map as an empty File, which Validate refuses later because its
      // address is empty.
      if (!entry.is_null()) {
        if (!entry.is_object()) return Fail("files entry " + text::Quote(key) + " is not an object");
        TRY(readString(entry, "url", f.url));
        TRY(readString(entry, "sha256", f.sha256));
        TRY(readInt64(entry, "size", f.size));
      }
      m.files[key] = std::move(f);
    }
  }
  return m;
}

}  // namespace

bool IsHTTPSWithHost(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme(url.substr(0, colon));
  // Lower-cases ASCII letters only, whatever the locale: 'H' is 72, and 72 + 32 is 'h'.
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (scheme != "https") return false;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  // The authority ends at the first slash, question mark or hash; with none of them npos makes
  // substr take the whole rest.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  // An IPv6 address has colons of its own, so the brackets bound the host instead of the last
  // colon: "[::1]:443" closes at 4 and leaves "::1".
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(1, close - 1);
  } else if (const auto port = host.rfind(':'); port != std::string_view::npos) {
    // ":443" leaves an empty host here, which the last line refuses.
    host = host.substr(0, port);
  }
  return !host.empty();
}

void InitSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init answers 0 the first time, 1 when it was already done and -1 on failure, so only
    // a negative value is fatal.
    if (sodium_init() < 0) std::abort();
  });
}

Result<std::string> DecodeBase64(std::string_view text) {
  InitSodium();
  // Four characters carry at most three bytes; the extra 3 covers a remainder and keeps the buffer
  // from being empty. 88 characters get 69 bytes of room for a 64-byte signature.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  // No ignore set and no end pointer: every character must be part of the
  // encoding, padding included.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return Fail("not standard base64");
  out.resize(len);
  return out;
}

Result<Manifest> Verify(std::string_view manifest, std::string_view signature, std::string_view public_key) {
  InitSodium();
  // libsodium takes the key as a bare pointer and reads 32 bytes from it, so a shorter key must be
  // refused before the call. The same holds for the signature's 64 bytes below.
  if (public_key.size() != kKeyBytes)
    return Fail("manifest signature cannot be checked: no valid public key");
  auto sig = DecodeBase64(trimSpace(signature));
  if (!sig || sig->size() != kSignatureBytes) return Fail("manifest signature is malformed");
  const std::string message = SignedBytes(manifest);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  reinterpret_cast<const unsigned char*>(public_key.data())) != 0)
    return Fail("manifest signature does not match");
  Manifest m = TRY_WRAP(decodeManifest(manifest), "manifest is not valid");
  // The parsed value is dropped; this is only a check. A manifest without a version still has the
  // empty string here and fails.
  TRY_WRAP(ParseSemver(m.version), "manifest is not valid");
  return m;
}

Result<void> Validate(const File& f) {
  if (!IsHTTPSWithHost(f.url)) return Fail("download address is not https");
  if (!IsSHA(f.sha256)) return Fail("download checksum is malformed");
  // A size absent from the manifest is still 0, so it gets the same answer as a negative one.
  if (f.size <= 0) return Fail("download size is missing");
  if (f.size > kMaxDownloadBytes)
    return Fail("download is " + std::to_string(f.size) + " bytes, over the " +
                std::to_string(kMaxDownloadBytes) + " byte limit");
  return {};
}

Result<std::string> ParsePublicKey(std::string_view text) {
  auto key = DecodeBase64(trimSpace(text));
  if (!key) return Fail("update public key is not valid base64");
  if (key->size() != kKeyBytes) return Fail("update public key is not 32 bytes");
  return std::move(*key);
}

Result<Semver> ParseSemver(std::string_view text) {
  // Three runs of digits after the "v", joined by single full stops.
  std::uint64_t parts[3] = {};
  // Overflow is only noted while the scan goes on, so a syntax error further along is the one
  // reported.
  bool overflow = false;
  // The shortest version, "v0.0.0", has six characters; the length test also guards the read of
  // text[0].
  bool ok = text.size() >= 6 && text[0] == 'v';
  std::size_t at = 1;
  for (int i = 0; ok && i < 3; ++i) {
    const std::size_t from = at;
    std::uint64_t n = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      const auto digit = static_cast<std::uint64_t>(text[at] - '0');
      // Asks whether n * 10 + digit would pass 18446744073709551615 before computing it. With n at
      // 1844674407370955161 a digit 5 still fits, while 6 lowers the bound to 1844674407370955160
      // and sets the flag.
      if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      n = n * 10 + digit;
      ++at;
    }
    parts[i] = n;
    // No digit was read, as between the stops of "v1..3".
    if (at == from) ok = false;
    if (i < 2) {
      if (at < text.size() && text[at] == '.')
        ++at;
      else
        ok = false;
    }
  }
  // Anything left after the third number, such as "-beta" or ".4", leaves `at` short of the end.
  if (!ok || at != text.size()) return Fail("version " + text::Quote(text) + " is not vMAJOR.MINOR.PATCH");
  if (overflow) return Fail("version " + text::Quote(text) + " is out of range");
  return Semver{parts[0], parts[1], parts[2]};
}

Result<bool> Newer(std::string_view a, std::string_view b) {
  const Semver va = TRY(ParseSemver(a));
  const Semver vb = TRY(ParseSemver(b));
  // The defaulted comparison goes by major, then minor, then patch, the order in which Semver
  // declares them.
  return va > vb;
}

std::string SignedBytes(std::string_view manifest) {
  std::string out;
  out.reserve(kManifestTag.size() + manifest.size());
  out.append(kManifestTag);
  out.append(manifest);
  return out;
}

bool IsSHA(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string UpdatePlatform() {
  if (system::BuildOS() == "windows" && system::BuildArch() == "amd64") return "windows-amd64";
  return "";
}

}  // namespace tavro::update
