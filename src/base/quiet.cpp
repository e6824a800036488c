#include "base/quiet.hpp"

#include <mutex>
#include <vector>

namespace tavro {
namespace {

struct Releasers {
  std::mutex mu;
  std::vector<void (*)()> fns;
};

Releasers& TheReleasers() {
  static Releasers r;  // never destroyed: a releaser may run at exit
  return r;
}

}  // namespace

void AddQuietReleaser(void (*fn)()) {
  Releasers& r = TheReleasers();
  std::lock_guard lock(r.mu);
  r.fns.push_back(fn);
}

void RunQuietReleasers() {
  Releasers& r = TheReleasers();
  std::vector<void (*)()> fns;
  {
    std::lock_guard lock(r.mu);
    fns = r.fns;
  }
  for (auto* fn : fns) fn();
}

}  // namespace tavro
