// Shared helpers of the runtime library: the running module's identity, a
// few operating-system wrappers, a word tokenizer over 8-bit text, GUID
// texts, one- and two-dimensional arrays of Variants (lists and tables) with
// the "@VarArray" text of tables, a parameter kind check, command names,
// line wrapping and the compact date-time text.
//
// Every array made here holds Variants (kind 12) and has low bounds 0. The
// list and table operations pass the Variant array errors on
// (rtl::EVariantBadIndexError, rtl::EVariantArrayCreateError,
// EVariantNotAnArrayError). RemoveCRLF is the one of codec/base64_hex.
//
// All functions may run on any number of threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/version/version_info.h"
#include "rtl/date_time.h"
#include "rtl/guid.h"
#include "runtime/variant/variant.h"
#include "runtime/codec/base64_hex.h"

namespace runtime {

// ---- Module and system --------------------------------------------------------

// The full path of this library's file; empty when the loader cannot name it.
void GetOwnModuleName(std::string& path);
// Version information of the file GetOwnModuleName names.
std::unique_ptr<base::TVersionInfo> CreateOwnVersionInfo();
std::uint32_t CurrentProcessId();
// The calling thread's last operating-system error code (errno).
void SetThreadErrno(std::int32_t code);
std::int32_t GetThreadErrno();
// Copies `count` bytes; overlapping ranges are handled. A count of 0 or
// less copies nothing.
void CopyBytes(void* dest, const void* source, std::int32_t count);
void MoveBytes(void* dest, const void* source, std::size_t count);
void StorePointer(void*& target, void* value);

// ---- Word tokenizer ---------------------------------------------------------------

// A set of bytes: bit n stands for the byte value n.
struct TCharSet {
  std::array<std::uint8_t, 32> bits{};

