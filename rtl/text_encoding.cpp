#include "rtl/text_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

#include "rtl/env.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/loader_lock.h"

namespace rtl {

namespace {

constexpr char16_t kReplacementChar = 0xFFFD;
constexpr char kUtf8ReplacementChar[] = "\xEF\xBF\xBD";
// Stands for a character an 8-bit code page cannot hold.
constexpr char kMissingCharacter[] = "?";
constexpr char kUnknownCodePageMessage[] = "Unknown code page %d";
constexpr char kConversionFailedMessage[] = "Text conversion from %s to %s failed";

// iconv names of the code pages the library meets.
struct CodePageName {
  std::uint16_t code_page;
  const char* iconv_name;
};
constexpr CodePageName kCodePageNames[] = {
    {65001, "UTF-8"},       {20127, "US-ASCII"}, {437, "CP437"},        {850, "CP850"},        {866, "CP866"},
    {874, "CP874"},         {1250, "CP1250"},    {1251, "CP1251"},      {1252, "CP1252"},      {1253, "CP1253"},
    {1254, "CP1254"},       {1255, "CP1255"},    {1256, "CP1256"},      {1257, "CP1257"},      {1258, "CP1258"},
    {20866, "KOI8-R"},      {21866, "KOI8-U"},   {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"}, {28595, "ISO-8859-5"},
    {28605, "ISO-8859-15"},
};

// Locale charset names (the part of LANG after ".") and their code pages.
struct CharsetCodePage {
  const char* name;  // lower case, without "-" or "_"
  std::uint16_t code_page;
};
constexpr CharsetCodePage kLocaleCharsets[] = {
    {"utf8", 65001}, {"cp1251", 1251}, {"windows1251", 1251}, {"koi8r", 20866},    {"cp866", 866},
    {"ibm866", 866}, {"cp1252", 1252}, {"windows1252", 1252}, {"iso88591", 28591}, {"iso88595", 28595},
};

// 0 means "ask the locale".
std::atomic<std::uint16_t> g_code_page_override{0};

const char* IconvName(std::uint16_t code_page) {
  for (const auto& entry : kCodePageNames) {
    if (entry.code_page == code_page) return entry.iconv_name;
  }
  throw EConvertError(Format(kUnknownCodePageMessage, {static_cast<int>(code_page)}));
}

// Owns one iconv descriptor.
class IconvHandle {
 public:
  IconvHandle(std::uint16_t from, std::uint16_t to)
      : from_name_(IconvName(from)), to_name_(IconvName(to)), cd_(iconv_open(to_name_, from_name_)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw EConvertError(Format(kUnknownCodePageMessage, {static_cast<int>(from == kCodePageUtf8 ? to : from)}));
    }
  }
  ~IconvHandle() { iconv_close(cd_); }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  iconv_t get() const { return cd_; }
  const char* from_name() const { return from_name_; }
  const char* to_name() const { return to_name_; }

 private:
  const char* from_name_;
  const char* to_name_;
  iconv_t cd_;
};

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `text` with each character outside ASCII (each byte of 8-bit input) as
// `replacement`.
std::string AsciiOnly(std::string_view text, std::uint16_t from, std::string_view replacement) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++pos;
      continue;
    }
    if (from == kCodePageUtf8) {
      NextUtf8CodePoint(text, pos);
    } else {
      ++pos;
    }
    out.append(replacement);
  }
  return out;
}

// Converts `text` from one code page to another through iconv. What the
// target cannot hold or the source does not define becomes `replacement`,
// once per character of UTF-8 input (which must be valid) or per byte of
// 8-bit input.
std::string IconvConvert(std::string_view text, std::uint16_t from, std::uint16_t to, std::string_view replacement) {
  // Every code page of the table keeps ASCII as it is.
  IconvName(from);
  IconvName(to);
  if (IsAscii(text)) return std::string(text);
  // iconv_open takes the C library's converter lock, which another thread
  // may hold while it loads a converter module and waits for the loader.
  if (UnderLoaderLock()) return AsciiOnly(text, from, replacement);
  IconvHandle handle(from, to);
  std::string out;
  out.reserve(text.size() * 2);
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char buffer[1024];
  for (;;) {
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    // With no input left, the call flushes any shift state.
    const std::size_t rc = in_left > 0 ? iconv(handle.get(), &in, &in_left, &out_ptr, &out_left)
                                       : iconv(handle.get(), nullptr, nullptr, &out_ptr, &out_left);
    out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
    if (rc != static_cast<std::size_t>(-1)) {
      if (in_left == 0) return out;
      continue;
    }
    if (errno == E2BIG) continue;
    if ((errno != EILSEQ && errno != EINVAL) || in_left == 0) {
      throw EConvertError(Format(kConversionFailedMessage, {handle.from_name(), handle.to_name()}));
    }
    std::size_t next = static_cast<std::size_t>(in - text.data());
    if (from == kCodePageUtf8) {
      NextUtf8CodePoint(text, next);
    } else {
      ++next;
    }
    in_left = text.size() - next;
    in = const_cast<char*>(text.data()) + next;
    out.append(replacement);
  }
}

