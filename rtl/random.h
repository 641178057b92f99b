// Bytes from the kernel's random source, for keys and GUIDs.
#pragma once

#include <cstddef>

namespace rtl {

// Fills `size` bytes at `out` from getrandom, retrying interrupted and short
// reads. RAISES: EOSError when the source fails.
void FillRandomBytes(void* out, std::size_t size);

}  // namespace rtl
