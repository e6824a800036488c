// The middleware of the API. Each takes the next handler and returns a
// handler; refusals answer through httpx::WriteError.
#pragma once

#include <string_view>

#include "apperr/apperr.hpp"
#include "httpx/http.hpp"

namespace tavro::api {

// The answers under /api for a path without a route (404 `not_found`) and
// for a path asked with a method it lacks (405 `method_not_allowed`).
const apperr::Error& ErrNoEndpoint();
const apperr::Error& ErrWrongMethod();

// X-Frame-Options "DENY" and Content-Security-Policy "frame-ancestors
// 'none'" on every answer, set before the next handler runs.
httpx::Handler SecurityHeaders(httpx::Handler next);

// An exception escaping the next handler fails only its own request: it is
// logged ("handler panic": panic, path, stack), the half-made answer is
// dropped and 500 `internal` is answered in its place. Thread cancellation
// unwinds on, untouched.
httpx::Handler Recoverer(httpx::Handler next);

// Refuses (403 `bad_host`) a request whose Host header HostAllowed refuses.
httpx::Middleware HostGuard(bool lan_mode);

// The Host header check: "localhost" and names ending in ".localhost" (with
// or without a port, any letter case) always; otherwise only an IP address,
// which must be a loopback address unless LAN mode is on.
bool HostAllowed(std::string_view host, bool lan_mode);

// Methods other than GET, HEAD and OPTIONS need the media type
// application/json (any letter case, parameters not checked); else 400
// `json_required`.
httpx::Handler RequireJSON(httpx::Handler next);

// X-Tavro-Upload must be exactly "1"; else 400 `upload_header_required`.
httpx::Handler RequireUploadHeader(httpx::Handler next);

// The peer must be a loopback address (127.0.0.0/8 or ::1); anything else,
// or an address that does not parse, is 403 `loopback_only`.
httpx::Handler LoopbackOnly(httpx::Handler next);

}  // namespace tavro::api
