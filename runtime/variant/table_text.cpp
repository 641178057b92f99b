/*
 * Converts a two-dimensional table of Variants to and from the tab-separated text form described
 * in the header. VariantTableToText checks the dimensions and writes the header from the two high
 * bounds. It then walks the lines with AppendCell, which tags each value with a letter.
 * TextToVariantTable checks the keyword and splits the header and lines with TakeUntil. It caps
 * the cell count before allocating and turns each cell back into a Variant with CellValue, while
 * DoubleFromText and AppendRealText keep the NaN and infinity spellings symmetric.
 */
#include "runtime/variant/table_text.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>

#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/text_encoding.h"
#include "runtime/codec/base64_hex.h"
#include "runtime/errors/errors.h"
#include "runtime/errors/standard_errors.h"
#include "runtime/internal/decimal_text.h"
#include "runtime/text/compact_date_time.h"

namespace runtime {

namespace {

using internal::Int32FromText;
using internal::Int64FromText;

// ---- Table cells ----------------------------------------------------------------

constexpr char kNaNText[] = "NaN";
constexpr char kInfText[] = "Inf";
constexpr char kMinusInfText[] = "-Inf";

// std::from_chars takes no leading '+', so one is stripped first. sign_twice then rejects "+-1.5",
// which would otherwise read as -1.5. Empty text, trailing characters ("1.5x") and out-of-range
// values ("1e400") all raise EConvertError.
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

// The real's value text; "." separator whatever the locale.
void AppendRealText(std::string& out, const Variant& cell) {
  // Only Single and Double get the fixed NaN and infinity spellings that DoubleFromText reads
  // back. Currency and Decimal cells go straight to AsString.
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
  // Tested on the whole type code before Kind is taken, so an array cell raises with its array
  // flag in the reported number.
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
    // 8-bit texts are written byte for byte whatever their own code page. UTF-16 texts are
    // converted to the system code page, so both read back as 8-bit text in that page.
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
    // "yyyy-mm-dd hh:nn:ss" without its separators; a date outside years
    // 1..9999 has no text and raises as every other conversion of it does.
    out += 'D';
    // Keeps only the digits of AsString's fixed-width date text, leaving fourteen digits for
    // CompactTextToDateTime.
    for (const char c : cell.AsString()) {
      if (c >= '0' && c <= '9') out += c;
    }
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
      // Any text other than exactly "True", including "true", reads as false.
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
  // Example: rest "N1\tN2" with separator TAB gives "N1" and leaves "N2". The next call gives "N2"
  // and leaves an empty view, after which every call returns an empty piece, which CellValue reads
  // as Empty.
  const std::size_t at = rest.find(separator);
  const std::string_view piece = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + separator.size());
  return piece;
}

}  // namespace

void VariantTableToText(std::string& text, const Variant& table) {
  // Cleared first and assigned only at the end, so a raising cell leaves `text` empty rather than
  // half written.
  text.clear();
  if (table.DimCount() != 2) throw EProtectException(kArrayTwoDimensionsMessage);
  // Computed in 64 bits so a high bound at the int32 maximum cannot overflow. Example: high bounds
  // 2 and 0 give the header "@VarArray\t1\t3\t1" and one line of three cells.
  const std::int64_t n1 = std::int64_t{table.HighBound(1)} + 1;
  const std::int64_t n2 = std::int64_t{table.HighBound(2)} + 1;
  const std::uint16_t code_page = rtl::DefaultSystemCodePage();
  std::string out =
      rtl::Format(kVariantTableHeaderPattern, {1, static_cast<long long>(n1), static_cast<long long>(n2)});
  out += "\r\n";
  // Each line is one index of the second dimension and each cell on it one index of the first, so
  // element [j, i] lands at column j of line i.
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
  // The first two fields are skipped unchecked. Everything after the third TAB, including any
  // further TABs, is parsed as N2 and raises unless it is a plain number.
  TakeUntil(header, "\t");
  const std::string_view first = TakeUntil(header, "\t");
  const std::int32_t n1 = Int32FromText(first);
  const std::int32_t n2 = Int32FromText(header);
  // A fixed cap, not the text's length: cells the lines leave out are
  // Empty, so what reads depends on the content alone.
  if (n1 >= 0 && n2 >= 0 && static_cast<std::uint64_t>(n1) * static_cast<std::uint64_t>(n2) > kMaxVariantTableCells) {
    throw rtl::EConvertError(kTableSizeMessage);
  }
  // A negative size raises the array creation error.
  Variant cells =
      Variant::CreateArray({ArrayBound{0, n1 < 0 ? -2 : n1 - 1}, ArrayBound{0, n2 < 0 ? -2 : n2 - 1}}, varVariant);
  const std::uint16_t code_page = rtl::DefaultSystemCodePage();
  // With N1 at zero the product passes the cap whatever N2 is; the n1 > 0 test keeps a huge N2
  // from driving an empty loop.
  for (std::int32_t i = 0; i < n2 && n1 > 0; ++i) {
    std::string_view line = TakeUntil(rest, "\r\n");
    for (std::int32_t j = 0; j < n1; ++j) {
      const Variant value = CellValue(TakeUntil(line, "\t"), code_page);
      // Empty values are skipped, since the new array's cells already read as Empty.
      if (!value.IsEmpty()) cells.PutElement({j, i}, value);
    }
  }
  table = std::move(cells);
}

bool IsVariantTableText(std::string_view text) { return text.starts_with(kVariantTableKeyword); }

}  // namespace runtime
