/*
 * Construction, clearing and conversions of Variant. A Variant keeps its type code in vt_ (a kind
 * plus the varByRef and varArray flags) and small values in the scalar union s_. Heavy values live
 * in heavy_: 8-bit text with its code page, UTF-16 text or an array. heavy_kind_ records which
 * heavy object is alive, so Clear, CopyHeavy and DestroyHeavy know what to copy or destroy.
 * Conversions resolve references through Deref first, then handle text, dates and decimals here or
 * pass the value to VariantAccess and the value_texts helpers. OleVariant runs values it receives,
 * including elements it puts, through VariantAccess::MakeOle.
 */
#include "runtime/variant/variant.h"

#include <iterator>
#include <limits>
#include <new>
#include <string_view>

#include "rtl/format.h"
#include "rtl/text_encoding.h"
#include "runtime/variant/internal/variant_access.h"

namespace runtime {

using namespace detail;

namespace {

// Longer chains are taken as a cycle (a reference that reaches itself).
constexpr int kMaxRefDepth = 16;

}  // namespace

// ---------------------------------------------------------------------------
// Kinds

std::string VarTypeAsText(TVarType type) {
  static constexpr const char* kNames[] = {"Empty",    "Null",     "Smallint", "Integer",  "Single",   "Double",
                                           "Currency", "Date",     "OleStr",   "Dispatch", "Error",    "Boolean",
                                           "Variant",  "Unknown",  "Decimal",  "",         "ShortInt", "Byte",
                                           "Word",     "LongWord", "Int64",    "QWord"};
  // Flags are named before the kind: varByRef | varArray | varInteger reads "Ref to Array of
  // Integer". A kind past the table or at its empty entry, other than the two string kinds, prints
  // as '$' and lowercase hex.
  TVarType kind = type & varTypeMask;
  std::string name;
  if (type & varByRef) name += "Ref to ";
  if (type & varArray) name += "Array of ";
  if (kind < std::size(kNames) && kNames[kind][0] != '\0') {
    name += kNames[kind];
  } else if (kind == varString) {
    name += "String";
  } else if (kind == varUString) {
    name += "UnicodeString";
  } else {
    name += '$';
    name += rtl::Format("%x", {static_cast<unsigned>(kind)});
  }
  return name;
}

// ---------------------------------------------------------------------------
// Construction

void Variant::SetInt(TVarType type, std::int64_t value) noexcept {
  // All integer kinds share the 64-bit slot, so AsString reads s.i for each of them. Only UInt64
  // uses s.u, since its values may exceed the signed range.
  vt_ = type;
  s_.i = value;
}

Variant::Variant(bool value) noexcept {
  vt_ = varBoolean;
  s_.b = value;
}

Variant::Variant(double value) noexcept {
  vt_ = varDouble;
  s_.d = value;
}

Variant::Variant(std::string text) { SetText8(std::move(text), kVariantUtf8CodePage); }
// A null pointer is taken as empty text; 8-bit texts from these constructors carry the UTF-8 code
// page.
Variant::Variant(const char* text) { SetText8(text ? text : "", kVariantUtf8CodePage); }
Variant::Variant(std::u16string text) { SetText16(varOleStr, std::move(text)); }
Variant::Variant(const char16_t* text) {
  // Built in place: texts from literals are the most common values.
  new (&heavy_.text16) std::u16string(text ? text : u"");
  heavy_kind_ = HeavyKind::kText16;
  vt_ = varOleStr;
  code_page_ = 0;
}

Variant Variant::Null() noexcept { return VariantAccess::OfInt(varNull, 0); }
Variant Variant::Boolean(bool value) noexcept { return Variant(value); }
Variant Variant::SmallInt(std::int16_t value) noexcept { return VariantAccess::OfInt(varSmallint, value); }
Variant Variant::Integer(std::int32_t value) noexcept { return VariantAccess::OfInt(varInteger, value); }
Variant Variant::ShortInt(std::int8_t value) noexcept { return VariantAccess::OfInt(varShortInt, value); }
Variant Variant::Byte(std::uint8_t value) noexcept { return VariantAccess::OfInt(varByte, value); }
Variant Variant::Word(std::uint16_t value) noexcept { return VariantAccess::OfInt(varWord, value); }
Variant Variant::LongWord(std::uint32_t value) noexcept { return VariantAccess::OfInt(varLongWord, value); }
Variant Variant::Int64(std::int64_t value) noexcept { return VariantAccess::OfInt(varInt64, value); }
Variant Variant::Error(std::int32_t code) noexcept { return VariantAccess::OfInt(varError, code); }
Variant Variant::CurrencyScaled(std::int64_t scaled) noexcept { return VariantAccess::OfInt(varCurrency, scaled); }

Variant Variant::UInt64(std::uint64_t value) noexcept {
  Scalar s;
  s.u = value;
  return VariantAccess::MakeScalar(varUInt64, s);
}

Variant Variant::Single(float value) noexcept {
  Scalar s;
  s.f = value;
  return VariantAccess::MakeScalar(varSingle, s);
}

Variant Variant::Double(double value) noexcept { return Variant(value); }

// Stored like a Double; only the type code differs, which sends AsString to date text.
Variant Variant::Date(double value) noexcept {
  Scalar s;
  s.d = value;
  return VariantAccess::MakeScalar(varDate, s);
}

Variant Variant::Currency(double amount) {
  std::int64_t scaled = 0;
  // An amount RealToCurrency cannot scale raises an overflow naming Double as the source.
  if (!RealToCurrency(amount, scaled)) RaiseOverflow(varDouble, "Currency");
  return CurrencyScaled(scaled);
}

Variant Variant::String(std::string bytes, std::uint16_t code_page) {
  return VariantAccess::MakeText8(std::move(bytes), code_page);
}

Variant Variant::OleStr(std::u16string text) {
  Variant v;
  v.SetText16(varOleStr, std::move(text));
  return v;
}

void Variant::AssignOleStr(std::u16string_view text) {
  // The UTF-16 buffer is reused only when one is already alive, whether the value was OleStr or
  // UString; the result is always tagged OleStr.
  if (heavy_kind_ != HeavyKind::kText16) {
    *this = OleStr(std::u16string(text));
    return;
  }
  heavy_.text16.assign(text);
  vt_ = varOleStr;
}

Variant Variant::UString(std::u16string text) {
  Variant v;
  v.SetText16(varUString, std::move(text));
  return v;
}

Variant Variant::Decimal(const DecimalValue& value) noexcept {
  Scalar s;
  s.dec.lo = value.lo;
  s.dec.hi = value.hi;
  s.dec.scale = value.scale;
  s.dec.negative = value.negative;
  return VariantAccess::MakeScalar(varDecimal, s);
}

Variant Variant::Dispatch(const void* handle) noexcept {
  Scalar s;
  s.handle = handle;
  return VariantAccess::MakeScalar(varDispatch, s);
}

Variant Variant::Unknown(const void* handle) noexcept {
  Scalar s;
  s.handle = handle;
  return VariantAccess::MakeScalar(varUnknown, s);
}

Variant Variant::ByRef(Variant& target) noexcept { return VariantAccess::OfRef(varRefVariant, &target); }
Variant Variant::ByRef(std::int32_t& target) noexcept { return VariantAccess::OfRef(varByRef | varInteger, &target); }
Variant Variant::ByRef(std::int64_t& target) noexcept { return VariantAccess::OfRef(varByRef | varInt64, &target); }
Variant Variant::ByRef(double& target) noexcept { return VariantAccess::OfRef(varByRef | varDouble, &target); }

// Heavy storage is destroyed before the tag changes, and the scalar is zeroed so later reads of s_
// see 0.
void Variant::Clear() noexcept {
  if (heavy_kind_ != HeavyKind::kNone) DestroyHeavy();
  vt_ = varEmpty;
  code_page_ = 0;
  s_.i = 0;
}

// The type code and code page are written side by side: a move reads
// them as one word.
void Variant::SetText8(std::string&& bytes, std::uint16_t code_page) {
  // Placement new destroys nothing already there, so this may only run while no heavy object is
  // alive, as in a constructor.
  new (&heavy_.text8) std::string(std::move(bytes));
  heavy_kind_ = HeavyKind::kText8;
  vt_ = varString;
  code_page_ = code_page;
}

void Variant::SetText16(TVarType type, std::u16string&& text) {
  new (&heavy_.text16) std::u16string(std::move(text));
  heavy_kind_ = HeavyKind::kText16;
  vt_ = type;
  code_page_ = 0;
}

// heavy_kind_ is set only after the copy is built, so a throwing copy leaves it unchanged.
void Variant::CopyHeavy(const Variant& other) {
  switch (other.heavy_kind_) {
    case HeavyKind::kText8:
      new (&heavy_.text8) std::string(other.heavy_.text8);
      break;
    case HeavyKind::kText16:
      new (&heavy_.text16) std::u16string(other.heavy_.text16);
      break;
    case HeavyKind::kArray:
      new (&heavy_.array) detail::ArrayPtr(other.heavy_.array);
      break;
    case HeavyKind::kNone:
      break;
  }
  heavy_kind_ = other.heavy_kind_;
}

void Variant::MoveAssignOverHeavy(Variant& other) noexcept {
  if (this == &other) return;
  // Taken out first: `other` may live in the array about to be freed.
  Variant taken(std::move(other));
  DestroyHeavy();
  TakeFrom(taken);
}

// Clear has already reset the code page and scalar, so Null carries no leftover value.
void Variant::SetNull() noexcept {
  Clear();
  vt_ = varNull;
}

// ---------------------------------------------------------------------------
// Queries and conversions

const Variant& Variant::FollowReferences() const {
  const Variant* v = this;
  // Each hop reads the target from s_.ref. A chain of more than 16 references, including one that
  // reaches itself, raises a cast error instead of looping.
  for (int depth = 0; v->vt_ == varRefVariant; ++depth) {
    if (depth == kMaxRefDepth) RaiseCast(varRefVariant, "Variant");
    v = static_cast<const Variant*>(v->s_.ref);
  }
  return *v;
}

std::int32_t Variant::AsInt32() const {
  std::int64_t v = VariantAccess::ToInt64(*this, "Integer");
  // Example: 3000000000 reads as Int64 but raises overflow here, naming the referenced value's
  // type.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    RaiseOverflow(Deref().VarType(), "Integer");
  }
  return static_cast<std::int32_t>(v);
}

