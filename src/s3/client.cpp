/*
 * Sends signed PUT and DELETE requests to an S3 service through libcurl and repeats those that
 * fail in a way that may pass. Both calls end in send, which hashes the body once and then signs
 * and performs each attempt on a new curl handle. The callbacks share an Exchange with the
 * attempt, which reads its flags afterwards to tell a stop, a missed deadline or an unreadable
 * file from a network error. A file body is read and rewound through the caller's own handle, so
 * nothing else may use that handle during a call.
 */
#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "s3/s3.hpp"
#include "sha256/sha256.hpp"

namespace tavro::s3 {
namespace {

// Replies are kept only for their error text, so 65536 bytes are stored and the rest is dropped.
constexpr std::size_t kMaxReplyBody = 64 << 10;

// Shared by all clients, as libcurl's global setup is done once for the process.
std::once_flag curl_once;

// What one exchange reads and sends.
struct Exchange {
  // Null for a request without a body; borrowed, like the limits, for the length of one attempt.
  const Body* body = nullptr;
  std::int64_t sent = 0;
  bool read_failed = false;
  std::string reply;
  const Limits* limits = nullptr;
  bool stopped = false;
  bool timed_out = false;
};

std::size_t onReply(char* data, std::size_t size, std::size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::size_t len = size * n;
  // With 65000 bytes kept and 1000 arriving, 536 are added. The inner min keeps the unsigned
  // subtraction from wrapping.
  x->reply.append(data, std::min(len, kMaxReplyBody - std::min(kMaxReplyBody, x->reply.size())));
  // The full length is returned even when bytes were dropped, because curl takes a smaller count
  // as a write error and ends the transfer.
  return len;
}

std::size_t onRead(char* buf, std::size_t size, std::size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  // Never offers more than the announced size, even if the file has grown; at zero left, the
  // return of 0 tells curl the upload is complete.
  const std::int64_t left = x->body->size - x->sent;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(size * n)));
  if (want == 0) return 0;
  std::size_t got = 0;
  if (x->body->file) {
    got = std::fread(buf, 1, want, x->body->file);
    if (got == 0) {
      // The file is shorter than announced, or unreadable.
      x->read_failed = true;
      return CURL_READFUNC_ABORT;
    }
  } else {
    // The count sent doubles as the offset here. The body's size must agree with its bytes, since
    // payloadSHA256 hashes all of them.
    std::copy_n(x->body->bytes.data() + x->sent, want, buf);
    got = want;
  }
  x->sent += static_cast<std::int64_t>(got);
  return got;
}

// A non-zero return makes curl abort the transfer. The stop is tested first, so it wins when the
// deadline has passed too.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  if (x->limits->stop.stop_requested()) {
    x->stopped = true;
    return 1;
  }
  if (std::chrono::steady_clock::now() >= x->limits->deadline) {
    x->timed_out = true;
    return 1;
  }
  return 0;
}

// The body's SHA-256 in hexadecimal, read from its start; the file is left
// at its start again.
Result<std::string> payloadSHA256(const Body* body) {
  // Without a body nothing is fed in, and the result is the digest of empty input, which the
  // signature needs for a DELETE.
  sha256::Hasher h;
  if (body && body->file) {
    if (std::fseek(body->file, 0, SEEK_SET) != 0) return Fail("seek body");
    std::vector<char> buf(1 << 16);
    std::int64_t left = body->size;
    while (left > 0) {
      // A body of 150000 bytes is read as 65536, 65536 and 18928; shorter reads are fine, as only
      // a read of nothing fails.
      const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, buf.size()));
      const std::size_t got = std::fread(buf.data(), 1, want, body->file);
      if (got == 0) return Fail("read body: the file is shorter than its size");
      h.Update({buf.data(), got});
      left -= static_cast<std::int64_t>(got);
    }
    if (std::fseek(body->file, 0, SEEK_SET) != 0) return Fail("seek body");
  } else if (body) {
    h.Update(body->bytes);
  }
  return sha256::Hex(h.Final());
}

// The text of one XML element of an S3 error reply, or "".
std::string element(const std::string& xml, std::string_view name) {
  // A plain text search: a tag with attributes is not found, and entities stay undecoded.
  const std::string open = "<" + std::string(name) + ">";
  const auto at = xml.find(open);
  if (at == std::string::npos) return "";
  const auto from = at + open.size();
  const auto to = xml.find("</" + std::string(name) + ">", from);
  if (to == std::string::npos) return "";
  // At most 300 bytes are taken and line breaks become spaces, so the error stays short and on one
  // line.
  std::string text = xml.substr(from, std::min<std::size_t>(to - from, 300));
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

// Waits `d` unless the stop token fires first; false when it fired.
bool pause(std::stop_token stop, std::chrono::milliseconds d) {
  // Nothing notifies this condition; the wait ends at the timeout or when the stop token fires.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, stop, d, [] { return false; });
}

struct Attempt {
  Result<void> outcome;
  bool retry = false;
};

}  // namespace

