#include "tray/icon.hpp"

#include <cstddef>
#include <cstdint>

namespace tavro::tray {
namespace {

std::uint32_t Little(std::span<const unsigned char> b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}

}  // namespace

std::span<const unsigned char> IcoImage(std::span<const unsigned char> ico, int size) {
  // A 6-byte header (reserved 0, type 1, count), then 16 bytes per image:
  // width and height (0 meaning 256), colours, reserved, planes, bits,
  // the image's length and its offset from the file's start.
  constexpr std::size_t kHeader = 6, kEntry = 16;
  if (ico.size() < kHeader || Little(ico, 0, 2) != 0 || Little(ico, 2, 2) != 1) return {};
  const std::size_t count = Little(ico, 4, 2);
  if (ico.size() < kHeader + count * kEntry) return {};
  std::span<const unsigned char> best;
  int best_size = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = kHeader + i * kEntry;
    const int width = ico[e] == 0 ? 256 : ico[e];
    const std::size_t length = Little(ico, e + 8, 4), offset = Little(ico, e + 12, 4);
    if (offset > ico.size() || length > ico.size() - offset || length == 0) return {};
    // Better: the first at least `size`, then the smallest such; below
    // `size`, the largest.
    const bool fits = width >= size, best_fits = best_size >= size;
    const bool better = best.empty() || (fits && !best_fits) || (fits && best_fits && width < best_size) ||
                        (!fits && !best_fits && width > best_size);
    if (better) {
      best = ico.subspan(offset, length);
      best_size = width;
    }
  }
  return best;
}

}  // namespace tavro::tray
