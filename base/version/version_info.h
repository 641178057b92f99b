// Version numbers of files: TVersionInfo (version information of a file,
// named values and packed versions) and the free functions that print,
// parse and compare packed versions.
//
// Long version (64 bits): bits 0-15 minor, 16-31 major, 32-47 build, 48-63
// release (the two file-version words of a version resource, little-endian).
// Comparable version: the long version with its 32-bit halves exchanged, so
// major, minor, release, build sort from most to least significant.
//
// On Linux TVersionInfo loads no version data: its versions are 0, and every
// named value is the host program's file version followed by " release".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/version/exe_file_version.h"

namespace base {

using TLongVersion = std::uint64_t;

enum TVersionLanguage : std::uint8_t {
  vlArabic,
  vlBulgarian,
  vlCatalan,
  vlTraditionalChinese,
  vlCzech,
  vlDanish,
  vlGerman,
  vlGreek,
  vlUSEnglish,
  vlCastilianSpanish,
  vlFinnish,
  vlFrench,
  vlHebrew,
  vlHungarian,
  vlIcelandic,
  vlItalian,
  vlJapanese,
  vlKorean,
  vlDutch,
  vlNorwegianBokmel,
  vlPolish,
  vlBrazilianPortuguese,
  vlRhaetoRomanic,
  vlRomanian,
  vlRussian,
  vlCroatoSerbian,
  vlSlovak,
  vlAlbanian,
  vlSwedish,
  vlThai,
  vlTurkish,
  vlUrdu,
  vlBahasa,
  vlSimplifiedChinese,
  vlSwissGerman,
  vlUKEnglish,
  vlMexicanSpanish,
  vlBelgianFrench,
  vlSwissItalian,
  vlBelgianDutch,
  vlNorwegianNynorsk,
  vlPortuguese,
  vlSerboCroatian,
  vlCanadianFrench,
  vlSwissFrench,
  vlUnknown,
};

enum TVersionCharSet : std::uint8_t {
  vcsASCII,
  vcsJapan,
  vcsKorea,
  vcsTaiwan,
  vcsUnicode,
  vcsEasternEuropean,
  vcsCyrillic,
  vcsMultilingual,
  vcsGreek,
  vcsTurkish,
  vcsHebrew,
  vcsArabic,
  vcsUnknown,
};

inline constexpr char kVersionKeyComments[] = "Comments";
inline constexpr char kVersionKeyCompanyName[] = "CompanyName";
inline constexpr char kVersionKeyFileDescription[] = "FileDescription";
inline constexpr char kVersionKeyFileVersion[] = "FileVersion";
inline constexpr char kVersionKeyInternalName[] = "InternalName";
inline constexpr char kVersionKeyLegalCopyright[] = "LegalCopyright";
inline constexpr char kVersionKeyLegalTrademarks[] = "LegalTrademarks";
inline constexpr char kVersionKeyOriginalFilename[] = "OriginalFilename";
inline constexpr char kVersionKeyProductVersion[] = "ProductVersion";
inline constexpr char kVersionKeyProductName[] = "ProductName";
inline constexpr char kVersionKeySpecialBuild[] = "SpecialBuild";
inline constexpr char kVersionKeyPrivateBuild[] = "PrivateBuild";
inline constexpr char kVersionKeyReleaseCandidate[] = "ReleaseCandidate";

class TVersionInfo {
 public:
  // Records the file name; reads no version data.
  explicit TVersionInfo(const std::string& file_name);
  virtual ~TVersionInfo() = default;
  TVersionInfo(const TVersionInfo&) = delete;
  TVersionInfo& operator=(const TVersionInfo&) = delete;

  virtual const char* ClassName() const { return "TVersionInfo"; }

  const std::string& GetFileName() const { return file_name_; }
  // Drops the version data and records the new name.
  void SetFileName(const std::string& name);
  bool HasInfo() const { return has_info_; }

