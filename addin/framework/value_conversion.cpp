#include "addin/framework/value_conversion.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rtl/date_time.h"
#include "rtl/exceptions.h"
#include "rtl/text_encoding.h"
#include "runtime/errors/errors.h"

namespace addin {

namespace {

using runtime::Variant;

template <class T>
T Read(const _tVariant& value, std::size_t offset) {
  T field;
  std::memcpy(&field, value.value + offset, sizeof field);
  return field;
}

template <class T>
void Write(_tVariant& value, std::size_t offset, T field) {
  std::memcpy(value.value + offset, &field, sizeof field);
}

// Texts and blocks: a pointer, then a 32-bit length at pointer width.
const void* BlockPointer(const _tVariant& value) { return Read<const void*>(value, 0); }
std::uint32_t BlockLength(const _tVariant& value) { return Read<std::uint32_t>(value, sizeof(void*)); }
void WriteBlock(_tVariant& value, const void* pointer, std::uint32_t length) {
  Write(value, 0, pointer);
  Write(value, sizeof(void*), length);
}

// struct tm: tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, 32 bits each.
std::uint16_t TmField(const _tVariant& value, int index, std::int32_t add = 0) {
  const auto field = Read<std::int32_t>(value, static_cast<std::size_t>(index) * 4);
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(field) + static_cast<std::uint32_t>(add));
}

Variant BlobToByteArray(const _tVariant& value) {
  const std::uint32_t length = BlockLength(value);
  const auto* bytes = static_cast<const std::uint8_t*>(BlockPointer(value));
  if (bytes == nullptr && length != 0) throw rtl::Exception(kUnsupportedDataTypeMessage);
  // A 0-length block gives an empty array (bounds 0..-1).
  Variant array = Variant::CreateArray(
      {runtime::ArrayBound{0, static_cast<std::int32_t>(static_cast<std::int64_t>(length) - 1)}}, runtime::varByte);
  if (length != 0) {
    runtime::ByteArrayLock lock(array);
    std::memcpy(lock.Data(), bytes, length);
  }
  return array;
}

void* AllocateHostBlock(IMemoryManager* manager, std::size_t size) {
  if (size > std::numeric_limits<unsigned long>::max()) throw rtl::Exception(kHostMemoryFailedMessage);
  void* block = nullptr;
  if (manager != nullptr) {
    if (!HostAllocMemory(manager, &block, static_cast<unsigned long>(size))) block = nullptr;
  } else {
    block = std::malloc(size);
  }
  if (block == nullptr) throw rtl::Exception(kHostMemoryFailedMessage);
  return block;
}

void FreeHeldBlock(IMemoryManager* manager, _tVariant& target) noexcept {
  if (target.vt != VTYPE_PWSTR && target.vt != VTYPE_BLOB) return;
  void* block = const_cast<void*>(BlockPointer(target));
  if (block == nullptr) return;
  // With no manager known the block came from AllocateHostBlock's other
  // source, the library's heap.
  if (manager == nullptr) {
    std::free(block);
  } else {
    HostFreeMemory(manager, &block);
  }
}

void WriteByteArray(IMemoryManager* manager, const Variant& value, _tVariant& target) {
  if (value.DimCount() < 1 || value.ElementKind() != runtime::varByte) {
    throw rtl::Exception(kUnsupportedArrayTypeMessage);
  }
  runtime::ConstByteArrayLock lock(value);
  const std::int64_t span = static_cast<std::int64_t>(value.HighBound(1)) - value.LowBound(1) + 1;
  const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(span < 0 ? 0 : span), lock.Size());
  void* block = nullptr;
  if (length != 0) {
    block = AllocateHostBlock(manager, length);
    std::memcpy(block, lock.Data(), length);
  }
  WriteBlock(target, block, static_cast<std::uint32_t>(length));
  target.vt = VTYPE_BLOB;
}

