// GET over HTTPS through libcurl (OpenSSL on Linux, Windows' own Schannel
// on Windows). Redirects are followed here rather than by libcurl, so that
// each one is checked against the updater's own rules before it is taken.
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "update/internal.hpp"

namespace tavro::update {
namespace {

constexpr int kMaxRequests = 5;  // the first one and four redirects

#ifdef CURL_WRITEFUNC_ERROR
constexpr std::size_t kStopWriting = CURL_WRITEFUNC_ERROR;
#else
constexpr std::size_t kStopWriting = 0;
#endif

struct Hop {
  CURL* easy = nullptr;
  const Fetch* fetch = nullptr;
  long status = 0;
  bool done_reading = false;        // the body callback asked to stop
  std::optional<Error> body_error;  // the body callback failed
};

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t len = size * n;
  if (hop->status == 0) curl_easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &hop->status);
  // Only a 200 answer's body is wanted; any other ends the transfer at once.
  if (hop->status != 200) return kStopWriting;
  auto more = hop->fetch->body(std::string_view(data, len));
  if (!more) {
    hop->body_error = more.error();
    return kStopWriting;
  }
  if (!*more) {
    hop->done_reading = true;
    return kStopWriting;
  }
  return len;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool httpsScheme(std::string_view url) {
  constexpr std::string_view want = "https:";
  if (url.size() < want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != want[i]) return false;
  }
  return true;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Multi = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

struct Outcome {
  CURLcode code = CURLE_OK;
  std::string detail;
  bool stopped = false;
  bool timed_out = false;
};

// Runs one request to its end, its stop token and deadline watched all the
// while (the wait is woken as soon as the token fires).
Outcome perform(CURL* easy, const Fetch& f) {
  Multi multi(curl_multi_init(), curl_multi_cleanup);
  Outcome out;
  if (!multi) {
    out.code = CURLE_OUT_OF_MEMORY;
    return out;
  }
  curl_multi_add_handle(multi.get(), easy);
  {
    std::stop_callback wake(f.stop, [m = multi.get()] { curl_multi_wakeup(m); });
    int running = 1;
    while (running > 0) {
      if (f.stop.stop_requested()) {
        out.stopped = true;
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= f.deadline) {
        out.timed_out = true;
        break;
      }
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
      if (running == 0) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(f.deadline - now).count();
      const int wait = static_cast<int>(std::clamp<long long>(left, 1, 1000));
      if (curl_multi_poll(multi.get(), nullptr, 0, wait, nullptr) != CURLM_OK) break;
    }
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) out.code = msg->data.result;
  curl_multi_remove_handle(multi.get(), easy);
  return out;
}

}  // namespace

Result<void> Get(const Fetch& f) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  if (!IsHTTPSWithHost(f.url)) return Fail("address is not https");
  std::string url = f.url;
  for (int request = 1;; ++request) {
    Easy easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return Fail("cannot start a request");
    char errbuf[CURL_ERROR_SIZE] = {};
    Hop hop;
    hop.easy = easy.get();
    hop.fetch = &f;
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
    if (!f.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, f.ca_file.c_str());

    const Outcome out = perform(c, f);
    if (out.stopped) return Fail(ErrStopped);
    if (out.timed_out) return Fail(ErrTimedOut);
    if (hop.body_error) return Fail(*hop.body_error);
    if (hop.done_reading) return {};
    if (hop.status == 0) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &hop.status);
    // A transfer that failed before or during a 200 body is the transport's
    // failure; one cut short because the answer was not 200 is judged by
    // its status below.
    if (out.code != CURLE_OK && (hop.status == 200 || hop.status == 0 || out.code != CURLE_WRITE_ERROR))
      return Fail(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(out.code)));
    if (hop.status == 200) return {};
    if (isRedirect(hop.status)) {
      char* next = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
      if (next) {
        if (!httpsScheme(next)) return Fail("refusing redirect to a non-https address");
        if (request >= kMaxRequests) return Fail("too many redirects");
        url = next;
        continue;
      }
    }
    return Fail("server answered " + std::to_string(hop.status));
  }
}

}  // namespace tavro::update