std::int64_t Variant::AsInt64() const { return VariantAccess::ToInt64(*this, "Int64"); }

double Variant::AsDouble() const { return VariantAccess::ToDouble(*this, "Double"); }

std::int64_t Variant::AsCurrency() const {
  const char* target = "Currency";
  const Variant& v = Deref();
  std::int64_t out = 0;
  // Texts and decimals hold exact decimal digits: read them without a
  // detour through a double.
  if (!v.IsArray() && (v.IsText() || v.Kind() == varDecimal)) {
    // Decimals are turned into their exact text so both share DecimalTextToCurrency. Example:
    // "0.1" gives exactly 1000 without rounding through a double.
    const std::string text = v.IsText() ? v.AsString() : DecimalText(v.AsDecimalValue());
    switch (DecimalTextToCurrency(text, out)) {
      case DecimalTextResult::kValue:
        return out;
      case DecimalTextResult::kOutOfRange:
        RaiseOverflow(v.VarType(), target);
      // kNotPlain falls through to NumberOf below, which reads such a text some other way or
      // raises.
      case DecimalTextResult::kNotPlain:
        break;
    }
  }
  Number n = VariantAccess::NumberOf(*this, target);
  switch (n.shape) {
    case Number::Shape::kInt:
      // Whole numbers are scaled by 10^4 with an overflow check. kUInt is compared with INT64_MAX
      // / 10000 first because the product must fit a signed result.
      if (__builtin_mul_overflow(n.i, std::int64_t{10000}, &out)) RaiseOverflow(Deref().VarType(), target);
      return out;
    case Number::Shape::kUInt:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 10000) {
        RaiseOverflow(Deref().VarType(), target);
      }
      return static_cast<std::int64_t>(n.u) * 10000;
    case Number::Shape::kReal:
      if (!RealToCurrency(n.r, out)) RaiseOverflow(Deref().VarType(), target);
      return out;
    // Currency values are already scaled and pass through unchanged.
    case Number::Shape::kCurrency:
      return n.i;
  }
  return 0;
}