#if defined(__SSE2__)
// The first zero unit among the eight at `units`, 16-byte aligned, or 8.
// The block may reach past the text's zero unit into memory the text does
// not own: an aligned load never crosses a page, so it cannot fault, and
// the caller counts no unit past the text, whatever those bytes hold. The
// address sanitizer would report them as out of bounds, the thread
// sanitizer as another thread's freed memory, hence both exemptions for
// this load alone (a scalar read of the tail would cost every text).
__attribute__((no_sanitize("address", "thread"))) std::size_t FirstZeroOfAlignedEight(const char16_t* units) {
  const __m128i loaded = _mm_load_si128(reinterpret_cast<const __m128i*>(units));
  const auto zero_bytes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(loaded, _mm_setzero_si128())));
  return zero_bytes == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(zero_bytes)) / 2;
}
#endif

// How many of the first `length` units come before a zero unit. No unit
// after the first zero is read: the length may exceed the text the zero
// unit ends. Past a 16-byte boundary eight units are tested at once.
std::size_t UnitsBeforeZero(const char16_t* text, std::size_t length) {
  std::size_t n = 0;
#if defined(__SSE2__)
  while (n < length && reinterpret_cast<std::uintptr_t>(text + n) % 16 != 0) {
    if (text[n] == 0) return n;
    ++n;
  }
  // text[n] belongs to the text (no zero came before it), so its aligned
  // block is readable.
  for (; n < length; n += 8) {
    const std::size_t zero_at = FirstZeroOfAlignedEight(text + n);
    if (zero_at != 8) return std::min(n + zero_at, length);
  }
  return length;
#else
  while (n < length && text[n] != 0) ++n;
  return n;
#endif
}

// The text of a VTYPE_PWSTR value: up to its length or its first zero unit.
std::u16string_view HostText(const _tVariant& value) {
  const auto* text = static_cast<const char16_t*>(BlockPointer(value));
  if (text == nullptr) return {};
  return {text, UnitsBeforeZero(text, BlockLength(value))};
}

void WriteText(IMemoryManager* manager, std::u16string_view text, _tVariant& target) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw rtl::Exception(kHostMemoryFailedMessage);
  WriteBlock(target, UnicodeToHostString(manager, text), static_cast<std::uint32_t>(text.size()));
  target.vt = VTYPE_PWSTR;
}

bool IsIntegerOrBooleanKind(runtime::TVarType kind) {
  return kind == runtime::varBoolean || runtime::IsIntegerKind(kind);
}

}  // namespace

Variant HostValueToVariant(const _tVariant& value) {
  switch (value.vt) {
    case VTYPE_EMPTY:
      return Variant();
    case VTYPE_I4:
      return Variant::Integer(Read<std::int32_t>(value, 0));
    case VTYPE_R8:
      return Variant::Double(Read<double>(value, 0));
    case VTYPE_TM:
      return Variant::Date(EncodeDateTimeChecked(TmField(value, 5, 1900), TmField(value, 4, 1), TmField(value, 3),
                                                 TmField(value, 2), TmField(value, 1), TmField(value, 0), 0));
    case VTYPE_INTERFACE: {
      const auto low = static_cast<std::uint64_t>(Read<std::uint32_t>(value, 0));
      return Variant::Date(std::bit_cast<double>(low));
    }
    case VTYPE_BOOL:
      return Variant::Boolean(value.value[0] != 0);
    case VTYPE_PWSTR:
      return Variant::OleStr(std::u16string(HostText(value)));
    case VTYPE_BLOB:
      return BlobToByteArray(value);
    default:
      throw rtl::Exception(kUnsupportedDataTypeMessage);
  }
}

void HostValueToVariant(const _tVariant& value, Variant& result) {
  if (value.vt == VTYPE_PWSTR) {
    result.AssignOleStr(HostText(value));
    return;
  }
  result = HostValueToVariant(value);
}

