// The bytes the transport writes itself, and the head of a handler's
// reply: the translation of a Response into HTTP/1.1. Plain functions of
// their arguments, called from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "httpx/http.hpp"

namespace tavro::httpx::wire {

inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Header names and tokens compare without case.
bool EqualFold(std::string_view a, std::string_view b);
// An HTTP token (a header name, a method, a transfer coding).
bool IsToken(std::string_view s);

// The transport's own answer to a request it does not serve (400, 413,
// 414, 415, 431, 501, 503, 505): a short plain-text body, the security
// headers every answer carries, and "Connection: close".
std::string OwnAnswer(int status);

// The status line and headers of a handler's reply, ending with the blank
// line. Framing is the transport's: Content-Length, Transfer-Encoding and
// Connection as the handler set them are dropped; `keep` false adds
// "Connection: close". A streamed reply goes out with the length its
// handler declared, returned in `declared`, or chunked.
std::string ReplyHead(const Response& w, bool keep, std::optional<std::size_t>& declared);

}  // namespace tavro::httpx::wire
