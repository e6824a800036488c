// The images inside an ICO file.
#pragma once

#include <span>

namespace tavro::tray {

// The bytes of the image in `ico` that suits a square of `size` pixels: the
// smallest one at least that large, else the largest. Empty when `ico` is
// not an ICO file or its directory points outside it.
std::span<const unsigned char> IcoImage(std::span<const unsigned char> ico, int size);

}  // namespace tavro::tray
