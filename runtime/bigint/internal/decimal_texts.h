// Internal to the runtime/bigint/*.cpp files: decimal texts of word
// magnitudes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/bigint/internal/words.h"

namespace runtime::bigint_detail {

// The decimal digits of a[0..n), no leading zeros ("0" for zero).
std::string WordsToDecimal(const Word* a, std::size_t n);
// The value of a text of decimal digits only (not empty).
Words DecimalToWords(std::string_view digits);

}  // namespace runtime::bigint_detail
