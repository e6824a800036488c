// What the areas' handlers all do, written once: a handler returns its
// reply or the error that kept it from being made, and the error answer is
// written here, the one way, for every route. Include it from handler .cpp
// files only: it brings the whole JSON library.
//
//   Result<api::Reply> List(const Service& svc, httpx::Request& r) {
//     return api::ListReply(TRY(svc.List()));  // ToJSON of each item, found beside its type
//   }
//   r.Get("/things", api::Bind(&svc_, List));
#pragma once

#include <concepts>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "httpx/http.hpp"
#include "httpx/json.hpp"

namespace tavro::api {

// A handler's answer: status, headers and body (or stream) as the client
// gets them; httpx's Write functions fill one in.
using Reply = httpx::Response;

// Answers a handler's outcome on `w`: the reply over what middleware has
// already put there (a header of the reply replaces the one of that name),
// or the error's answer (httpx::WriteError).
void Send(const httpx::Request& r, httpx::Response& w, Result<Reply> got);

// A route from a function of the request that gives the reply.
template <std::invocable<httpx::Request&> Fn>
httpx::Handler Handle(Fn fn) {
  return [fn = std::move(fn)](httpx::Request& r, httpx::Response& w) mutable { Send(r, w, fn(r)); };
}

// A route that calls `fn` with the service. The route holds the service, not
// the Handler that mounted it, so the Handler need not outlive the router.
template <class Service>
httpx::Handler Bind(Service* svc, Result<Reply> (*fn)(Service&, httpx::Request&)) {
  return [svc, fn](httpx::Request& r, httpx::Response& w) { Send(r, w, fn(*svc, r)); };
}
// The same with one more value every route of the area is given.
template <class Service, class Extra>
httpx::Handler Bind(Service* svc, Extra extra, Result<Reply> (*fn)(Service&, Extra, httpx::Request&)) {
  return [svc, extra, fn](httpx::Request& r, httpx::Response& w) { Send(r, w, fn(*svc, extra, r)); };
}

// The items as a JSON array of their ToJSON, in order; [] for none.
template <class T>
nlohmann::ordered_json JSONArray(const std::vector<T>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& item : items) out.push_back(ToJSON(item));
  return out;
}

// A reply of `status` with the value as httpx::WriteJSON writes it.
Reply JSONReply(int status, const nlohmann::ordered_json& value);

// 200 with JSONArray(items).
template <class T>
Reply ListReply(const std::vector<T>& items) {
  return JSONReply(200, JSONArray(items));
}

}  // namespace tavro::api
