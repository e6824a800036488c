/*
 * Puts a handler's outcome on the response and builds JSON replies.
 */
#include "api/kit.hpp"

#include <set>
#include <string>

namespace tavro::api {

void Send(const httpx::Request& r, httpx::Response& w, Result<Reply> got) {
  if (!got) return httpx::WriteError(w, r, got.error());
  Reply& reply = *got;
  w.status = reply.status;
  w.body = std::move(reply.body);
  w.stream = std::move(reply.stream);
  w.after_sent = std::move(reply.after_sent);
  std::set<std::string, httpx::CaseInsensitiveLess> replaced;
  for (auto& [name, value] : reply.headers) {
    // Only the first header of a name clears what middleware set; later ones add to it, so two
    // Set-Cookie values both survive.
    if (replaced.insert(name).second) w.headers.erase(name);
    w.headers.emplace(name, std::move(value));
  }
}

Reply JSONReply(int status, const nlohmann::ordered_json& value) {
  Reply w;
  httpx::WriteJSON(w, status, value);
  return w;
}

}  // namespace tavro::api
