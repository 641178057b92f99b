// The library's tagged value: a 16-bit type code and a payload. Codes 0..21
// and the array/reference bits are those of the OLE Automation VARIANT; 256
// and 258 are the run-time's two text kinds. Readers that test the "kind"
// mask the code with varTypeMask, so a reference counts as the kind it
// refers to.
//
// Every Variant owns its payload outright: copying copies texts and arrays
// (no shared buffers), so Variants may be handed between threads freely.
// References (varByRef) are the exception: they point at storage owned by
// someone else, who must keep it alive for as long as the reference is read.
//
// Conversion failures raise rtl::EVariantTypeCastError; array misuse raises
// rtl::EVariantBadIndexError, rtl::EVariantArrayCreateError or
// EVariantNotAnArrayError (all rtl::EVariantError).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "rtl/exceptions.h"

namespace runtime {

using TVarType = std::uint16_t;

constexpr TVarType varEmpty = 0;
constexpr TVarType varNull = 1;
constexpr TVarType varSmallint = 2;
constexpr TVarType varInteger = 3;
constexpr TVarType varSingle = 4;
constexpr TVarType varDouble = 5;
constexpr TVarType varCurrency = 6;
constexpr TVarType varDate = 7;
constexpr TVarType varOleStr = 8;
constexpr TVarType varDispatch = 9;
constexpr TVarType varError = 10;
constexpr TVarType varBoolean = 11;
constexpr TVarType varVariant = 12;
constexpr TVarType varUnknown = 13;
constexpr TVarType varDecimal = 14;
constexpr TVarType varShortInt = 16;
constexpr TVarType varByte = 17;
constexpr TVarType varWord = 18;
constexpr TVarType varLongWord = 19;
constexpr TVarType varInt64 = 20;
constexpr TVarType varUInt64 = 21;
constexpr TVarType varString = 256;
constexpr TVarType varUString = 258;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;

// Code page tag of the library's own 8-bit texts.
constexpr std::uint16_t kVariantUtf8CodePage = 65001;

// Arrays larger than this many bytes of element storage are refused with
// EVariantArrayCreateError rather than allocated: bounds often come from
// outside (decoded streams, platform blocks).
constexpr std::uint64_t kMaxVariantArrayBytes = std::uint64_t{1} << 30;

// Raised by array operations applied to a value that is no array.
using EVariantNotAnArrayError = rtl::DeclaredException<"EVariantNotAnArrayError", rtl::EVariantError>;

// Kind groups; `kind` is a type code already masked with varTypeMask.
// 8, 256, 258
constexpr bool IsTextKind(TVarType kind) noexcept {
  return kind == varOleStr || kind == varString || kind == varUString;
}
// 2, 3, 16..21
constexpr bool IsIntegerKind(TVarType kind) noexcept {
  return kind == varSmallint || kind == varInteger || (kind >= varShortInt && kind <= varUInt64);
}
// 4, 5, 6, 14
constexpr bool IsRealKind(TVarType kind) noexcept {
  return kind == varSingle || kind == varDouble || kind == varCurrency || kind == varDecimal;
}

// "Integer", "OleStr", "Array of Variant", "Ref to Integer", ... (any code).
std::string VarTypeAsText(TVarType type);

// Bounds of one array dimension; high == low - 1 is an empty dimension.
struct ArrayBound {
  std::int32_t low = 0;
  std::int32_t high = -1;
  bool operator==(const ArrayBound&) const = default;
};

// The 96-bit scaled decimal (kind 14): value = +-mantissa / 10^scale, with
// mantissa = hi * 2^64 + lo and scale 0..28.
struct DecimalValue {
  std::uint64_t lo = 0;
  std::uint32_t hi = 0;
  std::uint8_t scale = 0;
  bool negative = false;
  bool operator==(const DecimalValue&) const = default;
};

class Variant;

namespace detail {
struct ArrayData;
struct VariantAccess;

// Owning pointer to array storage that copies deeply.
class ArrayPtr {
 public:
  ArrayPtr() noexcept = default;
  explicit ArrayPtr(std::unique_ptr<ArrayData> data) noexcept;
  ArrayPtr(const ArrayPtr& other);
  ArrayPtr(ArrayPtr&& other) noexcept;
  ArrayPtr& operator=(const ArrayPtr& other);
  ArrayPtr& operator=(ArrayPtr&& other) noexcept;
  ~ArrayPtr();

  ArrayData* get() const noexcept { return data_.get(); }

 private:
  std::unique_ptr<ArrayData> data_;
};
}  // namespace detail

class Variant {
 public:
  // Empty.
  Variant() noexcept = default;

