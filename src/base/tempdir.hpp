// For tests: a fresh folder under the system's temporary folder, removed with
// everything in it when the object goes.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#if defined(_WIN32)
#include <random>

#include "base/path.hpp"
#endif

namespace tavro {

class TempDir {
 public:
  TempDir() {
#if defined(_WIN32)
    // No mkdtemp here: a fresh random name until one can be made.
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
      const std::filesystem::path p = base / ("tavro-test-" + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) {
        path_ = PathText(p);
        break;
      }
      if (attempt > 100) {
        std::fprintf(stderr, "make temporary folder: %s\n", ec.message().c_str());
        std::abort();
      }
    }
#else
    std::string templ = (std::filesystem::temp_directory_path() / "tavro-test-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = templ;
#endif
  }
  ~TempDir() {
    std::error_code ec;
#if defined(_WIN32)
    std::filesystem::remove_all(PathOf(path_), ec);
#else
    std::filesystem::remove_all(path_, ec);
#endif
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace tavro
