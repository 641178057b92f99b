// Internal to the runtime/bigint/*.cpp files: products of word magnitudes,
// schoolbook below a size and Karatsuba above it.
#pragma once

#include <cstddef>

#include "runtime/bigint/internal/words.h"

namespace runtime::bigint_detail {

// r[0..na+nb) := a * b; na, nb >= 1; r overlaps neither.
void WMul(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb);
// r[0..2n) := a * a; n >= 1; r does not overlap a.
void WSqr(Word* r, const Word* a, std::size_t n);

}  // namespace runtime::bigint_detail
