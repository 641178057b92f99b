/*
 * Runs the x86 carry-less multiplication kernels that fold the start of a long CRC run into 16
 * bytes, with 128-, 256- or 512-bit registers, and checks which of them the processor can execute.
 * Each kernel loads four accumulators from the first bytes, XORs the seed into the first 8, and
 * folds all four forward by four accumulator widths per pass. It then merges them in message
 * order, continues one register at a time, narrows to 128 bits and leaves the last 16-byte blocks
 * to Finish128. Functions carry per-function target attributes, so callers must ask PathAvailable
 * before calling a kernel. Other architectures report only the table path.
 */
#include "runtime/codec/crc_fold.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only for x86 builds; all others compile the stubs in the #else branch.
#define QUENXA_CRC_FOLD_X86 1
#endif

namespace runtime::crc_fold {

#ifdef QUENXA_CRC_FOLD_X86

namespace {

// Lane 0 takes the constant for H (the block's first 8 bytes), lane 1 for L.
__attribute__((target("sse2"))) inline __m128i Key128(const FoldKey& k) {
  // _mm_set_epi64x takes the upper lane first, hence k.low before k.high.
  return _mm_set_epi64x(static_cast<long long>(k.low), static_cast<long long>(k.high));
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k) {
  // Selector 0x00 multiplies the lower lanes (H by the high constant) and 0x11 the upper lanes (L
  // by the low constant). Their XOR is the block moved the key's distance forward, in fewer than
  // 128 bits.
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load128(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The last step of every kernel: 16-byte blocks folded into `x` one at a
// time, then `x` stored.
__attribute__((target("pclmul,sse4.1"))) std::size_t Finish128(__m128i x, const FoldKeys& keys, const std::uint8_t* p,
                                                               std::size_t count, std::size_t taken,
                                                               std::uint8_t folded[16]) {
  const __m128i k128 = Key128(keys.bits128);
  // Each pass moves x forward 128 bits and adds the next block. taken never exceeds count, so the
  // unsigned difference cannot wrap, and the loop stops with 0..15 bytes left for the table code.
  for (; count - taken >= 16; taken += 16) x = _mm_xor_si128(Fold(x, k128), Load128(p + taken));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
  return taken;
}

__attribute__((target("avx2,vpclmulqdq"))) inline __m256i Fold(__m256i x, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11));
}

__attribute__((target("avx2,vpclmulqdq"))) inline __m256i Load256(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2,vpclmulqdq"))) inline __m256i Key256(const FoldKey& k) {
  return _mm256_broadcastsi128_si256(Key128(k));
}

// x folded and a block added, the three-way XOR in one instruction.
__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i FoldAdd(__m512i x, __m512i k, __m512i add) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), add,
                                   0x96);
}

__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i Load512(const std::uint8_t* p) {
  return _mm512_loadu_si512(p);
}

__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i Key512(const FoldKey& k) {
  // The masked forms: the plain ones trip a false uninitialised warning.
  return _mm512_maskz_broadcast_i32x4(0xFFFF, Key128(k));
}

}  // namespace

bool PathAvailable(CrcPath path) {
  // The 256- and 512-bit forms need the operating system to save the wide
  // registers; the avx2 and avx512f answers include that check. The
  // feature table is filled here too, in case this runs before the
  // run-time's own constructors.
  __builtin_cpu_init();
  switch (path) {
    case CrcPath::kTables:
      return true;
    case CrcPath::kClmul128:
      return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    case CrcPath::kClmul256:
      // The wide kernels also use 128-bit instructions when they narrow and finish, and Update
      // falls back to Fold128 for short runs. So each wide path also requires the 128-bit one.
      return PathAvailable(CrcPath::kClmul128) && __builtin_cpu_supports("avx2") &&
             __builtin_cpu_supports("vpclmulqdq");
    case CrcPath::kClmul512:
      return PathAvailable(CrcPath::kClmul128) && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("vpclmulqdq");
  }
  // Reached only by a value outside the enumerators, which then counts as unavailable.
  return false;
}

__attribute__((target("pclmul,sse4.1"))) std::size_t Fold128(const FoldKeys& keys, std::uint64_t seed,
                                                             const std::uint8_t* p, std::size_t count,
                                                             std::uint8_t folded[16]) {
  const __m128i k512 = Key128(keys.bits512);
  const __m128i k128 = Key128(keys.bits128);
  // The seed goes into the lowest 8 bytes, the first message bytes. A 16- or 32-bit register,
  // zero-extended, overlays the first 2 or 4 bytes, just as the table code XORs it in.
  __m128i x0 = _mm_xor_si128(Load128(p), _mm_set_epi64x(0, static_cast<long long>(seed)));
  __m128i x1 = Load128(p + 16), x2 = Load128(p + 32), x3 = Load128(p + 48);
  // Needs count >= 64. The four accumulators cover bytes 0..63, and each pass advances them 64
  // bytes (512 bits), hence bits512. With count 100 the loop does not run, the merge yields bytes
  // 0..63, Finish128 adds 64..79 and 80..95, and 4 bytes are left.
  std::size_t taken = 64;
  for (; count - taken >= 64; taken += 64) {
    x0 = _mm_xor_si128(Fold(x0, k512), Load128(p + taken));
    x1 = _mm_xor_si128(Fold(x1, k512), Load128(p + taken + 16));
    x2 = _mm_xor_si128(Fold(x2, k512), Load128(p + taken + 32));
    x3 = _mm_xor_si128(Fold(x3, k512), Load128(p + taken + 48));
  }
  // x0 moves 128 bits forward onto x1, that result onto x2 and then x3, so one block stands for
  // all taken bytes.
  __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
  x = _mm_xor_si128(Fold(x, k128), x2);
  x = _mm_xor_si128(Fold(x, k128), x3);
  return Finish128(x, keys, p, count, taken, folded);
}

__attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1"))) std::size_t Fold256(const FoldKeys& keys, std::uint64_t seed,
                                                                             const std::uint8_t* p, std::size_t count,
                                                                             std::uint8_t folded[16]) {
  const __m256i k1024 = Key256(keys.bits1024);
  const __m256i k256 = Key256(keys.bits256);
  // _mm256_set_epi64x takes the highest lane first, so the seed lands in the first 8 message
  // bytes.
  __m256i y0 = _mm256_xor_si256(Load256(p), _mm256_set_epi64x(0, 0, 0, static_cast<long long>(seed)));
  __m256i y1 = Load256(p + 32), y2 = Load256(p + 64), y3 = Load256(p + 96);
  std::size_t taken = 128;
  // Each 256-bit accumulator holds two 16-byte blocks folded by the same broadcast key. Four
  // accumulators span 128 bytes, so each pass moves them 1024 bits.
  for (; count - taken >= 128; taken += 128) {
    y0 = _mm256_xor_si256(Fold(y0, k1024), Load256(p + taken));
    y1 = _mm256_xor_si256(Fold(y1, k1024), Load256(p + taken + 32));
    y2 = _mm256_xor_si256(Fold(y2, k1024), Load256(p + taken + 64));
    y3 = _mm256_xor_si256(Fold(y3, k1024), Load256(p + taken + 96));
  }
  // Neighbouring accumulators are 32 bytes apart, so every 128-bit lane folds 256 bits with the
  // broadcast bits256 key.
  __m256i y = _mm256_xor_si256(Fold(y0, k256), y1);
  y = _mm256_xor_si256(Fold(y, k256), y2);
  y = _mm256_xor_si256(Fold(y, k256), y3);
  // Single 32-byte steps continue until fewer than 32 bytes remain.
  for (; count - taken >= 32; taken += 32) y = _mm256_xor_si256(Fold(y, k256), Load256(p + taken));
  // The lower lane holds the earlier 16 bytes and folds 128 bits onto the upper lane.
  const __m128i x =
      _mm_xor_si128(Fold(_mm256_castsi256_si128(y), Key128(keys.bits128)), _mm256_extracti128_si256(y, 1));
  return Finish128(x, keys, p, count, taken, folded);
}

__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1"))) std::size_t Fold512(
    const FoldKeys& keys, std::uint64_t seed, const std::uint8_t* p, std::size_t count, std::uint8_t folded[16]) {
  const __m512i k2048 = Key512(keys.bits2048);
  const __m512i k512 = Key512(keys.bits512);
  // _mm512_set_epi64 also takes the highest lane first; the seed enters only the first 8 bytes.
  __m512i z0 = _mm512_xor_si512(Load512(p), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(seed)));
  __m512i z1 = Load512(p + 64), z2 = Load512(p + 128), z3 = Load512(p + 192);
  std::size_t taken = 256;
  // Four 64-byte accumulators span 256 bytes, so each pass moves them 2048 bits.
  for (; count - taken >= 256; taken += 256) {
    z0 = FoldAdd(z0, k2048, Load512(p + taken));
    z1 = FoldAdd(z1, k2048, Load512(p + taken + 64));
    z2 = FoldAdd(z2, k2048, Load512(p + taken + 128));
    z3 = FoldAdd(z3, k2048, Load512(p + taken + 192));
  }
  __m512i z = FoldAdd(z0, k512, z1);
  z = FoldAdd(z, k512, z2);
  z = FoldAdd(z, k512, z3);
  // Neighbouring 128-bit lanes inside z are 64 bytes apart after each step, so bits512 applies
  // here too.
  for (; count - taken >= 64; taken += 64) z = FoldAdd(z, k512, Load512(p + taken));
  const __m128i k128 = Key128(keys.bits128);
  // The four 128-bit lanes merge from lane 0 (the earliest bytes) upward, 128 bits per step, as in
  // Fold128.
  __m128i x = _mm512_maskz_extracti32x4_epi32(0xF, z, 0);
  x = _mm_xor_si128(Fold(x, k128), _mm512_maskz_extracti32x4_epi32(0xF, z, 1));
  x = _mm_xor_si128(Fold(x, k128), _mm512_maskz_extracti32x4_epi32(0xF, z, 2));
  x = _mm_xor_si128(Fold(x, k128), _mm512_maskz_extracti32x4_epi32(0xF, z, 3));
  return Finish128(x, keys, p, count, taken, folded);
}

#else

// Without x86 only kTables is available, so Update never calls the stubs below; their 0 would mean
// nothing was taken.
bool PathAvailable(CrcPath path) { return path == CrcPath::kTables; }

std::size_t Fold128(const FoldKeys&, std::uint64_t, const std::uint8_t*, std::size_t, std::uint8_t*) { return 0; }
std::size_t Fold256(const FoldKeys&, std::uint64_t, const std::uint8_t*, std::size_t, std::uint8_t*) { return 0; }
std::size_t Fold512(const FoldKeys&, std::uint64_t, const std::uint8_t*, std::size_t, std::uint8_t*) { return 0; }

#endif

}  // namespace runtime::crc_fold
