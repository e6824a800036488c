#include "users/pin.hpp"

#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "platform/memory.hpp"
#include "users/errors.hpp"

namespace tavro::users {

namespace {

constexpr std::uint32_t kVersion = 19;
constexpr std::uint32_t kMemoryKiB = 19456;
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;

struct Cost {
  std::uint32_t memory_kib;
  std::uint32_t passes;
};

// The cost of a new hash. A test build (TAVRO_TEST_PIN_COST, which a shipped
// build never has) gives the smallest one to a process started with
// TAVRO_TEST_PIN_COST=low, as the end-to-end tests start their servers: they
// hash PINs by the hundred and test what the hash is used for, not its cost.
Cost NewHashCost() {
#ifdef TAVRO_TEST_PIN_COST
  static const bool low = [] {
    const char* v = std::getenv("TAVRO_TEST_PIN_COST");
    return v != nullptr && std::string_view(v) == "low";
  }();
  if (low) return {8, 1};
#endif
  return {kMemoryKiB, kPasses};
}

std::string Base64(const unsigned char* bytes, std::size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Standard alphabet, no padding, nothing else: libsodium refuses stray
// characters and non-zero trailing bits.
Result<std::vector<unsigned char>> Unbase64(std::string_view text) {
  std::vector<unsigned char> out(text.size() * 3 / 4 + 1);
  std::size_t n = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, nullptr,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
    return Fail("illegal base64 data");
  out.resize(n);
  return out;
}

// A decimal number of ASCII digits that fits in `max`; none otherwise.
std::optional<std::uint64_t> ParseDecimal(std::string_view s, std::uint64_t max) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > max) return std::nullopt;
  }
  return v;
}

struct Params {
  std::uint32_t memory = 0;
  std::uint32_t passes = 0;
  std::uint8_t lanes = 0;
};

// "m=<u32>,t=<u32>,p=<u8>", exactly.
Result<Params> ParseParams(std::string_view s) {
  static constexpr char kNames[] = {'m', 't', 'p'};
  static constexpr std::uint64_t kMax[] = {UINT32_MAX, UINT32_MAX, UINT8_MAX};
  const auto shape = [] { return Fail("want \"m=<memory>,t=<passes>,p=<parallelism>\""); };
  std::uint64_t v[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (!s.starts_with(',')) return shape();
      s.remove_prefix(1);
    }
    if (s.size() < 2 || s[0] != kNames[i] || s[1] != '=') return shape();
    s.remove_prefix(2);
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    const std::string name(1, kNames[i]);
    if (n == 0) return Fail(name + " is not a decimal number");
    const auto value = ParseDecimal(s.substr(0, n), kMax[i]);
    if (!value) return Fail(name + " is out of range");
    v[i] = *value;
    s.remove_prefix(n);
  }
  if (!s.empty()) return shape();
  return Params{static_cast<std::uint32_t>(v[0]), static_cast<std::uint32_t>(v[1]),
                static_cast<std::uint8_t>(v[2])};
}

// Hashes run a few at a time, each holding its memory (19 MiB for new
// hashes) while it runs: a crowd of sign-ins at once would otherwise take
// that much each, and every processor. The rest wait their turn.
//
// Their working memory comes straight from the system: in the allocator's
// heaps each heap would keep its own 19 MiB, or more, between sign-ins. A
// block is handed on to the next hash while any runs or waits (a fresh one
// costs its pages' first touch), and all go back once none does.
class HashTurns {
 public:
  static HashTurns& Get() {
    static HashTurns turns;
    return turns;
  }

  struct Turn {
    HashTurns* of;
    ~Turn() { of->Leave(); }
  };
  [[nodiscard]] Turn Take() {
    std::unique_lock lock(mu_);
    ++waiting_;
    free_.wait(lock, [&] { return running_ < limit_; });
    --waiting_;
    ++running_;
    most_ = std::max(most_, running_);
    return Turn{this};
  }
  std::size_t Limit() const { return limit_; }

  std::uint8_t* Block(std::size_t bytes) {
    {
      std::lock_guard lock(mu_);
      const auto it =
          std::find_if(blocks_.begin(), blocks_.end(), [&](const auto& b) { return b.second == bytes; });
      if (it != blocks_.end()) {
        std::uint8_t* block = it->first;
        blocks_.erase(it);
        return block;
      }
    }
    return static_cast<std::uint8_t*>(platform::MapPages(bytes));
  }
  void Done(std::uint8_t* block, std::size_t bytes) {
    std::lock_guard lock(mu_);
    blocks_.emplace_back(block, bytes);
  }
  std::size_t Most() {
    std::lock_guard lock(mu_);
    return most_;
  }

