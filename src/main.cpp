/*
 * Hands the command line to cmd::Main and exits with its result.
 */
#include "cmd/cmd.hpp"

int main(int argc, char** argv) { return tavro::cmd::Main(argc, argv); }
