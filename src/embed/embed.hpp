// Files compiled into the executable (see tavro_embed in cmake/tavro.cmake).
#pragma once

#include <span>
#include <string_view>

namespace tavro::embed {

struct File {
  std::string_view path;  // relative to the embedded folder, '/'-separated
  std::string_view data;
};

// A read-only set of files, sorted by path.
class Bundle {
 public:
  explicit Bundle(std::span<const File> files) : files_(files) {}
  std::span<const File> Files() const { return files_; }
  // The file at `path`, or nullptr.
  const File* Find(std::string_view path) const {
    for (const File& f : files_)
      if (f.path == path) return &f;
    return nullptr;
  }

 private:
  std::span<const File> files_;
};

}  // namespace tavro::embed
