/*
 * Tests of base::CompressString, base::DecompressToString and base::SaveBytesToFile.
 * CompressString must give a stream rewound to position 0 whose bytes open with 0x78 0xDA, and
 * DecompressToString must return the text it was given. Damaged or foreign input must raise
 * base::EDecompressionError and leave the output string empty rather than partly filled.
 * SaveBytesToFile must replace a file's whole content, touch nothing when it gets no bytes, and
 * raise rtl::EFCreateError when the file cannot be created.
 */
#include "base/compression.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/temp_folder.h"

namespace {

std::vector<std::uint8_t> Bytes(const rtl::MemoryStream& stream) { return stream.Bytes(); }

// Wraps hand-made bytes in a stream so that cut, flipped or foreign data can be fed straight to
// DecompressToString.
std::unique_ptr<rtl::MemoryStream> StreamOf(std::vector<std::uint8_t> bytes) {
  return std::make_unique<rtl::MemoryStream>(std::move(bytes));
}

// Bytes that compress poorly, zeros included.
std::string Noise(std::size_t size) {
  std::string text(size, '\0');
  // The fixed seed makes every call with one size give the same bytes, so failures repeat.
  std::uint32_t x = 12345;
  for (char& c : text) {
    x = x * 1103515245u + 12345u;
    // Unsigned arithmetic wraps modulo 2^32. The top byte is kept because the low bits of this
    // kind of generator repeat with short periods.
    c = static_cast<char>(x >> 24);
  }
  return text;
}

TEST(CompressString, KnownAnswerAtTheMaximumLevel) {
  const auto stream = base::CompressString("hello");
  // The exact bytes pin down both the format and the level, not just that a round trip works.
  EXPECT_EQ(Bytes(*stream),
            (std::vector<std::uint8_t>{0x78, 0xDA, 0xCB, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00, 0x06, 0x2C, 0x02, 0x15}));
  EXPECT_EQ(stream->Position(), 0);
}

TEST(CompressString, EmptyTextGivesAnEmptyStream) {
  const auto stream = base::CompressString("");
  EXPECT_EQ(stream->Size(), 0);
  // The stale content shows that decompressing an empty stream, or a null one, clears the output
  // rather than leaving it as it was.
  std::string text = "stale";
  base::DecompressToString(text, stream.get());
  EXPECT_EQ(text, "");
  base::DecompressToString(text, nullptr);
  EXPECT_EQ(text, "");
}

struct RoundTripCase {
  const char* name;
  std::string text;
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, DecompressGivesTheTextBack) {
  const auto stream = base::CompressString(GetParam().text);
  // Stops the test before bytes 0 and 1 of a shorter stream are indexed.
  ASSERT_GE(stream->Size(), 2);
  EXPECT_EQ(Bytes(*stream)[0], 0x78);
  EXPECT_EQ(Bytes(*stream)[1], 0xDA);
  std::string text;
  base::DecompressToString(text, stream.get());
  EXPECT_EQ(text, GetParam().text);
}

// Lengths 8192 and 8193 test either side of that size. The 3 << 20 bytes (3 MiB) of one letter
// shrink to a small block that expands a great deal.
INSTANTIATE_TEST_SUITE_P(Texts, RoundTripTest,
                         ::testing::Values(RoundTripCase{"OneByte", "a"},
                                           RoundTripCase{"Cyrillic", "Блок данных: проверка"},
                                           RoundTripCase{"ZerosInside", std::string("a\0b\0\0c", 6)},
                                           RoundTripCase{"OneChunk", std::string(8192, 'x')},
                                           RoundTripCase{"ChunkAndOne", std::string(8193, 'y')},
                                           RoundTripCase{"ManyChunksOfNoise", Noise(200000)},
                                           RoundTripCase{"LongRepetition", std::string(3 << 20, 'z')}),
                         testing_support::CaseName());

class DamagedBlockTest : public ::testing::Test {
 protected:
  void ExpectRaises(std::vector<std::uint8_t> bytes, const std::string& what) {
    const auto stream = StreamOf(std::move(bytes));
    std::string text = "stale";
    EXPECT_THROW(base::DecompressToString(text, stream.get()), base::EDecompressionError) << what;
    // The output must be emptied even though the call throws.
    EXPECT_EQ(text, "") << what;
  }
  // 20000 noise bytes give a long block, so cuts and flips can land far from its header.
  const std::vector<std::uint8_t> block_ = Bytes(*base::CompressString(Noise(20000)));
};

TEST_F(DamagedBlockTest, EveryDroppedTailRaises) {
  const std::vector<std::uint8_t> hello = Bytes(*base::CompressString("hello"));
  // Tries every proper prefix of the block, from 1 byte up to one short of its size.
  for (std::size_t size = 1; size < hello.size(); ++size) {
    ExpectRaises({hello.begin(), hello.begin() + static_cast<std::ptrdiff_t>(size)},
                 "hello cut at " + std::to_string(size));
  }
  // A cut at 2 keeps only the first two bytes, and one at size - 4 drops the last four.
  for (std::size_t size : {std::size_t{2}, std::size_t{100}, block_.size() / 2, block_.size() - 4, block_.size() - 1}) {
    ExpectRaises({block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(size)},
                 "cut at " + std::to_string(size));
  }
}

TEST_F(DamagedBlockTest, EveryFlippedByteRaises) {
  const std::vector<std::uint8_t> hello = Bytes(*base::CompressString("hello"));
  for (std::size_t at = 0; at < hello.size(); ++at) {
    std::vector<std::uint8_t> bytes = hello;
    // XOR with 0xFF inverts every bit of the one byte.
    bytes[at] ^= 0xFF;
    ExpectRaises(bytes, "flipped at " + std::to_string(at));
  }
  std::vector<std::uint8_t> bytes = block_;
  bytes[bytes.size() - 2] ^= 0x01;  // in the checksum
  ExpectRaises(bytes, "checksum");
}

TEST_F(DamagedBlockTest, NotZlibDataRaises) { ExpectRaises({'h', 'e', 'l', 'l', 'o'}, "plain text"); }

TEST(DecompressToString, TheSizeLimitHolds) {
  const auto stream = base::CompressString(std::string(100000, 'a'));
  std::string text;
  // A limit one below the text's size throws. A limit equal to the size passes, so the limit
  // counts as allowed.
  EXPECT_THROW(base::DecompressToString(text, stream.get(), 99999), base::EDecompressionError);
  EXPECT_EQ(text, "");
  base::DecompressToString(text, stream.get(), 100000);
  EXPECT_EQ(text.size(), 100000u);
}

TEST(SaveBytesToFile, WritesTheBytes) {
  testing_support::ScopedTempDir dir;
  const std::string path = dir.path() + "/out.bin";
  // The older, longer content shows that the file is cut to the new three bytes rather than
  // overwritten in place.
  testing_support::WriteWholeFile(path, "older and longer content");
  base::SaveBytesToFile({1, 0, 2}, path);
  EXPECT_EQ(testing_support::ReadWholeFile(path), std::string("\x01\x00\x02", 3));
}

TEST(SaveBytesToFile, NoBytesTouchNoFile) {
  testing_support::ScopedTempDir dir;
  const std::string existing = dir.path() + "/existing";
  testing_support::WriteWholeFile(existing, "keep");
  base::SaveBytesToFile({}, existing);
  EXPECT_EQ(testing_support::ReadWholeFile(existing), "keep");
  // With no bytes, no file is created under a new name either.
  base::SaveBytesToFile({}, dir.path() + "/new");
  EXPECT_FALSE(testing_support::ReadWholeFile(dir.path() + "/new").has_value());
}

TEST(SaveBytesToFile, AFileThatCannotBeCreatedRaises) {
  // The parent folder does not exist, so creating the file fails.
  EXPECT_THROW(base::SaveBytesToFile({1}, "/nonexistent/folder/file"), rtl::EFCreateError);
}

}  // namespace
