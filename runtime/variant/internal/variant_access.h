// Internal to the runtime/variant/*.cpp files: an array's storage and the
// reader of Variants' private parts that the conversions, the arrays and
// the operators share.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/variant/internal/number_conversions.h"
#include "runtime/variant/internal/value_texts.h"
#include "runtime/variant/internal/variant_errors.h"
#include "runtime/variant/variant.h"

namespace runtime::detail {

inline constexpr TVarType varRefVariant = varByRef | varVariant;

struct ArrayData {
  TVarType element_kind = varVariant;
  std::vector<ArrayBound> bounds;
  std::vector<Variant> items;       // element kind 12
  std::vector<std::uint8_t> bytes;  // element kind 17

  // The storage offset of one element; the first index varies fastest.
  // RAISES: EVariantBadIndexError.
  std::size_t Offset(std::span<const std::int32_t> indices) const {
    // Raises when the index count differs from the dimension count, or when any index falls
    // outside its bound.
    if (indices.size() != bounds.size()) RaiseBadIndex();
    std::size_t offset = 0;
    std::size_t stride = 1;
    for (std::size_t d = 0; d < bounds.size(); ++d) {
      const ArrayBound& b = bounds[d];
      if (indices[d] < b.low || indices[d] > b.high) RaiseBadIndex();
      // Subtractions are done in int64 so that a negative low bound cannot overflow int32. For
      // example, bounds [0..2] and [1..3] with indices (2, 3): dimension 0 adds 2 * 1 = 2 and sets
      // stride to 3; dimension 1 adds (3 - 1) * 3 = 6; the offset is 8.
      offset += static_cast<std::size_t>(static_cast<std::int64_t>(indices[d]) - b.low) * stride;
      stride *= static_cast<std::size_t>(static_cast<std::int64_t>(b.high) - b.low + 1);
    }
    return offset;
  }
};

// Reads private parts of Variants for the conversions below.
struct VariantAccess {
  // The scalar payload of `v`, read through a reference to a scalar.
  // REQUIRES: v is not a reference to a Variant (Deref first).
  static Variant::Scalar ScalarOf(const Variant& v) {
    // A value held directly is returned as is. Through a reference, only Integer, Int64 and Double
    // targets are read, with an int32 widened into the 64-bit field; any other referenced kind
    // raises a cast error.
    if (!v.IsByRef()) return v.s_;
    Variant::Scalar s;
    switch (v.Kind()) {
      case varInteger:
        s.i = *static_cast<const std::int32_t*>(v.s_.ref);
        break;
      case varInt64:
        s.i = *static_cast<const std::int64_t*>(v.s_.ref);
        break;
      case varDouble:
        s.d = *static_cast<const double*>(v.s_.ref);
        break;
      default:
        RaiseCast(v.VarType(), "Variant");
    }
    return s;
  }

  // `v` as a number; `target` names the wanted type in messages.
  // RAISES: EVariantTypeCastError when `v` has no number.
  static Number NumberOf(const Variant& value, std::string_view target) {
    const Variant& v = value.Deref();
    Number n;
    if (v.IsArray()) RaiseCast(v.VarType(), target);
    // Text goes through ParseNumberText, so "12" gives kInt 12 and "1.5" gives a real. Empty falls
    // through to the default Number, which is kInt 0.
    if (v.IsText()) {
      if (!ParseNumberText(v.AsString(), n)) RaiseCast(v.VarType(), target);
      return n;
    }
    Variant::Scalar s = ScalarOf(v);
    switch (v.Kind()) {
      case varEmpty:
        return n;
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
        return Number::Of(Number::Shape::kInt, s.i);
      case varUInt64:
        return Number::Unsigned(s.u);
      // All bits set: true reads as -1.
      case varBoolean:
        return Number::Of(Number::Shape::kInt, s.b ? -1 : 0);
      case varSingle:
        return Number::Real(s.f);
      case varDouble:
      case varDate:
        return Number::Real(s.d);
      case varCurrency:
        return Number::Of(Number::Shape::kCurrency, s.i);
      case varDecimal:
        // A Decimal is turned into text and parsed again, so an integral decimal comes out as kInt
        // and any other as a real.
        if (!ParseNumberText(DecimalText(v.AsDecimalValue()), n)) RaiseCast(v.VarType(), target);
        return n;
      default:
        RaiseCast(v.VarType(), target);
    }
  }

  // Raises an overflow error for a UInt64 above the int64 maximum and for a real that RealToInt64
  // rejects, which includes NaN.
  static std::int64_t ToInt64(const Variant& v, std::string_view target) {
    Number n = NumberOf(v, target);
    std::int64_t out = 0;
    switch (n.shape) {
      case Number::Shape::kInt:
        return n.i;
      case Number::Shape::kUInt:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          RaiseOverflow(v.VarType(), target);
        }
        return static_cast<std::int64_t>(n.u);
      case Number::Shape::kReal:
        if (!RealToInt64(n.r, out)) RaiseOverflow(v.VarType(), target);
        return out;
      case Number::Shape::kCurrency: {
        // Rounds currency half to even. For example, 25000 (2.5) gives q 2 and r 5000; q is even,
        // so the result stays 2. 35000 gives 4. -15000 gives q -1 and r -5000; q is odd, so the
        // result is -2.
        std::int64_t q = n.i / 10000;
        std::int64_t r = n.i % 10000;  // same sign as n.i
        if (r > 5000 || (r == 5000 && (q & 1))) ++q;
        if (r < -5000 || (r == -5000 && (q & 1))) --q;
        return q;
      }
    }
    return 0;
  }

