// A zip archive written front to back into a byte sink, for downloads that
// stream. Every entry is handed over whole, so its CRC and sizes go into its
// local header and no data descriptor is needed; entries are Deflate
// compressed and carry no modification time (the DOS time and date are 0).
// Internal to the system package.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "httpx/http.hpp"

namespace tavro::system {

class ZipWriter {
 public:
  explicit ZipWriter(const httpx::Sink& out) : out_(out) {}

  // Compresses `data` and writes it as the entry `name`.
  Result<void> Add(std::string_view name, std::string_view data);
  // Writes the central directory. The sink itself stays open.
  Result<void> Close();

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc, compressed, size, offset;
  };
  Result<void> Emit(std::string_view bytes);

  const httpx::Sink& out_;
  std::uint64_t offset_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace tavro::system
