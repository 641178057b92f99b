/*
 * Builds and reads the platform's tagged values by copying fields into and out of the value area
 * with memcpy: scalars at offset 0, and for texts and blobs a pointer at offset 0 followed by a
 * 32-bit length. Each setter clears the whole value before writing its field and type code, so no
 * byte from an earlier value survives. Texts and blobs made by SetText and SetBlob live in blocks
 * from the memory manager double, which ReleaseValue hands back through FreeOwned. ParamArray
 * clears its values on creation and releases each one when destroyed.
 */
#include "tests/platform/host_values.h"

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// memcpy lets a field of any type land at any offset, with no alignment demand and no cast of the
// byte area to T.
template <class T>
void Put(TVariant& value, std::size_t offset, T field) {
  std::memcpy(value.value + offset, &field, sizeof field);
}

template <class T>
T Take(const TVariant& value, std::size_t offset) {
  T field;
  std::memcpy(&field, value.value + offset, sizeof field);
  return field;
}

// The length sits right after the pointer, at offset sizeof(void*), which is 8 on a 64-bit target;
// GetLength reads it from there.
void PutPointerAndLength(TVariant& value, const void* pointer, std::uint32_t length) {
  Put(value, 0, pointer);
  Put(value, sizeof(void*), length);
}

}  // namespace

void ClearValue(TVariant& value) { std::memset(&value, 0, sizeof value); }

void SetI4(TVariant& value, std::int32_t number) {
  // Clearing first matters when a value is reused: SetI4 over an earlier I8 would otherwise leave
  // the old number's upper four bytes behind.
  ClearValue(value);
  Put(value, 0, number);
  value.vt = VTYPE_I4;
}

void SetI8(TVariant& value, std::int64_t number) {
  ClearValue(value);
  Put(value, 0, number);
  value.vt = VTYPE_I8;
}

void SetR8(TVariant& value, double number) {
  ClearValue(value);
  Put(value, 0, number);
  value.vt = VTYPE_R8;
}

void SetDate(TVariant& value, double days) {
  ClearValue(value);
  Put(value, 0, days);
  value.vt = VTYPE_DATE;
}

void SetBool(TVariant& value, bool flag) {
  ClearValue(value);
  // The flag takes a single byte, and GetBool reads only that byte.
  value.value[0] = flag ? 1 : 0;
  value.vt = VTYPE_BOOL;
}

void SetNull(TVariant& value) { SetTypeOnly(value, VTYPE_NULL); }

void SetTm(TVariant& value, int tm_year, int tm_mon, int tm_mday, int tm_hour, int tm_min, int tm_sec) {
  ClearValue(value);
  // tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year: 32-bit fields.
  const std::int32_t fields[] = {tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year};
  // The fields sit four bytes apart: tm_sec at offset 0, tm_min at 4, and so on up to tm_year at
  // 20.
  for (std::size_t i = 0; i < std::size(fields); ++i) Put(value, i * 4, fields[i]);
  value.vt = VTYPE_TM;
}

void SetText(MemoryManagerDouble& memory, TVariant& value, std::u16string_view text) {
  ClearValue(value);
  void* block = nullptr;
  // One unit more than the text for the terminator: a 3-unit text takes 8 bytes, but the stored
  // length stays 3.
  const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
  memory.AllocMemory(&block, static_cast<unsigned long>(bytes));
  std::memcpy(block, text.data(), text.size() * sizeof(char16_t));
  static_cast<char16_t*>(block)[text.size()] = 0;
  PutPointerAndLength(value, block, static_cast<std::uint32_t>(text.size()));
  value.vt = VTYPE_PWSTR;
}

void SetTextPointer(TVariant& value, const char16_t* text, std::uint32_t length) {
  ClearValue(value);
  PutPointerAndLength(value, text, length);
  value.vt = VTYPE_PWSTR;
}

