// Comparison and addition of Variants.
#include <limits>
#include <string>

#include "runtime/variant/internal/variant_access.h"
#include "runtime/variant/variant.h"

namespace runtime {

using namespace detail;

bool operator==(const Variant& a, const Variant& b) { return VariantAccess::Equal(a, b); }

namespace {

// A 64-bit unsigned value within the signed range adds as a signed one.
Number IntegerShape(Number n) {
  if (n.shape == Number::Shape::kUInt && n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Number::Of(Number::Shape::kInt, static_cast<std::int64_t>(n.u));
  }
  return n;
}

// The UTF-16 sum of two texts given with their values: 258 when either
// value is 258, else 8.
Variant JoinTexts(const Variant& x, const std::u16string& text_x, const Variant& y, const std::u16string& text_y) {
  std::u16string sum;
  sum.reserve(text_x.size() + text_y.size());
  sum.append(text_x).append(text_y);
  if (x.Kind() == varUString || y.Kind() == varUString) return Variant::UString(std::move(sum));
  return Variant::OleStr(std::move(sum));
}

Variant AddTexts(const Variant& x, const Variant& y) {
  const bool wide = x.Kind() != varString || y.Kind() != varString;
  if (wide) {
    // Stored UTF-16 texts are read in place; an 8-bit one converts first.
    std::u16string converted_x, converted_y;
    const std::u16string* text_x = x.StoredUString();
    const std::u16string* text_y = y.StoredUString();
    if (text_x == nullptr) text_x = &(converted_x = x.AsUString());
    if (text_y == nullptr) text_y = &(converted_y = y.AsUString());
    return JoinTexts(x, *text_x, y, *text_y);
  }
  if (x.CodePage() == y.CodePage()) return Variant::String(x.Text8() + y.Text8(), x.CodePage());
  return Variant::String(x.AsString() + y.AsString());
}

}  // namespace

Variant operator+(const Variant& a, const Variant& b) {
  const Variant& x = a.Deref();
  const Variant& y = b.Deref();
  // Two UTF-16 texts, the usual case, skip the kind tests below.
  const std::u16string* text_x = x.StoredUString();
  const std::u16string* text_y = y.StoredUString();
  if (text_x != nullptr && text_y != nullptr) return JoinTexts(x, *text_x, y, *text_y);
  if (x.IsNull() || y.IsNull()) return Variant::Null();
  if (x.IsEmpty()) return y;
  if (y.IsEmpty()) return x;
  if (x.IsArray() || y.IsArray()) RaiseCast(x.IsArray() ? x.VarType() : y.VarType(), "Double");
  if (x.IsText() && y.IsText()) return AddTexts(x, y);
  Number nx = IntegerShape(VariantAccess::NumberOf(x, "Double"));
  Number ny = IntegerShape(VariantAccess::NumberOf(y, "Double"));
  if (nx.shape == Number::Shape::kInt && ny.shape == Number::Shape::kInt) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(nx.i, ny.i, &sum)) return Variant::Int64(sum);
  }
  return Variant(VariantAccess::ToDouble(x, "Double") + VariantAccess::ToDouble(y, "Double"));
}

}  // namespace runtime
