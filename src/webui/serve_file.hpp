// Answers a request with one file's bytes: the content type from the file
// name, the length, and byte ranges (single or several) for GET and HEAD.
#pragma once

#include <string_view>

#include "httpx/http.hpp"

namespace tavro::webui {

// A file's bytes, and the same bytes gzip-compressed where the build made
// that form (empty where compressing did not pay).
struct Forms {
  std::string_view plain, gzip;
};

// The form to answer with: gzip when the file has it and the request takes
// gzip, else the plain bytes. A file with both forms answers with Vary
// "Accept-Encoding" either way; the gzip form with Content-Encoding "gzip".
// A request for ranges (`ranges` true) gets the plain bytes, so that the
// offsets are offsets into the file itself.
std::string_view ChooseForm(const httpx::Request& r, httpx::Response& w, Forms f, bool ranges);

void ServeFile(const httpx::Request& r, httpx::Response& w, std::string_view name, Forms f);

// By the name's extension; application/octet-stream when unknown.
std::string_view ContentType(std::string_view name);

}  // namespace tavro::webui
