// One connection of the server, served on a strand of its own
// (session.cpp says which thread does what).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "httpx/server.hpp"

namespace tavro::httpx {

class Session;

// Serves a connection just accepted, entered in the server's registry,
// until it closes.
std::shared_ptr<Session> StartSession(Server::Impl& s, boost::asio::ip::tcp::socket sock);

// Closes a connection from any thread: its pending reads and writes end
// with an error, and it goes.
void AbortSession(const std::shared_ptr<Session>& session);

}  // namespace tavro::httpx
