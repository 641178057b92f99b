/*
 * Checks the CRC-16, CRC-32 and CRC-64 routines against fixed check values, against plain
 * bit-by-bit reference loops, and across chained calls split at every offset. A parameterised
 * fixture forces each implementation path in turn through a process-wide test hook: table slicing,
 * and carry-less multiply kernels of three widths. It skips paths the processor lacks and clears
 * the hook in TearDown, so no other test inherits a forced path. The stream helpers are exercised
 * over in-memory streams, covering chunk sizes, the final stream position, short reads and the
 * exceptions they raise.
 */
#include "runtime/codec/crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/streams.h"

namespace runtime {
namespace {

// Copies the characters of `text` without a terminator, so "123456789" gives exactly nine bytes.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Values 0 through 255 in order, so each table index is reached exactly once.
std::vector<std::uint8_t> AllByteValues() {
  std::vector<std::uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// A fixed seed makes every failing case reproducible; each byte keeps the low 8 bits of one 32-bit
// draw.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
  return bytes;
}

// Crc16 and the Crc32 family take signed 32-bit counts; every buffer here is far below 2^31, so
// the narrowing never changes the value.
std::int32_t Len(const std::vector<std::uint8_t>& v) { return static_cast<std::int32_t>(v.size()); }

// Expected results of each routine for one input. crc32 and crc32_update differ because Crc32
// inverts the register on entry and exit while Crc32Update does not, as the reference comparisons
// further down show.
struct CheckCase {
  const char* name;
  std::vector<std::uint8_t> input;
  std::uint16_t crc16;
  std::uint32_t crc32;
  std::uint32_t crc32_update;
  std::uint64_t crc64;
};

// In the empty case no byte moves the register. Crc16 returns its start value 0xFFFF, and Crc32
// inverts 0 to 0xFFFFFFFF and back to 0. Crc64 returns its all-ones start value because it applies
// no final inversion.
TEST(CrcTest, CheckValues) {
  const CheckCase cases[] = {
      {"check string", Bytes("123456789"), 0x6F91, 0xCBF43926u, 0x2DFD2D88u, 0x66A2364420E6C605ull},
      {"bytes 00..FF", AllByteValues(), 0xCFC3, 0x29058C73u, 0x2493092Bu, 0x8DBEB4D09A24C54Full},
      {"empty", {}, 0xFFFF, 0x00000000u, 0x00000000u, 0xFFFFFFFFFFFFFFFFull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Crc16(c.input.data(), Len(c.input)), c.crc16);
    EXPECT_EQ(Crc32(0, c.input.data(), Len(c.input)), c.crc32);
    EXPECT_EQ(Crc32Update(0, c.input.data(), Len(c.input)), c.crc32_update);
    // The checked variant must match the plain update whenever its arguments are valid.
    EXPECT_EQ(Crc32UpdateChecked(0, c.input.data(), Len(c.input)), c.crc32_update);
    // Crc64 takes an unsigned length, unlike the CRC-16 and CRC-32 calls above.
    EXPECT_EQ(Crc64(c.input.data(), static_cast<std::uint32_t>(c.input.size())), c.crc64);
  }
}

// Entry i of the CRC-32 table is the register after eight reflected steps starting from i, so
// entry 0 stays 0.
TEST(CrcTest, TablesHoldTheStandardEntries) {
  const TCRC32Table& table = *GetCrc32Table();
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], 0x77073096u);
  EXPECT_EQ(table[255], 0x2D02EF8Du);
  // A register of 1 shifted eight times with 0x8408 gives 0x8408, 0x4204, 0x2102, 0x1081, 0x8C48,
  // 0x4624, 0x2312 and then 0x1189.
  EXPECT_EQ(Crc16Update(1, 0), 0x1189);
}