double Variant::AsDate() const {
  const Variant& v = Deref();
  // Texts read only in the ParseDateText layout. Other values go through the Double conversion, so
  // a number is taken as the date value itself.
  if (v.IsText()) {
    double out = 0;
    if (!ParseDateText(v.AsString(), out)) RaiseCast(v.vt_, "Date");
    return out;
  }
  return VariantAccess::ToDouble(v, "Date");
}

bool Variant::AsBoolean() const {
  const Variant& v = Deref();
  if (v.Kind() == varBoolean) return VariantAccess::ScalarOf(v).b;
  // Text matches "True" or "False" ignoring ASCII case and surrounding blanks; any other text goes
  // on to the number path, which decides or raises.
  if (v.IsText()) {
    std::string text = v.AsString();
    std::string_view trimmed = TrimBlanks(text);
    if (EqualsIgnoringAsciiCase(trimmed, "True")) return true;
    if (EqualsIgnoringAsciiCase(trimmed, "False")) return false;
  }
  // A number is true when nonzero; Currency compares its scaled integer.
  Number n = VariantAccess::NumberOf(v, "Boolean");
  switch (n.shape) {
    case Number::Shape::kInt:
    case Number::Shape::kCurrency:
      return n.i != 0;
    case Number::Shape::kUInt:
      return n.u != 0;
    case Number::Shape::kReal:
      return n.r != 0;
  }
  return false;
}

