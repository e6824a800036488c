// A client for S3-compatible object storage: putting an object of known size
// and deleting one, with static credentials, signature version 4 and
// path-style addressing (the bucket is the first part of the path, never
// part of the host name).
//
// Only a 2xx answer counts as done. Error texts carry the method, the object
// and the server's own code and message, never the credentials; callers that
// show them still clean them of both keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/instant.hpp"

namespace tavro::s3 {

// The stop token fired: the request was abandoned.
inline constexpr Sentinel ErrStopped{"s3: stopped"};

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
};

struct Options {
  std::string host;  // a name or an IP address (IPv6 in brackets), with ":port" when not the default
  bool tls = true;   // https; plain http otherwise
  std::string region = "auto";
  Credentials credentials;
  int tries = 2;  // each request at most this often
  std::chrono::milliseconds retry_wait = std::chrono::seconds(1);
};

// When a request gives up: the stop token is asked, and the deadline held,
// between every few kilobytes.
struct Limits {
  std::stop_token stop;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// A request's body: bytes in memory, or the first `size` bytes of an open
// file from its start.
struct Body {
  std::string_view bytes;
  std::FILE* file = nullptr;
  std::int64_t size = 0;
  static Body Bytes(std::string_view b) { return Body{b, nullptr, static_cast<std::int64_t>(b.size())}; }
  static Body File(std::FILE* f, std::int64_t n) { return Body{{}, f, n}; }
};

class Client {
 public:
  explicit Client(Options options);

  Result<void> Put(const Limits& limits, std::string_view bucket, std::string_view key, const Body& body,
                   std::string_view content_type) const;
  Result<void> Delete(const Limits& limits, std::string_view bucket, std::string_view key) const;

 private:
  Result<void> send(const Limits& limits, std::string_view method, std::string_view bucket,
                    std::string_view key, const Body* body, std::string_view content_type) const;
  Options options_;
};

// Signature version 4 of one request, as the client sends it. `headers`
// holds every header to sign, names in lower case, "host" among them;
// gives the Authorization header's value.
std::string SignV4(std::string_view method, std::string_view canonical_path,
                   const std::map<std::string, std::string>& headers, std::string_view payload_sha256,
                   const Credentials& credentials, std::string_view region, std::string_view amz_date);

// "20250102T030405Z", the form of x-amz-date.
std::string AmzDate(Instant t);

// The path "/<bucket>/<key>" with every byte outside A-Z a-z 0-9 - . _ ~
// written as %XX, the slashes of the key kept.
std::string ObjectPath(std::string_view bucket, std::string_view key);

}  // namespace tavro::s3
