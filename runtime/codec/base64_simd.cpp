#include "runtime/codec/base64_simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUENXA_BASE64_X86 1
#endif

namespace runtime::base64_simd {

#ifdef QUENXA_BASE64_X86

namespace {

// ---- Encoding. Each 32-bit lane takes three input bytes b0 b1 b2 as
// b1 b0 b2 b1, so its low 16-bit word holds b0:b1 (indices c0 in bits
// 15..10, c1 in 9..4) and its high word b1:b2 (c2 in 11..6, c3 in 5..0);
// multiplying each masked field moves it to its own byte. ----

#define QUENXA_SPREAD_BYTES 1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10

// Offsets from an index to its character, looked up by the index's range:
// 13 for 0..25, 0 for 26..51, 1..10 for 52..61, 11 for 62, 12 for 63.
#define QUENXA_CHAR_OFFSETS                                                                                     \
  'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, \
      '+' - 62, '/' - 63, 'A', 0, 0

__attribute__((target("ssse3"))) inline __m128i EncodeBlock(__m128i bytes) {
  const __m128i spread = _mm_shuffle_epi8(bytes, _mm_setr_epi8(QUENXA_SPREAD_BYTES));
  const __m128i c0c2 = _mm_mulhi_epu16(_mm_and_si128(spread, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
  const __m128i c1c3 = _mm_mullo_epi16(_mm_and_si128(spread, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
  const __m128i indices = _mm_or_si128(c0c2, c1c3);
  __m128i range = _mm_subs_epu8(indices, _mm_set1_epi8(51));
  range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), indices), _mm_set1_epi8(13)));
  return _mm_add_epi8(indices, _mm_shuffle_epi8(_mm_setr_epi8(QUENXA_CHAR_OFFSETS), range));
}

// `bytes` holds a block's 24 bytes at offsets 4..15 of the low lane and
// 0..11 of the high lane: one load from 4 bytes before the block.
__attribute__((target("avx2"))) inline __m256i EncodeBlock(__m256i bytes) {
  const __m256i spread = _mm256_shuffle_epi8(
      bytes, _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14, QUENXA_SPREAD_BYTES));
  const __m256i c0c2 =
      _mm256_mulhi_epu16(_mm256_and_si256(spread, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
  const __m256i c1c3 =
      _mm256_mullo_epi16(_mm256_and_si256(spread, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
  const __m256i indices = _mm256_or_si256(c0c2, c1c3);
  __m256i range = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
  range =
      _mm256_or_si256(range, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices), _mm256_set1_epi8(13)));
  return _mm256_add_epi8(indices,
                         _mm256_shuffle_epi8(_mm256_setr_epi8(QUENXA_CHAR_OFFSETS, QUENXA_CHAR_OFFSETS), range));
}

// ---- Decoding. A character is in the alphabet exactly when the class
// bits of its low nibble and of its high nibble have none in common:
//   bit 0: high nibble 2, valid low nibbles B ('+') and F ('/');
//   bit 1: high nibble 3, valid 0..9 (digits);
//   bit 2: high nibbles 4 and 6, valid 1..F (A..O, a..o);
//   bit 3: high nibbles 5 and 7, valid 0..A (P..Z, p..z);
//   bit 4: every other high nibble, nothing valid.
// A low nibble carries the bits of the classes it is not valid in. ----

#define QUENXA_LOW_NIBBLE_CLASSES \
  0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A
#define QUENXA_HIGH_NIBBLE_CLASSES \
  0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10

// Offsets from a character to its value, looked up by its high nibble,
// less one for "/" so that it parts from "+".
#define QUENXA_VALUE_OFFSETS 0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a', 0, 0, 0, 0, 0, 0, 0, 0

// The three bytes of each 32-bit lane's 24-bit group, high byte first,
// moved to the first 12 bytes of each 128-bit lane.
#define QUENXA_PACK_BYTES 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1

// Answers false when a character is outside the alphabet; otherwise the
// 12 bytes in the low bytes of `decoded`.
__attribute__((target("ssse3"))) inline bool DecodeBlock(__m128i chars, __m128i& decoded) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_and_si128(_mm_srli_epi32(chars, 4), nibble);
  const __m128i low = _mm_and_si128(chars, nibble);
  const __m128i clash = _mm_and_si128(_mm_shuffle_epi8(_mm_setr_epi8(QUENXA_LOW_NIBBLE_CLASSES), low),
                                      _mm_shuffle_epi8(_mm_setr_epi8(QUENXA_HIGH_NIBBLE_CLASSES), high));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(clash, _mm_setzero_si128())) != 0xFFFF) return false;
  const __m128i slash = _mm_cmpeq_epi8(chars, _mm_set1_epi8('/'));
  const __m128i values =
      _mm_add_epi8(chars, _mm_shuffle_epi8(_mm_setr_epi8(QUENXA_VALUE_OFFSETS), _mm_add_epi8(high, slash)));
  const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
  const __m128i words = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  decoded = _mm_shuffle_epi8(words, _mm_setr_epi8(QUENXA_PACK_BYTES));
  return true;
}