// Zero and negative counts must return the start value unchanged without touching the data.
TEST(CrcTest, NoBytesAnswerTheStartValue) {
  const std::uint8_t byte = 0x5A;
  EXPECT_EQ(Crc32Update(0x12345678u, &byte, 0), 0x12345678u);
  EXPECT_EQ(Crc32Update(0x12345678u, &byte, -5), 0x12345678u);
  // A null pointer is treated as no data, even with a positive count.
  EXPECT_EQ(Crc32UpdateChecked(0x12345678u, nullptr, 10), 0x12345678u);
  // With no bytes Crc32 gives back the start value as is, with no double inversion applied.
  EXPECT_EQ(Crc32(0x12345678u, &byte, -1), 0x12345678u);
  EXPECT_EQ(Crc16(&byte, -1), 0xFFFF);
}

// Chaining over every split point; the data is long enough to cross the
// eight-byte steps at every alignment.
TEST(CrcTest, ChainingSplitAtEveryOffset) {
  const std::vector<std::uint8_t> data = RandomBytes(300, 1);
  const std::uint8_t* p = data.data();
  const std::int32_t n = Len(data);
  const std::uint32_t whole_update = Crc32Update(0, p, n);
  const std::uint32_t whole_crc32 = Crc32(0, p, n);
  const std::uint64_t whole_crc64 = Crc64(p, static_cast<std::uint32_t>(n));
  // The cut runs from 0 to n inclusive, so an empty first half and an empty second half are both
  // covered.
  for (std::int32_t cut = 0; cut <= n; ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Crc32Update(Crc32Update(0, p, cut), p + cut, n - cut), whole_update);
    // Feeding Crc32's result back as the start value works because the entry inversion undoes the
    // exit inversion.
    EXPECT_EQ(Crc32(Crc32(0, p, cut), p + cut, n - cut), whole_crc32);
    // Crc64Update updates a register passed by reference; starting it at all ones reproduces
    // Crc64, which does no final inversion.
    std::uint64_t crc64 = ~std::uint64_t{0};
    Crc64Update(p, static_cast<std::uint32_t>(cut), crc64);
    Crc64Update(p + cut, static_cast<std::uint32_t>(n - cut), crc64);
    EXPECT_EQ(crc64, whole_crc64);
  }
}

// Reference CRC-16: XOR each byte into the low end, then shift right eight times, XORing 0x8408
// whenever the bit shifted out was 1. It applies no start or final inversion; callers pass the
// start value themselves.
std::uint16_t BitwiseCrc16(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = static_cast<std::uint16_t>((crc >> 1) ^ ((crc & 1) ? 0x8408 : 0));
  }
  return crc;
}

// The same reflected loop with the 32-bit polynomial 0xEDB88320; it matches Crc32Update directly
// and Crc32 only with inversion on both sides.
std::uint32_t BitwiseCrc32(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  return crc;
}

// The same reflected loop with the 64-bit polynomial 0xC96C5795D7870F42, starting from whatever
// register the caller passes.
std::uint64_t BitwiseCrc64(std::uint64_t crc, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ ((crc & 1) ? 0xC96C5795D7870F42ull : 0);
  }
  return crc;
}

// Every path (table slicing, and carry-less multiplication folding 128,
// 256 or 512 bits where the processor has it) against the plain
// bit-by-bit definition, for every length and alignment around the step
// sizes of each kernel.
class CrcPathTest : public ::testing::TestWithParam<CrcPath> {
 protected:
  void SetUp() override {
    // The skip happens before the hook is touched, so a missing instruction set never forces an
    // unusable path.
    if (!CrcPathAvailable(GetParam())) GTEST_SKIP() << "not on this processor";
    CrcForcePathForTesting(GetParam());
    // Confirms that the override took effect; otherwise the test would quietly measure whichever
    // path was selected automatically.
    ASSERT_EQ(CrcActivePath(), GetParam());
  }
  // Passing nullopt returns to automatic path selection for every later test.
  void TearDown() override { CrcForcePathForTesting(std::nullopt); }
};

