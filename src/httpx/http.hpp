// The HTTP request and response as handlers see them. The transport (see
// server.hpp) fills a Request and sends a Response; nothing else in the code
// base knows which HTTP library carries them.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tavro::httpx {

struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;

struct Request {
  std::string method;                                      // exactly as sent, e.g. "GET"
  std::string target;                                      // the raw request target: path and query
  std::string path;                                        // the decoded path, without the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  Headers headers;
  std::string body;
  std::string remote_addr;  // the peer's IP address as text, without port
  int remote_port = 0;

  // Set by the router when a route matched: the route's pattern as written
  // ("/api/customers/{id}/payments") and its path parameters.
  std::string pattern;
  std::map<std::string, std::string, std::less<>> params;

  // The first value of a header, or "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The first value of a query parameter, or none.
  std::optional<std::string> Query(std::string_view name) const;
  // A path parameter of the matched route, or "".
  std::string Param(std::string_view name) const;

  // Per-request values set by middleware (the signed-in user, for example),
  // one per type.
  template <class T>
  void SetValue(T value) {
    values_[std::type_index(typeid(T))] = std::make_shared<T>(std::move(value));
  }
  template <class T>
  const T* Value() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<const T*>(it->second.get());
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

// Delivers streamed body bytes to the client; false once the client is gone.
using Sink = std::function<bool(std::string_view)>;

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  // When set, the body is produced by this function instead of `body` and
  // sent as it is made (chunked). A failure returned after the first bytes
  // went out aborts the connection, so the client never takes a cut body for
  // a whole one.
  std::function<Result<void>(const Sink&)> stream;

  // Called once the answer has been handed to the connection (for example,
  // to restart the server only after the client has its reply).
  std::function<void()> after_sent;

  // Replaces every value of the header.
  void SetHeader(std::string_view name, std::string value);
  std::string Header(std::string_view name) const;
};

using Handler = std::function<void(Request&, Response&)>;
using Middleware = std::function<Handler(Handler)>;

}  // namespace tavro::httpx
