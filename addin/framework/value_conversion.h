// Value conversion between the platform's tagged values and Variants, and
// the texts that cross the boundary. Blocks placed into a platform value or
// handed to the platform come from the platform's memory manager and belong
// to the platform; with no manager known, texts come from the library's
// heap (FreeHostMemory gives them back there).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "addin/abi/host_types.h"
#include "runtime/variant/variant.h"

namespace addin {

inline constexpr char kUnsupportedDataTypeMessage[] = "Неподдерживаемый тип данных";
inline constexpr char kUnsupportedArrayTypeMessage[] = "Неподдерживаемый тип массива.";
inline constexpr char kHostMemoryFailedMessage[] = "Платформа не выделила память";
inline constexpr char kNullHostValueMessage[] = "Не задано значение платформы";

// The platform's value as a Variant. A text stops at its length field or
// at a zero unit, whichever comes first.
// RAISES: rtl::Exception kUnsupportedDataTypeMessage for a type code it
// does not take (or a block pointer that is null with a non-zero length);
// rtl::EConvertError for an invalid VTYPE_TM date; the Variant's errors
// for a block too large.
runtime::Variant HostValueToVariant(const _tVariant& value);
// The same into `result`; a text goes into the storage of the UTF-16 text
// `result` holds, if any. RAISES: as above; `result` is then unchanged.
void HostValueToVariant(const _tVariant& value, runtime::Variant& result);

// Frees the text or block `target` held (through `manager`, or on the
// library's heap when it is null, where texts and blocks written without a
// manager come from), clears it, then writes `value` converted.
// RAISES: rtl::Exception kNullHostValueMessage for a null target,
// kUnsupportedArrayTypeMessage for an array other than of bytes,
// kHostMemoryFailedMessage when the platform gives no memory; the
// Variant's conversion errors. The target is VTYPE_EMPTY after a failure.
void VariantToHostValue(IMemoryManager* manager, const runtime::Variant& value, _tVariant* target);
// Frees the text or block `target` holds, as above, and leaves it
// VTYPE_EMPTY with every byte zero. A null target is left alone. Never
// raises.
void ClearHostValue(IMemoryManager* manager, _tVariant* target) noexcept;

// A copy of the units before the first zero unit; null gives "".
std::u16string HostStringToUnicode(const char16_t* text);
// The same, reading at most `length` units.
std::u16string HostStringToUnicode(const char16_t* text, std::size_t length);
// HostStringToUnicode in the system's default code page.
// RAISES: rtl::EConvertError for a code page iconv does not know.
std::string HostStringToAnsi(const char16_t* text);

// A new zero-filled block of 2 * size + 2 bytes holding `text` and a zero
// unit: from `manager`, or the library's heap when it is null.
// RAISES: rtl::Exception kHostMemoryFailedMessage when no block comes.
char16_t* UnicodeToHostString(IMemoryManager* manager, std::u16string_view text);
// The UTF-8 `text` as UTF-16, then UnicodeToHostString.
char16_t* AnsiToHostString(IMemoryManager* manager, std::string_view text);
// Gives a block back where UnicodeToHostString took it; `block` becomes
// null. A null block is left alone. Never raises.
void FreeHostMemory(IMemoryManager* manager, char16_t*& block) noexcept;

// RAISES: rtl::EConvertError "'Y-M-D H:N:S.MS' is not a valid date and
// time" for invalid parts.
double EncodeDateTimeChecked(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                             std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond);

// The message of the exception being handled (UTF-8); "" outside a
// handler; a numbered error's message carries its code (NumberedErrorText).
// Never raises. Every failure the framework reports to the platform takes
// its text from here.
std::string GetExceptionMessage() noexcept;

}  // namespace addin
