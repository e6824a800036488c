// Package httpx: HTTP as the program speaks it.
//
//   http.hpp        Request, Response, Handler, Middleware: what handlers see
//   server.hpp      Server: the transport under the router; inside it
//                   session.hpp (one connection; session_impl.hpp maps
//                   the files of its parts), registry.hpp (the open
//                   connections), threads.hpp (the threads, which run the
//                   I/O and the handlers), wire.hpp (the bytes it writes)
//                   and server_impl.hpp (what they share)
//   target.hpp      a request target split into its decoded path and query
//   body.hpp        request bodies read as they arrive (uploads)
//   encoding.hpp    whether a client takes gzip-compressed answers
//   json.hpp        JSON replies and error replies
//   decode.hpp      the strict decoder of JSON request bodies
//   encode.hpp      replies written from records (TAVRO_JSON_REPLY)
//   fields.hpp      the field lists of decoded and encoded records
//                   (TAVRO_JSON_FIELDS), without the JSON library;
//                   json_map.hpp their plumbing
//   empty_body.hpp  routes whose request carries no body
//   client.hpp      a small HTTP/1.1 client to one host and port
#pragma once

#include "httpx/http.hpp"
#include "httpx/json.hpp"