  static double ToDouble(const Variant& v, std::string_view target) {
    Number n = NumberOf(v, target);
    switch (n.shape) {
      case Number::Shape::kInt:
        return static_cast<double>(n.i);
      case Number::Shape::kUInt:
        return static_cast<double>(n.u);
      case Number::Shape::kReal:
        return n.r;
      case Number::Shape::kCurrency:
        // Currency goes through CurrencyToReal, so scaled / 10000 is rounded only once.
        return CurrencyToReal(n.i);
    }
    return 0;
  }

  // REQUIRES: the kind is 256 (Text8) or 8/258 (Text16), not a reference.
  static const std::string& Text8(const Variant& v) {
    // Raises a cast error unless the heavy part really holds 8-bit text, so no other union member
    // is ever read as a string.
    if (v.heavy_kind_ != Variant::HeavyKind::kText8) RaiseCast(v.vt_, "String");
    return v.heavy_.text8;
  }
  static const std::u16string& Text16(const Variant& v) {
    if (v.heavy_kind_ != Variant::HeavyKind::kText16) RaiseCast(v.vt_, "UnicodeString");
    return v.heavy_.text16;
  }

  // Returns null for any Variant whose heavy part is not an array.
  static ArrayData* ArrayOf(const Variant& v) {
    return v.heavy_kind_ == Variant::HeavyKind::kArray ? v.heavy_.array.get() : nullptr;
  }

  static Variant MakeArray(std::unique_ptr<ArrayData> data) {
    Variant v;
    // data is dereferenced here, so it must not be null. The ArrayPtr is placement-constructed
    // into the union member before heavy_kind_ claims it.
    v.vt_ = static_cast<TVarType>(varArray | data->element_kind);
    new (&v.heavy_.array) detail::ArrayPtr(std::move(data));
    v.heavy_kind_ = Variant::HeavyKind::kArray;
    return v;
  }

  static Variant MakeText8(std::string bytes, std::uint16_t code_page) {
    Variant v;
    v.SetText8(std::move(bytes), code_page);
    return v;
  }

  // Nothing checks that type matches the scalar field that was filled; OfInt fills i and OfRef
  // fills ref.
  static Variant MakeScalar(TVarType type, Variant::Scalar s) noexcept {
    Variant v;
    v.vt_ = type;
    v.s_ = s;
    return v;
  }

  static Variant OfInt(TVarType type, std::int64_t value) noexcept {
    Variant::Scalar s;
    s.i = value;
    return MakeScalar(type, s);
  }

  static Variant OfRef(TVarType type, void* target) noexcept {
    Variant::Scalar s;
    s.ref = target;
    return MakeScalar(type, s);
  }

  static bool Equal(const Variant& a, const Variant& b) {
    // Differing VarTypes are never equal, so Integer 1 and Int64 1 differ. References compare by
    // address only. The default branch compares the i field, which covers the other integer kinds
    // and currency.
    if (a.vt_ != b.vt_) return false;
    if (a.IsByRef()) return a.s_.ref == b.s_.ref;
    if (a.vt_ & varArray) {
      const ArrayData& x = *ArrayOf(a);
      const ArrayData& y = *ArrayOf(b);
      return x.element_kind == y.element_kind && x.bounds == y.bounds && x.items == y.items && x.bytes == y.bytes;
    }
    switch (a.vt_) {
      case varEmpty:
      case varNull:
        return true;
      case varUInt64:
        return a.s_.u == b.s_.u;
      case varSingle:
        return a.s_.f == b.s_.f;
      case varDouble:
      case varDate:
        return a.s_.d == b.s_.d;
      case varBoolean:
        return a.s_.b == b.s_.b;
      case varDecimal:
        return a.AsDecimalValue() == b.AsDecimalValue();
      case varDispatch:
      case varUnknown:
        return a.s_.handle == b.s_.handle;
      case varString:
        return a.code_page_ == b.code_page_ && Text8(a) == Text8(b);
      case varOleStr:
      case varUString:
        return Text16(a) == Text16(b);
      default:
        return a.s_.i == b.s_.i;
    }
  }

  // Applies the OLE-compatible conversions to `v` in place.
  static void MakeOle(Variant& v) {
    // The referenced value is copied out before being moved into v, so everything after this sees
    // the target's own kind.
    if (v.vt_ == varRefVariant) {
      Variant target = v.Deref();
      v = std::move(target);
    }
    if (v.vt_ & varArray) {
      ArrayData& data = *ArrayOf(v);
      // Each element of an array is converted recursively; arrays themselves keep their VarType.
      for (Variant& item : data.items) MakeOle(item);
      return;
    }
    switch (v.vt_) {
      case varString:
        // 8-bit strings become OLE strings built from AsUString.
        v = Variant::OleStr(v.AsUString());
        break;
      case varShortInt:
      case varByte:
      case varWord:
        v.vt_ = varInteger;
        break;
      case varLongWord:
      case varInt64:
        // Only the label changes. For example, LongWord 70000 becomes Integer, and 4000000000
        // becomes Int64.
        v.vt_ = v.s_.i >= std::numeric_limits<std::int32_t>::min() && v.s_.i <= std::numeric_limits<std::int32_t>::max()
                    ? varInteger
                    : varInt64;
        break;
      case varUInt64: {
        std::uint64_t u = v.s_.u;
        // Below 2^31 the value becomes Integer, below 2^63 Int64, and otherwise Double; for
        // example, 2^63 becomes a Double.
        if (u < (std::uint64_t{1} << 31)) {
          v = Variant::Integer(static_cast<std::int32_t>(u));
        } else if (u < (std::uint64_t{1} << 63)) {
          v = Variant::Int64(static_cast<std::int64_t>(u));
        } else {
          v = Variant::Double(static_cast<double>(u));
        }
        break;
      }
      default:
        break;
    }
  }
};

}  // namespace runtime::detail
