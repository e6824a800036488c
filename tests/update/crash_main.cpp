// A test build that dies as it starts, whatever it is asked, before its
// launcher or server does anything.
#include <csignal>

int main() {
  std::raise(SIGKILL);
  return 1;
}
