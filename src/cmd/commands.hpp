// The sub-commands behind the process entry.
#pragma once

#include <cstdio>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tavro::cmd {

// `serve`: takes the data folder's lock and runs server passes until one
// ends with something other than a restart request. The ready line goes to
// `out_fd` in one write per pass.
Result<void> serveMain(std::stop_token stop, const std::vector<std::string>& args, int out_fd);

// `quit`: asks the running server of the data folder to stop.
Result<void> quitMain(const std::vector<std::string>& args, int out_fd);
bool quitRunning(const std::string& data_dir);

// The process exit code for a sub-command's result, after writing its line.
int exitCodeFor(const Result<void>& result, std::FILE* err);

}  // namespace tavro::cmd
