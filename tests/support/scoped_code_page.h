// Sets the system's default code page for the scope, for tests of the
// code-page branches; restores the locale's answer afterwards.
#pragma once

#include <cstdint>

#include "rtl/text_encoding.h"

namespace testing_support {

class ScopedCodePage {
 public:
  explicit ScopedCodePage(std::uint16_t code_page) { rtl::SetDefaultSystemCodePageForTesting(code_page); }
  ~ScopedCodePage() { rtl::SetDefaultSystemCodePageForTesting(0); }
  ScopedCodePage(const ScopedCodePage&) = delete;
  ScopedCodePage& operator=(const ScopedCodePage&) = delete;
};

}  // namespace testing_support
