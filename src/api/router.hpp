// A router with route groups, per-group middleware, path prefixes and
// patterns with `{name}` segments.
//
//   Router root;
//   root.Use(SecurityHeaders);          // root middleware wraps everything,
//                                       // the not-found answers included
//   root.Route("/api", [&](Router& api) {
//     api.NotFound(...); api.MethodNotAllowed(...);
//     api.Group([&](Router& g) {
//       g.Use(RequireJSON);             // group middleware runs only once a
//       g.Get("/health", health);       // route of the group has matched
//     });
//   });
//   root.NotFound(ui);                  // everything else
//   Handler h = root.Build();
//
// Matching is by whole path segments; a literal segment beats `{name}`, and
// a `{name}` segment never matches an empty one. A path that only other
// methods have goes to the nearest MethodNotAllowed; a path with no route to
// the nearest NotFound (nearest: the longest prefix that covers the path,
// "/api" covering "/api", "/api/" and "/api/x" but not "/api-docs"). Nothing
// answers HEAD for a GET route unless registered.
//
// A matched request carries the route's full pattern as written, braces
// included, in Request::pattern ("/api/customers/{id}/payments"), and its
// parameters in Request::params.
//
// Mistakes in the route table (a malformed pattern, the same method and
// pattern twice) are programming errors: they stop the program at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "httpx/body.hpp"
#include "httpx/http.hpp"

namespace tavro::api {

using httpx::Handler;
using httpx::Middleware;

class Router {
 public:
  Router();

  // Middleware for this router: on the root it wraps every request before
  // matching; on a group or prefix it wraps the routes (and the NotFound and
  // MethodNotAllowed answers) added through it afterwards. The first added
  // is the outermost.
  void Use(Middleware m);

  void Handle(std::string_view method, std::string_view pattern, Handler h);
  void Get(std::string_view pattern, Handler h) { Handle("GET", pattern, std::move(h)); }
  void Post(std::string_view pattern, Handler h) { Handle("POST", pattern, std::move(h)); }
  void Put(std::string_view pattern, Handler h) { Handle("PUT", pattern, std::move(h)); }
  void Delete(std::string_view pattern, Handler h) { Handle("DELETE", pattern, std::move(h)); }

  // A route whose handler reads the request body itself as it arrives
  // (httpx::BodyOf), at most `limit` bytes of it, rather than finding it
  // whole in Request::body: for uploads too large to hold in memory. The
  // transport learns these routes from Streamed.
  void Stream(std::string_view method, std::string_view pattern, std::uint64_t limit, Handler h);

  // A group: same prefix, its own copy of the middleware list.
  void Group(const std::function<void(Router&)>& fn);
  // A group under a path prefix ("/api", "/customers/{id}"), also covering
  // the prefix itself and the prefix followed by "/".
  void Route(std::string_view prefix, const std::function<void(Router&)>& fn);

  // Answers for paths under this router's prefix without a route, and for a
  // known path asked with another method. Besides the root middleware they
  // pass only the middleware this router had when they were set. Without
  // them the root answers a plain-text 404 or 405.
  void NotFound(Handler h);
  void MethodNotAllowed(Handler h);

  // The finished handler (call on the root once everything is in).
  Handler Build() const;
  // The streamed routes of the finished handler, for httpx::Server::Serve.
  httpx::StreamedBodies Streamed() const;

 private:
  struct Table;
  Router(std::shared_ptr<Table> table, std::string prefix, std::vector<Middleware> chain);
  Handler Wrap(Handler h) const;

  std::shared_ptr<Table> table_;
  std::string prefix_;
  std::vector<Middleware> chain_;
  bool root_ = false;
};

// The handler of an area whose routes need nothing but its service. The area
// declares its mounting function and names the handler after it:
//
//   void Routes(api::Router& r, const Service& svc);
//   using Handler = api::ServiceHandler<const Service, Routes>;
template <class S, void (*Mount)(Router&, S&)>
struct ServiceHandler {
  // Must outlive the router the routes are mounted on.
  S& svc;

  void Routes(Router& r) const { Mount(r, svc); }
};

}  // namespace tavro::api
