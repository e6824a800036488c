// Paths are UTF-8 text throughout the program. std::filesystem reads and
// writes narrow strings in the system's code page on Windows, which is not
// UTF-8 there, so paths cross into it and back through these two.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include "base/wide.hpp"
#endif

namespace tavro {

// The path named by UTF-8 `path`.
inline std::filesystem::path PathOf(std::string_view path) {
#if defined(_WIN32)
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(path.data()), path.size()));
#else
  return std::filesystem::path(path);
#endif
}

// `p` as UTF-8 text.
inline std::string PathText(const std::filesystem::path& p) {
#if defined(_WIN32)
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
#else
  return p.string();
#endif
}

// Opens the file at UTF-8 `path` for stdio, as std::fopen does.
inline std::FILE* OpenStdio(const std::string& path, const char* mode) {
#if defined(_WIN32)
  return ::_wfopen(Widen(path).c_str(), Widen(mode).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace tavro