void VariantToHostValue(IMemoryManager* manager, const Variant& value, _tVariant* target) {
  if (target == nullptr) throw rtl::Exception(kNullHostValueMessage);
  ClearHostValue(manager, target);
  // A UTF-16 text, the usual value, is copied without a converted copy; it
  // matches none of the tests below.
  if (const runtime::TVarType type = value.VarType(); type == runtime::varOleStr || type == runtime::varUString) {
    WriteText(manager, *value.StoredUString(), *target);
    return;
  }
  if (value.IsArray()) {
    WriteByteArray(manager, value, *target);
    return;
  }
  const runtime::TVarType type = value.VarType();
  const runtime::TVarType kind = value.Kind();
  if (IsIntegerOrBooleanKind(kind)) {
    const std::int64_t number = kind == runtime::varBoolean ? (value.AsBoolean() ? -1 : 0) : value.AsInt64();
    if (number > -2147483647 && number < 2147483647) {
      Write(*target, 0, static_cast<std::int32_t>(number));
      target->vt = VTYPE_I4;
    } else {
      Write(*target, 0, number);
      target->vt = VTYPE_I8;
    }
  }
  if (runtime::IsRealKind(kind)) {
    Write(*target, 0, value.AsDouble());
    target->vt = VTYPE_R8;
  }
  if (type == runtime::varDate) {
    Write(*target, 0, value.AsDate());
    target->vt = VTYPE_DATE;
  }
  if (runtime::IsTextKind(kind)) WriteText(manager, value.AsUString(), *target);
  if (type == runtime::varBoolean) {
    std::memset(target->value, 0, sizeof target->value);
    target->value[0] = value.AsBoolean() ? 1 : 0;
    target->vt = VTYPE_BOOL;
  }
}

void ClearHostValue(IMemoryManager* manager, _tVariant* target) noexcept {
  if (target == nullptr) return;
  FreeHeldBlock(manager, *target);
  std::memset(target, 0, sizeof *target);
}

std::u16string HostStringToUnicode(const char16_t* text) {
  if (text == nullptr) return {};
  return std::u16string(text);
}

std::u16string HostStringToUnicode(const char16_t* text, std::size_t length) {
  if (text == nullptr) return {};
  return std::u16string(text, UnitsBeforeZero(text, length));
}

std::string HostStringToAnsi(const char16_t* text) {
  return rtl::Utf16ToCodePage(HostStringToUnicode(text), rtl::DefaultSystemCodePage());
}

char16_t* UnicodeToHostString(IMemoryManager* manager, std::u16string_view text) {
  if (text.size() > (std::numeric_limits<std::size_t>::max() - 2) / 2) throw rtl::Exception(kHostMemoryFailedMessage);
  const std::size_t size = 2 * text.size() + 2;
  auto* block = static_cast<char16_t*>(AllocateHostBlock(manager, size));
  // The text and its zero unit fill the block.
  if (!text.empty()) std::memcpy(block, text.data(), 2 * text.size());
  block[text.size()] = 0;
  return block;
}

char16_t* AnsiToHostString(IMemoryManager* manager, std::string_view text) {
  return UnicodeToHostString(manager, rtl::Utf8ToUtf16(text));
}

void FreeHostMemory(IMemoryManager* manager, char16_t*& block) noexcept {
  if (block == nullptr) return;
  if (manager != nullptr) {
    void* p = block;
    HostFreeMemory(manager, &p);
  } else {
    std::free(block);
  }
  block = nullptr;
}

double EncodeDateTimeChecked(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                             std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond) {
  rtl::DateTimeParts parts;
  parts.year = year;
  parts.month = month;
  parts.day = day;
  parts.hour = hour;
  parts.minute = minute;
  parts.second = second;
  parts.millisecond = millisecond;
  return rtl::EncodeDateTime(parts);
}

std::string GetExceptionMessage() noexcept {
  try {
    const std::exception_ptr current = std::current_exception();
    if (!current) return {};
    try {
      std::rethrow_exception(current);
    } catch (const runtime::EBaseException& e) {
      return runtime::NumberedErrorText(e);
    } catch (const rtl::Exception& e) {
      return e.Message();
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return {};
    }
  } catch (...) {
    return {};
  }
}

}  // namespace addin
