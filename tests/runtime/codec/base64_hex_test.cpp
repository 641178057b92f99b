/*
 * Checks Base64 encoding and decoding on the portable, SSSE3 and AVX2 paths, the decoder's lenient
 * rules, CR LF removal, hex conversion both ways and the Base64 encoding of a file's contents.
 * Base64Test forces one path per parameter in SetUp and returns to automatic choice in TearDown.
 * Any helper that forces the portable path must be followed by forcing the parameter's path again
 * before the result is compared. File tests write into a scoped temporary folder, and the
 * permission test reads from an unprivileged child and judges only its exit status.
 */
#include "runtime/codec/base64_hex.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>

#include "rtl/exceptions.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged_child.h"

namespace runtime {
namespace {

TBytes BytesOf(std::string_view text) { return TBytes(text.begin(), text.end()); }

std::string TextOf(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Every Base64 test runs on every path: the portable code, and the 16- and
// 32-byte vector code where the processor has it.
class Base64Test : public ::testing::TestWithParam<Base64Path> {
 protected:
  void SetUp() override {
    // Skipping comes before forcing, so an absent instruction set is never forced.
    if (!Base64PathAvailable(GetParam())) GTEST_SKIP() << "not on this processor";
    Base64ForcePathForTesting(GetParam());
    // Confirms the force took effect, so a vector test cannot quietly fall back and only re-test
    // the portable code.
    ASSERT_EQ(Base64ActivePath(), GetParam());
  }
  // Passing nullopt restores automatic choice, so the non-parameterized suites below never inherit
  // a forced path.
  void TearDown() override { Base64ForcePathForTesting(std::nullopt); }
};

// 96 alphabet characters, every one of the 64 among them.
constexpr char kCleanRun[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    "QUJD+/+/0123abcdXYZ/stuvWXYZ9876";

TBytes PortableDecode(std::string_view text) {
  // Ends on nullopt rather than on the test's parameter, so callers inside a parameterized test
  // must force their own path again afterwards.
  Base64ForcePathForTesting(Base64Path::kPortable);
  TBytes bytes = Base64Decode(text);
  Base64ForcePathForTesting(std::nullopt);
  return bytes;
}

TEST_P(Base64Test, Rfc4648Vectors) {
  const TextCase cases[] = {
      {"empty", "", ""},
      {"f", "f", "Zg=="},
      {"fo", "fo", "Zm8="},
      {"foo", "foo", "Zm9v"},
      {"foob", "foob", "Zm9vYg=="},
      {"fooba", "fooba", "Zm9vYmE="},
      {"foobar", "foobar", "Zm9vYmFy"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Base64Encode(BytesOf(c.input)), c.expected);
    EXPECT_EQ(TextOf(Base64Decode(c.expected)), c.input);
  }
}

TEST_P(Base64Test, EncodesEveryByteValue) {
  TBytes all(256);
  for (int b = 0; b < 256; ++b) all[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
  const std::string text = Base64Encode(all);
  EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(text.substr(text.size() - 8), "/P3+/w==");
  EXPECT_EQ(Base64Decode(text), all);
}

// The decoder's leniency is relied on by stored texts.
TEST_P(Base64Test, LenientDecoding) {
  const TextCase cases[] = {
      {"line breaks and blanks are skipped", "Zm9v\r\nYm Fy", "foobar"},
      {"decoding stops after a padded group", "Zg==Zm8=", "f"},
      {"one pad stops after two bytes", "Zm8=Zm9v", "fo"},
      {"pad third ends after the first byte", "Zm=vZm9v", "f"},
      {"pad first in a group stops with nothing from it", "Zm9v=Zm9v", "foo"},
      {"pad second in a group stops with nothing from it", "Zm9vZ=m9v", "foo"},
      {"pad at the very start", "=Zm9v", ""},
      {"unpadded one byte gives nothing", "Zg", ""},
      {"unpadded two bytes give nothing", "Zm8", ""},
      {"incomplete last group is dropped", "Zm9vYmE", "foo"},
      {"three characters and a pad", "Zm8=", "fo"},
      {"URL-safe and other characters are skipped", "Zm-9_v", "foo"},
      {"bytes above 127 are skipped",
       "Zm\xD0\x96"
       "9v",
       "foo"},
      {"blanks only", " \r\n\t", ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextOf(Base64Decode(c.input)), c.expected);
    // The same after a clean run long enough for the vector blocks, which
    // must hand over to the rules at the first character they do not take.
    const std::string clean(kCleanRun);
    // The clean run is 96 characters, 24 whole groups of four, so it decodes to 72 bytes with no
    // partial group left and each case's text starts on a group boundary. Its expected output is
    // therefore the clean run's bytes followed by the case's own result.
    EXPECT_EQ(TextOf(Base64Decode(clean + c.input)), TextOf(Base64Decode(clean)) + c.expected);
  }
}

TEST_P(Base64Test, RandomDataRoundTripsWithAndWithoutLineBreaks) {
  std::mt19937 random(7);
  for (std::size_t n = 0; n < 300; ++n) {
    TBytes data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    const std::string text = Base64Encode(data);
    // Output length is always padded to whole groups: for n = 4, (4 + 2) / 3 * 4 = 8 characters,
    // the last group ending in two pad signs.
    ASSERT_EQ(text.size(), (n + 2) / 3 * 4);
    ASSERT_EQ(Base64Decode(text), data) << n;
    std::string broken;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Inserts a CR LF before every 76th character and a blank before each character whose index
      // leaves 3 modulo 7, so the skipped characters land at many offsets within groups.
      if (i % 76 == 0 && i > 0) broken += "\r\n";
      if (i % 7 == 3) broken += ' ';
      broken += text[i];
    }
    ASSERT_EQ(Base64Decode(broken), data) << n;
  }
}

// Any byte at any place of a clean text: the vector blocks must stop
// exactly where the portable code would treat the byte as skipped,
// padding or alphabet, and agree on every byte before and after.
TEST_P(Base64Test, AnyByteAnywhereDecodesAsThePortableCode) {
  const std::string clean = std::string(kCleanRun) + kCleanRun;
  for (int value = 0; value < 256; ++value) {
    // Because 3 and 4 share no factor, stepping by 3 places the altered byte at every offset
    // within a four-character group across the run.
    for (std::size_t at = 0; at < clean.size(); at += 3) {
      std::string text = clean;
      text[at] = static_cast<char>(value);
      const TBytes expected = PortableDecode(text);
      // PortableDecode left automatic choice active, so the path under test is forced again before
      // decoding.
      Base64ForcePathForTesting(GetParam());
      ASSERT_EQ(Base64Decode(text), expected) << "byte " << value << " at " << at;
    }
  }
}

TEST_P(Base64Test, EncodingAgreesWithThePortableCodeAtEveryLength) {
  std::mt19937 random(11);
  TBytes data(400);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  for (std::size_t n = 0; n <= data.size(); ++n) {
    // Lengths 0 through 400 cover every remainder modulo 3 and both short and long inputs for the
    // vector blocks.
    const std::span<const std::uint8_t> part(data.data(), n);
    const std::string text = Base64Encode(part);
    Base64ForcePathForTesting(Base64Path::kPortable);
    const std::string expected = Base64Encode(part);
    Base64ForcePathForTesting(GetParam());
    ASSERT_EQ(text, expected) << n;
    ASSERT_EQ(Base64Decode(text), TBytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n))) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Base64Test,
                         ::testing::Values(Base64Path::kPortable, Base64Path::kSsse3, Base64Path::kAvx2),
                         [](const auto& param_info) {
                           // Gives each instantiation a readable suffix; "Unknown" is returned
                           // only for a value outside the three listed paths.
                           switch (param_info.param) {
                             case Base64Path::kPortable:
                               return "Portable";
                             case Base64Path::kSsse3:
                               return "Ssse3";
                             case Base64Path::kAvx2:
                               return "Avx2";
                           }
                           return "Unknown";
                         });

TEST(RemoveCRLF, RemovesPairsOnly) {
  // The "\r\r\n\n" case shows one pass: removing the inner pair leaves a new CR LF, and it stays.
  const TextCase cases[] = {
      {"empty", "", ""},
      {"pair inside", "a\r\nb", "ab"},
      {"lone CR stays", "a\rb", "a\rb"},
      {"lone LF stays", "a\nb", "a\nb"},
      {"LF CR is no pair", "a\n\rb", "a\n\rb"},
      {"pair within CR and LF", "\r\r\n\n", "\r\n"},
      {"pairs at both ends", "\r\nab\r\n", "ab"},
      {"only pairs", "\r\n\r\n", ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RemoveCRLF(c.input), c.expected);
  }
}

TEST(HexToBytes, Decodes) {
  struct Case {
    const char* name;
    std::string input;
    TBytes expected;
  };
  // Cases show CR LF is dropped before digits are paired, so a pair may span a line break; an odd
  // digit count after that gives no bytes.
  const Case cases[] = {
      {"pairs across a line break", "0a\r\nff", {0x0A, 0xFF}},
      {"both letter cases", "aBcD", {0xAB, 0xCD}},
      {"line break inside a pair", "0\r\na", {0x0A}},
      {"odd length gives nothing", "0AF", {}},
      {"empty gives nothing", "", {}},
      {"only a line break gives nothing", "\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HexToBytes(c.input), c.expected);
    std::unique_ptr<std::uint8_t[]> buffer;
    const std::int32_t count = HexToBytes(c.input, buffer);
    ASSERT_EQ(count, static_cast<std::int32_t>(c.expected.size()));
    // The buffer overload returns the byte count and leaves the buffer null when it is zero.
    if (count == 0) {
      EXPECT_EQ(buffer, nullptr);
    } else {
      EXPECT_EQ(TBytes(buffer.get(), buffer.get() + count), c.expected);
    }
  }
}

TEST(HexToBytes, RefusesNonHexPairsAndKeepsTheBuffer) {
  // Only CR LF is skipped, so the blank in "00 1" and the letters in the other cases are non-hex
  // digits.
  for (const char* text : {"0G", "00 1", "zz00", "0x"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(HexToBytes(text), rtl::EConvertError);
    auto kept = std::make_unique<std::uint8_t[]>(1);
    std::uint8_t* before = kept.get();
    EXPECT_THROW(HexToBytes(text, kept), rtl::EConvertError);
    // A failed conversion must leave the caller's buffer in place and not reset or replace it.
    EXPECT_EQ(kept.get(), before);
  }
}

TEST(BytesToHex, UpperCasePairs) {
  const std::uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x9C};
  EXPECT_EQ(BytesToHex(bytes, 2), "0AFF");
  EXPECT_EQ(BytesToHex(bytes, 4), "0AFF009C");
  EXPECT_EQ(BytesToHex(bytes, 0), "");
  // A zero or negative count gives an empty text.
  EXPECT_EQ(BytesToHex(bytes, -1), "");
  EXPECT_EQ(HexToBytes(BytesToHex(bytes, 4)), TBytes(bytes, bytes + 4));
}

class FileToBase64Test : public ::testing::Test {
 protected:
  std::string Write(const char* name, const std::string& content) {
    const std::filesystem::path path = dir_ / name;
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // returned and read.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  testing_support::ScopedTempDir temp_;
  // Declared after temp_, so it is initialized once the folder exists; reordering these members
  // would read an unset folder.
  const std::filesystem::path dir_{temp_.path()};
};

TEST_F(FileToBase64Test, EncodesTheWholeFile) {
  EXPECT_EQ(FileOrResourceToBase64(Write("foobar", "foobar")), "Zm9vYmFy");
  EXPECT_EQ(FileOrResourceToBase64(Write("empty", "")), "");
  const std::string big(100000, '\x9C');
  // The file's encoding must match the in-memory encoding of the same bytes exactly.
  EXPECT_EQ(FileOrResourceToBase64(Write("big", big)), Base64Encode(BytesOf(big)));
  std::filesystem::create_symlink(dir_ / "foobar", dir_ / "link");
  // A symbolic link is followed to the file it names.
  EXPECT_EQ(FileOrResourceToBase64((dir_ / "link").string()), "Zm9vYmFy");
}

TEST_F(FileToBase64Test, NoFileIsAMissingResource) {
  // Opening a FIFO for reading would block, so this case must be refused before any open.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const std::string named = Write("named", "x");
  const std::string cases[] = {
      (dir_ / "missing").string(),
      dir_.string(),                          // a directory
      (dir_ / "fifo").string(),               // would block in open
      named + std::string(1, '\0') + "tail",  // the NUL would shorten the name
      "",
  };
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    try {
      FileOrResourceToBase64(name);
      ADD_FAILURE() << "encoded";
    } catch (const rtl::EResNotFound& e) {
      // The message carries the whole name given, NUL and tail included.
      EXPECT_EQ(e.Message(), "Resource " + name + " not found");
    }
  }
}

// In a child without privileges, where a file's mode binds (root reads
// any file); a readable copy beside it shows the folder is reachable.
TEST_F(FileToBase64Test, UnreadableFileRaisesOpenError) {
  if (const char* why = testing_support::CannotRunUnprivileged()) GTEST_SKIP() << why;
  namespace fs = std::filesystem;
  const std::string readable = Write("readable", "secret");
  const std::string locked = Write("locked", "secret");
  // The readable copy is open to everyone, the locked one to no one, and the folder can be passed
  // through by others but not listed.
  fs::permissions(readable,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(locked, fs::perms::none);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const int status = testing_support::RunInUnprivilegedChild([&] {
    if (FileOrResourceToBase64(readable) != "c2VjcmV0") return 1;
    try {
      FileOrResourceToBase64(locked);
    } catch (const rtl::EFOpenError&) {
      return 0;
    }
    return 2;
  });
  // The exit status is the child's only report, so each failure has its own number.
  EXPECT_EQ(status, 0) << "1 the readable copy unread, 2 nothing raised, 125 no unprivileged user, 126 raised another";
}

}  // namespace
}  // namespace runtime
