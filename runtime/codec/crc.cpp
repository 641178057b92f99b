#include "runtime/codec/crc.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/format.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QUENXA_CRC32_X86 1
#endif

namespace runtime {

namespace {

static_assert(std::endian::native == std::endian::little, "the slicing loads assume little-endian words");

// Table k holds the register after byte i followed by k zero bytes, so eight
// bytes fold in with eight independent look-ups (slicing-by-8). Table 0 is
// the ordinary byte-wise table.
template <class T>
using SliceTables = std::array<std::array<T, 256>, 8>;

// Entry i: the register after shifting byte value i through eight steps.
template <class T, T kReflectedPoly>
constexpr std::array<T, 256> MakeByteTable() {
  std::array<T, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    T r = static_cast<T>(i);
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? static_cast<T>((r >> 1) ^ kReflectedPoly) : static_cast<T>(r >> 1);
    t[i] = r;
  }
  return t;
}

template <class T, T kReflectedPoly>
constexpr SliceTables<T> MakeSliceTables() {
  SliceTables<T> t{};
  t[0] = MakeByteTable<T, kReflectedPoly>();
  for (unsigned k = 1; k < 8; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const T prev = t[k - 1][i];
      t[k][i] = static_cast<T>((prev >> 8) ^ t[0][prev & 0xFF]);
    }
  }
  return t;
}

constexpr std::array<std::uint16_t, 256> kCrc16Table = MakeByteTable<std::uint16_t, 0x8408>();
constexpr SliceTables<std::uint32_t> kCrc32Tables = MakeSliceTables<std::uint32_t, 0xEDB88320u>();
constexpr SliceTables<std::uint64_t> kCrc64Tables = MakeSliceTables<std::uint64_t, 0xC96C5795D7870F42ull>();

static_assert(kCrc16Table[1] == 0x1189);
static_assert(kCrc32Tables[0][1] == 0x77073096u);

// The reflected register advanced over `count` bytes.
template <class T>
T SliceUpdate(const SliceTables<T>& t, T crc, const std::uint8_t* p, std::size_t count) {
  for (; count >= 8; count -= 8, p += 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    x ^= crc;
    crc = static_cast<T>(t[7][x & 0xFF] ^ t[6][(x >> 8) & 0xFF] ^ t[5][(x >> 16) & 0xFF] ^
                         t[4][(x >> 24) & 0xFF] ^ t[3][(x >> 32) & 0xFF] ^ t[2][(x >> 40) & 0xFF] ^
                         t[1][(x >> 48) & 0xFF] ^ t[0][x >> 56]);
  }
  for (; count > 0; --count, ++p) crc = static_cast<T>((crc >> 8) ^ t[0][(crc ^ *p) & 0xFF]);
  return crc;
}

#ifdef QUENXA_CRC32_X86

// Carry-less multiplication folds 64 bytes per step. A 16-byte block B
// loaded little-endian holds its message bits reflected: integer bit j is
// the coefficient of x^(127-j). Moving a block d bits further along the
// message multiplies it by x^d; its first 8 bytes (the high-degree half H)
// and last 8 bytes (L) are replaced by H*(x^(d+64) mod P) + L*(x^d mod P),
// both below degree 96. A reflected 64x64 product read as 128 bits comes
// out multiplied by x, so each constant is stored divided by x.

constexpr std::uint64_t Reflect64(std::uint64_t v) {
  std::uint64_t r = 0;
  for (int i = 0; i < 64; ++i) r |= ((v >> i) & 1) << (63 - i);
  return r;
}

// x^(e-1) mod P reflected into 64 bits, P the CRC-32 polynomial.
constexpr std::uint64_t FoldConstant(unsigned e) {
  std::uint64_t r = 1;
  for (unsigned i = 1; i < e; ++i) {
    r <<= 1;
    if (r & (std::uint64_t{1} << 32)) r ^= 0x104C11DB7ull;
  }
  return Reflect64(r);
}

constexpr std::uint64_t kFold128High = FoldConstant(192);
constexpr std::uint64_t kFold128Low = FoldConstant(128);
constexpr std::uint64_t kFold512High = FoldConstant(576);
constexpr std::uint64_t kFold512Low = FoldConstant(512);

bool ProcessorHasClmul() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & bit_PCLMUL) != 0 && (c & bit_SSE4_1) != 0;
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// The register over `count` >= 64 bytes; answers the bytes left (< 16)
// through *rest.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t ClmulUpdate(std::uint32_t crc, const std::uint8_t* p,
                                                                    std::size_t count, std::size_t* rest) {
  // Low lane: the constant for the high-degree half H; high lane: for L.
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Low), static_cast<long long>(kFold512High));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Low), static_cast<long long>(kFold128High));
  auto load = [](const std::uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };

  // The start register enters as the first 32 message bits.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  count -= 64;
  for (; count >= 64; count -= 64, p += 64) {
    x0 = _mm_xor_si128(Fold(x0, k512), load(p));
    x1 = _mm_xor_si128(Fold(x1, k512), load(p + 16));
    x2 = _mm_xor_si128(Fold(x2, k512), load(p + 32));
    x3 = _mm_xor_si128(Fold(x3, k512), load(p + 48));
  }
  __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
  x = _mm_xor_si128(Fold(x, k128), x2);
  x = _mm_xor_si128(Fold(x, k128), x3);
  for (; count >= 16; count -= 16, p += 16) x = _mm_xor_si128(Fold(x, k128), load(p));

  // What is left is the CRC of the 16 folded bytes from register 0.
  alignas(16) std::uint8_t folded[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(folded), x);
  *rest = count;
  return SliceUpdate(kCrc32Tables, std::uint32_t{0}, folded, 16);
}

