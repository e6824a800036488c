/*
 * Tracks open connections through the Place each owner holds, in one list of all and two of
 * waiting ones. The public methods defined here take mu_ and leave the waiting lists to
 * EnterLocked and LeaveLocked, which need it already held. A Place's phase says which waiting list
 * holds it, and so which stored iterator may be used. Sessions to be closed are handed back to the
 * caller, since Remove takes the same lock.
 */
#include "httpx/registry.hpp"

namespace tavro::httpx {

bool Registry::Add(Place& p, std::weak_ptr<Session> who) {
  std::lock_guard lock(mu_);
  p.who = std::move(who);
  p.in_all = all_.insert(all_.end(), &p);
  // Counted even when shutdown has begun, because Remove will still subtract it.
  ++open_;
  if (stopping_) return false;
  EnterLocked(p, Phase::Head);
  return true;
}

void Registry::Remove(Place& p) {
  std::lock_guard lock(mu_);
  LeaveLocked(p);
  all_.erase(p.in_all);
  --open_;
  closed_.notify_all();
}

bool Registry::Move(Place& p, Phase phase) {
  std::lock_guard lock(mu_);
  if (stopping_ && phase != Phase::None) return false;
  // Idle connections sort by this number: one whose last request was the 7th stands ahead of one
  // with the 9th, whichever reply ended first.
  if (phase == Phase::None) p.order = ++requests_;  // a request is in
  EnterLocked(p, phase);
  return true;
}

void Registry::Enter(Place& p, Phase phase) {
  std::lock_guard lock(mu_);
  if (!stopping_) EnterLocked(p, phase);
}

void Registry::Leave(Place& p) {
  std::lock_guard lock(mu_);
  LeaveLocked(p);
}

void Registry::EnterLocked(Place& p, Phase phase) {
  if (phase == p.phase) return;
  LeaveLocked(p);
  if (phase == Phase::Idle) p.in_idle = idle_.emplace(p.order, &p);
  if (phase == Phase::Head) p.in_heads = heads_.insert(heads_.end(), &p);
  p.phase = phase;
}

void Registry::LeaveLocked(Place& p) {
  if (p.phase == Phase::Idle) idle_.erase(p.in_idle);
  if (p.phase == Phase::Head) heads_.erase(p.in_heads);
  p.phase = Phase::None;
}

Registry::Room Registry::MakeRoom(std::size_t limit, std::shared_ptr<Session>& victim) {
  std::lock_guard lock(mu_);
  if (stopping_) return Room::Stopping;
  // open_ falls only in Remove, so a connection picked to make room still counts until it has
  // closed.
  if (open_ < limit) return Room::Made;
  // The first in the list whose connection is not already going away.
  const auto first = [&](const auto& list, auto place) {
    for (auto it = list.begin(); !victim && it != list.end(); ++it) {
      Place& p = place(it);
      victim = p.who.lock();
      if (victim) LeaveLocked(p);
    }
  };
  first(idle_, [](auto it) -> Place& { return *it->second; });
  first(heads_, [](auto it) -> Place& { return **it; });
  return victim ? Room::Made : Room::Full;
}

std::vector<std::shared_ptr<Session>> Registry::Stop() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  // Gathered first, since LeaveLocked erases from the very lists being read.
  std::vector<Place*> places;
  for (auto& [order, p] : idle_) places.push_back(p);
  places.insert(places.end(), heads_.begin(), heads_.end());
  std::vector<std::shared_ptr<Session>> waiting;
  for (Place* p : places) {
    LeaveLocked(*p);
    if (auto s = p->who.lock()) waiting.push_back(std::move(s));
  }
  return waiting;
}

std::vector<std::shared_ptr<Session>> Registry::Every() {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<Session>> out;
  for (Place* p : all_)
    if (auto s = p->who.lock()) out.push_back(std::move(s));
  return out;
}

bool Registry::WaitClosed(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return closed_.wait_until(lock, deadline, [&] { return open_ == 0; });
}

void Registry::WaitClosed() {
  std::unique_lock lock(mu_);
  closed_.wait(lock, [&] { return open_ == 0; });
}

}  // namespace tavro::httpx
