/*
 * Computes CRC-16, CRC-32 and CRC-64 registers over buffers and streams. It uses reflected
 * slicing-by-8 tables built at compile time. Runs of 64 bytes or more go to the carry-less
 * multiplication kernels of crc_fold. Every width goes through the templated Update: it picks a
 * kernel by CrcActivePath, lets the kernel fold the long start into 16 bytes, then finishes those
 * bytes and the tail with SliceUpdate. The active path is the fastest one crc_fold reports, cached
 * on first use, unless g_forced_path pins another; both are process-wide state read on every long
 * update.
 */
#include "runtime/codec/crc.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "runtime/codec/crc_fold.h"

namespace runtime {

namespace {

// SliceUpdate copies eight message bytes straight into a uint64_t and XORs the register into it.
// The register's low byte must meet the first message byte, which only holds when memory byte 0 is
// the word's lowest byte.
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
    // In reflected form the lowest bit is the oldest message bit, so a set low bit means the
    // polynomial is XORed in after the right shift. For CRC-32 and i = 1, the first step gives the
    // polynomial itself, and seven more steps give the value asserted below.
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
      // Appends one more zero byte to table k-1's register: the low byte shifts out and goes
      // through table 0. This is the byte loop of SliceUpdate with a zero message byte.
      t[k][i] = static_cast<T>((prev >> 8) ^ t[0][prev & 0xFF]);
    }
  }
  return t;
}

constexpr SliceTables<std::uint16_t> kCrc16Tables = MakeSliceTables<std::uint16_t, 0x8408>();
constexpr SliceTables<std::uint32_t> kCrc32Tables = MakeSliceTables<std::uint32_t, 0xEDB88320u>();
constexpr SliceTables<std::uint64_t> kCrc64Tables = MakeSliceTables<std::uint64_t, 0xC96C5795D7870F42ull>();

// Checking one entry of table 0 per width catches a mistyped reflected polynomial at compile time.
static_assert(kCrc16Tables[0][1] == 0x1189);
static_assert(kCrc32Tables[0][1] == 0x77073096u);

// The reflected register advanced over `count` bytes.
template <class T>
T SliceUpdate(const SliceTables<T>& t, T crc, const std::uint8_t* p, std::size_t count) {
  for (; count >= 8; count -= 8, p += 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    // The register lands on the first message bytes; CRC-16 touches only two of them. Byte 0 still
    // has seven bytes after it, so it uses t[7]; byte 7 has none and uses t[0].
    x ^= crc;
    crc = static_cast<T>(t[7][x & 0xFF] ^ t[6][(x >> 8) & 0xFF] ^ t[5][(x >> 16) & 0xFF] ^ t[4][(x >> 24) & 0xFF] ^
                         t[3][(x >> 32) & 0xFF] ^ t[2][(x >> 40) & 0xFF] ^ t[1][(x >> 48) & 0xFF] ^ t[0][x >> 56]);
  }
  // The tail of fewer than 8 bytes takes one look-up per byte.
  for (; count > 0; --count, ++p) crc = static_cast<T>((crc >> 8) ^ t[0][(crc ^ *p) & 0xFF]);
  return crc;
}

constexpr crc_fold::FoldKeys kCrc16Keys = crc_fold::MakeFoldKeys(0x1021, 16);
constexpr crc_fold::FoldKeys kCrc32Keys = crc_fold::MakeFoldKeys(0x04C11DB7, 32);
constexpr crc_fold::FoldKeys kCrc64Keys = crc_fold::MakeFoldKeys(0x42F0E1EBA9EA3693ull, 64);

CrcPath FastestPath() {
  // Probed once, from widest to narrowest, under the thread-safe initialisation of a
  // function-local static; kTables needs no processor feature.
  static const CrcPath fastest = [] {
    for (CrcPath path : {CrcPath::kClmul512, CrcPath::kClmul256, CrcPath::kClmul128}) {
      if (crc_fold::PathAvailable(path)) return path;
    }
    return CrcPath::kTables;
  }();
  return fastest;
}

// A path pinned by a test or benchmark, or -1; set only by them.
constinit std::atomic<int> g_forced_path{-1};

// The register advanced over `count` bytes: the long start folded into 16
// bytes where the path allows, their CRC from register 0, then the rest.
template <class T>
T Update(const SliceTables<T>& tables, const crc_fold::FoldKeys& keys, T crc, const std::uint8_t* p,
         std::size_t count) {
  // Below kMinRun128 (64 bytes) no kernel is called, so each kernel call below gets at least its
  // smallest run.
  if (count < crc_fold::kMinRun128) return SliceUpdate(tables, crc, p, count);
  std::uint8_t folded[16];
  std::size_t taken = 0;
  switch (CrcActivePath()) {
    case CrcPath::kClmul512:
      // A 512-bit path given 64..255 bytes falls back to Fold128. PathAvailable grants the wide
      // paths only where the 128-bit one runs too.
      taken = count >= crc_fold::kMinRun512 ? crc_fold::Fold512(keys, crc, p, count, folded)
                                            : crc_fold::Fold128(keys, crc, p, count, folded);
      break;
    case CrcPath::kClmul256:
      taken = count >= crc_fold::kMinRun256 ? crc_fold::Fold256(keys, crc, p, count, folded)
                                            : crc_fold::Fold128(keys, crc, p, count, folded);
      break;
    case CrcPath::kClmul128:
      taken = crc_fold::Fold128(keys, crc, p, count, folded);
      break;
    case CrcPath::kTables:
      return SliceUpdate(tables, crc, p, count);
  }
  // The kernel already took the register in as its seed, so the folded 16 bytes start from
  // register 0. The result then continues over the fewer than 16 bytes the kernel left.
  crc = SliceUpdate(tables, T{0}, folded, sizeof folded);
  return SliceUpdate(tables, crc, p + taken, count - taken);
}

