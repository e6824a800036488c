// Reading the archives under test with libzip, an independent reader, plus
// the raw header fields libzip does not show.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavro::system::testing {

struct ZipEntry {
  std::string name;
  int method = -1;
  std::string data;
};

// Every entry in central-directory order; `error` is set when libzip refuses
// the archive (ZIP_CHECKCONS: strict consistency between the headers).
struct ZipContents {
  std::string error;
  std::vector<ZipEntry> entries;
};

inline ZipContents ReadZip(const std::string& bytes) {
  ZipContents out;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
  if (z == nullptr) {
    out.error = zip_error_strerror(&err);
    if (src) zip_source_free(src);
    zip_error_fini(&err);
    return out;
  }
  zip_error_fini(&err);
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    ZipEntry e{st.name, st.comp_method, std::string(st.size, '\0')};
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (f == nullptr || zip_fread(f, e.data.data(), st.size) != static_cast<zip_int64_t>(st.size))
      out.error = "cannot read " + e.name;
    if (f) zip_fclose(f);
    out.entries.push_back(std::move(e));
  }
  zip_close(z);
  return out;
}

inline std::uint32_t Le(const std::string& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
  return v;
}

// The DOS time and date fields of every entry, local and central headers
// alike, OR-ed together: 0 when no entry carries a modification time. Also
// counts the entries that ask for a data descriptor (general flag bit 3).
struct RawFacts {
  std::uint32_t times = 0;
  int descriptors = 0;
};

inline RawFacts RawHeaderFacts(const std::string& b) {
  RawFacts f;
  const std::size_t eocd = b.size() - 22;  // the writer adds no archive comment
  const std::uint32_t count = Le(b, eocd + 10, 2);
  std::size_t at = Le(b, eocd + 16, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    f.times |= Le(b, at + 12, 4);
    if (Le(b, at + 8, 2) & 0x8) ++f.descriptors;
    const std::size_t local = Le(b, at + 42, 4);
    f.times |= Le(b, local + 10, 4);
    at += 46 + Le(b, at + 28, 2) + Le(b, at + 30, 2) + Le(b, at + 32, 2);
  }
  return f;
}

}  // namespace tavro::system::testing
