/*
 * Turns JSON values, ready-made JSON text and errors into replies, and holds small readers for
 * request bodies and query flags. The reply writers first go through the two-argument WriteJSON,
 * which resets the response, and then fill the body or set a stream. Values pass through
 * EncodeJSON, so dumping and escaping stay in one place; WriteJSONText escapes the text it is
 * given, while WriteEncodedJSON takes its text as already escaped.
 */
#include "httpx/json.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "logging/logging.hpp"
#include "text/text.hpp"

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
    // The bounds check comes first, so a sequence cut off at the end of the text is copied byte by
    // byte. On a match, i += 2 and the loop's own step together pass all three bytes.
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

TAVRO_FIXED_ERROR(ErrBadJSON, apperr::Invalid, "bad_json", "The request could not be read.")

void WriteJSON(Response& w, int status) {
  w.status = status;
  w.SetHeader("Content-Type", kJSONType);
  w.body.clear();
  // A stream left set would be sent in place of the body written next.
  w.stream = nullptr;
}

std::string EncodeJSON(const nlohmann::ordered_json& value) {
  // The false leaves non-ASCII text as UTF-8. Escaping runs after the dump, so the backslashes it
  // adds are not escaped again.
  return EscapeForHTML(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void AppendJSONString(std::string& out, std::string_view text) {
  // Well-formed UTF-8 without a character the encoder escapes is written as
  // it is; anything else goes through the encoder itself.
  bool plain = true;
  bool ascii = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      plain = false;
      break;
    }
    if (c >= 0x80) {
      ascii = false;
      if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
          (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
        plain = false;
        break;
      }
    }
  }
  // ascii counts only when the loop ran to its end; it spares pure ASCII text the UTF-8 check.
  if (plain && (ascii || text::ValidUTF8(text))) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  out += EncodeJSON(nlohmann::ordered_json(std::string(text)));
}

void WriteJSON(Response& w, int status, const nlohmann::ordered_json& value) {
  WriteJSON(w, status);
  w.body = EncodeJSON(value);
  w.body += '\n';
}

void WriteJSONText(Response& w, int status, std::string_view json) {
  WriteJSON(w, status);
  // json must not point into w.body, which has just been cleared.
  w.body = EscapeForHTML(json);
  w.body += '\n';
}

void WriteEncodedJSON(Response& w, int status, std::string json) {
  WriteJSON(w, status);
  w.body = std::move(json);
  w.body += '\n';
}

void StreamJSONArray(Response& w, int status, std::string head, std::size_t count,
                     std::function<nlohmann::ordered_json(std::size_t)> element, std::string tail) {
  WriteJSON(w, status);
  struct State {
    std::string head, tail;
    std::size_t count;
    std::function<nlohmann::ordered_json(std::size_t)> element;
  };
  // std::function needs a copyable callable, and copies of the stream share this state. A run uses
  // up head and element, so the stream can run just once.
  auto st = std::make_shared<State>(State{std::move(head), std::move(tail), count, std::move(element)});
  w.stream = [st](const Sink& sink) -> Result<void> {
    constexpr std::size_t kChunk = 64 << 10;
    std::string out = std::move(st->head);
    out += '[';
    for (std::size_t i = 0; i < st->count; ++i) {
      if (i > 0) out += ',';
      out += EncodeJSON(st->element(i));
      // Checked after a whole element, so a piece can pass 65536 bytes by up to one element. With
      // a count of 0 everything goes out in the one call after the loop.
      if (out.size() >= kChunk) {
        if (!sink(out)) return Fail("client gone");
        out.clear();
      }
    }
    st->element = nullptr;
    out += ']';
    out += st->tail;
    out += '\n';
    if (!sink(out)) return Fail("client gone");
    return {};
  };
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
  if (r.body.size() > limit) return Fail(tavro::Error(ErrBadJSON()));
  // A view into r.body: it holds only while the request lives and its body is unchanged.
  return std::string_view(r.body);
}

bool QueryBool(const Request& r, std::string_view name) {
  auto v = r.Query(name);
  return v && (*v == "1" || *v == "true");
}

}  // namespace tavro::httpx
