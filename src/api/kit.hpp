// What the areas' handlers all do, written once: a route bound to its
// service, and a list answered as a JSON array. Include it from handler
// .cpp files only: it brings the whole JSON library.
//
//   void list(const Service& svc, httpx::Request& r, httpx::Response& w) {
//     auto got = svc.List();
//     if (!got) return httpx::WriteError(w, r, got.error());
//     api::WriteList(w, *got);  // ToJSON of each item, found beside its type
//   }
//   r.Get("/things", api::Bind(&svc_, list));
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "httpx/http.hpp"
#include "httpx/json.hpp"

namespace tavro::api {

// A route that calls `fn` with the service. The route holds the service, not
// the Handler that mounted it, so the Handler need not outlive the router.
template <class Service>
httpx::Handler Bind(Service* svc, void (*fn)(Service&, httpx::Request&, httpx::Response&)) {
  return [svc, fn](httpx::Request& r, httpx::Response& w) { fn(*svc, r, w); };
}
// The same with one more value every route of the area is given.
template <class Service, class Extra>
httpx::Handler Bind(Service* svc, Extra extra,
                    void (*fn)(Service&, Extra, httpx::Request&, httpx::Response&)) {
  return [svc, extra, fn](httpx::Request& r, httpx::Response& w) { fn(*svc, extra, r, w); };
}

// The items as a JSON array of their ToJSON, in order; [] for none.
template <class T>
nlohmann::ordered_json JSONArray(const std::vector<T>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& item : items) out.push_back(ToJSON(item));
  return out;
}

// 200 with JSONArray(items).
template <class T>
void WriteList(httpx::Response& w, const std::vector<T>& items) {
  httpx::WriteJSON(w, 200, JSONArray(items));
}

}  // namespace tavro::api
