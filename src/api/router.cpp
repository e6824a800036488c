/*
 * Keeps routes in a tree of path segments and walks it to find the handler for a request. Routers
 * made for groups and prefixes share one table with the root, but hold their own prefix and
 * middleware list. Adding a route wraps its handler in that list at once, while root middleware is
 * wrapped round the dispatcher when the handler is built, so it must be added before then. A
 * request without an endpoint goes to the fallback with the most segments that covers its path.
 * The table has no lock, so it must be complete before requests are served.
 */
#include "api/router.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

namespace tavro::api {
namespace {

// Deep enough for any route of the API; checked when a route is added so
// matching can keep its captures on the stack.
constexpr std::size_t kMaxParams = 8;

[[noreturn]] void BadRoute(std::string_view what, std::string_view pattern) {
  std::fprintf(stderr, "router: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(pattern.size()), pattern.data());
  std::abort();
}

// The segments of a path or pattern that starts with "/": "/" is one empty
// segment, "/api/" is "api" and "".
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 1;
  while (true) {
    const std::size_t end = path.find('/', pos);
    out.push_back(path.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (end == std::string_view::npos) return out;
    pos = end + 1;
  }
}

// "{}" counts as a parameter so that ValidSegment can refuse its empty name; a lone "{" does not,
// and is refused there as a brace in a literal.
bool IsParam(std::string_view seg) { return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}'; }

// A literal, or `{name}` with a non-empty name and no other braces.
bool ValidSegment(std::string_view seg) {
  if (IsParam(seg)) {
    const std::string_view name = seg.substr(1, seg.size() - 2);
    return !name.empty() && name.find_first_of("{}") == std::string_view::npos;
  }
  return seg.find_first_of("{}") == std::string_view::npos;
}

void PlainText(httpx::Response& w, int status, std::string body) {
  w.status = status;
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.body = std::move(body);
}

}  // namespace

struct Router::Table {
  struct Endpoint {
    std::string method;
    std::string pattern;
    std::vector<std::string> param_names;
    Handler handler;
    std::optional<std::uint64_t> stream_limit;  // set for a route that reads its own body
  };
  struct Node {
    // std::less<> lets Find look up a string_view without building a string.
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
    // One child serves any parameter name. GET "/a/{id}" and POST "/a/{name}" end in the same
    // node, each endpoint with its own names, while a second GET there counts as a duplicate.
    std::unique_ptr<Node> param;
    std::vector<Endpoint> endpoints;
  };
  // The NotFound and MethodNotAllowed answers of one prefix.
  struct Fallback {
    std::string prefix;
    std::vector<std::string> segments;  // "{...}" covers any one segment
    Handler not_found;
    Handler method_not_allowed;
  };
  struct Match {
    const Endpoint* endpoint = nullptr;
    bool other_methods = false;  // the path exists, but not for this method
    // Views into the path being matched, valid only as long as it is; Dispatch copies them into
    // strings.
    std::array<std::string_view, kMaxParams> captures;
    std::size_t n_captures = 0;
  };

  Node root;
  std::vector<Middleware> global;
  std::vector<Fallback> fallbacks;  // the root's ("") first

  Table() {
    fallbacks.push_back(
        Fallback{"",
                 {},
                 [](httpx::Request&, httpx::Response& w) { PlainText(w, 404, "not found\n"); },
                 [](httpx::Request&, httpx::Response& w) { PlainText(w, 405, "method not allowed\n"); }});
  }

  Fallback& FallbackFor(const std::string& prefix) {
    for (Fallback& f : fallbacks)
      if (f.prefix == prefix) return f;
    // Segments cannot take an empty prefix and is not given one here: the root's entry exists from
    // the constructor on, so the loop above finds it. The returned reference lasts only until
    // another entry is added, as the vector may move.
    Fallback f{prefix, {}, nullptr, nullptr};
    for (std::string_view seg : Segments(prefix)) f.segments.emplace_back(seg);
    fallbacks.push_back(std::move(f));
    return fallbacks.back();
  }

