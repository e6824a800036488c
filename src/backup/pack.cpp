// The compression of snapshots: one gzip stream whose blocks are deflated
// side by side. Each block of the input is deflated on its own, primed with
// the 32 KiB before it as its dictionary, and ends on a byte boundary (a
// sync flush), so the blocks laid end to end make one deflate stream that
// any gzip reader reads as one; the last, empty block ends the stream.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "backup/internal.hpp"
#include "fsx/fsx.hpp"

namespace tavro::backup {

namespace {

// zlib's fastest level: measured on a year of a busy shop it compresses
// several times faster than the default level for a file about a quarter
// larger, and any gzip reader still reads it.
constexpr int kLevel = 1;
constexpr std::size_t kBlock = std::size_t{1} << 20;
constexpr std::size_t kWindow = std::size_t{32} << 10;
// How long a worker past the first holds back at a time while the shop is
// busy, before it looks again.
constexpr std::chrono::milliseconds kHoldBack{50};

struct Block {
  enum class State { Free, Read, Packing, Packed };
  State state = State::Free;
  std::vector<char> in;  // the dictionary, then the block's own bytes
  std::size_t dict = 0;
  std::size_t n = 0;
  bool last = false;
  std::vector<unsigned char> out;
  std::size_t out_n = 0;
  uLong crc = 0;
};

class Packer {
 public:
  Packer(fsx::OutFile& out, unsigned threads, BusyFn busy)
      : out_(out), busy_(std::move(busy)), ring_(2 * std::max(threads, 1u) + 2) {
    for (Block& b : ring_) {
      b.in.resize(kWindow + kBlock);
      b.out.resize(compressBound(kBlock) + 64);
    }
    writer_ = std::jthread([this] { writeAll(); });
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) workers_.emplace_back([this, i] { packAll(i); });
  }
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;
  ~Packer() {
    fail(Error("stopped"));  // no-op once the stream was written
    join();
  }

  // Reads, hashes and hands out the blocks, and waits for the stream to be
  // written.
  Result<Packed> Run(std::stop_token stop, const ReadFn& read) {
    sha256::Hasher plain;
    std::vector<char> tail;  // the last bytes read so far, up to a window
    std::int64_t total = 0;
    for (std::uint64_t seq = 0;; ++seq) {
      Block* b = nullptr;
      {
        std::unique_lock lock(mu_);
        free_.wait(lock, [&] { return failed_ || ring_[seq % ring_.size()].state == Block::State::Free; });
        if (failed_) break;
        b = &ring_[seq % ring_.size()];
      }
      if (stop.stop_requested()) {
        fail(Error(ErrCancelled));
        break;
      }
      if (!tail.empty()) std::memcpy(b->in.data(), tail.data(), tail.size());
      b->dict = tail.size();
      std::size_t n = 0;
      while (n < kBlock) {
        auto got = read(b->in.data() + b->dict + n, kBlock - n);
        if (!got) {
          fail(got.error());
          break;
        }
        if (*got == 0) break;
        n += *got;
      }
      if (failed()) break;
      b->n = n;
      b->last = n == 0;
      const std::string_view bytes(b->in.data() + b->dict, n);
      plain.Update(bytes);
      total += static_cast<std::int64_t>(n);
      if (n >= kWindow) {
        tail.assign(bytes.end() - kWindow, bytes.end());
      } else {
        tail.insert(tail.end(), bytes.begin(), bytes.end());
        if (tail.size() > kWindow) tail.erase(tail.begin(), tail.end() - kWindow);
      }
      {
        std::lock_guard lock(mu_);
        b->state = Block::State::Read;
        ++read_;
      }
      work_.notify_one();
      if (b->last) break;
    }
    join();
    if (failed_) return Fail(*failed_);
    return Packed{.plain = plain.Final(), .file = file_digest_, .plain_bytes = total};
  }

 private:
  bool failed() {
    std::lock_guard lock(mu_);
    return failed_.has_value();
  }
  void fail(Error e) {
    {
      std::lock_guard lock(mu_);
      if (failed_ || written_) return;
      failed_ = std::move(e);
    }
    free_.notify_all();
    work_.notify_all();
    packed_.notify_all();
    held_.notify_all();
  }
  void join() {
    for (std::jthread& w : workers_)
      if (w.joinable()) w.join();
    if (writer_.joinable()) writer_.join();
  }

