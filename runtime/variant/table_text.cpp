#include "runtime/variant/table_text.h"


#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "base/version/module_file.h"
#include "rtl/env.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/random.h"
#include "rtl/text_encoding.h"
#include "runtime/errors/standard_errors.h"
#include "runtime/errors/errors.h"

namespace runtime {

namespace {


// ---- Delimiter bytes per code page -------------------------------------------

constexpr TCharSet kAsciiBytes = [] {
  TCharSet set;
  for (int c = 0; c < 128; ++c) set.Include(static_cast<unsigned char>(c));
  return set;
}();

// The bytes a code page turns, alone, into a character below U+0100.
struct LoneByteTable {
  std::uint16_t code_page = 0;
  TCharSet below_256;
};

// Tables of the code pages other than UTF-8, built on first use of each.
// Guarded by g_tables_mutex; trivially destructible, nothing to release.
constexpr int kMaxTables = 16;
constinit std::mutex g_tables_mutex;
constinit LoneByteTable g_tables[kMaxTables];
constinit int g_table_count = 0;

TCharSet BuildLoneByteTable(std::uint16_t code_page) {
  TCharSet table;
  try {
    for (int c = 0; c < 256; ++c) {
      const char byte = static_cast<char>(c);
      const std::u16string unit = rtl::CodePageToUtf16(std::string_view(&byte, 1), code_page);
      if (unit.size() == 1 && unit[0] < 256) table.Include(static_cast<unsigned char>(c));
    }
  } catch (const rtl::EConvertError&) {
    return kAsciiBytes;  // a code page iconv does not know
  }
  return table;
}

TCharSet LoneByteTableOf(std::uint16_t code_page) {
  if (code_page == rtl::kCodePageUtf8) return kAsciiBytes;
  std::lock_guard<std::mutex> lock(g_tables_mutex);
  for (int k = 0; k < g_table_count; ++k) {
    if (g_tables[k].code_page == code_page) return g_tables[k].below_256;
  }
  const TCharSet table = BuildLoneByteTable(code_page);
  if (g_table_count < kMaxTables) g_tables[g_table_count++] = LoneByteTable{code_page, table};
  return table;
}

// The delimiters that count under the system's code page.
TCharSet EffectiveDelims(const TCharSet& delims) {
  const TCharSet table = LoneByteTableOf(rtl::DefaultSystemCodePage());
  TCharSet effective;
  for (std::size_t k = 0; k < effective.bits.size(); ++k) {
    effective.bits[k] = static_cast<std::uint8_t>(delims.bits[k] & table.bits[k]);
  }
  return effective;
}

bool IsDelim(const TCharSet& delims, char c) { return delims.Contains(static_cast<unsigned char>(c)); }

// The offset of word n (n >= 1), or npos when there is none.
std::size_t WordOffset(std::int32_t n, std::string_view s, const TCharSet& d) {
  std::int32_t count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsDelim(d, s[i])) ++i;
    if (i == s.size()) break;
    if (++count == n) return i;
    while (i < s.size() && !IsDelim(d, s[i])) ++i;
  }
  return std::string_view::npos;
}

// ---- Numbers in texts -------------------------------------------------------------

// An optional sign and one or more decimal digits, nothing else.
bool ParseDecimal(std::string_view text, std::int64_t& out) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty()) return false;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, out);
  return error == std::errc() && end == last;
}

std::int64_t Int64FromText(std::string_view text) {
  std::int64_t value;
  if (!ParseDecimal(text, value)) throw rtl::EConvertError(rtl::Format(kInvalidIntegerPattern, {text}));
  return value;
}

std::int32_t Int32FromText(std::string_view text) {
  std::int64_t value;
  if (!ParseDecimal(text, value) || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw rtl::EConvertError(rtl::Format(kInvalidIntegerPattern, {text}));
  }
  return static_cast<std::int32_t>(value);
}

// ---- Table cells ----------------------------------------------------------------

