// Answers a request with one file's bytes: the content type from the file
// name, the length, and byte ranges (single or several) for GET and HEAD.
#pragma once

#include <string_view>

#include "httpx/http.hpp"

namespace tavro::webui {

void ServeFile(const httpx::Request& r, httpx::Response& w, std::string_view name, std::string_view data);

// By the name's extension; application/octet-stream when unknown.
std::string_view ContentType(std::string_view name);

}  // namespace tavro::webui