std::string NormalizedCharset(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

std::uint16_t LocaleCodePage() {
  static constexpr const char* kLocaleVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::optional<std::string> locale;
  for (const char* name : kLocaleVariables) {
    locale = CurrentEnv().GetVariable(name);
    if (locale && !locale->empty()) break;
  }
  if (!locale || locale->empty()) return kCodePageUtf8;
  std::string_view value(*locale);
  const std::size_t at = value.find('@');
  if (at != std::string_view::npos) value = value.substr(0, at);
  const std::size_t dot = value.find('.');
  if (dot == std::string_view::npos) return kCodePageUtf8;
  const std::string charset = NormalizedCharset(value.substr(dot + 1));
  for (const auto& entry : kLocaleCharsets) {
    if (charset == entry.name) return entry.code_page;
  }
  return kCodePageUtf8;
}

}  // namespace

char32_t NextUtf8CodePoint(std::string_view text, std::size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const unsigned char lead = p[0];
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // Expected length and the allowed range of the second byte, which rules
  // out overlong forms, surrogates and values past U+10FFFF.
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++pos;
    return kReplacementChar;
  }
  std::size_t taken = 1;
  for (; taken < length; ++taken) {
    if (taken >= left) break;
    const unsigned char c = p[taken];
    if (c < (taken == 1 ? low : 0x80) || c > (taken == 1 ? high : 0xBF)) break;
    cp = (cp << 6) | (c & 0x3F);
  }
  pos += taken;
  return taken == length ? cp : kReplacementChar;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {  // the common case, without the call
      out.push_back(c);
      ++pos;
      continue;
    }
    char32_t cp = NextUtf8CodePoint(text, pos);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

char32_t NextUtf16CodePoint(std::u16string_view text, std::size_t& pos) {
  const char32_t unit = text[pos];
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  const bool paired = unit <= 0xDBFF && pos + 1 < text.size() && text[pos + 1] >= 0xDC00 && text[pos + 1] <= 0xDFFF;
  if (!paired) return kReplacementChar;
  ++pos;
  return 0x10000 + ((unit - 0xD800) << 10) + (text[pos] - 0xDC00);
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 2 + 1);
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = text[i];
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = NextUtf16CodePoint(text, i);
    char bytes[4];
    out.append(bytes, EncodeUtf8(cp, bytes));
  }
  return out;
}

std::u16string CodePageToUtf16(std::string_view text, std::uint16_t code_page) {
  if (code_page == kCodePageUtf8) return Utf8ToUtf16(text);
  return Utf8ToUtf16(IconvConvert(text, code_page, kCodePageUtf8, kUtf8ReplacementChar));
}

std::string Utf16ToCodePage(std::u16string_view text, std::uint16_t code_page) {
  std::string utf8 = Utf16ToUtf8(text);
  if (code_page == kCodePageUtf8) return utf8;
  return IconvConvert(utf8, kCodePageUtf8, code_page, kMissingCharacter);
}

std::string ConvertCodePage(std::string_view text, std::uint16_t from, std::uint16_t to) {
  // Through UTF-16 so that broken input in either form ends up as U+FFFD
  // (or "?" in an 8-bit target) the same way.
  return Utf16ToCodePage(CodePageToUtf16(text, from), to);
}

std::uint16_t DefaultSystemCodePage() {
  const std::uint16_t forced = g_code_page_override.load(std::memory_order_relaxed);
  return forced != 0 ? forced : LocaleCodePage();
}

void SetDefaultSystemCodePageForTesting(std::uint16_t code_page) {
  g_code_page_override.store(code_page, std::memory_order_relaxed);
}

}  // namespace rtl
