/*
 * Tests SHA-256 through both the incremental TSHA256 object (Init, then Update, then Final or a
 * hex digest) and the one-call wrappers. It covers fixed messages, lengths around the 64-byte
 * block and padding boundary, and messages fed in arbitrary pieces. A parameterised fixture runs
 * each test with the portable compression forced on or off through a process-wide hook; it skips
 * the hardware run where the processor lacks SHA instructions and clears the hook in TearDown. It
 * also pins the exception raised when the object is used before Init or after Final, and the
 * wrappers' handling of negative lengths.
 */
#include "runtime/codec/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rtl/exceptions.h"

namespace runtime {
namespace {

// Every test runs on both compression paths; the hardware one is skipped
// on processors without the SHA instructions.
enum class Path { kPortable, kHardware };

class Sha256Test : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (GetParam() == Path::kHardware && !Sha256HasHardwarePath()) GTEST_SKIP() << "no SHA instructions";
    // Passing false leaves the hardware compression selectable, which is what the hardware run
    // needs.
    Sha256ForcePortableForTesting(GetParam() == Path::kPortable);
  }
  void TearDown() override { Sha256ForcePortableForTesting(false); }
};

std::string Hex(const std::string& message) {
  return Sha256Hex(message.data(), static_cast<std::int32_t>(message.size()));
}

// Feeds `message` in the given piece sizes (the rest last).
std::string HexInPieces(const std::string& message, const std::vector<std::size_t>& pieces) {
  // Init must come first, and the final Update may be 0 bytes long.
  TSHA256 hash;
  hash.Init();
  std::size_t at = 0;
  for (std::size_t piece : pieces) {
    hash.Update(message.data() + at, static_cast<std::uint32_t>(piece));
    at += piece;
  }
  hash.Update(message.data() + at, static_cast<std::uint32_t>(message.size() - at));
  return hash.HexDigest();
}

// Uppercase, high nibble first, to match the form Sha256Hex returns.
std::string DigestHex(const TSHA256Digest& digest) {
  std::string text;
  for (std::uint8_t b : digest) {
    text += "0123456789ABCDEF"[b >> 4];
    text += "0123456789ABCDEF"[b & 15];
  }
  return text;
}

// The text may contain NUL bytes; it is hashed by size(), so they count.
std::string RandomText(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string text(n, '\0');
  for (auto& c : text) c = static_cast<char>(gen());
  return text;
}

