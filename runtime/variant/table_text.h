// The text form of a two-dimensional table of Variants.
//
// "@VarArray" TAB 1 TAB N1 TAB N2 CR LF, then N2 lines; line i holds the
// cells [0, i] .. [N1 - 1, i], each followed by TAB, and ends with CR LF.
// A cell is a letter and the value's text: L Boolean ("True"/"False"),
// N integer (decimal), F real ("." separator; NaN, Inf, -Inf), S text,
// E Empty, U Null, D date ("YYYYMMDDHHNNSS"). Texts are not escaped: a TAB
// or CR LF in a text does not read back.
//
// All functions may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/variant/variant.h"

namespace runtime {

inline constexpr char kVariantTableKeyword[] = "@VarArray";
inline constexpr char kVariantTableHeaderPattern[] = "@VarArray\t%d\t%d\t%d";
inline constexpr char kUnknownDataTypePattern[] = "Неизвестный тип данных %d";
inline constexpr char kTableSizeMessage[] = "Размер таблицы не соответствует тексту.";
// Tables read from a text hold at most this many cells: the header's sizes
// come from outside and every cell is allocated before the lines are read.
inline constexpr std::uint64_t kMaxVariantTableCells = std::uint64_t{1} << 24;

// `text` := the table text of a two-dimensional 0-based table. 8-bit texts
// go byte for byte, UTF-16 texts in the system's code page.
// RAISES: EProtectException kArrayTwoDimensionsMessage unless the value has
// exactly two dimensions, kUnknownDataTypePattern with the whole type code
// for a cell of any other kind (arrays, interfaces, error codes,
// references to Variants); rtl::EVariantTypeCastError for a cell that has
// no text (a date outside years 1..9999), as its AsString raises. `text` is
// empty after a failure.
void VariantTableToText(std::string& text, const Variant& table);
// `table` := the table of `text`, or Empty when the text does not start
// with "@VarArray". Cells read back as: S 8-bit text (in the system's code
// page), N 64-bit integer, F double, L Boolean (true exactly for "True"),
// E Empty, U Null, D the date's day number plus its time of day (a double,
// seconds precision); a cell with another letter, with no letter, or
// missing from its line (or a line missing from the text) is Empty. The
// last line needs no CR LF.
// RAISES: rtl::EConvertError for header sizes or N, F, D values that do
// not parse, and kTableSizeMessage for more than kMaxVariantTableCells
// cells (checked before anything is allocated);
// rtl::EVariantArrayCreateError for negative sizes. `table` is Empty after
// a failure.
void TextToVariantTable(Variant& table, std::string_view text);
bool IsVariantTableText(std::string_view text);

}  // namespace runtime