  // Make from a value: Boolean -> 11, signed integers of up to 32 bits -> 3,
  // 64-bit -> 20, floating point -> 5, UTF-8 text -> 256 (code page 65001),
  // UTF-16 text -> 8. Unsigned integers and characters have no implicit
  // kind: use the factories below.
  Variant(bool value) noexcept;
  template <std::signed_integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, wchar_t>) Variant(T value)
  noexcept {
    if constexpr (sizeof(T) <= 4) {
      SetInt(varInteger, static_cast<std::int64_t>(value));
    } else {
      SetInt(varInt64, static_cast<std::int64_t>(value));
    }
  }
  Variant(double value) noexcept;
  Variant(std::string text);
  Variant(const char* text);
  Variant(std::u16string text);
  Variant(const char16_t* text);

  // Factories for every kind.
  static Variant Null() noexcept;
  static Variant Boolean(bool value) noexcept;
  static Variant SmallInt(std::int16_t value) noexcept;
  static Variant Integer(std::int32_t value) noexcept;
  static Variant ShortInt(std::int8_t value) noexcept;
  static Variant Byte(std::uint8_t value) noexcept;
  static Variant Word(std::uint16_t value) noexcept;
  static Variant LongWord(std::uint32_t value) noexcept;
  static Variant Int64(std::int64_t value) noexcept;
  static Variant UInt64(std::uint64_t value) noexcept;
  static Variant Single(float value) noexcept;
  static Variant Double(double value) noexcept;
  // Currency from the amount times 10000 (1.25 is 12500).
  static Variant CurrencyScaled(std::int64_t scaled) noexcept;
  // Currency from an amount: the real's exact value rounded to the nearest
  // ten-thousandth (half to even).
  // RAISES: EVariantTypeCastError when that is outside the signed 64-bit
  // range of ten-thousandths, or for NaN and infinities.
  static Variant Currency(double amount);
  // Days since 1899-12-30, time of day as the fraction.
  static Variant Date(double value) noexcept;
  // 8-bit text (256) whose bytes are in `code_page`.
  static Variant String(std::string bytes, std::uint16_t code_page = kVariantUtf8CodePage);
  static Variant OleStr(std::u16string text);
  static Variant UString(std::u16string text);
  static Variant Decimal(const DecimalValue& value) noexcept;
  // Opaque placeholders; the library never produces them and no conversion
  // of them to a number or text succeeds.
  static Variant Dispatch(const void* handle = nullptr) noexcept;
  static Variant Unknown(const void* handle = nullptr) noexcept;
  static Variant Error(std::int32_t code) noexcept;
  // References to storage held elsewhere; the target must outlive every
  // read through the reference. ByRef(Variant&) has code 0x400C.
  static Variant ByRef(Variant& target) noexcept;
  static Variant ByRef(std::int32_t& target) noexcept;  // 16387
  static Variant ByRef(std::int64_t& target) noexcept;
  static Variant ByRef(double& target) noexcept;

  // A new array with one {low, high} per dimension, elements Empty (kind
  // 12) or zero (kind 17); type code varArray | element_kind.
  // RAISES: EVariantArrayCreateError for no dimensions, high < low - 1, an
  // element kind other than 12 and 17, or a size over kMaxVariantArrayBytes.
  static Variant CreateArray(std::span<const ArrayBound> bounds, TVarType element_kind);
  static Variant CreateArray(std::initializer_list<ArrayBound> bounds, TVarType element_kind);

  // Values without text or array storage copy and move as plain data; a
  // text or an array has no scalar payload to copy.
  Variant(const Variant& other) : vt_(other.vt_), code_page_(other.code_page_) {
    if (other.heavy_kind_ == HeavyKind::kNone) {
      s_ = other.s_;
    } else {
      CopyHeavy(other);
    }
  }
  // The moved-from value keeps its kind: an empty text, or an array
  // without storage.
  Variant(Variant&& other) noexcept { TakeFrom(other); }
  Variant& operator=(const Variant& other) {
    if (this != &other) *this = Variant(other);
    return *this;
  }
  Variant& operator=(Variant&& other) noexcept {
    if (heavy_kind_ == HeavyKind::kNone) {
      TakeFrom(other);
    } else {
      MoveAssignOverHeavy(other);
    }
    return *this;
  }
  ~Variant() {
    if (heavy_kind_ != HeavyKind::kNone) DestroyHeavy();
  }

