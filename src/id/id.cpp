#include "id/id.hpp"

#include <sodium.h>

#include <array>
#include <chrono>
#include <cstring>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace tavro::id {

namespace {

// The system's random bytes drawn a block at a time, so one system call
// serves many identifiers (a sale makes some twenty-five). Per thread; a
// forked child starts with an empty block, so it never repeats its
// parent's bytes.
class RandomBlock {
 public:
  void Take(unsigned char* out, std::size_t n) {
    if (left_ < n) {
      // randombytes_buf cannot fail: libsodium aborts the process itself
      // when the system's random source is unusable.
      randombytes_buf(buf_.data(), buf_.size());
      left_ = buf_.size();
    }
    std::memcpy(out, buf_.data() + (buf_.size() - left_), n);
    left_ -= n;
  }
  void Drop() { left_ = 0; }

 private:
  std::array<unsigned char, 1024> buf_{};
  std::size_t left_ = 0;
};

thread_local RandomBlock random_block;

void TakeRandom(unsigned char* out, std::size_t n) {
#if !defined(_WIN32)
  static const int registered = pthread_atfork(nullptr, nullptr, [] { random_block.Drop(); });
  (void)registered;
#endif
  random_block.Take(out, n);
}

}  // namespace

std::string Generator::New() {
  std::array<unsigned char, 16> b;
  TakeRandom(b.data(), b.size());

  const auto since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.Now().time_since_epoch()).count();
  const std::uint64_t ns = since < 0 ? 0 : static_cast<std::uint64_t>(since);
  std::uint64_t v = (ns / 1'000'000) << 12 | (ns % 1'000'000) / 256;
  v &= (std::uint64_t{1} << 60) - 1;
  {
    std::lock_guard lock(mu_);
    if (v <= last_) v = last_ + 1;
    last_ = v;
  }
  const std::uint64_t ms = v >> 12;
  const unsigned counter = static_cast<unsigned>(v & 0xfff);

  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(ms >> (8 * (5 - i)));
  b[6] = static_cast<unsigned char>(0x70 | (counter >> 8));
  b[7] = static_cast<unsigned char>(counter & 0xff);
  b[8] = static_cast<unsigned char>(0x80 | (b[8] & 0x3f));

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0xf];
  }
  return out;
}

std::string New() {
  static Generator generator(SystemClock::Get());
  return generator.New();
}

}  // namespace tavro::id
