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
#if defined(_WIN32)
#include <io.h>
#endif

namespace tavro::logging::testing {

namespace fs = std::filesystem;

// Test base with a temporary folder; dir_ is empty until SetUp runs, so a derived SetUp calls this
// one first.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }
  ::tavro::TempDir tmp_;
  fs::path dir_;
};

// A descriptor appending to `p`, and one on the null device.
inline int OpenAppend(const fs::path& p) {
#if defined(_WIN32)
  // Binary mode keeps line feeds as written, so tests can compare the bytes.
  return ::_wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
#else
  return ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
#endif
}
inline int OpenNull() {
#if defined(_WIN32)
  return ::_open("NUL", _O_WRONLY | _O_NOINHERIT);
#else
  return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
#endif
}

// A missing file reads as an empty string, the same as an empty one.
inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string Gunzip(const fs::path& p) {
#if defined(_WIN32)
  gzFile gz = ::gzopen_w(p.c_str(), "rb");  // the wide path
#else
  gzFile gz = ::gzopen(p.c_str(), "rb");
#endif
  // A file that cannot be opened gives this marker text, which then shows up in the failing
  // comparison.
  if (gz == nullptr) return "<not gzip>";
  std::string out;
  char buf[65536];
  int n;
  while ((n = ::gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::gzclose(gz);
  return out;
}

// The final line feed adds no empty entry: "a\nb\n" gives two lines and an empty string none.
inline std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Sorted because directory order is unspecified; '-' sorts before '.', so "tavro-..." comes ahead
// of "tavro.log".
inline std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tavro::logging::testing