  static constexpr TCharSet Of(std::string_view chars) {
    TCharSet set;
    for (char c : chars) set.Include(static_cast<unsigned char>(c));
    return set;
  }
  constexpr void Include(unsigned char c) { bits[c >> 3] = static_cast<std::uint8_t>(bits[c >> 3] | 1u << (c & 7)); }
  constexpr bool Contains(unsigned char c) const { return (bits[c >> 3] >> (c & 7) & 1) != 0; }
};

// Whether `ch` is a delimiter: a byte that the system's code page turns,
// alone, into a character above U+00FF never is (so under UTF-8 no byte
// above 127 is); any other byte is when its bit is set. The code page's
// table of such bytes is built once per code page.
bool CharInDelims(char ch, const TCharSet& delims);
// Words are maximal runs of non-delimiters; positions count from 1.
std::int32_t CountWords(std::string_view s, const TCharSet& delims);
// The position of the first byte of word `n`; 0 when there is none (n <= 0
// included).
std::int32_t WordStart(std::int32_t n, std::string_view s, const TCharSet& delims);
// Word `n`; empty when there is none.
std::string ExtractWordN(std::int32_t n, std::string_view s, const TCharSet& delims);

// ---- GUID texts --------------------------------------------------------------------

inline constexpr char kNotGuidPattern[] = "Значение не является идентификатором [%s]";

// A new random (version 4) GUID from the system's random source:
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case, no braces.
// RAISES: rtl::EOSError when the random source fails.
std::u16string NewGuidText();
// The same form of `guid`.
std::string GuidToText(const rtl::TGUID& guid);
// `s` without its first and last character, whatever they are; "" for
// texts shorter than 3.
std::string StripBraces(std::string_view s);
// 36 characters, each a hexadecimal digit or "-", with "-" only at
// positions 9, 14, 19 and 24 (from 1). Hyphens are not demanded.
bool IsGuidText(std::u16string_view s);
// RAISES: EProtectException kNotGuidPattern when !IsGuidText(s);
// rtl::EConvertError when the hyphens are not in place.
rtl::TGUID TextToGuid(std::string_view s);

// ---- Lists and tables ----------------------------------------------------------------

// Element counts of the two dimensions; -1 where a dimension is absent.
struct TCount {
  std::int32_t N1 = -1;
  std::int32_t N2 = -1;
  bool operator==(const TCount&) const = default;
};

// `value` := a list [0 .. n - 1] of Empty elements.
void NewVariantList(Variant& value, std::int32_t n);
void NewVariantList7(Variant& value);
// `value` := a table [0 .. a - 1, 0 .. b - 1] of Empty elements.
void NewVariantTable(Variant& value, std::int32_t a, std::int32_t b);
Variant GetVariantListItem(const Variant& list, std::int32_t i);
Variant GetVariantTableItem(const Variant& table, std::int32_t i, std::int32_t j);
void SetVariantListItem(Variant& list, std::int32_t i, const Variant& item);
void SetVariantTableItem(Variant& table, std::int32_t i, std::int32_t j, const Variant& item);
// A list [0 .. count - 1] of copies, in order.
Variant VariantListOf(std::span<const Variant> values);
Variant VariantListOf(std::initializer_list<Variant> values);
// n1 := high bound of dimension 1 + 1 (arrays), n2 := high bound of
// dimension 2 + 1 (exactly two dimensions); -1 otherwise.
void VariantArraySizes(const Variant& value, std::int32_t& n1, std::int32_t& n2);
TCount VariantArrayCount(const Variant& value);
// *targets[i] := list[i] in order; a missing element raises after the
// targets before it were set.
void UnpackVariantList(const Variant& list, std::span<Variant* const> targets);
void UnpackVariantList(const Variant& list, std::initializer_list<Variant*> targets);
// The same, but targets beyond the list's high bound become Empty.
void UnpackVariantListPadded(const Variant& list, std::span<Variant* const> targets);
void UnpackVariantListPadded(const Variant& list, std::initializer_list<Variant*> targets);

// ---- Parameter kinds ------------------------------------------------------------------

// What CheckParamType demands of a value; 6 and above demand nothing.
enum TParamCheckKind : std::uint8_t {
  pcUnknown = 0,  // nothing satisfies it
  pcString = 1,   // kind 8, 256 or 258
  pcNumber = 2,   // integer and real kinds and Boolean (not date)
  pcDate = 3,     // kind 7
  pcBoolean = 4,  // kind 11
  pcArray = 5,    // any array
  pcAny = 6,
};

inline constexpr std::int32_t kWrongParamTypeErrorCode = 10019;

// Returns when `value` meets `kind` (references count as the kind they
// refer to; an array meets only pcArray and pcAny).
// RAISES: ECommonError 10019 "Неверный тип параметра! "<name>" - <what the
// kind demands>" (needs the standard errors registered).
void CheckParamType(const Variant& value, TParamCheckKind kind, std::u16string_view name);

// ---- Command names and texts ------------------------------------------------------------

// The part between the first "." (or the start) and the first ":" (or the
// end); empty when the ":" comes first. "x.Ping:Result" gives "Ping".
std::u16string CommandShortName(std::u16string_view s);
// "command." + CommandShortName(s), + ":Result" when `with_result`.
std::u16string CommandName(std::u16string_view s, bool with_result);
// `s` cut into pieces of `width` bytes joined by CR LF (no CR LF after the
// last piece); unchanged for a width below 1.
std::string WrapLines(std::string_view s, std::int32_t width);
// "YYYYMMDDHHNNSS" (later characters ignored) as a date-time, milliseconds 0.
// RAISES: rtl::EConvertError for a piece that is no decimal number or parts
// that form no valid date and time.
rtl::TDateTime CompactTextToDateTime(std::string_view s);

// ---- Table text -----------------------------------------------------------------------------
//
// "@VarArray" TAB 1 TAB N1 TAB N2 CR LF, then N2 lines; line i holds the
// cells [0, i] .. [N1 - 1, i], each followed by TAB, and ends with CR LF.
// A cell is a letter and the value's text: L Boolean ("True"/"False"),
// N integer (decimal), F real ("." separator; NaN, Inf, -Inf), S text,
// E Empty, U Null, D date ("YYYYMMDDHHNNSS"). Texts are not escaped: a TAB
// or CR LF in a text does not read back.

inline constexpr char kVariantTableKeyword[] = "@VarArray";
inline constexpr char kVariantTableHeaderPattern[] = "@VarArray\t%d\t%d\t%d";
inline constexpr char kUnknownDataTypePattern[] = "Неизвестный тип данных %d";
inline constexpr char kTableSizeMessage[] = "Размер таблицы не соответствует тексту.";

// `text` := the table text of a two-dimensional 0-based table. 8-bit texts
// go byte for byte, UTF-16 texts in the system's code page.
// RAISES: EProtectException kArrayTwoDimensionsMessage unless the value has
// exactly two dimensions, kUnknownDataTypePattern with the whole type code
// for a cell of any other kind (arrays, interfaces, error codes,
// references to Variants); the Variant conversion errors of a cell that has
// no text (a date outside years 1..9999). `text` is empty after a failure.
void VariantTableToText(std::string& text, const Variant& table);
// `table` := the table of `text`, or Empty when the text does not start
// with "@VarArray". Cells read back as: S 8-bit text (in the system's code
// page), N 64-bit integer, F double, L Boolean (true exactly for "True"),
// E Empty, U Null, D the date's day number plus its time of day (a double,
// seconds precision); a cell with another letter, with no letter, or
// missing from its line is Empty. The last line needs no CR LF.
// RAISES: rtl::EConvertError for header sizes or N, F, D values that do
// not parse, and kTableSizeMessage for sizes the text cannot hold (checked
// before anything is allocated); rtl::EVariantArrayCreateError for negative
// sizes. `table` is Empty after a failure.
void TextToVariantTable(Variant& table, std::string_view text);
bool IsVariantTableText(std::string_view text);

}  // namespace runtime
