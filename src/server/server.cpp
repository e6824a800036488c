#include "server/server.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "api/compress.hpp"
#include "api/kit.hpp"
#include "api/middleware.hpp"
#include "apperr/apperr.hpp"
#include "httpx/json.hpp"
#include "version/version.hpp"

namespace tavro::server {

using namespace api;  // the router and its middleware
namespace {

Handler Health(const Deps& d) {
  // The answer never changes for the life of the router.
  auto body = std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json{
      {"app", "tavro"}, {"boot", d.boot}, {"instance", d.instance_id}, {"version", version::Version()}});
  return [body](httpx::Request&, httpx::Response& w) { httpx::WriteJSON(w, 200, *body); };
}

using Part = std::function<void(Router&)> Area::*;

// Mounts every area's `part` on `r`, behind `gates` (outermost first) when
// any area has one.
void Mount(Router& r, const std::vector<Area>& areas, Part part,
           std::initializer_list<const Middleware*> gates) {
  bool any = false;
  for (const Area& a : areas) any = any || static_cast<bool>(a.*part);
  if (!any) return;
  r.Group([&](Router& g) {
    for (const Middleware* m : gates) {
      if (!*m) {
        std::fputs("route tree: an area mounts behind a gate that was not given\n", stderr);
        std::abort();
      }
      g.Use(*m);
    }
    for (const Area& a : areas)
      if (a.*part) (a.*part)(g);
  });
}

}  // namespace

Site NewRouter(const Deps& d) {
  Router root;
  root.Use(SecurityHeaders);
  root.Use(Recoverer);
  root.Use(HostGuard(d.lan_mode));

  // The launcher's channel: loopback only, and outside the /api groups, so
  // no JSON rule and no session.
  if (d.control) {
    root.Group([&](Router& g) {
      g.Use(LoopbackOnly);
      d.control(g);
    });
  }

  const Middleware loopback = LoopbackOnly;
  const Gates& gates = d.gates;
  root.Route("/api", [&](Router& api) {
    api.Use(Compress());
    // Raw backup files: the upload header, no JSON rule.
    api.Group([&](Router& up) {
      up.Use(RequireUploadHeader);
      Mount(up, d.areas, &Area::setting_up_uploads, {&loopback, &gates.not_set_up});
      Mount(up, d.areas, &Area::uploads, {&gates.signed_in});
    });

    api.Group([&](Router& js) {
      js.Use(RequireJSON);
      js.Get("/health", Health(d));
      Mount(js, d.areas, &Area::open, {});
      Mount(js, d.areas, &Area::setting_up, {&loopback, &gates.not_set_up});
      Mount(js, d.areas, &Area::staff, {&gates.signed_in});
    });

    api.NotFound(Handle([](httpx::Request&) -> Result<Reply> { return Fail(ErrNoEndpoint()); }));
    api.MethodNotAllowed(Handle([](httpx::Request&) -> Result<Reply> { return Fail(ErrWrongMethod()); }));
  });

  if (d.ui) root.NotFound(d.ui);
  return Site{root.Build(), root.Streamed()};
}

}  // namespace tavro::server
