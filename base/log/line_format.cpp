/*
 * Builds log lines: a time stamp, fixed-width columns (module handle, thread id, thread name,
 * module), indented padded text, then data. Two paths share this layout. The UTF-16 formatters
 * return a std::u16string, with either fixed columns or TABs. The Utf8 functions append into a
 * LineText, which starts inline and spills to a heap string. They measure widths in UTF-16 units,
 * so both paths pad to the same columns. Stamps come from LogNow, which caches the local-time
 * conversion per thread and second while the Env is the system's own. A LineStampScope lets
 * LineStamp reuse the stamp LogNow gave inside it. BoundedPiece cuts long pieces at a character
 * boundary and counts what it dropped for OmittedMarker.
 */
#include "base/log/line_format.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "rtl/env.h"
#include "rtl/format.h"
#include "rtl/hex.h"
#include "rtl/text_encoding.h"

namespace base {

constinit const TClass TBaseLogFormatter::kClass =
    DescribeClass<TBaseLogFormatter, TInterfacedObject2, IBaseLogFormatter>("TBaseLogFormatter");
constinit const TClass TBaseLogFormatterTab::kClass =
    DescribeClass<TBaseLogFormatterTab, TInterfacedObject2, IBaseLogFormatter>("TBaseLogFormatterTab");

namespace {

// The module's resource instance handle: this system has none.
constexpr std::uint64_t kModuleHandle = 0;
// Hex fields are zero-filled to this many digits: 0x1F is written 00001F.
constexpr std::size_t kMinHexDigits = 6;
constexpr std::u16string_view kSeparator = u"  ";

// Never truncates: a longer `s` is appended whole, and a width of 0 or less adds nothing.
void AppendPadded(std::u16string& out, std::u16string_view s, int width) {
  out.append(s);
  if (width > 0 && s.size() < static_cast<std::size_t>(width)) {
    out.append(static_cast<std::size_t>(width) - s.size(), u' ');
  }
}

// Digits are collected lowest first and then emitted in reverse. The do-while gives 0 one digit,
// which the fill turns into 000000. Sixteen slots hold every 64-bit value.
void AppendHex(std::u16string& out, std::uint64_t value) {
  char16_t digits[16];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char16_t>(rtl::HexDigit(static_cast<unsigned>(value)));
    value >>= 4;
  } while (value != 0);
  if (n < kMinHexDigits) out.append(kMinHexDigits - n, u'0');
  while (n > 0) out.push_back(digits[--n]);
}

// Keeps only the last two decimal digits: 123 gives "23".
void AppendTwoDigits(char16_t* p, int value) {
  p[0] = static_cast<char16_t>(u'0' + (value / 10) % 10);
  p[1] = static_cast<char16_t>(u'0' + value % 10);
}

// Layout "DD HH:MM:SS.mmm" with no month or year: day 5 at 9:07:03, millisecond 42, gives "05
// 09:07:03.042".
void AppendStamp(std::u16string& out, const rtl::DateTimeParts& t) {
  char16_t buffer[15] = {u'0', u'0', u' ', u'0', u'0', u':', u'0', u'0', u':', u'0', u'0', u'.', u'0', u'0', u'0'};
  AppendTwoDigits(buffer, t.day);
  AppendTwoDigits(buffer + 3, t.hour);
  AppendTwoDigits(buffer + 6, t.minute);
  AppendTwoDigits(buffer + 9, t.second);
  buffer[12] = static_cast<char16_t>(u'0' + (t.millisecond / 100) % 10);
  AppendTwoDigits(buffer + 13, t.millisecond % 100);
  out.append(buffer, 15);
}

// A negative indent counts as none.
std::size_t IndentOf(std::int32_t indent) { return indent > 0 ? static_cast<std::size_t>(indent) : 0; }

// The local-time conversion of the last second each thread asked for, and
// whether the Env it last saw is the system's own; and the stamp of the
// line the thread has in hand (LineStampScope).
struct SecondCache {
  // -1 means no second has been converted yet, so the first call always converts.
  time_t second = -1;
  const rtl::Env* env = nullptr;
  bool real_env = false;
  rtl::DateTimeParts parts;
  bool line_open = false;     // a LineStampScope is open
  bool line_stamped = false;  // and LogNow answered in it
  rtl::DateTimeParts line_stamp;
};
// One per thread, so the cache and the line stamp need no lock.
thread_local SecondCache t_second;

// `cache` (the thread's), emptied when the thread's Env changed; null when
// that Env is not the system's own (a test's clock is asked every time).
SecondCache* RealClockCache(SecondCache& cache, rtl::Env& env) {
  // The Env is compared by address, so a different Env object always empties the cache. Only an
  // Env whose type compares equal to rtl::Env gets cached conversions.
  if (&env != cache.env) {
    cache.env = &env;
    cache.real_env = typeid(env) == typeid(rtl::Env);
    cache.second = -1;
  }
  return cache.real_env ? &cache : nullptr;
}

// The local date and time of `second`, converted once a second per thread;
// milliseconds 0.
rtl::DateTimeParts PartsOfSecond(SecondCache& cache, time_t second) {
  // localtime_r runs only when the second changes. A leap second (tm_sec 60) is shown as 59.
  if (second != cache.second) {
    struct tm t {};
    localtime_r(&second, &t);
    cache.parts.year = t.tm_year + 1900;
    cache.parts.month = t.tm_mon + 1;
    cache.parts.day = t.tm_mday;
    cache.parts.hour = t.tm_hour;
    cache.parts.minute = t.tm_min;
    cache.parts.second = t.tm_sec > 59 ? 59 : t.tm_sec;
    cache.second = second;
  }
  // The cached parts keep millisecond 0; the caller fills in the real milliseconds on the copy.
  rtl::DateTimeParts parts = cache.parts;
  parts.millisecond = 0;
  return parts;
}

void AppendCodePoint(LineText& out, char32_t cp) {
  char bytes[4];
  // EncodeUtf8 answers how many of the up to four bytes it wrote.
  out.Append(bytes, rtl::EncodeUtf8(cp, bytes));
}

// The length of the well-formed UTF-8 character at `p` (shortest form, no
// surrogate, at most U+10FFFF); 0 for a broken one.
std::size_t WellFormedLength(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  auto cont = [p](std::size_t i) { return (p[i] & 0xC0) == 0x80; };
  // C0 and C1 would be overlong two-byte forms, so the lead byte must be C2 to DF.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    // E0 followed by a byte below A0 is overlong; ED followed by a byte above 9F encodes a
    // surrogate.
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    if (c == 0xED && p[1] > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    // F0 followed by a byte below 90 is overlong; F4 followed by a byte above 8F lies beyond
    // U+10FFFF. Leads F5 and up, and stray continuation bytes, fall through to 0.
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// Appends `piece` as UTF-8, as the round trip through UTF-16 would leave it
// (a broken sequence or a lone surrogate becomes U+FFFD); answers its
// length in UTF-16 units.
std::size_t AppendUtf8(LineText& out, LogPiece piece) {
  std::size_t units = 0;
  if (!piece.is_utf16) {
    const std::string_view text = piece.utf8;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t pos = 0;
    while (pos < n) {
      // A run of well-formed characters is copied as it stands.
      std::size_t end = pos;
      while (end < n) {
        // Eight ASCII bytes at a time, the common case.
        if (n - end >= 8) {
          // memcpy reads eight bytes without needing alignment; if no high bit is set, all eight
          // are ASCII.
          std::uint64_t word;
          std::memcpy(&word, p + end, 8);
          if ((word & 0x8080808080808080ull) == 0) {
            end += 8;
            units += 8;
            continue;
          }
        }
        const std::size_t length = WellFormedLength(p + end, n - end);
        if (length == 0) break;
        // A four-byte character needs a surrogate pair in UTF-16, so it counts as two units;
        // shorter ones count as one.
        units += length == 4 ? 2 : 1;
        end += length;
      }
      out.Append(text.data() + pos, end - pos);
      pos = end;
      if (pos == n) break;
      // A broken sequence: U+FFFD, as the conversion makes of it.
      const char32_t cp = rtl::NextUtf8CodePoint(text, pos);
      AppendCodePoint(out, cp);
      units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
  }
  const std::u16string_view text = piece.utf16;
  const std::size_t n = text.size();
  // Encoded in place, into room for the longest form (three bytes a unit;
  // a pair's four bytes come from two units).
  char* const start = out.Extend(n * 3);
  char* dst = start;
  const char16_t* src = text.data();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII units at a time, the common case.
    if (n - i >= 8) {
      std::uint64_t low;
      std::uint64_t high;
      std::memcpy(&low, src + i, sizeof low);
      std::memcpy(&high, src + i + 4, sizeof high);
      // The mask sets a bit for any unit of 0x80 or more. `low` covers units i to i+3 and `high`
      // covers i+4 to i+7.
      if (((low | high) & 0xFF80FF80FF80FF80ull) == 0) {
        for (int k = 0; k < 8; ++k) dst[k] = static_cast<char>(src[i + k]);
        dst += 8;
        i += 8;
        continue;
      }
    }
    char32_t cp = src[i];
    if (cp < 0x80) {
      *dst++ = static_cast<char>(cp);
      ++i;
      continue;
    }
    // A surrogate, paired or lone, is decoded by NextUtf16CodePoint rather than encoded directly.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = rtl::NextUtf16CodePoint(text, i);
    dst += rtl::EncodeUtf8(cp, dst);
    ++i;
  }
  // Gives back the unused room: "héllo" has 5 units, so 15 bytes are reserved, 6 are written and 9
  // are dropped.
  out.Drop(n * 3 - static_cast<std::size_t>(dst - start));
  // In UTF-16 the length is the unit count itself.
  return n;
}

// Pads to `width` UTF-16 units after the text and its marker, and never truncates. The answer is
// the count before padding.
std::size_t AppendUtf8Padded(LineText& out, LogPiece piece, std::string_view tail, std::size_t width) {
  std::size_t units = AppendUtf8(out, piece);
  out.Append(tail);
  units += tail.size();  // the marker is ASCII
  if (units < width) out.AppendBlanks(width - units);
  return units;
}

// Byte-for-byte the same layout as AppendStamp.
void AppendStamp8(LineText& out, const rtl::DateTimeParts& t) {
  char buffer[15] = {'0', '0', ' ', '0', '0', ':', '0', '0', ':', '0', '0', '.', '0', '0', '0'};
  auto two = [&buffer](int at, int value) {
    buffer[at] = static_cast<char>('0' + (value / 10) % 10);
    buffer[at + 1] = static_cast<char>('0' + value % 10);
  };
  two(0, t.day);
  two(3, t.hour);
  two(6, t.minute);
  two(9, t.second);
  buffer[12] = static_cast<char>('0' + (t.millisecond / 100) % 10);
  two(13, t.millisecond % 100);
  out.Append(buffer, sizeof buffer);
}

// Upper-case hexadecimal, at least six digits, padded with blanks to `width`.
void AppendHex8(LineText& out, std::uint64_t value, std::size_t width) {
  char digits[16];
  std::size_t n = 0;
  do {
    digits[n++] = rtl::HexDigit(static_cast<unsigned>(value));
    value >>= 4;
  } while (value != 0);
  // Sixteen digits at most, so 24 bytes always hold the text.
  char text[24];
  std::size_t size = 0;
  for (std::size_t i = n; i < kMinHexDigits; ++i) text[size++] = '0';
  while (n > 0) text[size++] = digits[--n];
  out.Append(text, size);
  if (size < width) out.AppendBlanks(width - size);
}

// Whether the code unit at `i` starts a character (is not the low half of
// a pair).
bool StartsCharacter(std::u16string_view text, std::size_t i) {
  // For the pair D83D DE00, index 1 answers false, and index 0 answers true.
  return !(i > 0 && text[i] >= 0xDC00 && text[i] <= 0xDFFF && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF);
}

}  // namespace

// On the first spill the inline bytes move to the heap string, which reserves double the total so
// later spills seldom reallocate; after that, data is appended there.
void LineText::Spill(const char* data, std::size_t size) {
  if (heap_.empty()) {
    heap_.reserve(2 * (size_ + size));
    heap_.assign(inline_, size_);
  }
  heap_.append(data, size);
}

// Returns room for `size` bytes at the end of the heap string; the pointer holds only until heap_
// grows again.
char* LineText::ExtendOnHeap(std::size_t size) {
  if (heap_.empty()) {
    heap_.reserve(2 * (size_ + size));
    heap_.assign(inline_, size_);
  }
  const std::size_t at = heap_.size();
  heap_.resize(at + size);
  return heap_.data() + at;
}

void LineText::AppendBlanks(std::size_t count) {
  // Blanks are written in chunks of at most 64: a count of 100 is written as 64 and then 36.
  static constexpr char kBlanks[] = "                                                                ";
  while (count > 0) {
    const std::size_t chunk = std::min(count, sizeof kBlanks - 1);
    Append(kBlanks, chunk);
    count -= chunk;
  }
}

namespace {

// An Env that is not the system's own is asked on every call. Otherwise CLOCK_REALTIME supplies
// the second, which is converted through the cache, and the milliseconds are derived from tv_nsec:
// 123456789 ns gives 123.
rtl::DateTimeParts ReadClock(SecondCache& thread_cache) {
  rtl::Env& env = rtl::CurrentEnv();
  SecondCache* cache = RealClockCache(thread_cache, env);
  if (cache == nullptr) return env.LocalNowParts();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  rtl::DateTimeParts parts = PartsOfSecond(*cache, ts.tv_sec);
  parts.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return parts;
}

}  // namespace

// Inside an open LineStampScope the stamp is kept for LineStamp; a later LogNow in the same scope
// replaces it.
rtl::DateTimeParts LogNow() {
  SecondCache& cache = t_second;
  const rtl::DateTimeParts parts = ReadClock(cache);
  if (cache.line_open) {
    cache.line_stamp = parts;
    cache.line_stamped = true;
  }
  return parts;
}

// Saves the enclosing scope's state so that scopes nest. The inner scope starts unstamped.
LineStampScope::LineStampScope() noexcept {
  SecondCache& cache = t_second;
  outer_open_ = cache.line_open;
  outer_stamped_ = cache.line_stamped;
  outer_stamp_ = cache.line_stamp;
  cache.line_open = true;
  cache.line_stamped = false;
}

LineStampScope::~LineStampScope() {
  SecondCache& cache = t_second;
  cache.line_open = outer_open_;
  cache.line_stamped = outer_stamped_;
  cache.line_stamp = outer_stamp_;
}

// Inside a scope in which LogNow already answered, this returns that same stamp, so every part of
// a line carries one time. Otherwise it reads the clock afresh.
rtl::DateTimeParts LineStamp() {
  SecondCache& cache = t_second;
  if (cache.line_open && cache.line_stamped) return cache.line_stamp;
  return ReadClock(cache);
}

LogPiece BoundedPiece(LogPiece piece, std::size_t& omitted) {
  omitted = 0;
  if (piece.is_utf16) {
    const std::u16string_view text = piece.utf16;
    if (text.size() <= kMaxLogPieceUnits) return piece;
    std::size_t keep = kMaxLogPieceUnits;
    // If the cut would fall on the low half of a pair, keep ends one unit earlier so the pair
    // stays whole. Omitted then counts characters, with a pair counted as one.
    if (!StartsCharacter(text, keep)) --keep;
    for (std::size_t i = keep; i < text.size(); ++i) omitted += StartsCharacter(text, i) ? 1 : 0;
    return LogPiece::Of(text.substr(0, keep));
  }
  const std::string_view text = piece.utf8;
  // Each byte is at most one unit: a short text needs no walk.
  if (text.size() <= kMaxLogPieceUnits) return piece;
  std::size_t pos = 0;
  std::size_t units = 0;
  std::size_t keep = text.size();
  // The first character that would pass the limit fixes `keep` at its start and is counted as
  // omitted; every later character adds one more. Characters at U+10000 or above weigh two units.
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = rtl::NextUtf8CodePoint(text, pos);
    const std::size_t width = cp >= 0x10000 ? 2 : 1;
    if (keep == text.size()) {
      if (units + width > kMaxLogPieceUnits) {
        keep = start;
        ++omitted;
      }
      units += width;
    } else {
      ++omitted;
    }
  }
  return LogPiece::Of(text.substr(0, keep));
}

std::string OmittedMarker(std::size_t omitted) {
  // Empty for 0, so callers can always append the marker.
  if (omitted == 0) return {};
  return rtl::Format(kOmittedPattern, {static_cast<long long>(omitted)});
}

// Two blanks, then the module handle (always 0 here), the thread id, the thread name and the
// module, each padded to its own width.
void FormatFixedColumnsUtf8(LineText& out, std::uint64_t thread_id, LogPiece thread_name, LogPiece module) {
  out.Append("  ", 2);
  AppendHex8(out, kModuleHandle, kModuleHandleWidth);
  AppendHex8(out, thread_id, kThreadIdWidth);
  AppendUtf8Padded(out, thread_name, {}, kThreadNameWidth);
  AppendUtf8Padded(out, module, {}, kModuleWidth);
}

void FormatFixedLineUtf8(LineText& out, const rtl::DateTimeParts& now, std::string_view columns, std::int32_t indent,
                         LogPiece text, std::string_view text_tail, LogPiece data, std::string_view data_tail) {
  const std::size_t blanks = IndentOf(indent);
  AppendStamp8(out, now);
  out.Append(columns);
  out.AppendBlanks(blanks);
  // The text column narrows by the indent, so data stays aligned until the indent reaches
  // kTextWidth; from there on, no padding is added.
  AppendUtf8Padded(out, text, text_tail, blanks >= kTextWidth ? 0 : kTextWidth - blanks);
  out.Append("  ", 2);
  AppendUtf8(out, data);
  out.Append(data_tail);
}

void FormatFixedLineUtf8(LineText& out, const rtl::DateTimeParts& now, std::uint64_t thread_id, LogPiece thread_name,
                         LogPiece module, std::int32_t indent, LogPiece text, std::string_view text_tail, LogPiece data,
                         std::string_view data_tail) {
  // Builds the columns into a temporary LineText for one-off use.
  LineText columns;
  FormatFixedColumnsUtf8(columns, thread_id, thread_name, module);
  FormatFixedLineUtf8(out, now, columns.View(), indent, text, text_tail, data, data_tail);
}

std::u16string PadRight(std::u16string_view s, int width) {
  std::u16string out;
  AppendPadded(out, s, width);
  return out;
}

std::u16string LogStamp(const rtl::DateTimeParts& parts) {
  std::u16string out;
  AppendStamp(out, parts);
  return out;
}

std::u16string LogHex(std::uint64_t value) {
  std::u16string out;
  AppendHex(out, value);
  return out;
}

// The thread_id argument is ignored; the id comes from the current Env.
std::u16string TBaseLogFormatter::Format(std::u16string_view module, std::u16string_view thread_name,
                                         std::uintptr_t /*thread_id*/, std::int32_t indent, std::u16string_view text,
                                         std::u16string_view data) {
  rtl::Env& env = rtl::CurrentEnv();
  const std::size_t blanks = IndentOf(indent);
  std::u16string line;
  // 140 is an estimate of the fixed part of the line; it is reserved so the line is built without
  // regrowing.
  line.reserve(140 + blanks + text.size() + data.size() + thread_name.size() + module.size());
  AppendStamp(line, LogNow());
  line.append(kSeparator);

  const std::size_t handle_start = line.size();
  AppendHex(line, kModuleHandle);
  // Pads by the digits actually written. A value longer than the width gives a negative pad, which
  // AppendPadded ignores.
  AppendPadded(line, {}, kModuleHandleWidth - static_cast<int>(line.size() - handle_start));
  const std::size_t id_start = line.size();
  AppendHex(line, static_cast<std::uint64_t>(env.ThreadId()));
  AppendPadded(line, {}, kThreadIdWidth - static_cast<int>(line.size() - id_start));
  AppendPadded(line, thread_name, kThreadNameWidth);
  AppendPadded(line, module, kModuleWidth);
  line.append(blanks, u' ');
  AppendPadded(line, text, blanks >= kTextWidth ? 0 : kTextWidth - static_cast<int>(blanks));

  line.append(kSeparator);
  line.append(data);
  return line;
}

std::u16string TBaseLogFormatterTab::Format(std::u16string_view module, std::u16string_view thread_name,
                                            std::uintptr_t thread_id, std::int32_t indent, std::u16string_view text,
                                            std::u16string_view data) {
  // The thread id here is the one passed in, not the Env's.
  const std::size_t blanks = IndentOf(indent);
  std::u16string line;
  line.reserve(40 + blanks + text.size() + data.size() + thread_name.size() + module.size());
  AppendStamp(line, LogNow());
  line.push_back(u'\t');
  AppendHex(line, thread_id);
  line.push_back(u'\t');
  line.append(thread_name);
  line.push_back(u'\t');
  line.append(module);
  line.push_back(u'\t');
  // A TAB, then blanks up to `indent` characters in all.
  line.push_back(u'\t');
  // An indent of 0 or 1 leaves just the TAB; an indent of 4 gives a TAB and three spaces.
  if (blanks > 1) line.append(blanks - 1, u' ');
  line.append(text);
  line.push_back(u'\t');
  line.append(data);
  return line;
}

}  // namespace base
