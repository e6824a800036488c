// A test build that dies as it starts, whatever it is asked, before its
// launcher or server does anything.
#include <csignal>
#include <cstdlib>

int main() {
#ifdef SIGKILL
  std::raise(SIGKILL);
#endif
  // Windows has no signal that cannot be caught: an abort ends the process
  // as a crash would, with a failing exit code and nothing cleaned up.
  std::abort();
}
