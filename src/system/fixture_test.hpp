// Shared helpers of the system tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/tempdir.hpp"

namespace tavro::system::testing {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so tmp_ is never shared between them.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }
  ::tavro::TempDir tmp_;

  std::string Dir() const { return dir_.string(); }
  // Binary mode keeps line endings as given. The stream is a temporary, closed by the end of the
  // statement, so the file is ready to read on return.
  void Put(const fs::path& rel, const std::string& data) const {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel, std::ios::binary) << data;
  }
  // A file that cannot be opened reads as an empty string.
  std::string Get(const fs::path& rel) const {
    std::ifstream in(dir_ / rel, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

}  // namespace tavro::system::testing
