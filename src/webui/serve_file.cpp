/*
 * Turns one file and a request into a complete reply. ServeFile first decides whether a Range
 * header counts at all, because ChooseForm must then pick the plain bytes; ParseRanges reads the
 * header against the size of that choice and sorts it into whole file, some ranges or none
 * satisfiable. Those become status 200, 206 or 416, with 206 holding either a bare slice or a
 * multipart body.
 */
#include "webui/serve_file.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "httpx/encoding.hpp"

namespace tavro::webui {
namespace {

// More parts than this is no browser's doing; such a request gets the whole
// file rather than a reply many times its size.
constexpr std::size_t kMaxRanges = 16;

// A non-empty slice lying wholly inside the file; ParseRanges pushes no other kind, which
// ContentRange and the substr calls rely on.
struct ByteRange {
  std::size_t start = 0;
  std::size_t length = 0;
};

enum class Ranges { Whole, Some, Unsatisfiable };

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decimal digits only; saturates instead of overflowing, since any value
// past the file's size means the same as the largest.
bool ParseCount(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Stops multiplying once v exceeds 1844674407370955160, the largest value for which v * 10 + 9
    // still fits; UINT64_MAX then stays put through further digits.
    v = v > (UINT64_MAX - 9) / 10 ? UINT64_MAX : v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = v;
  return true;
}

// A Range header against a file of `size` bytes. Another unit than bytes, a
// malformed set, an If-Range we cannot check (the files carry no validators)
// or an egregious set all mean the whole file.
Ranges ParseRanges(std::string_view header, std::size_t size, std::vector<ByteRange>& out) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return Ranges::Whole;
  // Remembers that a well-formed range missed the file; it matters only if no other range hits.
  bool unsatisfiable = false;
  std::uint64_t total = 0;
  std::string_view rest = header.substr(kUnit.size());
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view spec = Trim(rest.substr(0, comma));
    // Empty list items, as in "bytes=0-1,,4-5", are skipped.
    if (!spec.empty()) {
      const std::size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return Ranges::Whole;
      const std::string_view first = Trim(spec.substr(0, dash));
      const std::string_view last = Trim(spec.substr(dash + 1));
      std::uint64_t a = 0, b = 0;
      if (first.empty()) {
        // The final `b` bytes.
        if (!ParseCount(last, b)) return Ranges::Whole;
        if (b == 0 || size == 0) {
          unsatisfiable = true;
        } else {
          // A suffix longer than the file means all of it: "-100" on 36 bytes gives start 0 and
          // length 36, while "-4" gives start 32 and length 4.
          const std::size_t n = b < size ? static_cast<std::size_t>(b) : size;
          out.push_back({size - n, n});
          total += n;
        }
      } else {
        if (!ParseCount(first, a)) return Ranges::Whole;
        if (!last.empty() && (!ParseCount(last, b) || b < a)) return Ranges::Whole;
        if (a >= size) {
          unsatisfiable = true;
        } else {
          // The end is inclusive and clipped to the last byte: "34-1000" on 36 bytes gives end 35
          // and length 2. The check above ensures that size is at least 1 here.
          const std::uint64_t end = last.empty() || b >= size ? size - 1 : b;
          out.push_back({static_cast<std::size_t>(a), static_cast<std::size_t>(end - a + 1)});
          total += end - a + 1;
        }
      }
      // The 17th satisfiable range ends the parse; ranges that miss the file don't count.
      if (out.size() > kMaxRanges) return Ranges::Whole;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // An empty set such as "bytes=" is not unsatisfiable, so it gets the whole file.
  if (out.empty()) return unsatisfiable ? Ranges::Unsatisfiable : Ranges::Whole;
  // Ranges adding up to more than the file are a tool's mistake or an
  // attack; the file itself answers both.
  if (total > size) return Ranges::Whole;
  return Ranges::Some;
}

// The header's end offset is inclusive, hence the - 1: start 32 and length 4 of 36 give "bytes
// 32-35/36".
std::string ContentRange(const ByteRange& r, std::size_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

}  // namespace

std::string_view ContentType(std::string_view name) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
  };
  const std::size_t slash = name.rfind('/');
  // Looks at the last path segment only, so a dot in a folder name isn't taken for an extension.
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(base.substr(dot));
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const Entry& e : kTypes)
      if (e.ext == ext) return e.type;
  }
  return "application/octet-stream";
}

std::string_view ChooseForm(const httpx::Request& r, httpx::Response& w, Forms f, bool ranges) {
  if (f.gzip.empty()) return f.plain;
  // Set before the choice, so that a cache keeps the two forms apart even when this reply is
  // plain.
  httpx::VaryOnAcceptEncoding(w);
  if (ranges || !httpx::AcceptsGzip(r)) return f.plain;
  w.SetHeader("Content-Encoding", "gzip");
  return f.gzip;
}

void ServeFile(const httpx::Request& r, httpx::Response& w, std::string_view name, Forms f) {
  const std::string_view type = ContentType(name);
  w.SetHeader("Accept-Ranges", "bytes");
  // Other methods, and requests with If-Range, have their Range header ignored and may still get
  // gzip.
  const bool ranged =
      (r.method == "GET" || r.method == "HEAD") && !r.HasHeader("If-Range") && r.HasHeader("Range");
  const std::string_view data = ChooseForm(r, w, f, ranged);
  std::vector<ByteRange> ranges;
  Ranges kind = Ranges::Whole;
  if (ranged) kind = ParseRanges(r.Header("Range"), data.size(), ranges);

  switch (kind) {
    case Ranges::Whole:
      w.status = 200;
      w.SetHeader("Content-Type", std::string(type));
      w.body.assign(data);
      return;
    case Ranges::Unsatisfiable:
      w.status = 416;
      w.SetHeader("Content-Range", "bytes */" + std::to_string(data.size()));
      w.SetHeader("Content-Type", "text/plain; charset=utf-8");
      w.SetHeader("X-Content-Type-Options", "nosniff");
      w.body = "requested range not satisfiable\n";
      return;
    case Ranges::Some:
      break;
  }
  w.status = 206;
  if (ranges.size() == 1) {
    w.SetHeader("Content-Range", ContentRange(ranges[0], data.size()));
    w.SetHeader("Content-Type", std::string(type));
    w.body.assign(data.substr(ranges[0].start, ranges[0].length));
    return;
  }
  // A boundary that the file's bytes cannot contain.
  std::string boundary;
  // Tries numbers until one is absent from the whole file, which ends because a finite file holds
  // finitely many of them.
  for (unsigned n = 0;; ++n) {
    boundary = "tavro-byteranges-" + std::to_string(n);
    if (data.find(boundary) == std::string_view::npos) break;
  }
  w.SetHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
  std::string body;
  for (const ByteRange& br : ranges) {
    // Each part repeats the file's type and gives its own range; the line break before the next
    // boundary belongs to the boundary, not to the part.
    body += "--" + boundary + "\r\nContent-Range: " + ContentRange(br, data.size()) +
            "\r\nContent-Type: " + std::string(type) + "\r\n\r\n";
    body.append(data.substr(br.start, br.length));
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  w.body = std::move(body);
}

}  // namespace tavro::webui