  void Clear() noexcept;    // becomes Empty
  void SetNull() noexcept;  // becomes Null
  // Makes this value the UTF-16 text (8) `text`, in the storage of the
  // UTF-16 text it holds when it holds one. A reference is replaced, as by
  // assignment, not written through.
  void AssignOleStr(std::u16string_view text);

  // The whole type code (flags included).
  TVarType VarType() const noexcept { return vt_; }
  // The type code masked with varTypeMask.
  TVarType Kind() const noexcept { return vt_ & varTypeMask; }
  bool IsEmpty() const noexcept { return vt_ == varEmpty; }
  bool IsNull() const noexcept { return vt_ == varNull; }
  bool IsText() const noexcept { return IsTextKind(Kind()); }
  bool IsIntegerKind() const noexcept { return runtime::IsIntegerKind(Kind()); }
  bool IsRealKind() const noexcept { return runtime::IsRealKind(Kind()); }
  bool IsByRef() const noexcept { return (vt_ & varByRef) != 0; }
  // The array bit, after following a reference to a Variant.
  // RAISES: EVariantTypeCastError for a reference chain deeper than 16.
  bool IsArray() const { return (Deref().vt_ & varArray) != 0; }

  // This Variant, or the Variant a reference to a Variant points at
  // (followed through chains of references).
  // RAISES: EVariantTypeCastError for a chain deeper than 16 references.
  const Variant& Deref() const { return vt_ == (varByRef | varVariant) ? FollowReferences() : *this; }
  Variant& Deref() { return const_cast<Variant&>(static_cast<const Variant&>(*this).Deref()); }

  // Conversions. References are followed. Empty reads as 0, False or "";
  // Null, arrays, dispatch/unknown/error values and texts that do not parse
  // RAISE: EVariantTypeCastError. Every real-to-integer conversion rounds
  // half to even and RAISES EVariantTypeCastError when out of range or NaN.
  // Texts are parsed with "." as decimal separator, whatever the locale.
  std::int32_t AsInt32() const;
  std::int64_t AsInt64() const;
  double AsDouble() const;
  // The amount times 10000. Decimal texts ("-12.5", "1.5e3") and decimals
  // convert exactly, further digits rounded half to even; reals by their
  // exact value, rounded the same way. Out of the signed 64-bit range of
  // ten-thousandths RAISES EVariantTypeCastError.
  std::int64_t AsCurrency() const;
  // Date kind: its payload; numbers: their value; texts: parsed from
  // "yyyy-mm-dd", "yyyy-mm-dd hh:nn", "yyyy-mm-dd hh:nn:ss" or with
  // ".zzz" milliseconds appended.
  double AsDate() const;
  // Numbers: non-zero is true; texts: "True"/"False" in any case, or a
  // number.
  bool AsBoolean() const;
  // The value's text, UTF-8: integers in decimal, Boolean "True"/"False",
  // reals in the shortest round-trip form with ".", currency and decimal
  // exactly, dates as "yyyy-mm-dd hh:nn:ss", Empty "", 8-bit texts
  // converted from their code page.
  // RAISES: EVariantTypeCastError as above, and for a date outside years
  // 1..9999; rtl::EConvertError for an 8-bit text in a code page iconv
  // does not know.
  std::string AsString() const;
  std::u16string AsUString() const;
  // The stored text of a UTF-16 value (kinds 8 and 258, references
  // followed) without a copy; null for every other kind. Valid until the
  // value holding it is changed or destroyed.
  // RAISES: EVariantTypeCastError for a reference chain deeper than 16.
  const std::u16string* StoredUString() const {
    const Variant& v = Deref();
    return v.heavy_kind_ == HeavyKind::kText16 ? &v.heavy_.text16 : nullptr;
  }

  // Raw payload readers.
  // The parts of a decimal (kind 14).
  // RAISES: EVariantTypeCastError for any other kind.
  DecimalValue AsDecimalValue() const;
  // The code page of an 8-bit text (kind 256); 0 for any other kind.
  std::uint16_t CodePage() const;
  // The stored bytes of an 8-bit text, unconverted.
  // RAISES: EVariantTypeCastError when the kind is not 256.
  const std::string& Text8() const;

