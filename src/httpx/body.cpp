/*
 * Gives handlers one way to read a body, streamed or already in memory.
 */
#include "httpx/body.hpp"

#include <algorithm>
#include <memory>

namespace tavro::httpx {

BodyFn BodyOf(const Request& r) {
  if (const BodyStream* s = r.Value<BodyStream>()) return s->read;
  // Shared so that copies of the returned function continue from one position.
  auto at = std::make_shared<std::size_t>(0);
  return [&r, at](char* buf, std::size_t n) -> Result<std::size_t> {
    const std::size_t take = std::min(n, r.body.size() - *at);
    std::copy_n(r.body.data() + *at, take, buf);
    *at += take;
    return take;
  };
}

}  // namespace tavro::httpx
