// Internal to the runtime/bigint/*.cpp files: division of word magnitudes,
// Knuth's algorithm D below a size and divide and conquer above it.
#pragma once

#include <cstddef>

#include "runtime/bigint/internal/words.h"

namespace runtime::bigint_detail {

// q[0..n) := a div d (q may be a); answers a mod d. d != 0.
Word WDivRem1(Word* q, const Word* a, std::size_t n, Word d);
// q[0..na-nb] := a div b, r[0..nb) := a mod b; na >= nb >= 1, b[nb-1] != 0.
// q may be null. Neither overlaps a or b.
void WDivRem(Word* q, Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb);

}  // namespace runtime::bigint_detail