  void Add(std::string_view method, const std::string& pattern, Handler h,
           std::optional<std::uint64_t> stream_limit) {
    Node* n = &root;
    std::vector<std::string> names;
    for (std::string_view seg : Segments(pattern)) {
      if (!ValidSegment(seg)) BadRoute("bad segment in pattern", pattern);
      if (IsParam(seg)) {
        if (!n->param) n->param = std::make_unique<Node>();
        n = n->param.get();
        names.emplace_back(seg.substr(1, seg.size() - 2));
      } else {
        auto it = n->literals.find(seg);
        if (it == n->literals.end())
          it = n->literals.emplace(std::string(seg), std::make_unique<Node>()).first;
        n = it->second.get();
      }
    }
    if (names.size() > kMaxParams) BadRoute("too many parameters", pattern);
    for (const Endpoint& e : n->endpoints)
      if (e.method == method) BadRoute("route added twice", pattern);
    n->endpoints.push_back(
        Endpoint{std::string(method), pattern, std::move(names), std::move(h), stream_limit});
  }

  // Depth first, literals before parameters, so a literal wins but a dead
  // end behind it still lets a parameter route match. `pos` is the start of
  // the current segment, npos once every segment is consumed.
  bool Find(const Node& n, std::string_view path, std::size_t pos, std::string_view method, Match& m) const {
    if (pos == std::string_view::npos) {
      for (const Endpoint& e : n.endpoints) {
        if (e.method == method) {
          m.endpoint = &e;
          return true;
        }
      }
      // The search may still succeed elsewhere. With GET "/a/b" and POST "/a/{x}", POST /a/b sets
      // this at the literal and then matches the parameter route; the flag counts only when Find
      // fails.
      if (!n.endpoints.empty()) m.other_methods = true;
      return false;
    }
    const std::size_t end = path.find('/', pos);
    // After a trailing slash `pos` equals path.size(), which substr allows: the segment is empty,
    // and only a literal empty segment can take it.
    const std::string_view seg = path.substr(pos, end == std::string_view::npos ? end : end - pos);
    const std::size_t next = end == std::string_view::npos ? end : end + 1;
    if (auto it = n.literals.find(seg); it != n.literals.end() && Find(*it->second, path, next, method, m))
      return true;
    if (n.param && !seg.empty() && m.n_captures < kMaxParams) {
      m.captures[m.n_captures++] = seg;
      if (Find(*n.param, path, next, method, m)) return true;
      // A dead end must give its capture back. With "/a/{x}/c" and "/{y}/b/d", the path /a/b/d
      // first captures "b", fails at "d", and then starts again with "a" as the first capture.
      --m.n_captures;
    }
    return false;
  }

  static bool Covers(const Fallback& f, std::string_view path) {
    std::size_t pos = 1;
    for (const std::string& want : f.segments) {
      // The path ended before the prefix did. This also catches an empty path, where substr from 1
      // would throw.
      if (pos == std::string_view::npos || pos > path.size()) return false;
      const std::size_t end = path.find('/', pos);
      const std::string_view seg = path.substr(pos, end == std::string_view::npos ? end : end - pos);
      if (IsParam(want) ? seg.empty() : seg != want) return false;
      pos = end == std::string_view::npos ? end : end + 1;
    }
    return true;
  }

  const Handler& Nearest(std::string_view path, bool method_not_allowed) const {
    const Fallback* best = &fallbacks.front();
    for (const Fallback& f : fallbacks) {
      const Handler& h = method_not_allowed ? f.method_not_allowed : f.not_found;
      // An entry that lacks the handler asked for is passed over, so a prefix with only NotFound
      // leaves its 405 to a shorter one. On equal length the entry added later wins.
      if (h && f.segments.size() >= best->segments.size() && Covers(f, path)) best = &f;
    }
    return method_not_allowed ? best->method_not_allowed : best->not_found;
  }

