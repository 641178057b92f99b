/*
 * Splits 8-bit text into words on delimiter bytes, but a delimiter only counts if the system code
 * page maps that byte, alone, to a character below U+0100. CountWords, WordStart and ExtractWordN
 * first narrow the caller's set through EffectiveDelims, which takes the code page's table from a
 * small mutex-guarded cache. They then scan the bytes, and WordStart and ExtractWordN share
 * WordOffset to find word n.
 */
#include "runtime/text/words.h"

#include <cstddef>

#include "rtl/exceptions.h"
#include "rtl/text_encoding.h"
#include "rtl/thread_annotations.h"

namespace runtime {

namespace {

// ---- Delimiter bytes per code page -------------------------------------------

constexpr TCharSet kAsciiBytes = [] {
  TCharSet set;
  // Bytes 0 to 127 form the set used for UTF-8 and for code pages the converter rejects.
  for (int c = 0; c < 128; ++c) set.Include(static_cast<unsigned char>(c));
  return set;
}();

// The bytes a code page turns, alone, into a character below U+0100.
struct LoneByteTable {
  std::uint16_t code_page = 0;
  TCharSet below_256;
};

// Tables of the code pages other than UTF-8, built on first use of each.
// Trivially destructible, nothing to release.
constexpr int kMaxTables = 16;
constinit rtl::Mutex g_tables_mutex;
// A fixed array, so the cache needs no allocation. At most kMaxTables code pages are ever stored.
constinit LoneByteTable g_tables[kMaxTables] GUARDED_BY(g_tables_mutex);
constinit int g_table_count GUARDED_BY(g_tables_mutex) = 0;

TCharSet BuildLoneByteTable(std::uint16_t code_page) {
  TCharSet table;
  try {
    for (int c = 0; c < 256; ++c) {
      const char byte = static_cast<char>(c);
      const std::u16string unit = rtl::CodePageToUtf16(std::string_view(&byte, 1), code_page);
      // Each byte is converted on its own. It enters the table only when it yields exactly one
      // UTF-16 unit below 256.
      if (unit.size() == 1 && unit[0] < 256) table.Include(static_cast<unsigned char>(c));
    }
  } catch (const rtl::EConvertError&) {
    return kAsciiBytes;  // a code page iconv does not know
  }
  return table;
}

TCharSet LoneByteTableOf(std::uint16_t code_page) {
  // UTF-8 skips the cache and the conversion and uses the ASCII set directly.
  if (code_page == rtl::kCodePageUtf8) return kAsciiBytes;
  // The lock is held through the build, so two threads asking for the same new code page build its
  // table only once.
  rtl::MutexLock lock(g_tables_mutex);
  for (int k = 0; k < g_table_count; ++k) {
    if (g_tables[k].code_page == code_page) return g_tables[k].below_256;
  }
  const TCharSet table = BuildLoneByteTable(code_page);
  // Once all slots are taken, a new code page's table is still returned, but it is rebuilt on each
  // later call.
  if (g_table_count < kMaxTables) g_tables[g_table_count++] = LoneByteTable{code_page, table};
  return table;
}

// The delimiters that count under the system's code page.
TCharSet EffectiveDelims(const TCharSet& delims) {
  const TCharSet table = LoneByteTableOf(rtl::DefaultSystemCodePage());
  TCharSet effective;
  // Intersects the two 32-byte sets one byte of bits at a time.
  for (std::size_t k = 0; k < effective.bits.size(); ++k) {
    effective.bits[k] = static_cast<std::uint8_t>(delims.bits[k] & table.bits[k]);
  }
  return effective;
}

// The cast to unsigned char keeps bytes above 127 from becoming negative indices.
bool IsDelim(const TCharSet& delims, char c) { return delims.Contains(static_cast<unsigned char>(c)); }

// The offset of word n (n >= 1), or npos when there is none.
std::size_t WordOffset(std::int32_t n, std::string_view s, const TCharSet& d) {
  std::int32_t count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsDelim(d, s[i])) ++i;
    if (i == s.size()) break;
    // A word is counted at its first byte. For "  ab cd" with space as delimiter and n = 2: i
    // skips to 2 (count 1), runs to 4, skips to 5 (count 2), and 5 is returned.
    if (++count == n) return i;
    while (i < s.size() && !IsDelim(d, s[i])) ++i;
  }
  return std::string_view::npos;
}

}  // namespace

bool CharInDelims(char ch, const TCharSet& delims) {
  // Tests the single byte against the code-page table and the caller's set, without building the
  // whole effective set.
  return LoneByteTableOf(rtl::DefaultSystemCodePage()).Contains(static_cast<unsigned char>(ch)) &&
         delims.Contains(static_cast<unsigned char>(ch));
}

std::int32_t CountWords(std::string_view s, const TCharSet& delims) {
  const TCharSet d = EffectiveDelims(delims);
  std::int32_t count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsDelim(d, s[i])) ++i;
    // A word is counted only if a non-delimiter byte remains after skipping, so trailing
    // delimiters add nothing.
    if (i < s.size()) ++count;
    while (i < s.size() && !IsDelim(d, s[i])) ++i;
  }
  return count;
}

std::int32_t WordStart(std::int32_t n, std::string_view s, const TCharSet& delims) {
  if (n <= 0) return 0;
  const std::size_t start = WordOffset(n, s, EffectiveDelims(delims));
  // Turns the zero-based offset into a 1-based position, so the "  ab cd" example gives 6.
  return start == std::string_view::npos ? 0 : static_cast<std::int32_t>(start + 1);
}

std::string ExtractWordN(std::int32_t n, std::string_view s, const TCharSet& delims) {
  if (n <= 0) return {};
  const TCharSet d = EffectiveDelims(delims);
  const std::size_t start = WordOffset(n, s, d);
  if (start == std::string_view::npos) return {};
  std::size_t end = start;
  while (end < s.size() && !IsDelim(d, s[end])) ++end;
  return std::string(s.substr(start, end - start));
}

}  // namespace runtime
