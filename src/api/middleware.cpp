/*
 * Wraps request handlers in checks that either answer at once or pass the request on. Each wrapper
 * moves the next handler into a closure, and a refusal returns before that handler runs. The host
 * and peer checks both rest on ParseIP and IsLoopback, while the other checks compare header text.
 * The exception wrapper covers only what it encloses, so it must sit outside the handlers whose
 * failures it is to catch.
 */
#include "api/middleware.hpp"

#include <cxxabi.h>

#include <exception>
#include <string>

#include "api/ip.hpp"
#include "apperr/apperr.hpp"
#include "httpx/json.hpp"
#include "logging/logging.hpp"

namespace tavro::api {

TAVRO_FIXED_ERROR(ErrNoEndpoint, apperr::NotFound, "not_found", "No such endpoint.")
TAVRO_FIXED_ERROR(ErrWrongMethod, apperr::MethodNotAllowed, "method_not_allowed",
                  "That action isn't supported here.")

namespace {

TAVRO_FIXED_ERROR(ErrBadHost, apperr::Forbidden, "bad_host", "This address is not allowed.")
TAVRO_FIXED_ERROR(ErrJSONRequired, apperr::Invalid, "json_required", "Requests must be sent as JSON.")
TAVRO_FIXED_ERROR(ErrUploadHeader, apperr::Invalid, "upload_header_required",
                  "Upload this file from the Tavro screen.")
TAVRO_FIXED_ERROR(ErrLoopbackOnly, apperr::Forbidden, "loopback_only", "Do this on the shop computer.")

// By the time a C++ exception is caught its stack is unwound, so the place
// it came from cannot be read any more; the record says so rather than
// carrying the catcher's own (misleading) stack.
constexpr const char* kNoStack = "not available: the stack is unwound before the exception is caught";

// Changes A to Z only and does not depend on the locale, as std::tolower does.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

httpx::Handler SecurityHeaders(httpx::Handler next) {
  return [next = std::move(next)](httpx::Request& r, httpx::Response& w) {
    w.SetHeader("X-Frame-Options", "DENY");
    w.SetHeader("Content-Security-Policy", "frame-ancestors 'none'");
    next(r, w);
  };
}

httpx::Handler Recoverer(httpx::Handler next) {
  return [next = std::move(next)](httpx::Request& r, httpx::Response& w) {
    // What outer middleware put on the answer survives a failure; whatever
    // the failed handler added (a download's headers, a stream) must not.
    httpx::Headers before = w.headers;
    std::string what;
    try {
      next(r, w);
      return;
    } catch (abi::__forced_unwind&) {
      // Cancellation must be rethrown: if catch (...) swallowed the forced unwind, the C++ runtime
      // would abort the whole process.
      throw;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown";
    }
    logging::Error("handler panic", {{"panic", what}, {"path", r.path}, {"stack", kNoStack}});
    // A fresh response also drops the status, body, stream and after_sent, which restoring the
    // headers alone would leave behind.
    w = httpx::Response{};
    w.headers = std::move(before);
    httpx::WriteError(w, r, Error("panic: " + what));
  };
}

bool HostAllowed(std::string_view header, bool lan_mode) {
  std::string_view host = header;
  // Without a split the header is read whole: "[::1]" loses its brackets below and "::1" parses as
  // it stands. "[::1]:80:80" loses only the first bracket, and "::1]:80:80" is no address.
  if (auto split = SplitHostPort(header)) host = split->first;
  if (host.starts_with('[')) host.remove_prefix(1);
  if (host.ends_with(']')) host.remove_suffix(1);
  const std::string name = AsciiLower(host);
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  const auto ip = ParseIP(name);
  // Other names are refused in LAN mode too: a domain's owner can point it at this machine, while
  // a literal address cannot be redirected that way.
  if (!ip) return false;
  return lan_mode || ip->IsLoopback();
}

httpx::Middleware HostGuard(bool lan_mode) {
  return [lan_mode](httpx::Handler next) -> httpx::Handler {
    return [lan_mode, next = std::move(next)](httpx::Request& r, httpx::Response& w) {
      if (!HostAllowed(r.Header("Host"), lan_mode)) return httpx::WriteError(w, r, ErrBadHost());
      next(r, w);
    };
  };
}

httpx::Handler RequireJSON(httpx::Handler next) {
  return [next = std::move(next)](httpx::Request& r, httpx::Response& w) {
    if (r.method != "GET" && r.method != "HEAD" && r.method != "OPTIONS") {
      const std::string type = r.Header("Content-Type");
      // The view points into `type`, which must stay a named string. Without a ';' the whole value
      // is kept; " application/json ;charset" is cut at the ';' and then trimmed.
      const std::string_view media = TrimSpace(std::string_view(type).substr(0, type.find(';')));
      if (AsciiLower(media) != "application/json") return httpx::WriteError(w, r, ErrJSONRequired());
    }
    next(r, w);
  };
}

httpx::Handler RequireUploadHeader(httpx::Handler next) {
  return [next = std::move(next)](httpx::Request& r, httpx::Response& w) {
    if (r.Header("X-Tavro-Upload") != "1") return httpx::WriteError(w, r, ErrUploadHeader());
    next(r, w);
  };
}

httpx::Handler LoopbackOnly(httpx::Handler next) {
  return [next = std::move(next)](httpx::Request& r, httpx::Response& w) {
    const auto ip = ParseIP(r.remote_addr);
    if (!ip || !ip->IsLoopback()) return httpx::WriteError(w, r, ErrLoopbackOnly());
    next(r, w);
  };
}

}  // namespace tavro::api