  std::optional<std::uint64_t> StreamLimit(std::string_view method, std::string_view path) const {
    Match m;
    // The same search as in Dispatch, so both settle on the same route. No route and an ordinary
    // route both give none.
    if (path.empty() || path.front() != '/' || !Find(root, path, 1, method, m)) return std::nullopt;
    return m.endpoint->stream_limit;
  }

  void Dispatch(httpx::Request& r, httpx::Response& w) const {
    const std::string_view path = r.path;
    Match m;
    if (!path.empty() && path.front() == '/' && Find(root, path, 1, r.method, m)) {
      const Endpoint& e = *m.endpoint;
      // Group middleware is part of e.handler and can read the pattern and parameters; root
      // middleware sees them only after its call to the next handler returns.
      r.pattern = e.pattern;
      r.params.clear();
      // Add gathers the names and Find the captures in path order, so the same index joins them.
      for (std::size_t i = 0; i < m.n_captures; ++i) r.params[e.param_names[i]] = std::string(m.captures[i]);
      e.handler(r, w);
      return;
    }
    Nearest(path, m.other_methods)(r, w);
  }
};

Router::Router() : table_(std::make_shared<Table>()), root_(true) {}

Router::Router(std::shared_ptr<Table> table, std::string prefix, std::vector<Middleware> chain)
    : table_(std::move(table)), prefix_(std::move(prefix)), chain_(std::move(chain)) {}

Handler Router::Wrap(Handler h) const {
  // Wrapping starts with the last one added: a chain of A, B gives A(B(h)), and A runs first.
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

void Router::Use(Middleware m) {
  if (root_) {
    table_->global.push_back(std::move(m));
  } else {
    chain_.push_back(std::move(m));
  }
}

void Router::Handle(std::string_view method, std::string_view pattern, Handler h) {
  if (pattern.empty() || pattern.front() != '/') BadRoute("pattern must start with /", pattern);
  // The texts are simply joined, so "/" under the prefix "/api" is the route "/api/", which does
  // not match "/api".
  table_->Add(method, prefix_ + std::string(pattern), Wrap(std::move(h)), std::nullopt);
}

void Router::Stream(std::string_view method, std::string_view pattern, std::uint64_t limit, Handler h) {
  if (pattern.empty() || pattern.front() != '/') BadRoute("pattern must start with /", pattern);
  table_->Add(method, prefix_ + std::string(pattern), Wrap(std::move(h)), limit);
}

void Router::Group(const std::function<void(Router&)>& fn) {
  // The chain is copied as it stands: Use inside the group stays there, and a later Use on the
  // parent does not reach it. This constructor leaves root_ false, so a group made from the root
  // adds nothing global.
  Router g(table_, prefix_, chain_);
  fn(g);
}

void Router::Route(std::string_view prefix, const std::function<void(Router&)>& fn) {
  // A bare "/" or a trailing slash would put two slashes in a row once a pattern is joined on.
  if (prefix.size() < 2 || prefix.front() != '/' || prefix.back() == '/') BadRoute("bad prefix", prefix);
  for (std::string_view seg : Segments(prefix))
    if (seg.empty() || !ValidSegment(seg)) BadRoute("bad prefix", prefix);
  Router sub(table_, prefix_ + std::string(prefix), chain_);
  fn(sub);
}

void Router::NotFound(Handler h) { table_->FallbackFor(prefix_).not_found = Wrap(std::move(h)); }

void Router::MethodNotAllowed(Handler h) {
  table_->FallbackFor(prefix_).method_not_allowed = Wrap(std::move(h));
}

Handler Router::Build() const {
  // The handler shares ownership of the table, so it may outlive the Router.
  std::shared_ptr<const Table> table = table_;
  Handler h = [table](httpx::Request& r, httpx::Response& w) { table->Dispatch(r, w); };
  for (auto it = table->global.rbegin(); it != table->global.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

httpx::StreamedBodies Router::Streamed() const {
  std::shared_ptr<const Table> table = table_;
  return [table](std::string_view method, std::string_view path) { return table->StreamLimit(method, path); };
}

}  // namespace tavro::api
