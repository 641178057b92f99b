/*
 * Packs, unpacks, prints, parses and compares 64-bit long versions, and implements TVersionInfo on
 * top of a fixed record that this base class never supplies. Small helpers pull each field out of
 * a long version by shifting it. FixedVersion builds the same layout from a record's MS and LS
 * words. Both parsers trim the text, split it into digit runs and pass each run through RunValue.
 * Every named value comes from the host program's file version through GetExeFileVersionText.
 */
#include "base/version/version_info.h"

#include <array>
#include <cstdint>
#include <limits>

#include "rtl/format.h"

namespace base {

namespace {

constexpr char kVersionValueSuffix[] = " release";
constexpr char kVersionTextPattern[] = "%d.%d.%d.%d";
constexpr char kShortVersionPattern[] = "v%d.%d";
constexpr char kNoVersionResourceMessage[] = "Executable does not contain version info resource";
constexpr char kOverridePattern[] = "%s: override %s";

// RunValue checks after each digit, so value never goes past (2^31 - 1) * 10 + 9, which fits in 64
// bits.
constexpr std::uint64_t kLargestNumber = std::numeric_limits<std::int32_t>::max();

// For example, MakeLongVersion(1, 2, 3, 4) is 0x0003000400010002, so Major reads 1 from bits 16-31
// and Release reads 3 from bits 48-63.
std::uint16_t Major(TLongVersion v) { return static_cast<std::uint16_t>(v >> 16); }
std::uint16_t Minor(TLongVersion v) { return static_cast<std::uint16_t>(v); }
std::uint16_t Release(TLongVersion v) { return static_cast<std::uint16_t>(v >> 48); }
std::uint16_t Build(TLongVersion v) { return static_cast<std::uint16_t>(v >> 32); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Every byte at or below space is dropped from both ends, so tabs, newlines and NUL go as well as
// blanks.
std::string_view TrimControls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// A run of digits as a signed 32-bit number (0 when it does not fit),
// low 16 bits.
std::uint16_t RunValue(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > kLargestNumber) return 0;
  }
  // An empty run gives 0, and a run that fits but passes 16 bits is cut: "70000" becomes 4464.
  return static_cast<std::uint16_t>(value);
}

// ms holds major and minor as they sit in the low half, and the high word of ls is the release, so
// shifting ls up places release at bits 48-63 and build at bits 32-47.
std::uint64_t FixedVersion(std::uint32_t ms, std::uint32_t ls) { return static_cast<std::uint64_t>(ls) << 32 | ms; }

}  // namespace

TLongVersion MakeLongVersion(std::uint16_t major, std::uint16_t minor, std::uint16_t release, std::uint16_t build) {
  return static_cast<std::uint64_t>(release) << 48 | static_cast<std::uint64_t>(build) << 32 |
         static_cast<std::uint64_t>(major) << 16 | minor;
}

void VersionToText(std::string& text, TLongVersion version) {
  text = rtl::Format(kVersionTextPattern,
                     {int{Major(version)}, int{Minor(version)}, int{Release(version)}, int{Build(version)}});
}

TLongVersion TextToVersion(std::string_view text) {
  text = TrimControls(text);
  std::array<std::uint16_t, 4> parts{};  // major, minor, release, build
  std::size_t pos = 0;
  for (std::uint16_t& part : parts) {
    if (pos >= text.size()) break;
    const std::size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    part = RunValue(text.substr(start, pos - start));
    // Only the one character that ended the run is skipped, so "1..2" gives major 1, minor 0 from
    // the empty run, and release 2. Text after four runs is ignored.
    if (pos < text.size()) ++pos;  // the character that ended the run
  }
  return MakeLongVersion(parts[0], parts[1], parts[2], parts[3]);
}

TLongVersion TextToVersionFromEnd(std::string_view text) {
  text = TrimControls(text);
  std::array<std::uint16_t, 4> parts{};  // build, release, minor, major
  std::size_t end = text.size();
  for (std::uint16_t& part : parts) {
    if (end == 0) break;
    const std::size_t stop = end;
    while (end > 0 && IsDigit(text[end - 1])) --end;
    part = RunValue(text.substr(end, stop - end));
    // For "ver 2.5" this gives build 5 and release 2. The space and then "r" end empty runs, so
    // minor and major are 0.
    if (end > 0) --end;
  }
  return MakeLongVersion(parts[3], parts[2], parts[1], parts[0]);
}

