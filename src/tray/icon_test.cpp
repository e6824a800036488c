#include "tray/icon.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/tray.hpp"

namespace tavro::tray {
namespace {

// The width in a PNG image's header; 0 when it is not a PNG image.
std::uint32_t PngWidth(std::span<const unsigned char> png) {
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin())) return 0;
  return (std::uint32_t{png[16]} << 24) | (std::uint32_t{png[17]} << 16) | (std::uint32_t{png[18]} << 8) |
         png[19];
}

TEST(IcoImage, PicksTheSmallestImageAtLeastAsLargeElseTheLargest) {
  const auto ico = launcher::TrayIcon();
  const struct {
    int size;
    std::uint32_t width;
  } cases[] = {{16, 16}, {24, 32}, {32, 32}, {48, 48}, {64, 256}, {256, 256}, {512, 256}, {1, 16}};
  for (const auto& c : cases) EXPECT_EQ(PngWidth(IcoImage(ico, c.size)), c.width) << "size " << c.size;
}

TEST(IcoImage, RefusesWhatIsNotAWholeIcoFile) {
  const auto ico = launcher::TrayIcon();
  std::vector<unsigned char> bytes(ico.begin(), ico.end());
  EXPECT_TRUE(IcoImage(std::span(bytes).first(20), 16).empty());                 // the directory cut short
  EXPECT_TRUE(IcoImage(std::span(bytes).first(bytes.size() - 1), 256).empty());  // the last image cut short
  bytes[2] = 2;                                                                  // a cursor file
  EXPECT_TRUE(IcoImage(bytes, 16).empty());
  EXPECT_TRUE(IcoImage({}, 16).empty());
}

}  // namespace
}  // namespace tavro::tray
