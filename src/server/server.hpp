// The one HTTP handler the server serves: the global middleware, the
// loopback-only control channel, the JSON API under /api and, for every
// other path, the web screen.
//
// The API is a list of areas. Each area says which of the tree's groups its
// routes go in, and guards its own roles inside them; the tree adds the
// gates of the groups (the JSON or upload rule, a live session, the set-up
// wizard's loopback-only window).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "api/router.hpp"
#include "httpx/http.hpp"

namespace tavro::server {

using api::Handler;
using api::Middleware;
using api::Router;

// The routes of one area, by the group they go in. Each mounts on a router
// under /api; an empty one mounts nothing.
struct Area {
  // JSON, no session: signing in, the set-up status.
  std::function<void(Router&)> open = {};
  // JSON, signed in.
  std::function<void(Router&)> staff = {};
  // JSON, loopback only, while the shop is not set up yet.
  std::function<void(Router&)> setting_up = {};
  // Raw uploads (the upload header, no JSON rule), signed in.
  std::function<void(Router&)> uploads = {};
  // Raw uploads, loopback only, while the shop is not set up yet.
  std::function<void(Router&)> setting_up_uploads = {};
};

// The gates of the signed-in and set-up groups. A gate must be given once an
// area mounts routes behind it; building the tree without one stops the
// program.
struct Gates {
  Middleware signed_in = {};   // a live session
  Middleware not_set_up = {};  // the shop has no owner yet
};

// What the router is built from, once per server start. Everything it
// refers to must outlive the router.
struct Deps {
  std::string instance_id;  // answered by the health route
  std::string boot;         // this start's boot id, answered by the health route
  bool lan_mode = false;    // decides which Host headers are accepted

  Gates gates;
  std::vector<Area> areas;

  // Mounts the control channel on the router it is given (a loopback-only
  // group at the root); may be empty.
  std::function<void(Router&)> control;
  // The web screen, for every path outside /api and every method; may be empty.
  httpx::Handler ui;
};

// What the server serves: the handler, and which of its routes read their
// request bodies as streams (the raw backup uploads), for
// httpx::Server::Serve.
struct Site {
  Handler handler;
  httpx::StreamedBodies streamed;
};

Site NewRouter(const Deps& deps);

}  // namespace tavro::server