  // Arrays (references to Variants are followed). Dimensions count from 1.
  // 0 for a value that is no array.
  int DimCount() const;
  // varVariant or varByte; 0 for a value that is no array.
  TVarType ElementKind() const;
  // RAISES: EVariantNotAnArrayError for no array, EVariantBadIndexError for
  // a dimension outside 1..DimCount().
  std::int32_t LowBound(int dim) const;
  std::int32_t HighBound(int dim) const;
  // One index per dimension. An element of a byte array reads as a Byte.
  // RAISES: EVariantNotAnArrayError; EVariantBadIndexError for a wrong index
  // count or an index outside its bounds.
  Variant GetElement(std::span<const std::int32_t> indices) const;
  Variant GetElement(std::initializer_list<std::int32_t> indices) const;
  // A byte array takes the value converted to an integer 0..255.
  // RAISES: as GetElement; EVariantTypeCastError when a byte array's value
  // does not convert to 0..255.
  void PutElement(std::span<const std::int32_t> indices, const Variant& value);
  void PutElement(std::initializer_list<std::int32_t> indices, const Variant& value);

  // Same whole type code and equal payload; arrays compare bounds and
  // elements; references compare the addresses they point at.
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  friend struct detail::VariantAccess;

  union Scalar {
    std::int64_t i = 0;
    std::uint64_t u;
    double d;
    float f;
    bool b;
    const void* handle;
    void* ref;
    struct {
      std::uint64_t lo;
      std::uint32_t hi;
      std::uint8_t scale;
      bool negative;
    } dec;
  };

  // Which member of heavy_ is alive (none of the others is).
  enum class HeavyKind : std::uint8_t { kNone, kText8, kText16, kArray };
  union HeavyStorage {
    HeavyStorage() noexcept {}
    ~HeavyStorage() {}
    std::string text8;       // kind 256
    std::u16string text16;   // kinds 8 and 258
    detail::ArrayPtr array;  // arrays
  };

  void SetInt(TVarType type, std::int64_t value) noexcept;
  // Deref for a reference to a Variant. RAISES: as Deref.
  const Variant& FollowReferences() const;
  // REQUIRES: IsArray() on the dereferenced value.
  const detail::ArrayData& Array() const;
  detail::ArrayData& Array();

  // Make this value (whose heavy_ holds nothing) a text of `type`.
  void SetText8(std::string&& bytes, std::uint16_t code_page);
  void SetText16(TVarType type, std::u16string&& text);
  // Give this value (whose heavy_ holds nothing) a copy of, or the
  // contents of, other's heavy member.
  void CopyHeavy(const Variant& other);
  void MoveHeavy(Variant& other) noexcept;
  // The type, payload and heavy member of `other` into this value, whose
  // heavy_ holds nothing.
  void TakeFrom(Variant& other) noexcept {
    vt_ = other.vt_;
    code_page_ = other.code_page_;
    if (other.heavy_kind_ == HeavyKind::kNone) {
      s_ = other.s_;
    } else {
      MoveHeavy(other);
    }
  }
  // REQUIRES: heavy_kind_ != kNone. Leaves kNone.
  void DestroyHeavy() noexcept;
  // Move assignment to a value that holds a text or an array; `other` may
  // be an element of that array.
  void MoveAssignOverHeavy(Variant& other) noexcept;

  TVarType vt_ = varEmpty;
  std::uint16_t code_page_ = 0;
  HeavyKind heavy_kind_ = HeavyKind::kNone;
  Scalar s_;
  HeavyStorage heavy_;
};

inline void Variant::MoveHeavy(Variant& other) noexcept {
  switch (other.heavy_kind_) {
    case HeavyKind::kText8:
      new (&heavy_.text8) std::string(std::move(other.heavy_.text8));
      break;
    case HeavyKind::kText16:
      new (&heavy_.text16) std::u16string(std::move(other.heavy_.text16));
      break;
    case HeavyKind::kArray:
      new (&heavy_.array) detail::ArrayPtr(std::move(other.heavy_.array));
      break;
    case HeavyKind::kNone:
      break;
  }
  heavy_kind_ = other.heavy_kind_;
}

inline void Variant::DestroyHeavy() noexcept {
  switch (heavy_kind_) {
    case HeavyKind::kText8:
      heavy_.text8.~basic_string();
      break;
    case HeavyKind::kText16:
      heavy_.text16.~basic_string();
      break;
    case HeavyKind::kArray:
      heavy_.array.~ArrayPtr();
      break;
    case HeavyKind::kNone:
      break;
  }
  heavy_kind_ = HeavyKind::kNone;
}

// The + of two Variants. Null with anything: Null. Empty with x: x. Text and
// text: the concatenation, UTF-16 (258 when either side is 258, else 8) when
// either side is UTF-16, else 8-bit. Numbers (a text with a number parses
// as one): integer kinds and Boolean add as 64-bit integers (overflowing to
// a double), anything real as doubles.
// RAISES: EVariantTypeCastError for a text that is no number added to a
// number, and for arrays and interface values.
Variant operator+(const Variant& a, const Variant& b);