  // Worker `index` deflates blocks as they are read. While `busy_` says the
  // shop is busy, only the first worker goes on: the others
  // would take the processors that its requests need.
  void packAll(unsigned index) {
    z_stream z{};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      fail(Error("compress: deflate init failed"));
      return;
    }
    for (;;) {
      if (index > 0 && busy_ && busy_()) {
        std::unique_lock lock(mu_);
        held_.wait_for(lock, kHoldBack, [&] { return failed_ || written_; });
        if (failed_ || written_) break;
        continue;
      }
      Block* b = nullptr;
      {
        std::unique_lock lock(mu_);
        work_.wait(lock, [&] { return failed_ || written_ || taken_ < read_; });
        if (failed_ || written_) break;
        b = &ring_[taken_++ % ring_.size()];
        b->state = Block::State::Packing;
      }
      auto packed = pack(z, *b);
      if (!packed) {
        fail(packed.error());
        break;
      }
      {
        std::lock_guard lock(mu_);
        b->state = Block::State::Packed;
      }
      packed_.notify_all();
    }
    deflateEnd(&z);
  }

  static Result<void> pack(z_stream& z, Block& b) {
    if (deflateReset(&z) != Z_OK) return Fail("compress: deflate reset failed");
    auto* in = reinterpret_cast<Bytef*>(b.in.data());
    if (b.dict > 0 && deflateSetDictionary(&z, in, static_cast<uInt>(b.dict)) != Z_OK)
      return Fail("compress: deflate dictionary failed");
    const std::size_t bound = deflateBound(&z, static_cast<uLong>(b.n)) + 64;
    if (b.out.size() < bound) b.out.resize(bound);
    z.next_in = in + b.dict;
    z.avail_in = static_cast<uInt>(b.n);
    b.out_n = 0;
    const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      if (b.out.size() - b.out_n < 64) b.out.resize(b.out.size() * 2);
      z.next_out = b.out.data() + b.out_n;
      z.avail_out = static_cast<uInt>(b.out.size() - b.out_n);
      const int rc = deflate(&z, flush);
      b.out_n = b.out.size() - z.avail_out;
      if (rc == Z_STREAM_ERROR) return Fail("compress: deflate failed");
      if (b.last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) break;
    }
    b.crc = crc32(0, in + b.dict, static_cast<uInt>(b.n));
    return {};
  }

  void writeAll() {
    sha256::Hasher file;
    const auto put = [&](std::string_view bytes) -> bool {
      file.Update(bytes);
      auto wrote = out_.Write(bytes);
      if (!wrote) fail(Wrap(wrote.error(), "compress"));
      return static_cast<bool>(wrote);
    };
    // No name, no time, the fastest level's flag, and Unix as the system,
    // as zlib writes a gzip header at that level.
    const unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 4, 3};
    if (!put({reinterpret_cast<const char*>(header), sizeof header})) return;
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t size = 0;
    for (std::uint64_t seq = 0;; ++seq) {
      Block* b = nullptr;
      {
        std::unique_lock lock(mu_);
        packed_.wait(lock,
                     [&] { return failed_ || ring_[seq % ring_.size()].state == Block::State::Packed; });
        if (failed_) return;
        b = &ring_[seq % ring_.size()];
      }
      if (!put({reinterpret_cast<const char*>(b->out.data()), b->out_n})) return;
      if (seq == 0) CrashPoint("snapshot-compress");
      crc = crc32_combine(crc, b->crc, static_cast<z_off_t>(b->n));
      size += b->n;
      const bool last = b->last;
      {
        std::lock_guard lock(mu_);
        b->state = Block::State::Free;
      }
      free_.notify_one();
      if (last) break;
    }
    unsigned char trailer[8];
    for (int i = 0; i < 4; ++i) {
      trailer[i] = static_cast<unsigned char>(crc >> (8 * i));
      trailer[4 + i] = static_cast<unsigned char>(size >> (8 * i));
    }
    if (!put({reinterpret_cast<const char*>(trailer), sizeof trailer})) return;
    {
      std::lock_guard lock(mu_);
      file_digest_ = file.Final();
      written_ = true;
    }
    work_.notify_all();
    held_.notify_all();
  }

  fsx::OutFile& out_;
  const BusyFn busy_;
  std::mutex mu_;
  // held_: the workers holding back while the shop is busy.
  std::condition_variable free_, work_, packed_, held_;
  std::vector<Block> ring_;
  std::uint64_t read_ = 0;   // blocks handed to the workers
  std::uint64_t taken_ = 0;  // blocks a worker took
  bool written_ = false;
  std::optional<Error> failed_;
  sha256::Digest file_digest_{};
  std::jthread writer_;
  std::vector<std::jthread> workers_;
};

}  // namespace

unsigned PackThreads() {
  // Half the processors, at most four: the till and the server keep the
  // rest while a snapshot runs.
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n / 2, 1u, 4u);
}

Result<Packed> PackGzip(std::stop_token stop, const ReadFn& read, fsx::OutFile& out, unsigned threads,
                        BusyFn busy) {
  Packer packer(out, threads, std::move(busy));
  return packer.Run(stop, read);
}

}  // namespace tavro::backup