constexpr char kNaNText[] = "NaN";
constexpr char kInfText[] = "Inf";
constexpr char kMinusInfText[] = "-Inf";

double DoubleFromText(std::string_view text) {
  if (text == kNaNText) return std::numeric_limits<double>::quiet_NaN();
  if (text == kInfText) return std::numeric_limits<double>::infinity();
  if (text == kMinusInfText) return -std::numeric_limits<double>::infinity();
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  const char* last = digits.data() + digits.size();
  const auto [end, error] = std::from_chars(digits.data(), last, value);
  const bool sign_twice = digits.size() < text.size() && !digits.empty() && digits.front() == '-';
  if (digits.empty() || sign_twice || error != std::errc() || end != last) {
    throw rtl::EConvertError(rtl::Format(kInvalidFloatPattern, {text}));
  }
  return value;
}

void AppendPadded(std::string& out, int value, int width) {
  char digits[16];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, width - (end - digits))), '0');
  out.append(digits, end);
}

// The real's value text; "." separator whatever the locale.
void AppendRealText(std::string& out, const Variant& cell) {
  if (cell.Kind() == varSingle || cell.Kind() == varDouble) {
    const double value = cell.AsDouble();
    if (std::isnan(value)) {
      out += kNaNText;
      return;
    }
    if (std::isinf(value)) {
      out += value > 0 ? kInfText : kMinusInfText;
      return;
    }
  }
  out += cell.AsString();
}

[[noreturn]] void RaiseUnknownType(TVarType type) {
  throw EProtectException(rtl::Format(kUnknownDataTypePattern, {static_cast<int>(type)}));
}

void AppendCell(std::string& out, const Variant& cell, std::uint16_t code_page) {
  const TVarType type = cell.VarType();
  if ((type & varArray) != 0) RaiseUnknownType(type);
  const TVarType kind = cell.Kind();
  if (kind == varBoolean) {
    out += cell.AsBoolean() ? "LTrue" : "LFalse";
  } else if (IsIntegerKind(kind)) {
    out += 'N';
    out += cell.AsString();
  } else if (IsRealKind(kind)) {
    out += 'F';
    AppendRealText(out, cell);
  } else if (IsTextKind(kind)) {
    out += 'S';
    if (kind == varString) {
      out += cell.Text8();
    } else {
      out += rtl::Utf16ToCodePage(cell.AsUString(), code_page);
    }
  } else if (type == varEmpty) {
    out += 'E';
  } else if (type == varNull) {
    out += 'U';
  } else if (kind == varDate) {
    const rtl::DateTimeParts parts = rtl::DecodeDateTime(cell.AsDate());
    out += 'D';
    AppendPadded(out, parts.year, 4);
    AppendPadded(out, parts.month, 2);
    AppendPadded(out, parts.day, 2);
    AppendPadded(out, parts.hour, 2);
    AppendPadded(out, parts.minute, 2);
    AppendPadded(out, parts.second, 2);
  } else {
    RaiseUnknownType(type);
  }
}

Variant CellValue(std::string_view cell, std::uint16_t code_page) {
  if (cell.empty()) return Variant();
  const std::string_view text = cell.substr(1);
  switch (cell.front()) {
    case 'S':
      return Variant::String(std::string(text), code_page);
    case 'N':
      return Variant::Int64(Int64FromText(text));
    case 'F':
      return Variant::Double(DoubleFromText(text));
    case 'L':
      return Variant::Boolean(text == "True");
    case 'U':
      return Variant::Null();
    case 'D':
      return Variant::Double(CompactTextToDateTime(text));
    default:  // "E" and unknown letters
      return Variant();
  }
}

// The text up to `separator` (all of it when there is none); `rest` keeps
// what follows the separator.
std::string_view TakeUntil(std::string_view& rest, std::string_view separator) {
  const std::size_t at = rest.find(separator);
  const std::string_view piece = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + separator.size());
  return piece;
}

}  // namespace

// ---- Module and system --------------------------------------------------------

