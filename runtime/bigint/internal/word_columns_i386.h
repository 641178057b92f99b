// Internal to the runtime/bigint/*.cpp files, i386 only: the schoolbook
// products as column sums, four rows at a time in SSE2 or AVX2 lanes.
#pragma once

#include <cstddef>

#include "runtime/bigint/internal/words.h"

#if defined(__i386__)

namespace runtime::bigint_detail {

// r[0..na+nb) := a * b; na, nb >= 1; r overlaps neither.
void MulColumns(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb);
// r[0..2n) := a * a; n >= 1; r does not overlap a.
void SqrColumns(Word* r, const Word* a, std::size_t n);

}  // namespace runtime::bigint_detail

#endif
