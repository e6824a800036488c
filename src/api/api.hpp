// Package api: what the areas mount their routes on.
//
//   router.hpp      Router: route groups, per-group middleware, path prefixes,
//                   `{name}` patterns, streamed routes
//   middleware.hpp  the middleware of the API (security headers, the
//                   recoverer, the Host, JSON, upload and loopback rules) and
//                   the answers for a path without a route
//   compress.hpp    answers gzip-compressed for the clients that take it
//   kit.hpp         what every handler repeats: Bind, JSONReply, ListReply
//   ip.hpp          IP addresses as text, for the guards
#pragma once

#include "api/compress.hpp"
#include "api/middleware.hpp"
#include "api/router.hpp"