TEST_P(CrcPathTest, AgreesWithBitwiseDefinition) {
  const std::vector<std::uint8_t> data = RandomBytes(700, 2);
  // Offsets 0, 5, 10 and 15 shift the data start across different alignments.
  for (std::size_t offset = 0; offset < 16; offset += 5) {
    for (std::size_t len = 0; offset + len <= data.size(); ++len) {
      const std::uint8_t* p = data.data() + offset;
      const auto count = static_cast<std::int32_t>(len);
      // A non-zero start register checks that the kernels fold the caller's start value in, rather
      // than assuming zero.
      ASSERT_EQ(Crc32Update(0xA5A5A5A5u, p, count), BitwiseCrc32(0xA5A5A5A5u, p, len)) << offset << " " << len;
      ASSERT_EQ(Crc64(p, static_cast<std::uint32_t>(len)), BitwiseCrc64(~std::uint64_t{0}, p, len))
          << offset << " " << len;
      ASSERT_EQ(Crc16(p, count), BitwiseCrc16(0xFFFF, p, len)) << offset << " " << len;
    }
  }
  // 100003 bytes is not a multiple of 8 or 64, so the large-block kernels must also finish a
  // ragged tail.
  const std::vector<std::uint8_t> big = RandomBytes(100003, 3);
  // Crc32 equals the reference loop started from all ones with the result inverted.
  EXPECT_EQ(Crc32(0, big.data(), static_cast<std::int32_t>(big.size())),
            ~BitwiseCrc32(0xFFFFFFFFu, big.data(), big.size()));
  EXPECT_EQ(Crc64(big.data(), static_cast<std::uint32_t>(big.size())),
            BitwiseCrc64(~std::uint64_t{0}, big.data(), big.size()));
  EXPECT_EQ(Crc16(big.data(), static_cast<std::int32_t>(big.size())), BitwiseCrc16(0xFFFF, big.data(), big.size()));
}

// Registers with every bit pattern enter the folding as message bits.
TEST_P(CrcPathTest, StartRegisterEntersTheFold) {
  const std::vector<std::uint8_t> data = RandomBytes(1000, 7);
  const std::uint8_t* p = data.data();
  // The patterns cover all-zero, all-one, only the top and bottom bits, and a mixed word. CRC-32
  // uses only the low 32 bits of each, as the cast below keeps them.
  for (std::uint64_t start : {0x0ull, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000001ull, 0x0123456789ABCDEFull}) {
    SCOPED_TRACE(start);
    const auto start32 = static_cast<std::uint32_t>(start);
    EXPECT_EQ(Crc32Update(start32, p, 1000), BitwiseCrc32(start32, p, 1000));
    std::uint64_t crc64 = start;
    Crc64Update(p, 1000, crc64);
    EXPECT_EQ(crc64, BitwiseCrc64(start, p, 1000));
  }
}

// Names the four instantiations after their paths, so a skipped or failing run shows which kernel
// it was.
INSTANTIATE_TEST_SUITE_P(Paths, CrcPathTest,
                         ::testing::Values(CrcPath::kTables, CrcPath::kClmul128, CrcPath::kClmul256,
                                           CrcPath::kClmul512),
                         [](const auto& param_info) {
                           switch (param_info.param) {
                             case CrcPath::kTables:
                               return "Tables";
                             case CrcPath::kClmul128:
                               return "Clmul128";
                             case CrcPath::kClmul256:
                               return "Clmul256";
                             case CrcPath::kClmul512:
                               return "Clmul512";
                           }
                           // Keeps the lambda returning a name on every control path, even for a
                           // value outside the listed cases.
                           return "Unknown";
                         });

// Builds the stream over the bytes and moves it to `position` before returning it by value.
rtl::MemoryStream StreamOf(const std::vector<std::uint8_t>& bytes, std::int64_t position) {
  rtl::MemoryStream stream(bytes);
  stream.SetPosition(position);
  return stream;
}

