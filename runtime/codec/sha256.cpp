/*
 * Implements TSHA256 and its one-call wrappers. Update gathers bytes in the 64-byte BlockBuffer
 * and passes full blocks to Compress, or runs of whole blocks straight from the caller's buffer.
 * Compress picks the SHA-instruction routine when the processor has it and the test switch is off,
 * else the portable one; both add each block's result into HashState. Final appends the 0x80 byte
 * and the 64-bit bit count, compresses the last one or two blocks, writes HashState big-endian and
 * wipes the object. The one-call forms run Init, one Update and Final on a local object.
 */
#include "runtime/codec/sha256.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/hex.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QUENXA_SHA256_X86 1
#endif

namespace runtime {

namespace {

constexpr char kNegativeLength[] = "Sha256: negative length %d";

constexpr std::array<std::uint32_t, 8> kInitialHash = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The 16-byte alignment is needed because CompressSha reads four constants at a time with the
// aligned _mm_load_si128, at word offsets 4*group, which are always multiples of 16 bytes.
alignas(16) constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Compresses `blocks` consecutive 64-byte blocks into `state`.
using CompressFn = void (*)(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks);

std::uint32_t LoadBigEndian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void StoreBigEndian(std::uint32_t v, std::uint8_t* p) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// One round; the caller rotates the roles of the eight working values
// instead of moving them.
inline void Round(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t& d, std::uint32_t e, std::uint32_t f,
                  std::uint32_t g, std::uint32_t& h, std::uint32_t kw) {
  // t1 = h + Sigma1(e) + Ch(e,f,g) + K[t]+W[t] and t2 = Sigma0(a) + Maj(a,b,c); adding t1 to the d
  // slot and storing t1+t2 in the h slot makes those slots the new e and the new a.
  const std::uint32_t t1 = h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + ((e & f) ^ (~e & g)) + kw;
  const std::uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
  d += t1;
  h = t1 + t2;
}

// Schedule word i (16 <= i < 64) computed into the 16-word ring.
inline std::uint32_t NextScheduleWord(std::uint32_t* w, int i) {
  // The ring slot i&15 still holds W[i-16] when this runs, so the += turns it into W[i]; e.g. i =
  // 16 reads slots 1, 9 and 14 and replaces W[0] in slot 0.
  const std::uint32_t w15 = w[(i - 15) & 15];
  const std::uint32_t w2 = w[(i - 2) & 15];
  const std::uint32_t s0 = std::rotr(w15, 7) ^ std::rotr(w15, 18) ^ (w15 >> 3);
  const std::uint32_t s1 = std::rotr(w2, 17) ^ std::rotr(w2, 19) ^ (w2 >> 10);
  w[i & 15] += s0 + w[(i - 7) & 15] + s1;
  return w[i & 15];
}

void CompressPortable(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
  std::uint32_t w[16];
  for (; blocks > 0; --blocks, data += 64) {
    for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(data + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 8
    // Eight rounds per pass, because each Round call shifts the roles one place: the new a lands
    // in the variable named h and the new e in d. After eight calls every variable again holds the
    // value its name says, so the next pass starts with the same argument order.
    for (int i = 0; i < 64; i += 8) {
      // For j < 16 this is the loaded word; later words are computed in ascending order, since kw
      // runs for j = i..i+7 one call at a time.
      auto kw = [&](int j) { return kRoundConstants[j] + (j < 16 ? w[j] : NextScheduleWord(w, j)); };
      Round(a, b, c, d, e, f, g, h, kw(i));
      Round(h, a, b, c, d, e, f, g, kw(i + 1));
      Round(g, h, a, b, c, d, e, f, kw(i + 2));
      Round(f, g, h, a, b, c, d, e, kw(i + 3));
      Round(e, f, g, h, a, b, c, d, kw(i + 4));
      Round(d, e, f, g, h, a, b, c, kw(i + 5));
      Round(c, d, e, f, g, h, a, b, kw(i + 6));
      Round(b, c, d, e, f, g, h, a, kw(i + 7));
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
  // explicit_bzero is kept by the optimiser although w is dead, so schedule words derived from the
  // message do not stay on the stack.
  explicit_bzero(w, sizeof w);
}

#ifdef QUENXA_SHA256_X86

bool ProcessorHasShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // SSSE3 is needed for the byte shuffle and SSE4.1 for the blend used below; the SHA flag is in
  // leaf 7, subleaf 0, EBX. If leaf 7 is missing, __get_cpuid_count fails and the answer is false.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & bit_SSSE3) != 0;
  const bool sse41 = (c & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = (b & bit_SHA) != 0;
  return ssse3 && sse41 && sha;
}

// The SHA instructions keep the state as two vectors, (A,B,E,F) and
// (C,D,G,H) from the high lane down; each sha256rnds2 runs two rounds and
// answers the new (A,B,E,F), the old one becoming (C,D,G,H).
__attribute__((target("sha,sse4.1"))) void CompressSha(std::uint32_t* state, const std::uint8_t* data,
                                                       std::size_t blocks) {
  // This mask reverses the bytes inside each 32-bit lane, so the loaded message words are
  // big-endian, as LoadBigEndian makes them.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  abcd = _mm_shuffle_epi32(abcd, 0xB1);              // B A D C
  efgh = _mm_shuffle_epi32(efgh, 0x1B);              // H G F E
  __m128i abef = _mm_alignr_epi8(abcd, efgh, 8);     // F E B A
  __m128i cdgh = _mm_blend_epi16(efgh, abcd, 0xF0);  // H G D C

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef_start = abef;
    const __m128i cdgh_start = cdgh;
    __m128i m[4];
    for (int i = 0; i < 4; ++i) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_swap);
    }
#pragma GCC unroll 16
    // Each group runs four rounds as two sha256rnds2 calls, so 16 groups make the 64 rounds; m is
    // a four-vector ring of W, and m[group & 3] holds the words for rounds 4*group..4*group+3.
    for (int group = 0; group < 16; ++group) {
      __m128i& cur = m[group & 3];
      if (group >= 4) {
        // cur holds W[t-16..t-13]; the others W[t-12..], W[t-8..], W[t-4..].
        const __m128i& w12 = m[(group + 1) & 3];
        const __m128i& w8 = m[(group + 2) & 3];
        const __m128i& w4 = m[(group + 3) & 3];
        // msg1 adds sigma0 of the following words to W[t-16..t-13], alignr takes W[t-7..t-4] from
        // w8 and w4, and msg2 adds sigma1 of the words two back, giving W[t..t+3] in place of the
        // oldest four.
        __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(cur, w12), _mm_alignr_epi8(w4, w8, 4));
        cur = _mm_sha256msg2_epu32(t, w4);
      }
      __m128i wk = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      // sha256rnds2 uses only the low two lanes of wk, so the high two are moved down for the
      // second pair of rounds.
      wk = _mm_shuffle_epi32(wk, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
    }
    abef = _mm_add_epi32(abef, abef_start);
    cdgh = _mm_add_epi32(cdgh, cdgh_start);
  }

  const __m128i abef_lanes = _mm_shuffle_epi32(abef, 0x1B);  // A B E F
  const __m128i cdgh_lanes = _mm_shuffle_epi32(cdgh, 0xB1);  // G H C D
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(abef_lanes, cdgh_lanes, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(cdgh_lanes, abef_lanes, 8));
}

#endif

// Set only by tests; read on every compression.
std::atomic<bool> g_force_portable{false};

bool HardwareAvailable() {
#ifdef QUENXA_SHA256_X86
  static const bool available = ProcessorHasShaExtensions();
  return available;
#else
  return false;
#endif
}

void Compress(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
#ifdef QUENXA_SHA256_X86
  if (HardwareAvailable() && !g_force_portable.load(std::memory_order_relaxed)) {
    CompressSha(state, data, blocks);
    return;
  }
#endif
  CompressPortable(state, data, blocks);
}

// Starts `hash` and feeds it the whole buffer, ready for Final.
void HashWhole(TSHA256& hash, const void* buffer, std::int32_t len) {
  // This is checked before Init, so a negative length leaves the hash as it was; any non-negative
  // int32 fits the uint32 cast.
  if (len < 0) throw rtl::Exception(rtl::Format(kNegativeLength, {len}));
  hash.Init();
  hash.Update(buffer, static_cast<std::uint32_t>(len));
}

}  // namespace

TSHA256::~TSHA256() { Wipe(); }

void TSHA256::Init() {
  Wipe();
  HashState = kInitialHash;
  IsInitialized = true;
}

void TSHA256::Wipe() {
  explicit_bzero(&BitCountHi, sizeof BitCountHi);
  explicit_bzero(&BitCountLo, sizeof BitCountLo);
  explicit_bzero(&BlockFill, sizeof BlockFill);
  explicit_bzero(HashState.data(), sizeof HashState);
  explicit_bzero(BlockBuffer.data(), sizeof BlockBuffer);
  IsInitialized = false;
}

void TSHA256::CheckInitialized() const {
  if (!IsInitialized) throw rtl::Exception(kHashNotInitialized);
}

void TSHA256::CompressBuffer() {
  // Zeroing the buffer after each block keeps bytes from BlockFill on at 0, and Final relies on
  // that for its padding.
  Compress(HashState.data(), BlockBuffer.data(), 1);
  BlockFill = 0;
  explicit_bzero(BlockBuffer.data(), sizeof BlockBuffer);
}

void TSHA256::Update(const void* buffer, std::uint32_t size) {
  CheckInitialized();
  // The count is updated even for empty input and wraps modulo 2^64; size << 3 cannot overflow in
  // 64 bits.
  const std::uint64_t bits = ((std::uint64_t{BitCountHi} << 32) | BitCountLo) + (std::uint64_t{size} << 3);
  BitCountHi = static_cast<std::uint32_t>(bits >> 32);
  BitCountLo = static_cast<std::uint32_t>(bits);

  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::size_t left = size;
  if (left == 0) return;
  // A partly filled buffer is topped up first so that bytes stay in message order; input too short
  // to fill it stays buffered.
  if (BlockFill > 0) {
    const std::size_t take = std::min<std::size_t>(left, 64 - BlockFill);
    std::memcpy(BlockBuffer.data() + BlockFill, p, take);
    BlockFill += static_cast<std::uint32_t>(take);
    p += take;
    left -= take;
    if (BlockFill < 64) return;
    CompressBuffer();
  }
  // Whole blocks straight from the caller's buffer: nothing of them is
  // copied, so nothing is left to wipe.
  if (left >= 64) {
    Compress(HashState.data(), p, left / 64);
    p += left / 64 * 64;
    left %= 64;
  }
  std::memcpy(BlockBuffer.data(), p, left);
  BlockFill = static_cast<std::uint32_t>(left);
}

void TSHA256::Final(TSHA256Digest& digest) {
  CheckInitialized();
  // BlockFill is below 64 here, because Update compresses a full buffer at once. With 3 bytes
  // buffered, 0x80 goes to byte 3 and the count 24 to bytes 56..63, giving one block. With 56 or
  // more bytes there is no room for the 8-byte count, so that block is compressed and the count
  // goes into a fresh zeroed block.
  BlockBuffer[BlockFill] = 0x80;
  if (BlockFill >= 56) CompressBuffer();
  StoreBigEndian(BitCountHi, BlockBuffer.data() + 56);
  StoreBigEndian(BitCountLo, BlockBuffer.data() + 60);
  CompressBuffer();
  for (int i = 0; i < 8; ++i) StoreBigEndian(HashState[i], digest.data() + 4 * i);
  // After the wipe the object is uninitialised, so a further Final or Update raises until Init is
  // called.
  Wipe();
}

std::string TSHA256::HexDigest() {
  TSHA256Digest digest;
  Final(digest);
  std::string text = rtl::HexText(digest.data(), digest.size());
  explicit_bzero(digest.data(), digest.size());
  return text;
}

std::string TSHA256::HexDigest28() {
  TSHA256Digest digest;
  Final(digest);
  std::string text = rtl::HexText(digest.data(), 28);
  explicit_bzero(digest.data(), digest.size());
  return text;
}

void Sha256Digest(const void* buffer, std::int32_t len, TSHA256Digest& digest) {
  TSHA256 hash;
  HashWhole(hash, buffer, len);
  hash.Final(digest);
}

std::string Sha256Hex(const void* buffer, std::int32_t len) {
  TSHA256 hash;
  HashWhole(hash, buffer, len);
  return hash.HexDigest();
}

std::string Sha256HexTruncated(const void* buffer, std::int32_t len) {
  TSHA256 hash;
  HashWhole(hash, buffer, len);
  return hash.HexDigest28();
}

bool Sha256HasHardwarePath() { return HardwareAvailable(); }

void Sha256ForcePortableForTesting(bool force) { g_force_portable.store(force, std::memory_order_relaxed); }

}  // namespace runtime
