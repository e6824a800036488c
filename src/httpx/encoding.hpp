// Content codings of answers: whether a client takes a gzip-compressed
// answer, and the Vary that an answer chosen by it carries. Requests are
// never decoded: a request body with a content coding is refused by the
// transport.
#pragma once

#include "httpx/http.hpp"

namespace tavro::httpx {

// True when the request's Accept-Encoding (every such header, as one list)
// takes gzip: "gzip" or "x-gzip" with a q-value above 0, or else "*" with
// one, and not below the q-value the list gives "identity" (directly or
// through "*"). Without the header, or with an element that does not parse,
// the answer for that element is no: identity is always safe to send.
bool AcceptsGzip(const Request& r);

// Adds "Accept-Encoding" to the answer's Vary, once.
void VaryOnAcceptEncoding(Response& w);

}  // namespace tavro::httpx