__attribute__((target("avx2"))) inline bool DecodeBlock(__m256i chars, __m256i& decoded) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), nibble);
  const __m256i low = _mm256_and_si256(chars, nibble);
  const __m256i clash = _mm256_and_si256(
      _mm256_shuffle_epi8(_mm256_setr_epi8(QUENXA_LOW_NIBBLE_CLASSES, QUENXA_LOW_NIBBLE_CLASSES), low),
      _mm256_shuffle_epi8(_mm256_setr_epi8(QUENXA_HIGH_NIBBLE_CLASSES, QUENXA_HIGH_NIBBLE_CLASSES), high));
  if (!_mm256_testz_si256(clash, clash)) return false;
  const __m256i slash = _mm256_cmpeq_epi8(chars, _mm256_set1_epi8('/'));
  const __m256i values = _mm256_add_epi8(
      chars,
      _mm256_shuffle_epi8(_mm256_setr_epi8(QUENXA_VALUE_OFFSETS, QUENXA_VALUE_OFFSETS), _mm256_add_epi8(high, slash)));
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i packed = _mm256_shuffle_epi8(words, _mm256_setr_epi8(QUENXA_PACK_BYTES, QUENXA_PACK_BYTES));
  decoded = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  return true;
}

}  // namespace

bool PathAvailable(Base64Path path) {
  // The feature table is filled here too, in case this runs before the
  // run-time's own constructors.
  __builtin_cpu_init();
  switch (path) {
    case Base64Path::kPortable:
      return true;
    case Base64Path::kSsse3:
      return __builtin_cpu_supports("ssse3");
    case Base64Path::kAvx2:
      return __builtin_cpu_supports("avx2");
  }
  return false;
}

__attribute__((target("ssse3"))) std::size_t EncodeSsse3(const std::uint8_t* in, std::size_t count, char* out) {
  std::size_t taken = 0;
  for (; count - taken >= 16; taken += 12, out += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + taken));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), EncodeBlock(bytes));
  }
  return taken;
}

__attribute__((target("avx2"))) std::size_t EncodeAvx2(const std::uint8_t* in, std::size_t count, char* out) {
  if (count < 28) return 0;
  // The first block cannot load from before its start: two half loads.
  __m256i bytes = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)),
                                   _mm_bslli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), 4));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), EncodeBlock(bytes));
  std::size_t taken = 24;
  for (out += 32; count - taken >= 28; taken += 24, out += 32) {
    bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + taken - 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), EncodeBlock(bytes));
  }
  return taken;
}

__attribute__((target("ssse3"))) std::size_t DecodeSsse3(const char* in, std::size_t count, std::uint8_t* out,
                                                         std::size_t room) {
  std::size_t taken = 0;
  for (std::size_t written = 0; count - taken >= 16 && room - written >= 16; taken += 16, written += 12) {
    __m128i decoded;
    if (!DecodeBlock(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + taken)), decoded)) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written), decoded);
  }
  return taken;
}

__attribute__((target("avx2"))) std::size_t DecodeAvx2(const char* in, std::size_t count, std::uint8_t* out,
                                                       std::size_t room) {
  std::size_t taken = 0;
  for (std::size_t written = 0; count - taken >= 32 && room - written >= 32; taken += 32, written += 24) {
    __m256i decoded;
    if (!DecodeBlock(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + taken)), decoded)) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + written), decoded);
  }
  // A last block too close to the end of `out` for the wide store.
  return taken + DecodeSsse3(in + taken, count - taken, out + taken / 4 * 3, room - taken / 4 * 3);
}

#else

bool PathAvailable(Base64Path path) { return path == Base64Path::kPortable; }
std::size_t EncodeSsse3(const std::uint8_t*, std::size_t, char*) { return 0; }
std::size_t EncodeAvx2(const std::uint8_t*, std::size_t, char*) { return 0; }
std::size_t DecodeSsse3(const char*, std::size_t, std::uint8_t*, std::size_t) { return 0; }
std::size_t DecodeAvx2(const char*, std::size_t, std::uint8_t*, std::size_t) { return 0; }

#endif

}  // namespace runtime::base64_simd
