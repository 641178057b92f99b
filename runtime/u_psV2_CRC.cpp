/*
 * Computes 16-, 32- and 64-bit reflected CRCs over memory buffers and over rtl::Stream contents.
 * The 32- and 64-bit tables are built at compile time as eight slice tables each. SliceUpdate uses
 * them to fold eight input bytes per step, and finishes any leftover bytes one at a time with
 * table 0. The 16-bit path works a byte at a time through its own table. The *Update functions
 * carry a raw register, so callers can feed data in pieces. Crc32 and Crc64 supply the starting
 * register, and the stream functions read into a reused chunk buffer so memory use stays bounded.
 */
#include "runtime/u_psV2_CRC.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"

namespace runtime {

namespace {

static_assert(std::endian::native == std::endian::little, "the slicing loads assume little-endian words");

// Table k holds the register after byte i followed by k zero bytes, so eight
// bytes fold in with eight independent look-ups (slicing-by-8). Table 0 is
// the ordinary byte-wise table.
template <class T>
using SliceTables = std::array<std::array<T, 256>, 8>;

template <class T, T kReflectedPoly>
constexpr SliceTables<T> MakeSliceTables() {
  SliceTables<T> t{};
  for (unsigned i = 0; i < 256; ++i) {
    T r = static_cast<T>(i);
    // Reflected form: shift right, and fold in the polynomial whenever the bit shifted out is 1.
    // Eight rounds process one input byte.
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? static_cast<T>((r >> 1) ^ kReflectedPoly) : static_cast<T>(r >> 1);
    t[0][i] = r;
  }
  for (unsigned k = 1; k < 8; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const T prev = t[k - 1][i];
      // Table k is table k-1 pushed through one more zero byte: shift out the low byte and fold it
      // back in through table 0.
      t[k][i] = static_cast<T>((prev >> 8) ^ t[0][prev & 0xFF]);
    }
  }
  return t;
}

constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t r = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? static_cast<std::uint16_t>((r >> 1) ^ 0x8408) : static_cast<std::uint16_t>(r >> 1);
    t[i] = r;
  }
  return t;
}

constexpr std::array<std::uint16_t, 256> kCrc16Table = MakeCrc16Table();
constexpr SliceTables<std::uint32_t> kCrc32Tables = MakeSliceTables<std::uint32_t, 0xEDB88320u>();
constexpr SliceTables<std::uint64_t> kCrc64Tables = MakeSliceTables<std::uint64_t, 0xC96C5795D7870F42ull>();

// Compile-time spot checks that the generators produce the expected entry for byte 1.
static_assert(kCrc16Table[1] == 0x1189);
static_assert(kCrc32Tables[0][1] == 0x77073096u);

// The reflected register advanced over `count` bytes.
template <class T>
T SliceUpdate(const SliceTables<T>& t, T crc, const std::uint8_t* p, std::size_t count) {
  // The register is XORed into the first sizeof(T) bytes of the word, so for 32 bits only bytes 0
  // to 3 carry it. Byte 0 still has seven bytes to pass, so it uses t[7]; byte 7 uses t[0].
  for (; count >= 8; count -= 8, p += 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    x ^= crc;
    crc = static_cast<T>(t[7][x & 0xFF] ^ t[6][(x >> 8) & 0xFF] ^ t[5][(x >> 16) & 0xFF] ^
                         t[4][(x >> 24) & 0xFF] ^ t[3][(x >> 32) & 0xFF] ^ t[2][(x >> 40) & 0xFF] ^
                         t[1][(x >> 48) & 0xFF] ^ t[0][x >> 56]);
  }
  // Tail of 0 to 7 bytes, folded byte-wise with table 0.
  for (; count > 0; --count, ++p) crc = static_cast<T>((crc >> 8) ^ t[0][(crc ^ *p) & 0xFF]);
  return crc;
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

// Exposes only table 0, the byte-wise table.
PCRC32Table GetCrc32Table() { return &kCrc32Tables[0]; }

std::uint32_t Crc32Update(std::uint32_t crc, const void* buffer, std::int32_t count) {
  // A count of zero or less returns crc unchanged and never reads the buffer.
  if (count <= 0) return crc;
  return SliceUpdate(kCrc32Tables, crc, static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(count));
}

std::uint32_t Crc32UpdateChecked(std::uint32_t crc, const void* buffer, std::int32_t count) {
  // A null buffer leaves crc unchanged whatever count says.
  if (buffer == nullptr) return crc;
  return Crc32Update(crc, buffer, count);
}

std::uint32_t Crc32(std::uint32_t crc, const void* buffer, std::int32_t count) {
  // The inversion on entry undoes the one on exit. So passing an earlier Crc32 result continues
  // that CRC, and passing 0 starts from an all-ones register.
  return ~Crc32Update(~crc, buffer, count);
}

void Crc64Update(const void* buffer, std::uint32_t count, std::uint64_t& crc) {
  crc = SliceUpdate(kCrc64Tables, crc, static_cast<const std::uint8_t*>(buffer), count);
}

std::uint64_t Crc64(const void* buffer, std::uint32_t count) {
  // Starts from all ones and returns the raw register, with no final inversion.
  std::uint64_t crc = ~std::uint64_t{0};
  Crc64Update(buffer, count, crc);
  return crc;
}

std::uint64_t Crc64OfStream(rtl::Stream& stream, std::int32_t count, std::uint32_t chunk_size) {
  // A negative count means Size() bytes. They are read from the stream's current position, with no
  // seek.
  std::int64_t remaining = count < 0 ? stream.Size() : count;
  std::uint64_t crc = ~std::uint64_t{0};
  // With nothing to read, the result is the initial register and chunk_size is not checked.
  if (remaining == 0) return crc;
  if (chunk_size == 0) throw rtl::Exception(rtl::Format(kZeroChunkSize, {remaining}));
  // The chunk need not exceed what is to be read: a huge chunk size must
  // not turn into a huge allocation.
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::int64_t>(remaining, chunk_size)));
  while (remaining > 0) {
    // The last chunk may be short. For example, with 10 bytes and a chunk of 4, the reads are 4, 4
    // and 2.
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
  // The position is restored on both exits, so to the caller the whole-stream read leaves the
  // stream where it was.
  const std::int64_t saved = stream.Position();
  std::int64_t remaining = stream.Size();
  // An empty stream gets an empty buffer, skips the loop and yields 0.
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(remaining, kChunk)));
  // Raw register starting at 0, with no inversion at either end, unlike Crc32.
  std::uint32_t crc = 0;
  // The CRC always covers the whole stream from offset 0, whatever the current position.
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

}  // namespace runtime
