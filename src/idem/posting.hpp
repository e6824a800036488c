// What the handler of an idempotent posting reads first and answers last,
// the same in every area. Include it from handler .cpp files only: it brings
// the body decoder and the whole JSON library.
//
//   auto in = TRY(idem::ReadKeyed<NewThing>(r));
//   auto made = TRY(svc.Create(in.key, idem::Hash(kScope, {in.raw}), in.body));
//   return idem::PostedReply(made.replayed, ToJSON(made.thing));
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "httpx/decode.hpp"
#include "httpx/http.hpp"
#include "httpx/json.hpp"
#include "idem/idem.hpp"

namespace tavro::idem {

// A posting's key and body. `raw` is the body's bytes as sent (what the
// fingerprint hashes); it points into the request.
template <class T>
struct Keyed {
  std::string key;
  std::string_view raw;
  T body;
};

// The key is checked before the body is read: ErrKeyRequired() for a
// missing or malformed one, then the body's own errors.
template <class T>
Result<Keyed<T>> ReadKeyed(const httpx::Request& r) {
  Keyed<T> in{r.Header("Idempotency-Key"), {}, {}};
  if (!ValidKey(in.key)) return Fail(ErrKeyRequired());
  in.raw = TRY(httpx::ReadBody(r));
  in.body = TRY(httpx::DecodeBytes<T>(in.raw));
  return in;
}

// 201 with the value, or for a repeat 200 with it and "Idempotent-Replay: true".
httpx::Response PostedReply(bool replayed, const nlohmann::ordered_json& value);

}  // namespace tavro::idem
