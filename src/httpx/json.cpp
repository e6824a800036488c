#include "httpx/json.hpp"

#include <nlohmann/json.hpp>

#include "logging/logging.hpp"

namespace tavro::httpx {
namespace {

constexpr const char* kJSONType = "application/json; charset=utf-8";

// Characters that must not appear raw in a reply: the HTML ones could let a
// browser sniff the body as markup, and U+2028/U+2029 end a line in older
// JavaScript. They only ever occur inside string literals of the output,
// so replacing them in the whole text is safe.
std::string EscapeForHTML(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    switch (c) {
      case '<':
        out += "\\u003c";
        continue;
      case '>':
        out += "\\u003e";
        continue;
      case '&':
        out += "\\u0026";
        continue;
      default:
        break;
    }
    if (c == '\xE2' && i + 2 < in.size() && in[i + 1] == '\x80' &&
        (in[i + 2] == '\xA8' || in[i + 2] == '\xA9')) {
      out += in[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

const apperr::Error& ErrBadJSON() {
  static const apperr::Error err = apperr::Invalid("bad_json", "The request could not be read.");
  return err;
}

void WriteJSON(Response& w, int status) {
  w.status = status;
  w.SetHeader("Content-Type", kJSONType);
  w.body.clear();
  w.stream = nullptr;
}

std::string EncodeJSON(const nlohmann::ordered_json& value) {
  return EscapeForHTML(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void WriteJSON(Response& w, int status, const nlohmann::ordered_json& value) {
  WriteJSON(w, status);
  w.body = EncodeJSON(value);
  w.body += '\n';
}

void WriteJSONText(Response& w, int status, std::string_view json) {
  WriteJSON(w, status);
  w.body = EscapeForHTML(json);
  w.body += '\n';
}

void WriteError(Response& w, const Request& r, const tavro::Error& err) {
  nlohmann::ordered_json body;
  int status = 500;
  if (const apperr::Error* app = err.App()) {
    status = apperr::StatusOf(app->kind);
    nlohmann::ordered_json e{{"code", app->code}, {"message", app->message}};
    if (app->details) e["details"] = *app->details;
    body["error"] = std::move(e);
  } else {
    logging::Error("unhandled error", {{"err", err}, {"path", r.path}});
    body["error"] = {{"code", "internal"}, {"message", "Something went wrong. Please try again."}};
  }
  WriteJSON(w, status, body);
}

Result<std::string_view> ReadBody(const Request& r, std::size_t limit) {
  if (r.body.size() > limit) return std::unexpected(tavro::Error(ErrBadJSON()));
  return std::string_view(r.body);
}

bool QueryBool(const Request& r, std::string_view name) {
  auto v = r.Query(name);
  return v && (*v == "1" || *v == "true");
}

}  // namespace tavro::httpx
