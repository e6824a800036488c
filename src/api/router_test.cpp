/*
 * Each test fills a Router, turns it into one Handler with Build, and passes requests to that
 * handler through testkit's Send. The handlers answer a fixed name, so comparing the body shows
 * which route or fallback ran. Where order and scope matter, middleware writes into a vector that
 * the test owns and reads back after the request. The death test is different: it expects the
 * program to stop on a bad table without Build being called.
 */
#include "api/router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/http.hpp"

namespace tavro::api {
namespace {

using testkit::Send;

// A handler that answers its own name, so a test sees which one ran.
Handler Named(std::string name) {
  // The name is captured by copy because the handler runs long after this call and its parameter
  // are gone.
  return [name](httpx::Request&, httpx::Response& w) { w.body = name; };
}

// Middleware that leaves its name in a trace, to show order.
Middleware Trace(std::vector<std::string>& trace, std::string name) {
  // Two lambdas for two moments: this one runs when a handler is wrapped, the one it returns runs
  // on each request. The trace is held by reference, so the vector must outlive the built handler.
  return [&trace, name](Handler next) -> Handler {
    return [&trace, name, next](httpx::Request& r, httpx::Response& w) {
      // Recording before the call to next makes the trace read from the outermost middleware
      // inwards.
      trace.push_back(name);
      next(r, w);
    };
  };
}

// Both fallbacks get names as well, so one comparison of the body covers matches, unknown paths
// and wrong methods alike. For example, DELETE on "/a/new" fits a path that has routes, though
// none for DELETE, and so expects "wrong method", while "/ab" fits no path at all and expects "not
// found".
TEST(Router, MatchesWholeSegmentsLiteralsFirst) {
  Router root;
  root.Get("/a", Named("a"));
  root.Get("/a/new", Named("a/new"));
  root.Post("/a/new", Named("POST a/new"));
  root.Get("/a/{id}", Named("a/{id}"));
  root.Get("/a/{id}/x", Named("a/{id}/x"));
  root.Get("/a/{id}/b/{sub}", Named("a/{id}/b/{sub}"));
  root.Get("/", Named("/"));
  root.NotFound(Named("not found"));
  root.MethodNotAllowed(Named("wrong method"));
  const Handler h = root.Build();

  struct Case {
    std::string method, path, want;
  } cases[] = {
      {"GET", "/", "/"},
      {"GET", "/a", "a"},
      {"GET", "/a/new", "a/new"},
      {"POST", "/a/new", "POST a/new"},
      {"GET", "/a/7", "a/{id}"},
      // The literal "new" has no "/x" below it; the parameter route does.
      {"GET", "/a/new/x", "a/{id}/x"},
      {"GET", "/a/7/b/9", "a/{id}/b/{sub}"},
      {"GET", "/a/", "not found"},  // a parameter never matches an empty segment
      {"GET", "/a//x", "not found"},
      {"GET", "/ab", "not found"},
      {"GET", "/a/7/x/", "not found"},
      {"GET", "", "not found"},
      {"DELETE", "/a/new", "wrong method"},
      // A POST route on a literal does not hide the GET route of the parameter.
      {"POST", "/a/7", "wrong method"},
      {"HEAD", "/a", "wrong method"},  // HEAD is not answered by GET routes
      {"get", "/a", "wrong method"},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the loop go on after a failure, so the method and path are added to the
    // message to tell the cases apart.
    EXPECT_EQ(Send(h, {.method = c.method, .target = c.path}).body, c.want) << c.method << " " << c.path;
  }
}

// The pattern is joined from each level: "/api", then "/customers/{id}", then "/payments".
// Parameters named in an outer prefix must reach the request together with those of the route
// itself.
TEST(Router, SetsTheFullPatternAndParams) {
  Router root;
  root.Route("/api", [](Router& api) {
    api.Route("/customers/{id}", [](Router& c) {
      c.Post("/payments", Named("pay"));
      c.Get("/lines/{line}", Named("line"));
    });
  });
  const Handler h = root.Build();

  // Send hands back the request here as the handler chain left it, which is how the pattern and
  // parameters set by the router become visible.
  httpx::Request seen;
  EXPECT_EQ(Send(h, {.method = "POST", .target = "/api/customers/c-1/payments"}, &seen).body, "pay");
  EXPECT_EQ(seen.pattern, "/api/customers/{id}/payments");
  EXPECT_EQ(seen.Param("id"), "c-1");

  // A percent escape needs two hex digits, so "c%2" is an incomplete one. The test expects it to
  // match as an ordinary segment and to arrive unchanged.
  EXPECT_EQ(Send(h, {.target = "/api/customers/c%2/lines/3"}, &seen).body, "line");
  EXPECT_EQ(seen.pattern, "/api/customers/{id}/lines/{line}");
  // One parameter comes from the prefix and one from the route, and nothing else may be in the
  // list.
  EXPECT_EQ(seen.params.size(), 2u);
  EXPECT_EQ(seen.Param("id"), "c%2");
  EXPECT_EQ(seen.Param("line"), "3");
}

TEST(Router, MiddlewareOrderAndScope) {
  std::vector<std::string> trace;
  Router root;
  root.Use(Trace(trace, "root1"));
  root.Use(Trace(trace, "root2"));
  root.Route("/api", [&](Router& api) {
    api.Use(Trace(trace, "api"));
    api.NotFound(Named("api not found"));
    // A group adds no path of its own: "/one" in here is reached as "/api/one". It only limits how
    // far its middleware applies, which is why "/api/three" shows "g2" and nothing of "g1".
    api.Group([&](Router& g) {
      g.Use(Trace(trace, "g1"));
      g.Get("/one", Named("one"));
      g.Use(Trace(trace, "g1-late"));  // wraps only routes added after it
      g.Get("/two", Named("two"));
    });
    api.Group([&](Router& g) {
      g.Use(Trace(trace, "g2"));
      g.Get("/three", Named("three"));
    });
    api.Get("/four", Named("four"));
  });
  const Handler h = root.Build();

  struct Case {
    std::string path;
    std::vector<std::string> want;
  } cases[] = {
      {"/api/one", {"root1", "root2", "api", "g1"}},
      {"/api/two", {"root1", "root2", "api", "g1", "g1-late"}},
      {"/api/three", {"root1", "root2", "api", "g2"}},
      {"/api/four", {"root1", "root2", "api"}},
      // Group middleware runs only once one of the group's routes matched.
      {"/api/five", {"root1", "root2", "api"}},
      {"/elsewhere", {"root1", "root2"}},
  };
  for (const Case& c : cases) {
    // The middleware of all the cases writes to this one vector, so names from the case before
    // would otherwise lead the next trace.
    trace.clear();
    Send(h, {.target = c.path});
    EXPECT_EQ(trace, c.want) << c.path;
  }
}

// The transport asks, by method and path, which requests stream their
// body; the route itself is served like any other, inside its groups.
TEST(Router, StreamedRoutesAreKnownByMethodAndPath) {
  std::vector<std::string> trace;
  Router root;
  root.Route("/api", [&](Router& api) {
    api.Group([&](Router& g) {
      g.Use(Trace(trace, "guard"));
      // The limit given here, 1000, is the value that the lookup from Streamed has to return for
      // this method and path.
      g.Stream("POST", "/files/{id}/upload", 1000, Named("upload"));
    });
    // The next two routes are near misses of the streamed one: the same method on a shorter path,
    // and the same path with another method. Neither may be reported as streamed.
    api.Post("/files/{id}", Named("json"));
    api.Get("/files/{id}/upload", Named("get"));
  });
  const Handler h = root.Build();
  const httpx::StreamedBodies streamed = root.Streamed();
  EXPECT_EQ(streamed("POST", "/api/files/7/upload"), 1000u);
  EXPECT_EQ(streamed("GET", "/api/files/7/upload"), std::nullopt);
  EXPECT_EQ(streamed("POST", "/api/files/7"), std::nullopt);
  EXPECT_EQ(streamed("POST", "/api/files/7/upload/"), std::nullopt);
  EXPECT_EQ(streamed("POST", "/elsewhere"), std::nullopt);
  EXPECT_EQ(Send(h, {.method = "POST", .target = "/api/files/7/upload"}).body, "upload");
  // A single "guard" after five lookups and one request shows that asking about streaming runs no
  // middleware, and that the streamed route still passes through its group's.
  EXPECT_EQ(trace, std::vector<std::string>{"guard"});
}

// "/api/v/other" lies under the root, "/api" and "/api/v", and the longest of them answers. A
// prefix covers whole segments only, so "/api-docs" falls to the root and "/api/vv" to "/api". The
// search is made separately for each kind of answer: a POST to "/api/v/thing" passes over "/v",
// which sets only a 404, and ends at "api 405".
TEST(Router, NearestCoveringPrefixAnswersMissingPathsAndMethods) {
  Router root;
  root.Route("/api", [](Router& api) {
    api.Get("/health", Named("health"));
    api.NotFound(Named("api 404"));
    api.MethodNotAllowed(Named("api 405"));
    api.Route("/v", [](Router& v) {
      v.Get("/thing", Named("thing"));
      v.NotFound(Named("v 404"));  // no 405 of its own: /api's applies
    });
  });
  root.NotFound(Named("root 404"));
  const Handler h = root.Build();

  struct Case {
    std::string method, path, want;
  } cases[] = {
      {"GET", "/api", "api 404"},
      {"GET", "/api/", "api 404"},
      {"GET", "/api/nothing/deeper", "api 404"},
      {"GET", "/api-docs", "root 404"},
      {"GET", "/apiv", "root 404"},
      {"GET", "/", "root 404"},
      {"GET", "/v/thing", "root 404"},
      {"GET", "/api/v", "v 404"},
      {"GET", "/api/v/", "v 404"},
      {"GET", "/api/v/other", "v 404"},
      {"GET", "/api/vv", "api 404"},
      {"POST", "/api/v/thing", "api 405"},
      {"PUT", "/api/health", "api 405"},
      {"HEAD", "/api/health", "api 405"},
  };
  for (const Case& c : cases) {
    const testkit::Reply w = Send(h, {.method = c.method, .target = c.path});
    EXPECT_EQ(w.body, c.want) << c.method << " " << c.path;
    // Checked for the wrong-method answers and the missing paths alike: neither names the allowed
    // methods.
    EXPECT_FALSE(w.headers.contains("Allow")) << c.path;
  }
}

// No fallback is set here, so the router's own answers are seen: "/y" has no route and gives 404,
// while "/x" exists for GET only and gives 405 to a POST.
TEST(Router, DefaultAnswersArePlainText) {
  Router root;
  root.Get("/x", Named("x"));
  const Handler h = root.Build();
  EXPECT_EQ(Send(h, {.target = "/y"}).status, 404);
  EXPECT_EQ(Send(h, {.method = "POST", .target = "/x"}).status, 405);
}

// EXPECT_DEATH runs its block in a child process and matches the text against what that process
// wrote to stderr, so the test itself lives on.
TEST(RouterDeathTest, RouteTableMistakesStopTheProgram) {
  EXPECT_DEATH(
      {
        Router r;
        r.Get("/a/{id}", Named("1"));
        r.Get("/a/{id}", Named("2"));
      },
      "route added twice");
  // Braces must take up the whole segment; "x{id}" mixes literal text with a parameter.
  EXPECT_DEATH(
      {
        Router r;
        r.Get("/a/x{id}", Named("1"));
      },
      "bad segment");
  // The callback adds no routes, which leaves the trailing slash of the prefix as the only
  // mistake.
  EXPECT_DEATH(
      {
        Router r;
        r.Route("/api/", [](Router&) {});
      },
      "bad prefix");
}

}  // namespace
}  // namespace tavro::api
