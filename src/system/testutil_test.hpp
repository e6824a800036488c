// Shared helpers of the system tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tavro::system::testing {

namespace fs = std::filesystem;

// Gives each test an empty folder that exists from SetUp to TearDown. A derived fixture that
// overrides either must call this one's version too.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("system-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    // A later fixture can get the same address and so the same name; leftovers of an interrupted
    // run must not reach it.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Dir() const { return dir_.string(); }
  void Put(const fs::path& rel, const std::string& data) const {
    fs::create_directories((dir_ / rel).parent_path());
    // Binary mode keeps line ends as given, so Get returns the same bytes.
    std::ofstream(dir_ / rel, std::ios::binary) << data;
  }
  std::string Get(const fs::path& rel) const {
    std::ifstream in(dir_ / rel, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

}  // namespace tavro::system::testing
