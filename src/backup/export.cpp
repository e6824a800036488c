#include "backup/export.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "backup/internal.hpp"
#include "base/path.hpp"
#include "db/pool.hpp"
#include "fsx/fsx.hpp"
#include "settings/settings.hpp"
#include "text/text.hpp"

namespace tavro::backup {

using namespace std::chrono;

namespace {

// What the export reads, hashes and sends at a time: whole payload chunks.
constexpr std::size_t kSendBlock = 16 * age::kChunkBytes;
// Sealed blocks waiting to be sent: enough that neither side waits on the
// other's bursts, few enough that the export's memory stays a few MiB
// whatever the database's size.
constexpr std::size_t kQueuedBlocks = 4;

// Sealed blocks from the thread that reads, hashes and encrypts the
// snapshot to the thread that sends them, so that sealing and sending
// overlap. The sender gives its buffers back, so a long export allocates
// only while the queue first fills.
class BlockQueue {
 public:
  // A cleared buffer for the next block.
  std::string Spare() {
    std::lock_guard lock(mu_);
    if (spare_.empty()) {
      std::string fresh;
      fresh.reserve(kSendBlock + (kSendBlock / age::kChunkBytes) * age::kTagBytes + 1024);
      return fresh;
    }
    std::string out = std::move(spare_.back());
    spare_.pop_back();
    return out;
  }
  // Waits for room; false once the sender has stopped (`stop`).
  bool Push(std::string block, std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!room_.wait(lock, stop, [&] { return queued_.size() < kQueuedBlocks; })) return false;
    queued_.push_back(std::move(block));
    ready_.notify_one();
    return true;
  }
  // The producer's last word: after its blocks, the outcome of the whole.
  void Finish(Result<void> outcome) {
    std::lock_guard lock(mu_);
    outcome_ = std::move(outcome);
    ready_.notify_one();
  }
  // The next block, or nothing once the producer has finished.
  std::optional<std::string> Pop() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return !queued_.empty() || outcome_.has_value(); });
    if (queued_.empty()) return std::nullopt;
    std::string out = std::move(queued_.front());
    queued_.pop_front();
    room_.notify_one();
    return out;
  }
  void Recycle(std::string block) {
    block.clear();
    std::lock_guard lock(mu_);
    spare_.push_back(std::move(block));
  }
  // Only once Pop has given nothing.
  Result<void> Outcome() {
    std::lock_guard lock(mu_);
    return *outcome_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any room_;
  std::condition_variable ready_;
  std::deque<std::string> queued_;
  std::vector<std::string> spare_;
  std::optional<Result<void>> outcome_;
};

// One job at a time on a thread kept for it, beside the producer's own
// work on the same block: a thread started per block cost more than the
// block's hashing.
class Beside {
 public:
  // What `job` reads stays put until Wait returns.
  void Start(std::function<void()> job) {
    std::lock_guard lock(mu_);
    job_ = std::move(job);
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !job_; });
  }

 private:
  void run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!cv_.wait(lock, stop, [&] { return job_ != nullptr; })) return;
      lock.unlock();
      job_();
      lock.lock();
      job_ = nullptr;
      cv_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::function<void()> job_;
  std::jthread thread_{[this](std::stop_token stop) { run(stop); }};  // last: stopped first
};

// The producer's side of WriteExport: the snapshot read, hashed and sealed
// into blocks. Sealing costs the most (ChaCha20-Poly1305 is slower than the
// processor's SHA-256), so each block's chunks are sealed in two halves at
// once while a third thread hashes the block. A block is sealed once the
// next one is read, as the file's final chunk is flagged, and that chunk
// is sealed only when the bytes read are the bytes checked.
Result<void> SealBlocks(BlockQueue& queue, std::stop_token stop, std::FILE* f, const PreparedExport& from,
                        const age::Recipient& to) {
  const Error stopped("the send stopped");
  std::string block = queue.Spare();
  const age::Writer header = [&block](std::string_view d) -> Result<void> {
    block.append(d);
    return {};
  };
  const auto enc = TRY_WRAP(age::Encryptor::Start(header, to), "export");
  const ReadFn read = FileReader(f);
  std::vector<char> cur(kSendBlock), next(kSendBlock);
  sha256::Hasher digest;
  Beside hasher, sealer;    // after the buffers they read, so they stop first
  std::uint64_t index = 0;  // of the block's first chunk in the payload
  std::size_t n = TRY_WRAP(read(cur.data(), cur.size()), "export");
  for (;;) {
    if (stop.stop_requested()) return Fail(stopped);
    const std::string_view bytes(cur.data(), n);
    hasher.Start([&digest, bytes] { digest.Update(bytes); });
    // Only a full block may have more behind it.
    std::size_t more = 0;
    if (n == cur.size()) {
      auto got = read(next.data(), next.size());
      if (!got) {
        hasher.Wait();
        return Fail(Wrap(got.error(), "export"));
      }
      more = *got;
    }
    const bool last = more == 0;
    // An empty file still has its one (empty) final chunk.
    const std::size_t chunks = std::max<std::size_t>(1, (n + age::kChunkBytes - 1) / age::kChunkBytes);
    const std::size_t at = block.size();
    // Every byte of the room is sealed over before the block is sent.
    block.resize_and_overwrite(at + n + chunks * age::kTagBytes, [](char*, std::size_t k) { return k; });
    const auto seal = [&](std::size_t from_chunk, std::size_t to_chunk) {
      for (std::size_t c = from_chunk; c < to_chunk; ++c) {
        const std::string_view plain = bytes.substr(c * age::kChunkBytes, age::kChunkBytes);
        enc->SealChunk(index + c, plain, last && c + 1 == chunks,
                       block.data() + at + c * (age::kChunkBytes + age::kTagBytes));
      }
    };
    // The final chunk waits for the whole file's digest.
    const std::size_t now = last ? chunks - 1 : chunks;
    sealer.Start([&seal, now] { seal(now / 2, now); });
    seal(0, now / 2);
    sealer.Wait();
    hasher.Wait();
    if (last) {
      // The file was checked whole before the download began; bytes that
      // changed since never get the last chunk, so the download stays one
      // that no reader takes as complete.
      if (digest.Final() != from.digest)
        return Fail("export: snapshot " + PathText(PathOf(from.path).filename()) +
                    " changed while it was sent");
      seal(now, chunks);
    }
    index += chunks;
    if (!queue.Push(std::move(block), stop)) return Fail(stopped);
    if (last) return {};
    block = queue.Spare();
    std::swap(cur, next);
    n = more;
  }
}

}  // namespace

