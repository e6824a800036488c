/*
 * Wraps a handler so that its JSON and text answers leave as gzip. The handler runs first; its
 * status, headers and length then decide whether the answer is packed. Packing reads the whole
 * body or stream into one string before anything is sent, so a failing stream is found before the
 * answer claims to be gzip. Packed answers with a strong entity tag are kept in a mutex-guarded
 * list, shared by the handlers that one middleware wraps, and looked up by target and tag. A tag
 * must therefore stand for one body per target: on a hit the handler's new body is not read.
 */
#include "api/compress.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "httpx/encoding.hpp"

namespace tavro::api {
namespace {

// One gzip stream written into a string as its input arrives.
class Deflater {
 public:
  // `expected`: about how many bytes will come, to size the output once.
  Deflater(int level, std::size_t expected) {
    // 15 is zlib's largest window; adding 16 asks for a gzip header and trailer instead of zlib's
    // own.
    if (deflateInit2(&z_, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    // Text of this program's answers packs to well under a quarter.
    out_.resize(expected / 4 + 4096);
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void Add(std::string_view in) { Run(in, Z_NO_FLUSH); }
  // Must be the last call: it ends the stream and moves the output away, while `used_` keeps its
  // count.
  std::string Finish() {
    Run({}, Z_FINISH);
    out_.resize(used_);
    return std::move(out_);
  }

 private:
  // zlib counts in 32 bits, so longer input goes in pieces of at most UINT_MAX, and `flush` is
  // passed with the last piece alone; finishing earlier would end the stream before its input
  // does.
  void Run(std::string_view in, int flush) {
    while (true) {
      const std::size_t take = std::min<std::size_t>(in.size(), UINT_MAX);
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      z_.avail_in = static_cast<uInt>(take);
      in.remove_prefix(take);
      const int last = in.empty() ? flush : Z_NO_FLUSH;
      int rc = Z_OK;
      // A full output buffer may mean that zlib holds more, so it is called again. When finishing,
      // only Z_STREAM_END shows that the trailer is written.
      do {
        // Grown before `next_out` is set, as resizing may move the bytes. With 4096 bytes of which
        // 3100 are used, 996 are free, so the buffer doubles to 8192.
        if (out_.size() - used_ < 1024) out_.resize(out_.size() * 2);
        const std::size_t room = std::min<std::size_t>(out_.size() - used_, UINT_MAX);
        z_.next_out = reinterpret_cast<Bytef*>(out_.data() + used_);
        z_.avail_out = static_cast<uInt>(room);
        rc = deflate(&z_, last);
        used_ += room - z_.avail_out;
      } while (z_.avail_out == 0 || (last == Z_FINISH && rc != Z_STREAM_END));
      if (in.empty()) return;
    }
  }

  z_stream z_{};
  std::string out_;
  std::size_t used_ = 0;
};

// Only `s` is folded, and only in ASCII: `prefix` must be given in lower case.
bool StartsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

bool TextType(std::string_view type) {
  return StartsWithFold(type, "application/json") || StartsWithFold(type, "text/");
}

// One strong entity tag: quotes around anything without a quote.
bool StrongTag(std::string_view tag) {
  // The size check keeps a lone quote from counting as both ends. W/"x" fails on its first
  // character, a list such as "a", "b" on its inner quotes.
  return tag.size() >= 2 && tag.front() == '"' && tag.back() == '"' &&
         tag.substr(1, tag.size() - 2).find('"') == std::string_view::npos;
}

// Compressed answers by request target and entity tag, the newest last; an
// answer asked again replaces its older form. Their sizes together stay
// within the bound given.
class Kept {
 public:
  Kept(std::size_t capacity, std::size_t max_bytes) : capacity_(capacity), max_bytes_(max_bytes) {}

  // The caller shares ownership, so a form dropped by a later Put stays whole while it is being
  // sent.
  std::shared_ptr<const std::string> Find(std::string_view target, std::string_view tag) {
    std::lock_guard lock(mu_);
    for (const Entry& e : entries_)
      if (e.target == target && e.tag == tag) return e.gzip;
    return nullptr;
  }

  void Put(std::string_view target, std::string_view tag, std::shared_ptr<const std::string> gzip) {
    // Refused before anything is dropped; otherwise one oversized form would empty the list and
    // still break the bound.
    if (capacity_ == 0 || gzip->size() > max_bytes_) return;
    std::lock_guard lock(mu_);
    // Drops the target's entry under any tag, including the same one, which two requests packing
    // at the same time can both put.
    std::erase_if(entries_, [&](const Entry& e) {
      if (e.target != target) return false;
      bytes_ -= e.gzip->size();
      return true;
    });
    while (!entries_.empty() && (entries_.size() >= capacity_ || bytes_ + gzip->size() > max_bytes_)) {
      bytes_ -= entries_.front().gzip->size();
      entries_.erase(entries_.begin());
    }
    // Counted before the move below, which leaves `gzip` null.
    bytes_ += gzip->size();
    entries_.push_back({std::string(target), std::string(tag), std::move(gzip)});
  }

 private:
  struct Entry {
    std::string target, tag;
    std::shared_ptr<const std::string> gzip;
  };
  std::mutex mu_;
  std::vector<Entry> entries_;
  std::size_t capacity_, max_bytes_;
  // The sum of the sizes in `entries_`; each removal and insertion must adjust it under `mu_`.
  std::size_t bytes_ = 0;
};

// The length a streamed answer declares, or 0.
std::size_t DeclaredLength(const httpx::Response& w) {
  const std::string text = w.Header("Content-Length");
  std::size_t n = 0;
  // The whole text must be digits: an absent header, "12x" or an overflowing number gives 0.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

// The handler's answer compressed: its body, or its stream read to the
// end. A stream that fails, or writes another length than it declared, is
// given back as a stream failing in the same way, as the transport would
// have found it.
Result<std::string> Packed(httpx::Response& w, std::size_t size, int level) {
  Deflater d(level, size);
  if (!w.stream) {
    d.Add(w.body);
    return d.Finish();
  }
  std::size_t sent = 0;
  Result<void> done = w.stream([&](std::string_view b) {
    // `sent` never passes `size`, so the subtraction cannot wrap, as adding the two lengths might.
    if (b.size() > size - sent) return false;
    sent += b.size();
    d.Add(b);
    return true;
  });
  if (done && sent != size) done = Fail("stream wrote " + std::to_string(sent) + " of its bytes");
  if (!done) return Fail(done.error());
  return d.Finish();
}

}  // namespace

std::string Gzip(std::string_view data, int level) {
  Deflater d(level, data.size());
  d.Add(data);
  return d.Finish();
}

httpx::Middleware Compress(CompressOptions o) {
  auto kept = std::make_shared<Kept>(o.kept_answers, o.kept_bytes);
  return [o, kept](httpx::Handler next) -> httpx::Handler {
    return [o, kept, next = std::move(next)](httpx::Request& r, httpx::Response& w) {
      bool weak_asked = false;
      // Rewritten only when there is a single header field holding a single weak tag: W/"x"
      // becomes "x", while W/"x", "y" fails StrongTag and stays.
      if (auto [first, last] = r.headers.equal_range("If-None-Match");
          first != last && std::next(first) == last && first->second.starts_with("W/") &&
          StrongTag(std::string_view(first->second).substr(2))) {
        first->second.erase(0, 2);
        weak_asked = true;
      }
      next(r, w);

      const auto weaken = [&w] {
        const std::string tag = w.Header("ETag");
        if (StrongTag(tag)) w.SetHeader("ETag", "W/" + tag);
      };
      if (w.status == 304) {
        httpx::VaryOnAcceptEncoding(w);
        // The client named the weak tag, so it holds the compressed form; one that sent the strong
        // tag gets that back unchanged.
        if (weak_asked && httpx::AcceptsGzip(r)) weaken();
        return;
      }
      // These have no body, are parts of the plain bytes, are coded already or are not text.
      if (w.status < 200 || w.status == 204 || w.status == 206 || !w.Header("Content-Encoding").empty() ||
          !TextType(w.Header("Content-Type")))
        return;
      httpx::VaryOnAcceptEncoding(w);
      if (!httpx::AcceptsGzip(r)) return;
      const std::size_t size = w.stream ? DeclaredLength(w) : w.body.size();
      // With the default `min_bytes`, a stream without a usable length counts as 0 and leaves here
      // unread.
      if (size < o.min_bytes || (w.stream && size > o.max_stream_bytes)) return;

      const std::string tag = w.Header("ETag");
      const bool tagged = StrongTag(tag);
      std::shared_ptr<const std::string> gzip = tagged ? kept->Find(r.target, tag) : nullptr;
      if (!gzip) {
        auto packed = Packed(w, size, o.level);
        if (!packed) {
          // The handler's stream has been used up, so one that only reports its error takes its
          // place; the headers stay as the handler set them.
          w.stream = [err = packed.error()](const httpx::Sink&) -> Result<void> { return Fail(err); };
          return;
        }
        if (!tagged) {
          w.stream = nullptr;
          w.body = std::move(*packed);
          // Any length the handler declared counts the plain bytes.
          w.headers.erase("Content-Length");
          w.SetHeader("Content-Encoding", "gzip");
          return;
        }
        gzip = std::make_shared<const std::string>(std::move(*packed));
        kept->Put(r.target, tag, gzip);
      }
      // Sent from the kept form itself, as it may be megabytes.
      w.body.clear();
      w.SetHeader("Content-Length", std::to_string(gzip->size()));
      // The lambda holds its own reference, so the bytes outlive their entry in the list.
      w.stream = [gzip](const httpx::Sink& sink) -> Result<void> {
        if (!sink(*gzip)) return Fail("client gone");
        return {};
      };
      w.SetHeader("Content-Encoding", "gzip");
      // Done last, as the form is kept under the strong tag, which is what the handler will give
      // next time.
      weaken();
    };
  };
}

}  // namespace tavro::api
