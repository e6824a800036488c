// For tests: one way to send a request and read its answer, whether the
// handler is called in the test's own process or a server (the real `tavro`
// binary, or a package's routes) answers on a loopback port.
//
//   testkit::Http http(port);                     // over HTTP to 127.0.0.1
//   testkit::Http direct(handler);                // the handler, called in process
//   auto r = http.Json("POST", "/api/things", R"({"name":"x"})", {{"Cookie", cookie}});
//   EXPECT_EQ(r.status, 201) << r.body;
//   EXPECT_EQ(r.json["name"], "x");
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpx/client.hpp"
#include "httpx/http.hpp"
#include "httpx/target.hpp"

namespace tavro::testkit {

// An answer as a test reads it.
struct Reply {
  int status = 0;  // 0 when the exchange failed (no server, a body cut short); `body` says why
  httpx::Headers headers;
  std::string body;             // the body's bytes
  nlohmann::ordered_json json;  // the body parsed, keys in the order sent; discarded when not JSON
  // In process, what the handler asked to run once the answer is handed
  // over (the test runs it); over HTTP the server has run it.
  std::function<void()> after_sent = {};

  // The first value of a header, or "".
  std::string Header(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  // The code and message of an error answer; "" for any other answer.
  std::string Code() const { return ErrorField("code"); }
  std::string Message() const { return ErrorField("message"); }

  static Reply Of(int status, httpx::Headers headers, std::string body) {
    auto json = nlohmann::ordered_json::parse(body, nullptr, false);
    return Reply{status, std::move(headers), std::move(body), std::move(json), {}};
  }

 private:
  std::string ErrorField(const char* name) const {
    if (!json.is_object() || !json.contains("error") || !json["error"].is_object()) return {};
    return json["error"].value(name, "");
  }
};

// A request as a test writes it. An in-process call takes the headers as
// they are (by default only a Host header, as a browser on the shop's
// machine sends); over HTTP the client adds the Host header when missing.
struct Request {
  std::string method = "GET";
  std::string target = "/";
  httpx::Headers headers = {{"Host", "localhost:47815"}};
  std::string body = {};
  std::string remote_addr = "127.0.0.1";  // the peer an in-process call comes from
};

// How a request reaches the code under test.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Reply Send(const Request& request) = 0;
};

// Calls the handler as the transport would: the target split into its path
// and query, a streamed body gathered whole.
class InProcess final : public Transport {
 public:
  explicit InProcess(httpx::Handler h) : h_(std::move(h)) {}

  Reply Send(const Request& request) override {
    httpx::Request r;
    r.method = request.method;
    r.target = request.target;
    if (auto t = httpx::ParseTarget(request.target)) {
      r.path = std::move(t->path);
      r.query = std::move(t->query);
    } else {
      r.path = request.target;  // left for the handler to refuse
    }
    r.headers = request.headers;
    r.body = request.body;
    r.remote_addr = request.remote_addr;
    httpx::Response w;
    h_(r, w);
    seen = std::move(r);
    if (w.stream) {
      auto streamed = w.stream([&](std::string_view part) {
        w.body.append(part);
        return true;
      });
      // A stream that breaks off reaches a client as a broken exchange.
      if (!streamed) return Reply{0, {}, streamed.error().Text(), {}, {}};
    }
    Reply out = Reply::Of(w.status, std::move(w.headers), std::move(w.body));
    out.after_sent = std::move(w.after_sent);
    return out;
  }

  httpx::Request seen;  // the last request as the handler left it (route, parameters)

 private:
  httpx::Handler h_;
};

// One request to the handler, in process; `seen`, when given, gets the
// request as the handler left it.
inline Reply Send(const httpx::Handler& h, const Request& request, httpx::Request* seen = nullptr) {
  InProcess direct(h);
  Reply out = direct.Send(request);
  if (seen) *seen = std::move(direct.seen);
  return out;
}

// Sends the request over HTTP to 127.0.0.1:port, a new connection each time.
class Loopback final : public Transport {
 public:
  struct Options {
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    std::size_t max_body_bytes = std::size_t{256} << 20;
  };
  explicit Loopback(int port) : Loopback(port, Options{}) {}
  Loopback(int port, Options options)
      : client_("127.0.0.1", port, {.timeout = options.timeout, .max_body_bytes = options.max_body_bytes}) {}

  Reply Send(const Request& request) override {
    auto r = client_.Do(request.method, request.target, request.headers, request.body);
    if (!r) return Reply{0, {}, r.error().Text(), {}, {}};
    return Reply::Of(r->status, std::move(r->headers), std::move(r->body));
  }

 private:
  httpx::Client client_;
};

// The requests tests send, over either transport. Copies share their
// transport.
class Http {
 public:
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  explicit Http(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}
  explicit Http(int port, Loopback::Options options = {}) : Http(std::make_shared<Loopback>(port, options)) {}
  Http(int port, std::chrono::milliseconds timeout) : Http(port, Loopback::Options{.timeout = timeout}) {}
  explicit Http(httpx::Handler h) : Http(std::make_shared<InProcess>(std::move(h))) {}

  Reply Send(const Request& request) const { return transport_->Send(request); }

  // The request with exactly these headers.
  Reply Do(const std::string& method, const std::string& target, const HeaderList& headers = {},
           const std::string& body = {}) const {
    Request r{.method = method, .target = target, .headers = {}, .body = body};
    for (const auto& [k, v] : headers) r.headers.emplace(k, v);
    return Send(r);
  }
  Reply Get(const std::string& target, const HeaderList& headers = {}) const {
    return Do("GET", target, headers);
  }
  // A JSON request, as the web screen sends it.
  Reply Json(const std::string& method, const std::string& target, const std::string& body,
             HeaderList headers = {}) const {
    headers.emplace_back("Content-Type", "application/json");
    return Do(method, target, headers, body);
  }
  // With the cookie ("" for none) besides `headers`; anything but GET goes
  // as JSON.
  Reply As(const std::string& cookie, const std::string& method, const std::string& target,
           const std::string& body = {}, HeaderList headers = {}) const {
    if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
    return method == "GET" ? Get(target, headers) : Json(method, target, body, headers);
  }

  Transport& transport() const { return *transport_; }

 private:
  std::shared_ptr<Transport> transport_;
};

// A browser on the shop's machine: keeps the session cookie the answers set
// and sends it back beside a cookie of the screen's own.
class Browser {
 public:
  explicit Browser(httpx::Handler h) : http_(std::move(h)) {}

  // GETs carry no body; everything else sends `body` as application/json.
  Reply Do(const std::string& method, const std::string& path, const std::string& body = "{}") {
    Request r{.method = method, .target = path, .body = "", .remote_addr = remote_addr};
    if (!user_agent.empty()) r.headers.emplace("User-Agent", user_agent);
    if (!cookie.empty()) r.headers.emplace("Cookie", "theme=dark; " + session_cookie + "=" + cookie);
    if (method != "GET") {
      r.headers.emplace("Content-Type", "application/json");
      r.body = body;
    }
    Reply out = http_.Send(r);
    const std::string prefix = session_cookie + "=";
    const std::string set = out.Header("Set-Cookie");
    if (set.starts_with(prefix)) cookie = set.substr(prefix.size(), set.find(';') - prefix.size());
    return out;
  }

  std::string cookie;  // the session token the jar holds
  std::string remote_addr = "127.0.0.1";
  std::string user_agent = "TestBrowser/1.0";
  std::string session_cookie = "tavro_session";

 private:
  Http http_;
};

}  // namespace tavro::testkit
