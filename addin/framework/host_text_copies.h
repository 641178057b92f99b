// Texts copied into platform memory for one call of the platform, freed when
// the call is over (also when it raised), in the order they were made.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "addin/abi/host_types.h"

namespace addin {

class HostTextCopies {
 public:
  // The most texts one call of the platform passes.
  static constexpr std::size_t kCapacity = 3;

  // Copies come from `manager`, or from the library's heap when it is null.
  explicit HostTextCopies(IMemoryManager* manager) noexcept : manager_(manager) {}
  ~HostTextCopies();
  HostTextCopies(const HostTextCopies&) = delete;
  HostTextCopies& operator=(const HostTextCopies&) = delete;

  // A copy of the UTF-8 `utf8` (or of `text`) as a zero-ended UTF-16 block,
  // freed with the others.
  // RAISES: as AnsiToHostString / UnicodeToHostString; rtl::EAssertionFailed
  // past kCapacity copies.
  char16_t* Add(std::string_view utf8);
  char16_t* Add(std::u16string_view text);

 private:
  char16_t* Keep(char16_t* copy);

  IMemoryManager* manager_;
  std::array<char16_t*, kCapacity> copies_{};
  std::size_t count_ = 0;
};

}  // namespace addin
