#pragma once

namespace winplat {

// Called first in every program's main(), before anything is opened and before any thread
// exists: opens /dev/null on each of descriptors 0, 1 and 2 that the program was started
// without (`<&-`, `>&-`, `2>&-`), so that no file, pipe or socket the program opens later takes
// one of them. False when one stays closed.
bool OpenStandardDescriptors();

}  // namespace winplat
