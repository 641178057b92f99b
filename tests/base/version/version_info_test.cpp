#include "base/version/version_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/version/exe_file_version.h"
#include "tests/support/case_name.h"

namespace {

using base::MakeLongVersion;
using ::testing::HasSubstr;

TEST(VersionText, PrintsMajorMinorReleaseBuild) {
  std::string text;
  base::VersionToText(text, 0x0003000400010002ull);
  EXPECT_EQ(text, "1.2.3.4");
  base::VersionToText(text, MakeLongVersion(65535, 0, 7, 65535));
  EXPECT_EQ(text, "65535.0.7.65535");
}

// The arguments run major, minor, release, build, and each lands in the 16-bit slot given in the
// layout above.
TEST(VersionText, MakeLongVersionFollowsTheBitLayout) { EXPECT_EQ(MakeLongVersion(1, 2, 3, 4), 0x0003000400010002ull); }

// from_start is what TextToVersion should answer, filling major first. from_end is what
// TextToVersionFromEnd should answer, filling build first, so "7.8" becomes 0.0.7.8.
struct ParseCase {
  const char* name;
  const char* text;
  base::TLongVersion from_start;
  base::TLongVersion from_end;
};

class ParseVersionTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersionTest, BothParsers) {
  EXPECT_EQ(base::TextToVersion(GetParam().text), GetParam().from_start);
  EXPECT_EQ(base::TextToVersionFromEnd(GetParam().text), GetParam().from_end);
}

// A part keeps only its low 16 bits ("70000" gives 70000 − 65536 = 4464, and "2147483647" gives
// 0xFFFF). Any number past 2147483647 zeroes the whole result. Blanks and control characters at
// either end are skipped. Any non-digit separates parts, so "v1.2" has a first part of 0, and "8-2
// 1/796" has four parts. With five parts, the start parser keeps the first four and the end parser
// keeps the last four.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseVersionTest,
    ::testing::Values(
        ParseCase{"FourParts", "1.2.3.4", 0x0003000400010002ull, 0x0003000400010002ull},
        ParseCase{"BlanksAround", "  7.8 ", MakeLongVersion(7, 8, 0, 0), MakeLongVersion(0, 0, 7, 8)},
        ParseCase{"ControlsAround", "\t\n7.8\r", MakeLongVersion(7, 8, 0, 0), MakeLongVersion(0, 0, 7, 8)},
        ParseCase{"Above16Bits", "70000", MakeLongVersion(4464, 0, 0, 0), MakeLongVersion(0, 0, 0, 4464)},
        ParseCase{"LargestNumber", "2147483647", MakeLongVersion(65535, 0, 0, 0), MakeLongVersion(0, 0, 0, 65535)},
        ParseCase{"Above32Bits", "2147483648", 0, 0}, ParseCase{"FarTooLarge", "99999999999", 0, 0},
        ParseCase{"LeadingZeros", "00000000000000000001.2", MakeLongVersion(1, 2, 0, 0), MakeLongVersion(0, 0, 1, 2)},
        ParseCase{"EmptyPart", "1..2", MakeLongVersion(1, 0, 2, 0), MakeLongVersion(0, 1, 0, 2)},
        ParseCase{"LetterFirst", "v1.2", MakeLongVersion(0, 1, 2, 0), MakeLongVersion(0, 0, 1, 2)},
        ParseCase{"Empty", "", 0, 0}, ParseCase{"OnlyBlanks", "   ", 0, 0},
        ParseCase{"FiveParts", "1.2.3.4.5", MakeLongVersion(1, 2, 3, 4), MakeLongVersion(2, 3, 4, 5)},
        ParseCase{"OtherSeparators", "8-2 1/796", MakeLongVersion(8, 2, 1, 796), MakeLongVersion(8, 2, 1, 796)}),
    testing_support::CaseName());

// expected is the sign that CompareVersions answers for a against b: -1, 0 or 1.
struct CompareCase {
  const char* name;
  base::TLongVersion a;
  base::TLongVersion b;
  int expected;
};

class CompareVersionsTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareVersionsTest, ComparesMajorMinorReleaseBuild) {
  EXPECT_EQ(base::CompareVersions(GetParam().a, GetParam().b), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, CompareVersionsTest,
    ::testing::Values(CompareCase{"MinorBeforeRelease", MakeLongVersion(1, 2, 3, 4), MakeLongVersion(1, 10, 0, 0), -1},
                      CompareCase{"Equal", MakeLongVersion(1, 2, 3, 4), MakeLongVersion(1, 2, 3, 4), 0},
                      CompareCase{"MajorWins", MakeLongVersion(2, 0, 0, 0), MakeLongVersion(1, 99, 99, 99), 1},
                      CompareCase{"ReleaseBeforeBuild", MakeLongVersion(1, 2, 4, 0), MakeLongVersion(1, 2, 3, 9), 1},
                      CompareCase{"BuildLast", MakeLongVersion(1, 2, 3, 4), MakeLongVersion(1, 2, 3, 5), -1},
                      // Compared as signed numbers: a major of 32768 or more is below 1.
                      CompareCase{"SignedComparison", MakeLongVersion(0x8000, 0, 0, 0), MakeLongVersion(1, 0, 0, 0),
                                  -1}),
    testing_support::CaseName());

// The two 32-bit halves trade places, so the release/build half moves to the top. Swapping twice
// gives back the input.
TEST(SwapVersionHalves, ExchangesTheHalves) {
  EXPECT_EQ(base::SwapVersionHalves(0x0003000400010002ull), 0x0001000200030004ull);
  EXPECT_EQ(base::SwapVersionHalves(base::SwapVersionHalves(0x123456789ABCDEF0ull)), 0x123456789ABCDEF0ull);
}

// A file without a version resource answers null for the fixed record, zero for every number and
// unknown for language and character set. SetFileName only replaces the stored name.
TEST(VersionInfo, LoadsNoVersionDataOnLinux) {
  base::TVersionInfo info("/usr/bin/sh");
  EXPECT_EQ(info.GetFileName(), "/usr/bin/sh");
  EXPECT_FALSE(info.HasInfo());
  EXPECT_EQ(info.GetFixedFileInfo(), nullptr);
  EXPECT_EQ(info.GetFileLongVersion(), 0u);
  EXPECT_EQ(info.GetProductLongVersion(), 0u);
  EXPECT_EQ(info.GetFileVersionNumber(), 0u);
  EXPECT_EQ(info.GetMajorMinor(), 0u);
  EXPECT_EQ(info.GetLanguage(), base::vlUnknown);
  EXPECT_EQ(info.GetCharSet(), base::vcsUnknown);
  info.SetFileName("other");
  EXPECT_EQ(info.GetFileName(), "other");
}

// Every named-value getter, and GetVersionValue with an arbitrary name, answers the same text: the
// running executable's version text followed by " release", whatever file name was given.
TEST(VersionInfo, EveryNamedValueIsTheHostVersionAndRelease) {
  std::string host;
  base::GetExeFileVersionText(host, "");
  const std::string expected = host + " release";
  const base::TVersionInfo info("anything");
  for (const std::string& value :
       {info.GetComments(), info.GetCompanyName(), info.GetFileDescription(), info.GetFileVersion(),
        info.GetInternalName(), info.GetLegalCopyright(), info.GetLegalTrademarks(), info.GetOriginalFilename(),
        info.GetProductVersion(), info.GetProductName(), info.GetSpecialBuild(), info.GetPrivateBuild(),
        info.GetVersionValue("ReleaseCandidate")}) {
    EXPECT_EQ(value, expected);
  }
  // The test program is an ELF file without version resources.
  EXPECT_EQ(expected, " release");
}

// The base class's setters cannot be used. Each raises rtl::EAssertionFailed with a message naming
// the setter that a descendant has to override.
TEST(VersionInfo, BaseSettersRaiseTheAssertion) {
  base::TVersionInfo info("x");
  try {
    info.SetFileLongVersion(1);
    FAIL() << "no exception";
  } catch (const rtl::EAssertionFailed& e) {
    EXPECT_THAT(e.Message(), HasSubstr("TVersionInfo: override SetFileLongVersion"));
  }
  try {
    info.SetProductLongVersion(1);
    FAIL() << "no exception";
  } catch (const rtl::EAssertionFailed& e) {
    EXPECT_THAT(e.Message(), HasSubstr("TVersionInfo: override SetProductLongVersion"));
  }
}

// With no fixed record, GetShortVersionText raises before it writes anything, so `text` keeps its
// old contents.
TEST(VersionInfo, ShortVersionTextRaisesWithoutAFixedRecord) {
  const base::TVersionInfo info("x");
  std::string text = "stale";
  try {
    info.GetShortVersionText(text);
    FAIL() << "no exception";
  } catch (const rtl::EAssertionFailed& e) {
    EXPECT_THAT(e.Message(), HasSubstr("Executable does not contain version info resource"));
  }
  EXPECT_EQ(text, "stale");
}

// A descendant that carries a fixed record, as a version-resource loader would.
class FixedVersionInfo : public base::TVersionInfo {
 public:
  // The product version takes the file version's halves in reverse order, so every expected value
  // shows which half a getter reads.
  FixedVersionInfo(std::uint32_t ms, std::uint32_t ls, std::uint32_t flags) : TVersionInfo("fixed") {
    fixed_ = {};
    fixed_.dwFileVersionMS = ms;
    fixed_.dwFileVersionLS = ls;
    fixed_.dwProductVersionMS = ls;
    fixed_.dwProductVersionLS = ms;
    fixed_.dwFileFlags = flags;
  }
  const base::TVSFixedFileInfo* GetFixedFileInfo() const override { return &fixed_; }

 private:
  base::TVSFixedFileInfo fixed_;
};

// MS 0x00010002 gives major 1 and minor 2; LS 0x00030004 gives release 3 and build 4. The product
// reads as 3.4.1.2. GetFileVersionNumber places MS in the high half, the opposite of the
// long-version layout.
TEST(VersionInfo, FixedRecordGivesTheVersionsAndShortText) {
  const FixedVersionInfo release(0x00010002, 0x00030004, 0);
  EXPECT_EQ(release.GetFileLongVersion(), MakeLongVersion(1, 2, 3, 4));
  EXPECT_EQ(release.GetProductLongVersion(), MakeLongVersion(3, 4, 1, 2));
  EXPECT_EQ(release.GetFileVersionNumber(), 0x0001000200030004ull);
  EXPECT_EQ(release.GetMajorMinor(), 0u);  // no version data loaded
  std::string text;
  release.GetShortVersionText(text);
  // The short text is "v" with major, minor and release; the build is dropped.
  EXPECT_EQ(text, "v1.2.3");
  const FixedVersionInfo candidate(0x00010002, 0x00030004, base::kFileFlagPreRelease);
  candidate.GetShortVersionText(text);
  // With kFileFlagPreRelease the release number is replaced by "RC", and " release" follows.
  EXPECT_EQ(text, "v1.2RC release");
}

// On Linux the answer is true for every threshold, including negative and maximal ones, and for an
// empty path.
TEST(IsFileVersionBelow, AlwaysTrueOnLinux) {
  for (int n : {-1, 0, 1, 0x7FFFFFFF}) {
    EXPECT_TRUE(base::IsFileVersionBelow("/proc/self/exe", n));
    EXPECT_TRUE(base::IsFileVersionBelow("", n));
  }
}

}  // namespace
