/*
 * Tries the ports in order and returns the first server that binds, dropping earlier failures. If
 * none binds, it joins them into one error.
 */
#include <string>
#include <vector>

#include "netx/netx.hpp"

namespace tavro::netx {

Result<Listener> Listen(std::string_view host, std::span<const int> ports,
                        const httpx::ServerOptions& options) {
  std::vector<Error> failures;
  for (int port : ports) {
    auto server = httpx::Server::Bind(host, port, options);
    if (server) {
      // Read before the server is moved into the Listener, which leaves `*server` null.
      const int bound = (*server)->Port();
      return Listener{std::move(*server), bound};
    }
    failures.push_back(std::move(server).error());
  }

  std::string text = std::string(ErrNoFreePort.text) + ": tried [";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) text += ' ';
    text += std::to_string(ports[i]);
  }
  text += "]: ";
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) text += '\n';
    text += failures[i].Text();
  }
  // The sentinel goes among the causes so that Is(ErrNoFreePort) matches.
  std::vector<Error> causes{Error(ErrNoFreePort)};
  causes.insert(causes.end(), failures.begin(), failures.end());
  return Fail(Error::WithCauses(std::move(text), std::move(causes)));
}

}  // namespace tavro::netx
