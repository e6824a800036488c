/*
 * Builds a zip archive in one forward pass. Add compresses an entry in memory, sends its local
 * header and data, and remembers its checksum, sizes and offset; Close turns these records into
 * the central directory and the end record. All output goes through Emit, whose running byte count
 * supplies the offsets. Call Close once, after the last Add, and give up on the archive after a
 * failure, since part of an entry may already be sent.
 */
#include "system/zip_writer.hpp"

#include <zlib.h>

#include <limits>

namespace tavro::system {
namespace {

constexpr std::uint16_t kVersion = 20;  // 2.0: Deflate
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagUTF8 = 0x0800;  // the name is UTF-8, not code page 437
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Zip fields are little-endian: 0x0800 is written as 00 08.
void Put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Used for both the local and the central header, so the two agree. Pure ASCII names need no flag,
// as they read the same in either encoding.
std::uint16_t FlagsFor(std::string_view name) {
  for (unsigned char c : name)
    if (c >= 0x80) return kFlagUTF8;
  return 0;
}

Result<std::string> Deflate(std::string_view data) {
  z_stream z{};
  // Negative window bits: raw deflate, without the zlib header and trailer.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Fail("zip: deflate init failed");
  std::string out;
  // The worst-case output size, so a single deflate call with Z_FINISH can complete the stream;
  // any result but Z_STREAM_END is a failure.
  out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const std::size_t written = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return Fail("zip: deflate failed");
  out.resize(written);
  return out;
}

}  // namespace

Result<void> ZipWriter::Emit(std::string_view bytes) {
  if (!out_(bytes)) return Fail("zip: the receiver stopped reading");
  // Counts only bytes the receiver accepted.
  offset_ += bytes.size();
  return {};
}

Result<void> ZipWriter::Add(std::string_view name, std::string_view data) {
  // Without the zip64 extension sizes, offsets and the name length are
  // bounded; the archive holds log files of a few megabytes each.
  if (data.size() > kMax32 || offset_ > kMax32 || name.size() > 0xffff || entries_.size() >= 0xffff)
    return Fail("zip: " + std::string(name) + ": too large for a zip archive");
  const std::string packed = TRY(Deflate(data));
  // Data that does not compress comes out slightly larger, so input just under the limit can still
  // exceed it here.
  if (packed.size() > kMax32) return Fail("zip: " + std::string(name) + ": too large for a zip archive");

  // The checksum covers the uncompressed data. The offset is taken before anything is emitted, so
  // it points at this entry's local header.
  Entry e{std::string(name),
          static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()),
                                           static_cast<uInt>(data.size()))),
          static_cast<std::uint32_t>(packed.size()), static_cast<std::uint32_t>(data.size()),
          static_cast<std::uint32_t>(offset_)};

  std::string h;
  Put32(h, 0x04034b50);
  Put16(h, kVersion);
  Put16(h, FlagsFor(name));
  Put16(h, kMethodDeflate);
  Put16(h, 0);  // time
  Put16(h, 0);  // date
  Put32(h, e.crc);
  Put32(h, e.compressed);
  Put32(h, e.size);
  Put16(h, static_cast<std::uint16_t>(name.size()));
  Put16(h, 0);  // extra field length
  h.append(name);
  TRY(Emit(h));
  // The header is 30 bytes plus the name: with the name "a.log" and 100 packed bytes, the next
  // entry starts 135 bytes further on.
  TRY(Emit(packed));
  entries_.push_back(std::move(e));
  return {};
}

Result<void> ZipWriter::Close() {
  // Must be read before the directory is emitted, as Emit moves the offset on.
  const std::uint64_t start = offset_;
  if (start > kMax32) return Fail("zip: archive too large");
  std::string cd;
  for (const Entry& e : entries_) {
    Put32(cd, 0x02014b50);
    Put16(cd, kVersion);  // made by: MS-DOS attributes, version 2.0
    Put16(cd, kVersion);
    Put16(cd, FlagsFor(e.name));
    Put16(cd, kMethodDeflate);
    Put16(cd, 0);
    Put16(cd, 0);
    Put32(cd, e.crc);
    Put32(cd, e.compressed);
    Put32(cd, e.size);
    Put16(cd, static_cast<std::uint16_t>(e.name.size()));
    Put16(cd, 0);  // extra
    Put16(cd, 0);  // comment
    Put16(cd, 0);  // disk
    Put16(cd, 0);  // internal attributes
    Put32(cd, 0);  // external attributes
    Put32(cd, e.offset);
    cd.append(e.name);
  }
  if (cd.size() > kMax32) return Fail("zip: archive too large");
  std::string end;
  Put32(end, 0x06054b50);
  // Both disk numbers are 0 in a single-part archive, so the two entry counts that follow are
  // equal.
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, static_cast<std::uint16_t>(entries_.size()));
  Put16(end, static_cast<std::uint16_t>(entries_.size()));
  Put32(end, static_cast<std::uint32_t>(cd.size()));
  Put32(end, static_cast<std::uint32_t>(start));
  Put16(end, 0);  // comment
  // Sent only once both records are complete. Without entries the directory is empty and the
  // archive is just the 22-byte end record.
  TRY(Emit(cd));
  return Emit(end);
}

}  // namespace tavro::system