void GetOwnModuleName(std::string& path) { base::GetLibraryPath(path, false); }

std::unique_ptr<base::TVersionInfo> CreateOwnVersionInfo() {
  std::string path;
  GetOwnModuleName(path);
  return std::make_unique<base::TVersionInfo>(path);
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(rtl::CurrentEnv().ProcessId()); }

void SetThreadErrno(std::int32_t code) { errno = code; }

std::int32_t GetThreadErrno() { return errno; }

void CopyBytes(void* dest, const void* source, std::int32_t count) {
  if (count > 0) std::memmove(dest, source, static_cast<std::size_t>(count));
}

void MoveBytes(void* dest, const void* source, std::size_t count) {
  if (count > 0) std::memmove(dest, source, count);
}

void StorePointer(void*& target, void* value) { target = value; }

// ---- Word tokenizer ---------------------------------------------------------------

bool CharInDelims(char ch, const TCharSet& delims) {
  return LoneByteTableOf(rtl::DefaultSystemCodePage()).Contains(static_cast<unsigned char>(ch)) &&
         delims.Contains(static_cast<unsigned char>(ch));
}

std::int32_t CountWords(std::string_view s, const TCharSet& delims) {
  const TCharSet d = EffectiveDelims(delims);
  std::int32_t count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsDelim(d, s[i])) ++i;
    if (i < s.size()) ++count;
    while (i < s.size() && !IsDelim(d, s[i])) ++i;
  }
  return count;
}

std::int32_t WordStart(std::int32_t n, std::string_view s, const TCharSet& delims) {
  if (n <= 0) return 0;
  const std::size_t start = WordOffset(n, s, EffectiveDelims(delims));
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

// ---- GUID texts --------------------------------------------------------------------

std::u16string NewGuidText() {
  std::array<std::uint8_t, 16> bytes;
  rtl::FillRandomBytes(bytes.data(), bytes.size());
  rtl::TGUID guid = rtl::GuidFromBytes(bytes);
  guid.D3 = static_cast<std::uint16_t>((guid.D3 & 0x0FFF) | 0x4000);          // version 4
  guid.D4[0] = static_cast<std::uint8_t>((guid.D4[0] & 0x3F) | 0x80);         // RFC 4122 variant
  return rtl::Utf8ToUtf16(GuidToText(guid));
}

std::string GuidToText(const rtl::TGUID& guid) { return StripBraces(rtl::GuidToString(guid)); }

std::string StripBraces(std::string_view s) {
  if (s.size() < 3) return {};
  return std::string(s.substr(1, s.size() - 2));
}

bool IsGuidText(std::u16string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == u'-') {
      if (i != 8 && i != 13 && i != 18 && i != 23) return false;
    } else if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'))) {
      return false;
    }
  }
  return true;
}

rtl::TGUID TextToGuid(std::string_view s) {
  if (!IsGuidText(rtl::Utf8ToUtf16(s))) throw EProtectException(rtl::Format(kNotGuidPattern, {s}));
  std::string braced;
  braced.reserve(s.size() + 2);
  braced.append(1, '{').append(s).append(1, '}');
  return rtl::StringToGuid(braced);
}

// ---- Lists and tables ----------------------------------------------------------------

void NewVariantList(Variant& value, std::int32_t n) {
  value = Variant::CreateArray({ArrayBound{0, n < 0 ? -2 : n - 1}}, varVariant);
}

void NewVariantList7(Variant& value) { NewVariantList(value, 7); }

void NewVariantTable(Variant& value, std::int32_t a, std::int32_t b) {
  value = Variant::CreateArray({ArrayBound{0, a < 0 ? -2 : a - 1}, ArrayBound{0, b < 0 ? -2 : b - 1}}, varVariant);
}

Variant GetVariantListItem(const Variant& list, std::int32_t i) { return list.GetElement({i}); }

Variant GetVariantTableItem(const Variant& table, std::int32_t i, std::int32_t j) { return table.GetElement({i, j}); }

