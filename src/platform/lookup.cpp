#include "platform/lookup.hpp"

#include <algorithm>
#include <thread>

#include "platform/socket.hpp"

namespace tavro::platform {

namespace {

std::string lookupErrorText(int rc) {
#if defined(_WIN32)
  // The look-up answers with the socket layer's own error codes.
  return SocketErrorText(rc);
#else
  return ::gai_strerror(rc);
#endif
}

}  // namespace

Lookup::~Lookup() {
  if (res) ::freeaddrinfo(res);
}

Result<std::shared_ptr<Lookup>> Resolve(std::stop_token stop, const std::string& host,
                                        const std::string& port, Steady::time_point deadline) {
  StartSockets();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  auto numeric = std::make_shared<Lookup>();
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  numeric->rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &numeric->res);
  if (numeric->rc == 0) return numeric;

  auto st = std::make_shared<Lookup>();
  hints.ai_flags = AI_NUMERICSERV;
  std::thread([st, hints, host, port] {
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    std::lock_guard lock(st->mu);
    st->rc = rc;
    st->res = res;
    st->done = true;
    st->cv.notify_all();
  }).detach();
  std::unique_lock lock(st->mu);
  while (!st->done) {
    if (stop.stop_requested()) return Fail(ErrCancelled);
    if (Steady::now() >= deadline) return Fail(ErrTimedOut);
    st->cv.wait_for(lock, std::min<Steady::duration>(deadline - Steady::now(), kStopSlice));
  }
  if (st->rc != 0) return Fail("lookup " + host + ": " + lookupErrorText(st->rc));
  return st;
}

std::string JoinHostPort(const std::string& host, const std::string& port) {
  return host.find(':') == std::string::npos ? host + ":" + port : "[" + host + "]:" + port;
}

}  // namespace tavro::platform