#endif

// Set only by tests; read on every long update.
std::atomic<bool> g_force_tables{false};

bool ClmulAvailable() {
#ifdef QUENXA_CRC32_X86
  static const bool available = ProcessorHasClmul();
  return available;
#else
  return false;
#endif
}

std::uint32_t Crc32Register(std::uint32_t crc, const std::uint8_t* p, std::size_t count) {
#ifdef QUENXA_CRC32_X86
  if (count >= 64 && ClmulAvailable() && !g_force_tables.load(std::memory_order_relaxed)) {
    std::size_t rest = 0;
    crc = ClmulUpdate(crc, p, count, &rest);
    return SliceUpdate(kCrc32Tables, crc, p + (count - rest), rest);
  }
#endif
  return SliceUpdate(kCrc32Tables, crc, p, count);
}

constexpr char kZeroChunkSize[] = "Crc64OfStream: chunk size 0 for %d bytes";

}  // namespace

std::uint16_t Crc16Update(std::uint8_t value, std::uint16_t crc) {
  return static_cast<std::uint16_t>(kCrc16Table[(value ^ crc) & 0xFF] ^ (crc >> 8));
}

std::uint16_t Crc16(const void* buffer, std::int32_t count) {
  std::uint16_t crc = 0xFFFF;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  for (std::int32_t i = 0; i < count; ++i) crc = Crc16Update(p[i], crc);
  return crc;
}

PCRC32Table GetCrc32Table() { return &kCrc32Tables[0]; }

std::uint32_t Crc32Update(std::uint32_t crc, const void* buffer, std::int32_t count) {
  if (count <= 0) return crc;
  return Crc32Register(crc, static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(count));
}

std::uint32_t Crc32UpdateChecked(std::uint32_t crc, const void* buffer, std::int32_t count) {
  if (buffer == nullptr) return crc;
  return Crc32Update(crc, buffer, count);
}

std::uint32_t Crc32(std::uint32_t crc, const void* buffer, std::int32_t count) {
  return ~Crc32Update(~crc, buffer, count);
}

void Crc64Update(const void* buffer, std::uint32_t count, std::uint64_t& crc) {
  crc = SliceUpdate(kCrc64Tables, crc, static_cast<const std::uint8_t*>(buffer), count);
}

std::uint64_t Crc64(const void* buffer, std::uint32_t count) {
  std::uint64_t crc = ~std::uint64_t{0};
  Crc64Update(buffer, count, crc);
  return crc;
}

std::uint64_t Crc64OfStream(rtl::Stream& stream, std::int32_t count, std::uint32_t chunk_size) {
  std::int64_t remaining = count < 0 ? stream.Size() : count;
  std::uint64_t crc = ~std::uint64_t{0};
  if (remaining == 0) return crc;
  if (chunk_size == 0) throw rtl::Exception(rtl::Format(kZeroChunkSize, {remaining}));
  // The chunk need not exceed what is to be read: a huge chunk size must
  // not turn into a huge allocation.
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::int64_t>(remaining, chunk_size)));
  while (remaining > 0) {
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(chunk.size())));
    stream.ReadBuffer(chunk.data(), n);
    Crc64Update(chunk.data(), n, crc);
    remaining -= n;
  }
  return crc;
}

std::uint32_t StreamCrc32(rtl::Stream& stream) {
  // Read in bounded chunks: the whole stream in one buffer is not needed
  // for a running register.
  constexpr std::int64_t kChunk = 64 * 1024;
  const std::int64_t saved = stream.Position();
  std::int64_t remaining = stream.Size();
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(remaining, kChunk)));
  std::uint32_t crc = 0;
  stream.SetPosition(0);
  try {
    while (remaining > 0) {
      const auto n = static_cast<std::int32_t>(std::min(remaining, kChunk));
      stream.ReadBuffer(chunk.data(), n);
      crc = Crc32Update(crc, chunk.data(), n);
      remaining -= n;
    }
  } catch (...) {
    stream.SetPosition(saved);
    throw;
  }
  stream.SetPosition(saved);
  return crc;
}

bool Crc32HasClmulPath() { return ClmulAvailable(); }

void Crc32ForceTablesForTesting(bool force) { g_force_tables.store(force, std::memory_order_relaxed); }

}  // namespace runtime
