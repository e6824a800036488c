#include <cstdio>

#include "cmd/cmd.hpp"

namespace tavro::cmd {

int Main(int, char**) {
  std::fputs("tavro: not built yet\n", stderr);
  return 1;
}

}  // namespace tavro::cmd