void SetVariantListItem(Variant& list, std::int32_t i, const Variant& item) { list.PutElement({i}, item); }

void SetVariantTableItem(Variant& table, std::int32_t i, std::int32_t j, const Variant& item) {
  table.PutElement({i, j}, item);
}

Variant VariantListOf(std::span<const Variant> values) { return VarArrayOf(values); }

Variant VariantListOf(std::initializer_list<Variant> values) { return VarArrayOf(values); }

void VariantArraySizes(const Variant& value, std::int32_t& n1, std::int32_t& n2) {
  n1 = -1;
  n2 = -1;
  const int dims = value.DimCount();
  if (dims > 0) n1 = value.HighBound(1) + 1;
  if (dims == 2) n2 = value.HighBound(2) + 1;
}

TCount VariantArrayCount(const Variant& value) {
  TCount count;
  VariantArraySizes(value, count.N1, count.N2);
  return count;
}

void UnpackVariantList(const Variant& list, std::span<Variant* const> targets) {
  for (std::size_t i = 0; i < targets.size(); ++i) *targets[i] = list.GetElement({static_cast<std::int32_t>(i)});
}

void UnpackVariantList(const Variant& list, std::initializer_list<Variant*> targets) {
  UnpackVariantList(list, std::span<Variant* const>(targets.begin(), targets.size()));
}

void UnpackVariantListPadded(const Variant& list, std::span<Variant* const> targets) {
  const std::int64_t high = list.HighBound(1);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto index = static_cast<std::int64_t>(i);
    *targets[i] = index > high ? Variant() : list.GetElement({static_cast<std::int32_t>(index)});
  }
}

void UnpackVariantListPadded(const Variant& list, std::initializer_list<Variant*> targets) {
  UnpackVariantListPadded(list, std::span<Variant* const>(targets.begin(), targets.size()));
}

// ---- Parameter kinds ------------------------------------------------------------------

namespace {

bool IsNumberKind(TVarType kind) {
  return IsIntegerKind(kind) || IsRealKind(kind) || kind == varBoolean;
}

bool MeetsKind(const Variant& value, TParamCheckKind kind) {
  if (kind == pcArray) return value.IsArray();
  if (value.IsArray()) return false;
  switch (kind) {
    case pcString:
      return IsTextKind(value.Kind());
    case pcNumber:
      return IsNumberKind(value.Kind());
    case pcDate:
      return value.Kind() == varDate;
    case pcBoolean:
      return value.Kind() == varBoolean;
    default:
      return false;
  }
}

std::u16string_view DemandText(TParamCheckKind kind) {
  switch (kind) {
    case pcString:
      return u"должен содержать строковые данные.";
    case pcNumber:
      return u"должен содержать числовые данные.";
    case pcDate:
      return u"должен содержать дату.";
    case pcBoolean:
      return u"должен содержать логические данные.";
    case pcArray:
      return u"должен содержать массив данных.";
    default:
      return u"неизвестный тип данных.";
  }
}

}  // namespace

void CheckParamType(const Variant& value, TParamCheckKind kind, std::u16string_view name) {
  if (kind >= pcAny) return;
  if (kind != pcUnknown && MeetsKind(value, kind)) return;
  std::u16string text;
  text.append(u"\"").append(name).append(u"\" - ").append(DemandText(kind));
  RaiseProtectError(kWrongParamTypeErrorCode, {text});
}

// ---- Command names and texts ------------------------------------------------------------

std::u16string CommandShortName(std::u16string_view s) {
  const std::size_t dot = s.find(u'.');
  const std::size_t start = dot == std::u16string_view::npos ? 0 : dot + 1;
  const std::size_t stop = std::min(s.find(u':'), s.size());
  if (stop <= start) return {};
  return std::u16string(s.substr(start, stop - start));
}

std::u16string CommandName(std::u16string_view s, bool with_result) {
  std::u16string name = u"command." + CommandShortName(s);
  if (with_result) name += u":Result";
  return name;
}

