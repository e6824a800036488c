// A test build whose server never comes up: `serve` exits 1 at once; the
// rest of the program is the real one.
#include <cstring>

#include "cmd/cmd.hpp"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "serve") == 0) return 1;
  return tavro::cmd::Main(argc, argv);
}