 private:
  HashTurns() : limit_(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4)) {}
  void Leave() {
    std::vector<std::pair<std::uint8_t*, std::size_t>> idle;
    {
      std::lock_guard lock(mu_);
      --running_;
      if (running_ == 0 && waiting_ == 0) idle.swap(blocks_);
    }
    free_.notify_one();
    for (const auto& [block, bytes] : idle) platform::UnmapPages(block, bytes);
  }

  const std::size_t limit_;
  std::mutex mu_;
  std::condition_variable free_;
  std::size_t running_ = 0, waiting_ = 0, most_ = 0;
  std::vector<std::pair<std::uint8_t*, std::size_t>> blocks_;  // handed back, for the next hash
};

// Argon2's working memory (see HashTurns).
int AllocateWork(std::uint8_t** memory, std::size_t bytes) {
  *memory = HashTurns::Get().Block(bytes);
  return *memory == nullptr ? ARGON2_MEMORY_ALLOCATION_ERROR : ARGON2_OK;
}
void FreeWork(std::uint8_t* memory, std::size_t bytes) { HashTurns::Get().Done(memory, bytes); }

Result<void> Derive(std::string_view pin, const std::vector<unsigned char>& salt, const Params& p,
                    std::span<unsigned char> key) {
  std::vector<unsigned char> pwd(pin.begin(), pin.end());
  // The reference library refuses fewer than 8 KiB per lane where the
  // algorithm itself rounds up to that floor; do the rounding here so every
  // hash a conforming implementation accepts verifies.
  const std::uint32_t memory = std::max<std::uint32_t>(p.memory, 8u * p.lanes);
  argon2_context ctx{};
  ctx.out = key.data();
  ctx.outlen = static_cast<std::uint32_t>(key.size());
  ctx.pwd = pwd.data();
  ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
  ctx.salt = const_cast<unsigned char*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = p.passes;
  ctx.m_cost = memory;
  ctx.lanes = p.lanes;
  // Lanes change the result, threads do not: one thread per request keeps a
  // stored hash with many lanes from starting a crowd of threads.
  ctx.threads = 1;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  ctx.allocate_cbk = AllocateWork;
  ctx.free_cbk = FreeWork;
  const int rc = [&] {
    const auto turn = HashTurns::Get().Take();
    return argon2_ctx(&ctx, Argon2_id);
  }();
  sodium_memzero(pwd.data(), pwd.size());
  if (rc != ARGON2_OK) return Fail(std::string("argon2: ") + argon2_error_message(rc));
  return {};
}

}  // namespace

std::size_t PINHashesAtOnceLimit() { return HashTurns::Get().Limit(); }
std::size_t PINHashesAtOnceMost() { return HashTurns::Get().Most(); }

Result<void> ValidatePIN(std::string_view pin) {
  if (pin.size() < 4 || pin.size() > 6) return Fail(ErrInvalidPIN());
  for (char c : pin)
    if (c < '0' || c > '9') return Fail(ErrInvalidPIN());
  return {};
}

Result<std::string> HashPIN(std::string_view pin) {
  std::vector<unsigned char> salt(kSaltBytes);
  randombytes_buf(salt.data(), salt.size());  // aborts the process rather than fail
  std::array<unsigned char, kKeyBytes> key;
  const Cost cost = NewHashCost();
  TRY(Derive(pin, salt, Params{cost.memory_kib, cost.passes, kLanes}, key));
  const std::string s = Base64(salt.data(), salt.size());
  const std::string k = Base64(key.data(), key.size());
  char buf[256];
  std::snprintf(buf, sizeof buf, "$argon2id$v=%u$m=%u,t=%u,p=%u$%s$%s", kVersion, cost.memory_kib,
                cost.passes, kLanes, s.c_str(), k.c_str());
  return std::string(buf);
}

Result<bool> VerifyPIN(std::string_view hash, std::string_view pin) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t at = hash.find('$', start);
    parts.push_back(hash.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (parts.size() != 6 || parts[1] != "argon2id") return Fail("unsupported pin hash format");

  if (!parts[2].starts_with("v=") || ParseDecimal(parts[2].substr(2), UINT32_MAX) != kVersion)
    return Fail("unsupported argon2 version");

  auto params = ParseParams(parts[3]);
  if (!params) return Fail(Wrap(params.error(), "parse argon2 params"));
  auto salt = TRY_WRAP(Unbase64(parts[4]), "decode salt");
  auto stored = TRY_WRAP(Unbase64(parts[5]), "decode key");

  const Params& p = *params;
  if (p.passes < 1 || p.passes > 16 || p.lanes < 1 || p.memory > 262144 || salt.size() < 8 ||
      stored.size() < 16 || stored.size() > 64)
    return Fail("invalid argon2 params");

  std::vector<unsigned char> derived(stored.size());
  TRY(Derive(pin, salt, p, derived));
  // Every byte is compared, whatever the first difference, so the time
  // taken says nothing about how close a guess came.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < derived.size(); ++i) diff |= derived[i] ^ (stored)[i];
  sodium_memzero(derived.data(), derived.size());
  return diff == 0;
}

}  // namespace tavro::users