std::string Variant::AsString() const {
  const Variant& v = Deref();
  // Arrays raise at once, whatever their element kind.
  if (v.vt_ & varArray) RaiseCast(v.vt_, "String");
  switch (v.Kind()) {
    case varString: {
      const std::string& bytes = VariantAccess::Text8(v);
      // Texts always come out as UTF-8: 8-bit text already in that page is returned as is, and
      // other pages are converted.
      if (v.code_page_ == kVariantUtf8CodePage) return bytes;
      return rtl::ConvertCodePage(bytes, v.code_page_, kVariantUtf8CodePage);
    }
    case varOleStr:
    case varUString:
      return rtl::Utf16ToUtf8(VariantAccess::Text16(v));
    default:
      break;
  }
  // Only non-text kinds reach this point, so reading the scalar matches the stored kind.
  Scalar s = VariantAccess::ScalarOf(v);
  switch (v.Kind()) {
    case varEmpty:
      return std::string();
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      // Signed and narrower unsigned kinds are all stored widened in s.i.
      return IntegerText(s.i);
    case varUInt64:
      return IntegerText(s.u);
    case varBoolean:
      return s.b ? "True" : "False";
    case varSingle:
      return RealText(s.f);
    case varDouble:
      return RealText(s.d);
    case varCurrency:
      return CurrencyText(s.i);
    case varDecimal:
      return DecimalText(v.AsDecimalValue());
    case varDate: {
      std::string text;
      // A date outside what DecodeDateTime takes has no text and raises a cast error.
      if (!DateText(s.d, text)) RaiseCast(v.vt_, "String");
      return text;
    }
    default:
      RaiseCast(v.vt_, "String");
  }
}

std::u16string Variant::AsUString() const {
  const Variant& v = Deref();
  // Switches on the full type code, so arrays fall to the default, where AsString raises. 8-bit
  // text converts from its own code page straight to UTF-16, not through UTF-8.
  switch (v.vt_) {
    case varOleStr:
    case varUString:
      return VariantAccess::Text16(v);
    case varString:
      return rtl::CodePageToUtf16(VariantAccess::Text8(v), v.code_page_);
    default:
      return rtl::Utf8ToUtf16(v.AsString());
  }
}

// Only 8-bit text carries a code page; every other kind reports 0.
std::uint16_t Variant::CodePage() const {
  const Variant& v = Deref();
  return v.vt_ == varString ? v.code_page_ : 0;
}

DecimalValue Variant::AsDecimalValue() const {
  const Variant& v = Deref();
  if (v.vt_ != varDecimal) RaiseCast(v.vt_, "Decimal");
  return DecimalValue{v.s_.dec.lo, v.s_.dec.hi, v.s_.dec.scale, v.s_.dec.negative};
}

// Returns the stored bytes unconverted; the reference is valid only while the resolved Variant
// keeps that text.
const std::string& Variant::Text8() const {
  const Variant& v = Deref();
  if (v.vt_ != varString) RaiseCast(v.vt_, "String");
  return VariantAccess::Text8(v);
}

// ---------------------------------------------------------------------------
// OleVariant

OleVariant::OleVariant(const Variant& value) : Variant(value) { VariantAccess::MakeOle(*this); }

OleVariant::OleVariant(Variant&& value) : Variant(std::move(value)) { VariantAccess::MakeOle(*this); }

// Converting into a temporary first means a conversion that raises leaves *this unchanged.
OleVariant& OleVariant::operator=(const Variant& value) {
  OleVariant converted(value);
  *this = std::move(converted);
  return *this;
}

OleVariant& OleVariant::operator=(Variant&& value) {
  OleVariant converted(std::move(value));
  *this = std::move(converted);
  return *this;
}

// The value is converted before storing, so elements put through an OleVariant get the same
// conversion as the OleVariant itself.
void OleVariant::PutElement(std::span<const std::int32_t> indices, const Variant& value) {
  Variant::PutElement(indices, OleVariant(value));
}

// Forwards to the span overload so both forms convert the value.
void OleVariant::PutElement(std::initializer_list<std::int32_t> indices, const Variant& value) {
  PutElement(std::span<const std::int32_t>(indices.begin(), indices.size()), value);
}

}  // namespace runtime
