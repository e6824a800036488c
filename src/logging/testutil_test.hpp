// Shared helpers of the logging tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/tempdir.hpp"

namespace tavro::logging::testing {

namespace fs = std::filesystem;

// Derived fixtures get a directory path for each test. One that overrides SetUp must call this one
// too.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }
  ::tavro::TempDir tmp_;
  // Empty until SetUp runs, so a derived fixture cannot use it in its constructor or member
  // initialisers.
  fs::path dir_;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string Gunzip(const fs::path& p) {
  gzFile gz = ::gzopen(p.c_str(), "rb");
  if (gz == nullptr) return "<not gzip>";
  std::string out;
  char buf[65536];
  // gzread gives 0 at the end and -1 on an error; either ends the loop, and what was read so far
  // is returned.
  int n;
  while ((n = ::gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::gzclose(gz);
  return out;
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
inline std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory order is unspecified, so sorting is what lets tests compare against a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tavro::logging::testing