TEST(CrcTest, Crc64OfStream) {
  const std::vector<std::uint8_t> data = RandomBytes(1000, 3);
  // count -1 stands for the stream's whole size read from the current position; chunk is the
  // largest read per step.
  struct Case {
    const char* name;
    std::int64_t position;
    std::int32_t count;
    std::uint32_t chunk;
    std::size_t first;  // the bytes expected: data[first .. first+length)
    std::size_t length;
  };
  const Case cases[] = {
      {"whole, chunk 1", 0, -1, 1, 0, 1000},
      {"whole, chunk 7", 0, -1, 7, 0, 1000},
      {"whole, chunk larger than stream", 0, -1, 4096, 0, 1000},
      {"whole, huge chunk", 0, -1, 0xFFFFFFFFu, 0, 1000},
      {"part from position", 5, 10, 3, 5, 10},
      {"nothing", 0, 0, 0, 0, 0},
      {"count 0 at the end, chunk 0", 1000, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rtl::MemoryStream stream = StreamOf(data, c.position);
    EXPECT_EQ(Crc64OfStream(stream, c.count, c.chunk),
              Crc64(data.data() + c.first, static_cast<std::uint32_t>(c.length)));
    // The stream advances by exactly the bytes hashed and stops nowhere else.
    EXPECT_EQ(stream.Position(), c.position + static_cast<std::int64_t>(c.length));
  }
}

TEST(CrcTest, Crc64OfStreamErrors) {
  const std::vector<std::uint8_t> data = RandomBytes(100, 4);
  {
    SCOPED_TRACE("whole size from a later position reads past the end");
    rtl::MemoryStream stream = StreamOf(data, 1);
    // A count of -1 means the full stream size; from position 1 that is one byte more than
    // remains, so the read fails.
    EXPECT_THROW(Crc64OfStream(stream, -1, 16), rtl::EReadError);
  }
  {
    SCOPED_TRACE("count beyond the stream");
    rtl::MemoryStream stream = StreamOf(data, 0);
    EXPECT_THROW(Crc64OfStream(stream, 101, 16), rtl::EReadError);
  }
  {
    SCOPED_TRACE("chunk size 0 cannot make progress");
    rtl::MemoryStream stream = StreamOf(data, 0);
    // A zero chunk with a non-zero or whole-stream count raises a general runtime exception rather
    // than looping.
    EXPECT_THROW(Crc64OfStream(stream, 10, 0), rtl::Exception);
    EXPECT_THROW(Crc64OfStream(stream, -1, 0), rtl::Exception);
  }
}

TEST(CrcTest, StreamCrc32CoversTheWholeStreamAndKeepsThePosition) {
  // Sizes of 0, 9 and 200000 cover an empty stream, a sub-block stream and one that needs many
  // reads.
  for (std::size_t size : {std::size_t{0}, std::size_t{9}, std::size_t{200000}}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> data = RandomBytes(size, 5);
    rtl::MemoryStream stream = StreamOf(data, static_cast<std::int64_t>(size / 2));
    // StreamCrc32 hashes from the start whatever the current position, in the uninverted
    // Crc32Update form with start value 0.
    EXPECT_EQ(StreamCrc32(stream), Crc32Update(0, data.data(), Len(data)));
    EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(size / 2));
  }
}

// A stream that delivers one byte less than asked for.
class ShortStream : public rtl::MemoryStream {
 public:
  using rtl::MemoryStream::MemoryStream;
  std::int64_t Read(void* buffer, std::int64_t count) override {
    // A request for one byte is passed through unchanged; larger requests get one byte less.
    return rtl::MemoryStream::Read(buffer, count > 1 ? count - 1 : count);
  }
};

TEST(CrcTest, StreamCrc32RaisesOnShortReadAndKeepsThePosition) {
  ShortStream stream(RandomBytes(50, 6));
  stream.SetPosition(7);
  // Any short read must raise rather than hash the partial data.
  EXPECT_THROW(StreamCrc32(stream), rtl::EReadError);
  // The original position is restored even when the read fails.
  EXPECT_EQ(stream.Position(), 7);
}

}  // namespace
}  // namespace runtime