std::string ShopSlug(std::string_view name) {
  std::string out;
  bool dash = false;
  for (char c : text::Lower(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
      dash = false;
    } else if (!out.empty() && !dash) {
      // Every byte of a letter outside a-z lands here, so a run of them
      // still makes one dash.
      out += '-';
      dash = true;
    }
  }
  if (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "shop" : out;
}

std::string ExportName(std::string_view shop_name, Instant t, const LocalZone& zone) {
  const auto local = floor<seconds>(t) + zone.offset(t);
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss hms(local - day);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
  return "tavro-" + ShopSlug(shop_name) + "-" + stamp + ".tavro-backup";
}

Result<sha256::Digest> VerifySnapshot(const std::string& path, std::stop_token stop) {
  auto side = TRY_WRAP(fsx::ReadFile(path + ".sha256"), "snapshot checksum");
  std::FILE* f = OpenStdio(path, "rb");
  if (!f) return Fail("open snapshot: " + std::string(std::strerror(errno)));
  sha256::Hasher file, plain;
  const ReadFn read = FileReader(f);
  auto unpacked = gunzipInto(
      stop,
      [&](char* buf, std::size_t n) -> Result<std::size_t> {
        const std::size_t got = TRY(read(buf, n));
        file.Update({buf, got});
        return got;
      },
      [&plain](std::string_view bytes) -> Result<void> {
        plain.Update(bytes);
        return {};
      },
      std::numeric_limits<std::int64_t>::max());
  std::fclose(f);
  if (!unpacked && unpacked.error().Is(ErrCancelled)) return Fail(unpacked.error());
  const std::string name = path.substr(path.rfind('/') + 1);
  if (!unpacked) return Fail("snapshot " + name + " is damaged");
  if (text::Trim(side) != sha256::Hex(plain.Final()))
    return Fail("snapshot " + name + " does not match its checksum");
  return file.Final();
}

Result<PreparedExport> PrepareExport(Service& service, std::stop_token stop) {
  const SnapshotResult made = TRY(service.TakeSnapshot(stop));
  std::string shop;
  TRY_WRAP(service.pool().Read([&](db::Conn& c) -> Result<void> {
    TRY(settings::Get(c, "shop_name", shop));
    return {};
  }),
           "export: shop name");
  PreparedExport out{
      service.Dir() + "/" + made.snapshot.name, ExportName(shop, service.clock().Now(), service.zone()), {}};
  out.digest = TRY_WRAP(service.CheckSnapshot(made.snapshot), "export");
  return out;
}

Result<void> WriteExport(const age::Writer& out, const PreparedExport& from, const age::Recipient& to) {
  std::FILE* f = OpenStdio(from.path, "rb");
  if (!f) return Fail("export: open snapshot: " + std::string(std::strerror(errno)));
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } close_f{f};
  BlockQueue queue;
  // Leaving this scope on any path (a failed send included) stops the
  // producer and waits for it, before the file and the queue go.
  std::jthread producer([&](std::stop_token stop) {
    Result<void> sealed;
    try {
      sealed = SealBlocks(queue, stop, f, from, to);
    } catch (const std::exception& e) {
      sealed = Fail("export: " + std::string(e.what()));
    }
    queue.Finish(std::move(sealed));
  });
  while (auto block = queue.Pop()) {
    TRY_WRAP(out(*block), "export");
    queue.Recycle(std::move(*block));
  }
  return queue.Outcome();
}

}  // namespace tavro::backup