constexpr char kZeroChunkSize[] = "Crc64OfStream: chunk size 0 for %d bytes";

}  // namespace

std::uint16_t Crc16Update(std::uint8_t value, std::uint16_t crc) {
  // The table index is the register's low byte XOR the new byte. Register 0 with value 1 gives
  // kCrc16Tables[0][1] = 0x1189.
  return static_cast<std::uint16_t>(kCrc16Tables[0][(value ^ crc) & 0xFF] ^ (crc >> 8));
}

std::uint16_t Crc16(const void* buffer, std::int32_t count) {
  // The early return also keeps a negative count away from the size_t cast below.
  if (count <= 0) return 0xFFFF;
  return Update(kCrc16Tables, kCrc16Keys, std::uint16_t{0xFFFF}, static_cast<const std::uint8_t*>(buffer),
                static_cast<std::size_t>(count));
}

PCRC32Table GetCrc32Table() { return &kCrc32Tables[0]; }

std::uint32_t Crc32Update(std::uint32_t crc, const void* buffer, std::int32_t count) {
  if (count <= 0) return crc;
  return Update(kCrc32Tables, kCrc32Keys, crc, static_cast<const std::uint8_t*>(buffer),
                static_cast<std::size_t>(count));
}

std::uint32_t Crc32UpdateChecked(std::uint32_t crc, const void* buffer, std::int32_t count) {
  if (buffer == nullptr) return crc;
  return Crc32Update(crc, buffer, count);
}

std::uint32_t Crc32(std::uint32_t crc, const void* buffer, std::int32_t count) {
  return ~Crc32Update(~crc, buffer, count);
}

void Crc64Update(const void* buffer, std::uint32_t count, std::uint64_t& crc) {
  crc = Update(kCrc64Tables, kCrc64Keys, crc, static_cast<const std::uint8_t*>(buffer), count);
}

std::uint64_t Crc64(const void* buffer, std::uint32_t count) {
  std::uint64_t crc = ~std::uint64_t{0};
  Crc64Update(buffer, count, crc);
  return crc;
}

std::uint64_t Crc64OfStream(rtl::Stream& stream, std::int32_t count, std::uint32_t chunk_size) {
  // remaining is 64-bit, so a stream size beyond the int32 range still counts down.
  std::int64_t remaining = count < 0 ? stream.Size() : count;
  std::uint64_t crc = ~std::uint64_t{0};
  // An empty run returns the start value before the chunk-size check, so chunk_size 0 is only an
  // error when there is something to read.
  if (remaining == 0) return crc;
  if (chunk_size == 0) throw rtl::Exception(rtl::Format(kZeroChunkSize, {remaining}));
  // The chunk need not exceed what is to be read: a huge chunk size must
  // not turn into a huge allocation.
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::int64_t>(remaining, chunk_size)));
  while (remaining > 0) {
    // n never exceeds chunk.size(), and chunk.size() is at most chunk_size, so the cast to
    // uint32_t keeps the value.
    const auto n =
        static_cast<std::uint32_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(chunk.size())));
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
  // Saved so that both the normal exit and the exception exit restore the caller's position.
  const std::int64_t saved = stream.Position();
  std::int64_t remaining = stream.Size();
  // An empty stream allocates nothing and skips the loop, answering 0.
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(remaining, kChunk)));
  std::uint32_t crc = 0;
  stream.SetPosition(0);
  try {
    while (remaining > 0) {
      // n is at most 64 KiB, so the cast to int32_t keeps the value.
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

bool CrcPathAvailable(CrcPath path) { return crc_fold::PathAvailable(path); }

CrcPath CrcActivePath() {
  // A relaxed load suffices: the forced value is a lone flag, and no other data is published with
  // it.
  const int forced = g_forced_path.load(std::memory_order_relaxed);
  return forced < 0 ? FastestPath() : static_cast<CrcPath>(forced);
}

void CrcForcePathForTesting(std::optional<CrcPath> path) {
  // An unavailable path leaves the previous setting in place, so Update never dispatches to a
  // kernel this processor lacks.
  if (path && !CrcPathAvailable(*path)) return;
  g_forced_path.store(path ? static_cast<int>(*path) : -1, std::memory_order_relaxed);
}

}  // namespace runtime