std::string WrapLines(std::string_view s, std::int32_t width) {
  // The loop would never end for a width below 1.
  if (width < 1 || s.size() <= static_cast<std::size_t>(width)) return std::string(s);
  const auto step = static_cast<std::size_t>(width);
  std::string wrapped;
  wrapped.reserve(s.size() + (s.size() / step) * 2);
  std::size_t at = 0;
  while (s.size() - at > step) {
    wrapped.append(s, at, step).append("\r\n");
    at += step;
  }
  wrapped.append(s, at);
  return wrapped;
}

rtl::TDateTime CompactTextToDateTime(std::string_view s) {
  const auto piece = [s](std::size_t from, std::size_t length) {
    return static_cast<int>(Int32FromText(from < s.size() ? s.substr(from, length) : std::string_view()));
  };
  rtl::DateTimeParts parts;
  parts.year = piece(0, 4);
  parts.month = piece(4, 2);
  parts.day = piece(6, 2);
  parts.hour = piece(8, 2);
  parts.minute = piece(10, 2);
  parts.second = piece(12, 2);
  parts.millisecond = 0;
  return rtl::EncodeDateTime(parts);
}

// ---- Table text -----------------------------------------------------------------------------

void VariantTableToText(std::string& text, const Variant& table) {
  text.clear();
  if (table.DimCount() != 2) throw EProtectException(kArrayTwoDimensionsMessage);
  const std::int64_t n1 = std::int64_t{table.HighBound(1)} + 1;
  const std::int64_t n2 = std::int64_t{table.HighBound(2)} + 1;
  const std::uint16_t code_page = rtl::DefaultSystemCodePage();
  std::string out = rtl::Format(kVariantTableHeaderPattern, {1, static_cast<long long>(n1), static_cast<long long>(n2)});
  out += "\r\n";
  for (std::int64_t i = 0; i < n2; ++i) {
    for (std::int64_t j = 0; j < n1; ++j) {
      AppendCell(out, table.GetElement({static_cast<std::int32_t>(j), static_cast<std::int32_t>(i)}), code_page);
      out += '\t';
    }
    out += "\r\n";
  }
  text = std::move(out);
}

void TextToVariantTable(Variant& table, std::string_view text) {
  table.Clear();
  if (!IsVariantTableText(text)) return;
  std::string_view rest = text;
  std::string_view header = TakeUntil(rest, "\r\n");
  // "@VarArray", the constant 1, then the two sizes.
  TakeUntil(header, "\t");
  TakeUntil(header, "\t");
  const std::string_view first = TakeUntil(header, "\t");
  const std::int32_t n1 = Int32FromText(first);
  const std::int32_t n2 = Int32FromText(header);
  // Every cell of a written table takes two characters and every line two.
  if (n1 >= 0 && n2 >= 0 &&
      (static_cast<std::uint64_t>(n1) * static_cast<std::uint64_t>(n2) > text.size() ||
       static_cast<std::uint64_t>(n2) > text.size())) {
    throw rtl::EConvertError(kTableSizeMessage);
  }
  // A negative size raises the array creation error.
  Variant cells = Variant::CreateArray({ArrayBound{0, n1 < 0 ? -2 : n1 - 1}, ArrayBound{0, n2 < 0 ? -2 : n2 - 1}},
                                       varVariant);
  const std::uint16_t code_page = rtl::DefaultSystemCodePage();
  for (std::int32_t i = 0; i < n2 && n1 > 0; ++i) {
    std::string_view line = TakeUntil(rest, "\r\n");
    for (std::int32_t j = 0; j < n1; ++j) {
      const Variant value = CellValue(TakeUntil(line, "\t"), code_page);
      if (!value.IsEmpty()) cells.PutElement({j, i}, value);
    }
  }
  table = std::move(cells);
}

bool IsVariantTableText(std::string_view text) { return text.starts_with(kVariantTableKeyword); }

}  // namespace runtime