// A one-dimensional array of Variants 0 .. count - 1 holding copies.
Variant VarArrayOf(std::span<const Variant> values);
Variant VarArrayOf(std::initializer_list<Variant> values);

// Access to the contiguous elements of a byte array (all dimensions, in
// storage order) for block copies. The array Variant must outlive the lock
// and must not be reassigned while it is held.
// RAISES (constructor): EVariantNotAnArrayError for no array,
// EVariantTypeCastError for an array whose elements are not bytes.
class ByteArrayLock {
 public:
  explicit ByteArrayLock(Variant& array);
  ByteArrayLock(const ByteArrayLock&) = delete;
  ByteArrayLock& operator=(const ByteArrayLock&) = delete;

  std::uint8_t* Data() const noexcept { return bytes_.data(); }
  std::size_t Size() const noexcept { return bytes_.size(); }
  std::span<std::uint8_t> Bytes() const noexcept { return bytes_; }

 private:
  std::span<std::uint8_t> bytes_;
};

class ConstByteArrayLock {
 public:
  explicit ConstByteArrayLock(const Variant& array);
  ConstByteArrayLock(const ConstByteArrayLock&) = delete;
  ConstByteArrayLock& operator=(const ConstByteArrayLock&) = delete;

  const std::uint8_t* Data() const noexcept { return bytes_.data(); }
  std::size_t Size() const noexcept { return bytes_.size(); }
  std::span<const std::uint8_t> Bytes() const noexcept { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// A Variant restricted to OLE-compatible kinds. Construction and assignment
// from any Variant convert: 8-bit text -> UTF-16 text (8); 16, 17, 18 -> 3;
// 19, 20 -> 3 within the 32-bit range, else 20; 21 -> 3 below 2^31, 20
// below 2^63, else 5; a reference to a Variant -> the referenced value,
// converted; arrays of Variants element-wise; everything else (byte arrays
// included) unchanged.
// Mutate it only through its own members: assigning through a Variant&
// bypasses the conversion.
class OleVariant : public Variant {
 public:
  OleVariant() noexcept = default;
  // RAISES: EConvertError for an 8-bit text in a code page iconv lacks;
  // EVariantTypeCastError for a reference chain deeper than 16.
  OleVariant(const Variant& value);
  OleVariant(Variant&& value);
  template <class T>
  requires(std::constructible_from<Variant, T> && !std::derived_from<std::remove_cvref_t<T>, Variant>)
      OleVariant(T&& value)
      : OleVariant(Variant(std::forward<T>(value))) {}

  OleVariant(const OleVariant&) = default;
  OleVariant(OleVariant&&) noexcept = default;
  OleVariant& operator=(const OleVariant&) = default;
  OleVariant& operator=(OleVariant&&) noexcept = default;
  OleVariant& operator=(const Variant& value);
  OleVariant& operator=(Variant&& value);

  // As Variant::PutElement, with the value converted as on assignment.
  void PutElement(std::span<const std::int32_t> indices, const Variant& value);
  void PutElement(std::initializer_list<std::int32_t> indices, const Variant& value);
};

// The parameters of one call: a plain growable list of Variants indexed by
// parameter number. Indexing is checked.
class VarArrayData {
 public:
  using iterator = std::vector<Variant>::iterator;
  using const_iterator = std::vector<Variant>::const_iterator;

  VarArrayData() = default;
  // RAISES: EVariantArrayCreateError for a count over kMaxVariantArrayBytes.
  explicit VarArrayData(std::size_t count);
  VarArrayData(std::initializer_list<Variant> values);

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  // RAISES: EVariantArrayCreateError for a count over kMaxVariantArrayBytes.
  void resize(std::size_t count);
  void push_back(Variant value);
  void clear() noexcept { items_.clear(); }

  // RAISES: EVariantBadIndexError for an index >= size().
  Variant& operator[](std::size_t index) {
    if (index >= items_.size()) RaiseBadIndex();
    return items_[index];
  }
  const Variant& operator[](std::size_t index) const {
    if (index >= items_.size()) RaiseBadIndex();
    return items_[index];
  }
  Variant& at(std::size_t index) { return (*this)[index]; }
  const Variant& at(std::size_t index) const { return (*this)[index]; }

  Variant* data() noexcept { return items_.data(); }
  const Variant* data() const noexcept { return items_.data(); }
  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }

 private:
  [[noreturn]] static void RaiseBadIndex();

  std::vector<Variant> items_;
};

}  // namespace runtime
