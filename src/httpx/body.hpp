// Request bodies read as they arrive, for uploads larger than a body held
// in memory. A route registered for it (api::Router::Stream) leaves
// Request::body empty; its handler reads the body through BodyOf instead,
// and the transport enforces the route's own limit while it is read.
//
//   const BodyFn read = httpx::BodyOf(req);
//   for (;;) {
//     std::size_t n = TRY(read(buf, sizeof buf));  // 0 at the end
//     if (n == 0) break;
//     ...
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "httpx/http.hpp"

namespace tavro::httpx {

// The body would pass the route's limit; nothing past the limit is read.
inline constexpr Sentinel ErrBodyTooLarge{"request body too large"};

// Fills up to n bytes and returns how many; 0 once the body has ended.
// Fails when the client breaks off or its framing is broken, the request's
// time runs out, or with ErrBodyTooLarge (at the first call already when
// the declared length passes the limit).
using BodyFn = std::function<Result<std::size_t>(char* buf, std::size_t n)>;

// What the transport puts in a streamed request (Request::Value).
struct BodyStream {
  BodyFn read;
};

// For a request's method and decoded path: the most its body may hold when
// its route reads it as a stream, none when the body is read whole into
// Request::body first.
using StreamedBodies =
    std::function<std::optional<std::uint64_t>(std::string_view method, std::string_view path)>;

// The request's body as a reader: the stream when the transport streams it,
// else the bytes of Request::body (for a handler served without streaming,
// as in tests). The request must outlive the reader.
BodyFn BodyOf(const Request& r);

}  // namespace tavro::httpx