TEST_P(Sha256Test, KnownDigests) {
  struct Case {
    const char* name;
    std::string message;
    const char* hex;
  };
  const Case cases[] = {
      {"empty", "", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"abc", "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"56 bytes, length in an extra block", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
      {"112 bytes",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "CF5B16A778AF8380036CE59E7B0492370B249B11E8F07A51AFAC45037AFEE9D1"},
      {"a million a, whole blocks", std::string(1000000, 'a'),
       "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(c.message), c.hex);
    // The truncated form keeps the first 56 hex digits, which is 28 digest bytes.
    EXPECT_EQ(Sha256HexTruncated(c.message.data(), static_cast<std::int32_t>(c.message.size())),
              std::string(c.hex).substr(0, 56));
    TSHA256Digest digest;
    Sha256Digest(c.message.data(), static_cast<std::int32_t>(c.message.size()), digest);
    EXPECT_EQ(DigestHex(digest), c.hex);
  }
}

TEST_P(Sha256Test, HexDigest28IsATruncation) {
  TSHA256 hash;
  hash.Init();
  hash.Update("abc", 3);
  EXPECT_EQ(hash.HexDigest28(), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61");
}

// Around the padding boundary the one-call digest must equal feeding byte
// by byte; BothPathsAgree... below checks the two compressions against
// each other on the same lengths.
TEST_P(Sha256Test, LengthsAcrossThePaddingBoundary) {
  // 55 is the longest message whose padding still fits one block (55+1+8=64); 119 and 120 sit on
  // the same edge for two blocks.
  for (std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u}) {
    SCOPED_TRACE(length);
    const std::string message = RandomText(length, 7);
    std::vector<std::size_t> ones(length, 1);
    EXPECT_EQ(HexInPieces(message, ones), Hex(message));
  }
}

TEST(Sha256PathsTest, BothPathsAgreeOnEveryLengthUpTo300) {
  // Not parameterised: it toggles the hook itself and leaves it off at the end, which is the
  // default.
  if (!Sha256HasHardwarePath()) GTEST_SKIP() << "no SHA instructions";
  const std::string message = RandomText(300, 8);
  for (std::size_t length = 0; length <= message.size(); ++length) {
    const std::string part = message.substr(0, length);
    // Each length is hashed once with each path, so a mismatch points to the exact length.
    Sha256ForcePortableForTesting(true);
    const std::string portable = Hex(part);
    Sha256ForcePortableForTesting(false);
    ASSERT_EQ(Hex(part), portable) << length;
  }
}

TEST_P(Sha256Test, SplitFeedingAtEveryCut) {
  const std::string message = RandomText(200, 9);
  const std::string whole = Hex(message);
  for (std::size_t cut = 0; cut <= message.size(); ++cut) {
    // A cut of 0 or 200 puts the whole message in a single Update.
    ASSERT_EQ(HexInPieces(message, {cut}), whole) << cut;
  }
  // Pieces of 0 bytes and pieces ending exactly on a block boundary.
  EXPECT_EQ(HexInPieces(message, {0, 64, 0, 0, 64, 1}), whole);
  EXPECT_EQ(HexInPieces(message, {10, 54, 64, 0}), whole);
}

TEST_P(Sha256Test, UseWithoutInitRaises) {
  auto expect_not_initialized = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception& e) {
      // The exact class name must be the base class, not a subclass.
      EXPECT_STREQ(e.ClassName(), "Exception");
      EXPECT_EQ(e.Message(), "Hash не инициализирован");
    }
  };
  TSHA256 fresh;
  TSHA256Digest digest;
  expect_not_initialized([&] { fresh.Update("x", 1); });
  expect_not_initialized([&] { fresh.Final(digest); });
  expect_not_initialized([&] { (void)fresh.HexDigest(); });
  expect_not_initialized([&] { (void)fresh.HexDigest28(); });

  TSHA256 finished;
  finished.Init();
  finished.Final(digest);
  // Final ends the hash, so a second Final or a later Update raises until Init is called again.
  expect_not_initialized([&] { finished.Final(digest); });
  expect_not_initialized([&] { finished.Update("x", 1); });
}

TEST_P(Sha256Test, InitDiscardsAHashInProgress) {
  TSHA256 hash;
  hash.Init();
  hash.Update("something else", 14);
  hash.Init();
  hash.Update("abc", 3);
  // Init discards the bytes already fed, so only "abc" counts.
  EXPECT_EQ(hash.HexDigest(), Hex("abc"));
}

TEST_P(Sha256Test, WrappersRefuseNegativeLengths) {
  TSHA256Digest digest;
  EXPECT_THROW(Sha256Digest("abc", -1, digest), rtl::Exception);
  EXPECT_THROW(Sha256Hex("abc", -1), rtl::Exception);
  EXPECT_THROW(Sha256HexTruncated("abc", -1), rtl::Exception);
  // A null pointer with length 0 is accepted and hashes like the empty message.
  EXPECT_EQ(Sha256Hex(nullptr, 0), Hex(""));
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha256Test, ::testing::Values(Path::kPortable, Path::kHardware),
                         [](const auto& param_info) {
                           // Names the instantiations so a skipped hardware run is easy to tell
                           // apart.
                           return param_info.param == Path::kPortable ? "Portable" : "Hardware";
                         });

}  // namespace
}  // namespace runtime
