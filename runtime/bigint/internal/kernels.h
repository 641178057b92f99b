// Internal to the runtime/bigint/*.cpp files: magnitude kernels on raw limb
// arrays (31-bit limbs, least significant first, no count element) and the
// helpers that move between them and TBigInt records. Not for other units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/bigint/bigint.h"

namespace runtime::bigint_detail {

inline constexpr unsigned kLimbBits = 31;
inline constexpr std::uint32_t kLimbMask = 0x7FFFFFFFu;

// A magnitude: n limbs of 31 bits at p, no zero top limb.
struct Mag {
  const std::uint32_t* p;
  std::size_t n;
  // The limbs p points into when they are not the record's own (see MagOf).
  std::shared_ptr<const std::uint32_t[]> copy = nullptr;
};
// The magnitude of X as every operation reads a record (bigint.h, Inputs):
// at most the limbs the array holds, each without bit 31, zero top limbs
// dropped, so zero (also a cleared or count-0 record) has n = 0. Points into
// X's array unless a limb has bit 31 set; then into a cleaned copy that the
// answer (and its copies) keep alive.
Mag MagOf(const TBigInt& X);

// A record with n limbs, all 0, count n (n >= 1).
TBigInt NewRecord(std::size_t n, TSign sign);
// Limbs 1..n of X are computed (the array may be longer): trims to normal
// form and sets the count. n = 0 makes zero.
void Finish(TBigInt& X, std::size_t n);
// A normal-form record holding magnitude m (zero top limbs are dropped).
TBigInt RecordOf(Mag m, TSign sign);
inline std::uint32_t* Out(TBigInt& X) { return X.Limbs.data() + 1; }
inline bool IsZero(const TBigInt& X) { return MagOf(X).n == 0; }
inline bool IsOdd(const TBigInt& X) {
  Mag m = MagOf(X);
  return m.n != 0 && (m.p[0] & 1u) != 0;
}
TBigInt SmallRecord(std::uint64_t v, TSign sign = TSign::positive);

[[noreturn]] void RaiseDivByZero();

// -1, 0, 1 as a < b, a == b, a > b (a and b without zero top limbs).
int CmpMag(const std::uint32_t* a, std::size_t na, const std::uint32_t* b, std::size_t nb);
// r[0..na) := a + b, na >= nb; answers the carry (0 or 1). r may be a.
std::uint32_t AddMag(std::uint32_t* r, const std::uint32_t* a, std::size_t na, const std::uint32_t* b, std::size_t nb);
// r[0..na) := a - b, a >= b. r may be a.
void SubMag(std::uint32_t* r, const std::uint32_t* a, std::size_t na, const std::uint32_t* b, std::size_t nb);
// q[0..n) := a div d (q may be a); answers a mod d. d >= 1.
std::uint32_t DivSmallMag(std::uint32_t* q, const std::uint32_t* a, std::size_t n, std::uint32_t d);
std::uint32_t ModSmallMag(const std::uint32_t* a, std::size_t n, std::uint32_t d);

}  // namespace runtime::bigint_detail
