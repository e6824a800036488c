// JSON replies, error replies and request bodies.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "apperr/apperr.hpp"
#include "base/error.hpp"
#include "httpx/http.hpp"

namespace tavro::httpx {

// The fixed error for every malformed, oversized or unreadable body.
const apperr::Error& ErrBadJSON();

// Content-Type "application/json; charset=utf-8", the status, then the value
// as JSON and one line feed. `<`, `>`, `&`, U+2028 and U+2029 inside strings
// are written as \u003c-style escapes; invalid UTF-8 is replaced.
void WriteJSON(Response& w, int status, const nlohmann::ordered_json& value);
// Only the status and the content type (no body).
void WriteJSON(Response& w, int status);

// The value as WriteJSON writes it, without the closing line feed: for
// answers whose exact bytes matter (hashed into an entity tag) and for JSON
// text put together from parts.
std::string EncodeJSON(const nlohmann::ordered_json& value);
// Appends `text` as a JSON string, the same bytes EncodeJSON makes of it,
// for answers written out by hand at a size where one JSON value per text
// costs more than the rest of the answer.
void AppendJSONString(std::string& out, std::string_view text);
// Answers JSON text already put together (from EncodeJSON parts, or JSON
// text kept as received, which is escaped here as WriteJSON escapes), with
// the closing line feed.
void WriteJSONText(Response& w, int status, std::string_view json);
// Answers JSON text that EncodeJSON and AppendJSONString wrote (so already
// escaped), as it is, with the closing line feed: the bytes of WriteJSON of
// its value without a second pass over them.
void WriteEncodedJSON(Response& w, int status, std::string json);

// WriteJSON for an answer that is mostly one long array, such as the whole
// catalogue: the JSON text `head`, then `[`, the `count` elements made one at
// a time by `element` and sent in chunks as they are made, `]`, the JSON text
// `tail` and a line feed; the same bytes as WriteJSON of the whole value,
// which never stands in memory at once. Once the last element is made,
// `element` is dropped (with what it holds).
void StreamJSONArray(Response& w, int status, std::string head, std::size_t count,
                     std::function<nlohmann::ordered_json(std::size_t)> element, std::string tail);

// Answers an error: an application error anywhere in the chain answers with
// its kind's status, code, message and details; anything else is logged
// once ("unhandled error", err, path) and answered 500 `internal`.
void WriteError(Response& w, const Request& r, const tavro::Error& err);

// The raw body, at most 1 MiB (`limit` bytes); longer is `bad_json`.
Result<std::string_view> ReadBody(const Request& r, std::size_t limit = 1 << 20);

// True when the first value of the query parameter is exactly "1" or "true".
bool QueryBool(const Request& r, std::string_view name);

}  // namespace tavro::httpx