  // The fixed record: null on Linux.
  virtual const TVSFixedFileInfo* GetFixedFileInfo() const { return nullptr; }
  // 0 without a fixed record.
  virtual TLongVersion GetFileLongVersion() const;
  virtual TLongVersion GetProductLongVersion() const;
  // A descendant that stores versions overrides these.
  // RAISES: rtl::EAssertionFailed (class name + ": override SetFileLongVersion").
  virtual void SetFileLongVersion(TLongVersion value);
  // RAISES: rtl::EAssertionFailed (class name + ": override SetProductLongVersion").
  virtual void SetProductLongVersion(TLongVersion value);

  // The comparable version of GetFileLongVersion.
  TLongVersion GetFileVersionNumber() const;
  // Major in the high half, minor in the low half; 0 without version data.
  std::uint32_t GetMajorMinor() const;
  TVersionLanguage GetLanguage() const { return vlUnknown; }
  TVersionCharSet GetCharSet() const { return vcsUnknown; }

  // The host program's file version + " release" whatever the key.
  // RAISES: as ReadExeFileVersion of the host program (malformed file).
  std::string GetVersionValue(const std::string& key) const;
  std::string GetComments() const { return GetVersionValue(kVersionKeyComments); }
  std::string GetCompanyName() const { return GetVersionValue(kVersionKeyCompanyName); }
  std::string GetFileDescription() const { return GetVersionValue(kVersionKeyFileDescription); }
  std::string GetFileVersion() const { return GetVersionValue(kVersionKeyFileVersion); }
  std::string GetInternalName() const { return GetVersionValue(kVersionKeyInternalName); }
  std::string GetLegalCopyright() const { return GetVersionValue(kVersionKeyLegalCopyright); }
  std::string GetLegalTrademarks() const { return GetVersionValue(kVersionKeyLegalTrademarks); }
  std::string GetOriginalFilename() const { return GetVersionValue(kVersionKeyOriginalFilename); }
  std::string GetProductVersion() const { return GetVersionValue(kVersionKeyProductVersion); }
  std::string GetProductName() const { return GetVersionValue(kVersionKeyProductName); }
  std::string GetSpecialBuild() const { return GetVersionValue(kVersionKeySpecialBuild); }
  std::string GetPrivateBuild() const { return GetVersionValue(kVersionKeyPrivateBuild); }

  // "v<major>.<minor>" + "RC" + the release-candidate value (pre-release
  // files) or "." + release.
  // RAISES: rtl::EAssertionFailed ("Executable does not contain version
  // info resource") without a fixed record, which is always so on Linux.
  void GetShortVersionText(std::string& text) const;

 private:
  std::string file_name_;
  bool has_info_ = false;
  std::vector<std::uint8_t> data_;  // the version data; empty on Linux
};

// "%d.%d.%d.%d" of major, minor, release, build.
void VersionToText(std::string& text, TLongVersion version);
// Up to four numbers from the left (major, minor, release, build) or from
// the right (build, release, minor, major). Blanks and control characters
// around the text are dropped; a number is a run of digits ended by any
// other character, an empty run or one above 2147483647 is 0, and only its
// low 16 bits are kept. Never raises.
TLongVersion TextToVersion(std::string_view text);
TLongVersion TextToVersionFromEnd(std::string_view text);
// Long <-> comparable version.
std::uint64_t SwapVersionHalves(std::uint64_t version);
// -1, 0 or 1 from the comparable versions as signed 64-bit numbers.
int CompareVersions(TLongVersion a, TLongVersion b);
// True unless the file has version data with major/minor at least `n`: on
// Linux always true.
bool IsFileVersionBelow(const std::string& file_name, std::int32_t n);

// The long version of four parts.
TLongVersion MakeLongVersion(std::uint16_t major, std::uint16_t minor, std::uint16_t release, std::uint16_t build);

}  // namespace base