// Exchanging the halves twice restores the value, so one function converts in both directions.
std::uint64_t SwapVersionHalves(std::uint64_t version) { return version << 32 | version >> 32; }

int CompareVersions(TLongVersion a, TLongVersion b) {
  const auto left = static_cast<std::int64_t>(SwapVersionHalves(a));
  const auto right = static_cast<std::int64_t>(SwapVersionHalves(b));
  if (left == right) return 0;
  return left < right ? -1 : 1;
}

bool IsFileVersionBelow(const std::string& file_name, std::int32_t n) {
  const TVersionInfo info(file_name);
  // GetMajorMinor is major << 16 | minor, so n must be packed the same way: 3.1 is 196609.
  return !(info.HasInfo() && static_cast<std::int32_t>(info.GetMajorMinor()) >= n);
}

TVersionInfo::TVersionInfo(const std::string& file_name) : file_name_(file_name) {}

void TVersionInfo::SetFileName(const std::string& name) {
  data_.clear();
  // Frees the buffer's memory as well as its contents. Clearing has_info_ makes HasInfo and
  // GetMajorMinor report no data.
  data_.shrink_to_fit();
  file_name_ = name;
  has_info_ = false;
}

TLongVersion TVersionInfo::GetFileLongVersion() const {
  const TVSFixedFileInfo* fixed = GetFixedFileInfo();
  return fixed == nullptr ? 0 : FixedVersion(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
}

TLongVersion TVersionInfo::GetProductLongVersion() const {
  const TVSFixedFileInfo* fixed = GetFixedFileInfo();
  return fixed == nullptr ? 0 : FixedVersion(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
}

void TVersionInfo::SetFileLongVersion(TLongVersion) {
  // The message names the runtime class through the virtual ClassName, so a descendant that forgot
  // this override is named.
  rtl::RaiseAssertion(rtl::Format(kOverridePattern, {ClassName(), "SetFileLongVersion"}), __FILE_NAME__, __LINE__);
}

void TVersionInfo::SetProductLongVersion(TLongVersion) {
  rtl::RaiseAssertion(rtl::Format(kOverridePattern, {ClassName(), "SetProductLongVersion"}), __FILE_NAME__, __LINE__);
}

TLongVersion TVersionInfo::GetFileVersionNumber() const { return SwapVersionHalves(GetFileLongVersion()); }

std::uint32_t TVersionInfo::GetMajorMinor() const {
  const TVSFixedFileInfo* fixed = GetFixedFileInfo();
  // With the base GetFixedFileInfo the record is null, so this is always 0.
  return has_info_ && fixed != nullptr ? fixed->dwFileVersionMS : 0;
}

std::string TVersionInfo::GetVersionValue(const std::string&) const {
  std::string text;
  // The key is ignored. With no version resource the text is empty, and every getter returns "
  // release" alone.
  GetExeFileVersionText(text, std::string());
  return text + kVersionValueSuffix;
}

void TVersionInfo::GetShortVersionText(std::string& text) const {
  const TLongVersion version = GetFileLongVersion();
  std::string result = rtl::Format(kShortVersionPattern, {int{Major(version)}, int{Minor(version)}});
  const TVSFixedFileInfo* fixed = GetFixedFileInfo();
  // Formatting happens first, but the result is only stored after this check, so `text` stays
  // untouched when it raises.
  if (fixed == nullptr) rtl::RaiseAssertion(kNoVersionResourceMessage, __FILE_NAME__, __LINE__);
  if ((fixed->dwFileFlags & kFileFlagPreRelease) != 0) {
    result += "RC" + GetVersionValue(kVersionKeyReleaseCandidate);
  } else {
    result += rtl::Format(".%d", {int{Release(version)}});
  }
  text = std::move(result);
}

}  // namespace base
