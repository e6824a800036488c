#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdio>

#include "s3/s3.hpp"
#include "sha256/sha256.hpp"

namespace tavro::s3 {
namespace {

std::string sha256Hex(std::string_view data) { return sha256::Hex(sha256::Of(data)); }

using Mac = sha256::Digest;

Mac hmac(std::string_view key, std::string_view data) { return sha256::Hmac(key, data); }

std::string_view view(const Mac& m) { return sha256::Bytes(m); }

}  // namespace

std::string AmzDate(Instant t) {
  using namespace std::chrono;
  const auto s = floor<seconds>(t);
  const auto day = floor<days>(s);
  const year_month_day ymd(day);
  const hh_mm_ss hms(s - day);
  char buf[20];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string ObjectPath(std::string_view bucket, std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [](std::string& out, std::string_view part, bool keep_slash) {
    for (unsigned char c : part) {
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                         c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/');
      if (plain) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  std::string out = "/";
  encode(out, bucket, false);
  out += '/';
  encode(out, key, true);
  return out;
}

std::string SignV4(std::string_view method, std::string_view canonical_path,
                   const std::map<std::string, std::string>& headers, std::string_view payload_sha256,
                   const Credentials& credentials, std::string_view region, std::string_view amz_date) {
  // The canonical request: method, path, query (none), the headers in name
  // order, the list of their names, the payload's hash.
  std::string canonical = std::string(method) + "\n" + std::string(canonical_path) + "\n\n";
  std::string signed_names;
  for (const auto& [name, value] : headers) {
    canonical += name + ":" + value + "\n";
    if (!signed_names.empty()) signed_names += ';';
    signed_names += name;
  }
  canonical += "\n" + signed_names + "\n" + std::string(payload_sha256);

  const std::string_view date = amz_date.substr(0, 8);
  const std::string scope = std::string(date) + "/" + std::string(region) + "/s3/aws4_request";
  const std::string to_sign =
      "AWS4-HMAC-SHA256\n" + std::string(amz_date) + "\n" + scope + "\n" + sha256Hex(canonical);

  std::string first = "AWS4" + credentials.secret_access_key;
  Mac key = hmac(first, date);
  sodium_memzero(first.data(), first.size());
  key = hmac(view(key), region);
  key = hmac(view(key), "s3");
  key = hmac(view(key), "aws4_request");
  const Mac sig = hmac(view(key), to_sign);
  sodium_memzero(key.data(), key.size());
  return "AWS4-HMAC-SHA256 Credential=" + credentials.access_key_id + "/" + scope +
         ", SignedHeaders=" + signed_names + ", Signature=" + sha256::Hex(sig);
}

}  // namespace tavro::s3