Client::Client(Options options) : options_(std::move(options)) {
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<void> Client::Put(const Limits& limits, std::string_view bucket, std::string_view key,
                         const Body& body, std::string_view content_type) const {
  return send(limits, "PUT", bucket, key, &body, content_type);
}

Result<void> Client::Delete(const Limits& limits, std::string_view bucket, std::string_view key) const {
  return send(limits, "DELETE", bucket, key, nullptr, {});
}

Result<void> Client::send(const Limits& limits, std::string_view method, std::string_view bucket,
                          std::string_view key, const Body* body, std::string_view content_type) const {
  const std::string what = std::string(method) + " " + std::string(bucket) + "/" + std::string(key);
  // The same path goes into the URL and the signature; if they differed, the server would refuse
  // the request.
  const std::string path = ObjectPath(bucket, key);
  const std::string url = (options_.tls ? "https://" : "http://") + options_.host + path;
  // Hashed outside the attempts, so retries reuse the digest and an unreadable file fails before
  // anything is sent.
  const std::string payload = TRY_WRAP(payloadSHA256(body), what);

  auto attempt = [&]() -> Attempt {
    // Built anew for each attempt, so a retry carries a current date. The map keeps the names
    // sorted, the order in which Signature Version 4 takes them.
    std::map<std::string, std::string> signed_headers = {
        {"host", options_.host},
        {"x-amz-content-sha256", payload},
        {"x-amz-date", AmzDate(std::chrono::system_clock::now())},
    };
    if (body) signed_headers["content-type"] = std::string(content_type);
    const std::string auth = SignV4(method, path, signed_headers, payload, options_.credentials,
                                    options_.region, signed_headers["x-amz-date"]);

    CURL* curl = curl_easy_init();
    if (!curl) return {Fail(what + ": cannot start a request"), false};
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : signed_headers)
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    headers = curl_slist_append(headers, ("Authorization: " + auth).c_str());
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
    Exchange x;
    x.body = body;
    x.limits = &limits;
    // An earlier attempt may have read part of the file, while the new Exchange counts from zero.
    if (body && body->file) std::fseek(body->file, 0, SEEK_SET);
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, options_.tls ? "https" : "http");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);
    // Without this curl never calls onProgress, and neither the stop nor the deadline would take
    // effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &x);
    if (body) {
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, onRead);
      curl_easy_setopt(curl, CURLOPT_READDATA, &x);
      // The known size lets curl announce the length instead of sending the body in chunks.
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body->size));
    } else {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
    }
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    // These flags come before the curl code, because each of them also makes the transfer fail and
    // would otherwise be retried as a network error.
    if (x.stopped) return {Fail(ErrStopped), false};
    if (x.timed_out) return {Fail(what + ": timed out"), false};
    if (x.read_failed) return {Fail(what + ": the file to send could not be read"), false};
    if (rc != CURLE_OK) {
      const std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      return {Fail(what + ": " + detail), true};
    }
    if (status >= 200 && status < 300) return {{}, false};
    // A refusal is told in the server's own words; the rest of the reply
    // (which may echo the request) is left out.
    std::string text = what + ": HTTP " + std::to_string(status);
    if (const std::string code = element(x.reply, "Code"); !code.empty()) text += " " + code;
    if (const std::string msg = element(x.reply, "Message"); !msg.empty()) text += ": " + msg;
    // A 503 or 429 is tried again; a 403 is final, as repeating it would not help.
    return {Fail(text), status >= 500 || status == 429};
  };

  Attempt last;
  // Zero or negative tries still send once; three tries mean at most two waits.
  for (int i = 0; i < std::max(1, options_.tries); ++i) {
    if (i > 0 && !pause(limits.stop, options_.retry_wait)) return Fail(ErrStopped);
    // Tested ahead of every attempt, the first included, so a stop that is already raised sends
    // nothing.
    if (limits.stop.stop_requested()) return Fail(ErrStopped);
    last = attempt();
    if (last.outcome || !last.retry) break;
  }
  return last.outcome;
}

}  // namespace tavro::s3
