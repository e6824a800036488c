// The server's open connections: how many there are, and which of them
// wait between requests or are still sending a head, each list in the
// order its connections joined it, for making room at the connection cap
// and for shutdown. Any thread: everything here happens under the
// registry's own lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tavro::httpx {

class Session;

class Registry {
 public:
  enum class Phase {
    None,  // a request is being read or served
    Idle,  // kept alive, waiting for the next request
    Head,  // sending a head (or closing)
  };

  // A connection's entry. Its owner holds it; only the registry reads or
  // writes it.
  class Place {
    friend class Registry;
    std::weak_ptr<Session> who;
    Phase phase = Phase::None;
    std::list<Place*>::iterator in_all, in_heads;
    std::multimap<std::uint64_t, Place*>::iterator in_idle;
    std::uint64_t order = 0;  // of its last request
  };

  // A new connection, sending its head. False once shutdown began: the
  // connection is to close at once (it is still removed as any other).
  bool Add(Place& p, std::weak_ptr<Session> who);
  // The connection has closed.
  void Remove(Place& p);

  // Moves the connection to `phase` (a connection keeps its place when it
  // stays in its phase). False once shutdown began and `phase` is a
  // waiting one: the connection is to close instead.
  bool Move(Place& p, Phase phase);
  // As Move, except that the connection is only taken out of its list
  // when shutdown began.
  void Enter(Place& p, Phase phase);
  // Takes the connection out of its waiting list.
  void Leave(Place& p);

  enum class Room { Made, Full, Stopping };
  // Room for one more connection at `limit`: the longest-idle kept-alive
  // connection is taken out for it (and returned in `victim`, for its
  // owner to close), else the oldest one still sending its head. Full when
  // every connection is being served.
  Room MakeRoom(std::size_t limit, std::shared_ptr<Session>& victim);

  // Shutdown begins: no connection waits any longer. Those that did are
  // taken out and returned, for closing.
  std::vector<std::shared_ptr<Session>> Stop();
  bool Stopping() const { return stopping_.load(); }
  // Every connection still open.
  std::vector<std::shared_ptr<Session>> Every();
  // Until every connection has closed, or `deadline`; false past it.
  bool WaitClosed(std::chrono::steady_clock::time_point deadline);
  void WaitClosed();

 private:
  void EnterLocked(Place& p, Phase phase);
  void LeaveLocked(Place& p);

  std::mutex mu_;
  std::condition_variable closed_;
  std::size_t open_ = 0;
  // An entry stays until its connection's Remove, so a Place in a list is
  // alive; its connection may already be closing.
  std::list<Place*> all_, heads_;
  // By when their last request came in: a connection's place does not hang
  // on when its reply's write finished.
  std::multimap<std::uint64_t, Place*> idle_;
  std::uint64_t requests_ = 0;
  std::atomic<bool> stopping_{false};
};

}  // namespace tavro::httpx