void SetBlob(MemoryManagerDouble& memory, TVariant& value, const std::vector<std::uint8_t>& bytes) {
  ClearValue(value);
  void* block = nullptr;
  // Zero bytes leaves the pointer null, so GetBlob returns empty and ReleaseValue frees nothing.
  if (!bytes.empty()) {
    memory.AllocMemory(&block, static_cast<unsigned long>(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
  }
  PutPointerAndLength(value, block, static_cast<std::uint32_t>(bytes.size()));
  value.vt = VTYPE_BLOB;
}

void SetTypeOnly(TVariant& value, std::uint16_t vt) {
  ClearValue(value);
  value.vt = vt;
}

std::int32_t GetI4(const TVariant& value) { return Take<std::int32_t>(value, 0); }
std::int64_t GetI8(const TVariant& value) { return Take<std::int64_t>(value, 0); }
double GetR8(const TVariant& value) { return Take<double>(value, 0); }
bool GetBool(const TVariant& value) { return value.value[0] != 0; }
const void* GetPointer(const TVariant& value) { return Take<const void*>(value, 0); }
std::uint32_t GetLength(const TVariant& value) { return Take<std::uint32_t>(value, sizeof(void*)); }

std::u16string GetText(const TVariant& value) {
  const auto* text = static_cast<const char16_t*>(GetPointer(value));
  // A null pointer gives an empty text, whatever length is stored.
  if (text == nullptr) return {};
  return std::u16string(text, GetLength(value));
}

std::vector<std::uint8_t> GetBlob(const TVariant& value) {
  const auto* bytes = static_cast<const std::uint8_t*>(GetPointer(value));
  if (bytes == nullptr) return {};
  return std::vector<std::uint8_t>(bytes, bytes + GetLength(value));
}

// Every byte is checked, the type code included, so this holds only for a value exactly as
// ClearValue leaves it.
bool AllBytesZero(const TVariant& value) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  for (std::size_t i = 0; i < sizeof value; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

void ReleaseValue(MemoryManagerDouble& memory, TVariant& value) {
  // Only these two types carry a block. Clearing afterwards makes a second release of the same
  // value free nothing.
  if ((value.vt == VTYPE_PWSTR || value.vt == VTYPE_BLOB) && GetPointer(value) != nullptr) {
    memory.FreeOwned(const_cast<void*>(GetPointer(value)));
  }
  ClearValue(value);
}

std::string Describe(const TVariant& value) {
  char number[64];
  switch (value.vt) {
    case VTYPE_EMPTY:
      return "EMPTY";
    case VTYPE_NULL:
      return "NULL";
    case VTYPE_I4:
      return "I4 " + std::to_string(GetI4(value));
    case VTYPE_I8:
      return "I8 " + std::to_string(GetI8(value));
    case VTYPE_R8:
      // %.17g prints enough digits for a double to read back exactly. DATE is stored as a double
      // at offset 0 too, so it is read with GetR8.
      std::snprintf(number, sizeof number, "R8 %.17g", GetR8(value));
      return number;
    case VTYPE_DATE:
      std::snprintf(number, sizeof number, "DATE %.17g", GetR8(value));
      return number;
    case VTYPE_BOOL:
      return GetBool(value) ? "BOOL true" : "BOOL false";
    case VTYPE_PWSTR:
      return "PWSTR \"" + ToUtf8(GetText(value)) + "\"";
    case VTYPE_BLOB:
      return "BLOB " + std::to_string(GetLength(value)) + " bytes";
    default:
      return "vt " + std::to_string(value.vt);
  }
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    // A high surrogate followed by a low one joins into one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate becomes U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::uint32_t c = 0xFFFD;
    // The lead byte sets the count of continuation bytes: 0xC0–0xDF one, 0xE0–0xEF two, 0xF0 and
    // up three. A stray 0x80–0xBF byte counts none and decodes as U+FFFD.
    std::size_t extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (lead < 0x80) {
      c = lead;
    } else if (lead >= 0xC0 && i + extra < text.size()) {
      // Example: C3 A9 gives 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9. A sequence cut
      // short at the end of the text stays U+FFFD and ends the loop.
      c = lead & (0x3F >> extra);
      for (std::size_t k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += extra + 1;
    // Code points above the 16-bit range split into a high and a low surrogate, the reverse of
    // ToUtf8's join.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::u16string TakeAnsweredText(MemoryManagerDouble& memory, const char16_t* text) {
  if (text == nullptr) return u"(null)";
  // The text is copied up to its terminator before its block is freed.
  std::u16string copy(text);
  memory.FreeOwned(const_cast<char16_t*>(text));
  return copy;
}

ParamArray::ParamArray(MemoryManagerDouble& memory, std::size_t count) : memory_(memory), values_(count) {
  // Cleared slots are EMPTY, so the destructor's ReleaseValue frees nothing for slots a test never
  // set.
  for (TVariant& value : values_) ClearValue(value);
}

ParamArray::~ParamArray() {
  for (TVariant& value : values_) ReleaseValue(memory_, value);
}

}  // namespace platform
