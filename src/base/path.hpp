// Paths are UTF-8 text throughout the program. std::filesystem reads and
// writes narrow strings in the system's code page on Windows, which is not
// UTF-8 there, so paths cross into it and back through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace tavro
