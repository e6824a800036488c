// Claiming the server's port: the first port of a list that can be bound.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "httpx/server.hpp"

namespace tavro::netx {

// Every port of the list failed.
inline constexpr Sentinel ErrNoFreePort{"no free port"};

struct Listener {
  std::unique_ptr<httpx::Server> server;
  int port = 0;  // the port actually bound (the system's pick for 0)
};

// Binds host:port for each port in order (an IPv6 host is written in square
// brackets) and returns the first that works. When none does the error is
// ErrNoFreePort, reading "no free port: tried [47815 47816]: " followed by
// each port's failure, one per line.
Result<Listener> Listen(std::string_view host, std::span<const int> ports,
                        const httpx::ServerOptions& options = {});

}  // namespace tavro::netx
