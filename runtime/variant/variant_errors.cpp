/*
 * Builds and throws the variant exceptions, and no Raise function here returns. RaiseCast and
 * RaiseOverflow both throw EVariantTypeCastError, naming the source code through VarTypeAsText and
 * the target by the caller's string, so only the message text tells a failed conversion from an
 * out-of-range one.
 */
#include "runtime/variant/internal/variant_errors.h"

#include "rtl/format.h"

namespace runtime::detail {

namespace {

constexpr const char* kCastMessage = "Could not convert variant of type (%s) into type (%s)";
constexpr const char* kOverflowMessage = "Overflow while converting variant of type (%s) into type (%s)";
constexpr const char* kArrayCreateMessage = "Error creating variant or safe array";
constexpr const char* kBadIndexMessage = "Variant or safe array index out of bounds";
constexpr const char* kNotArrayMessage = "Variant is not an array";

}  // namespace

[[noreturn]] void RaiseCast(TVarType from, std::string_view to) {
  throw rtl::EVariantTypeCastError(rtl::Format(kCastMessage, {VarTypeAsText(from), to}));
}

[[noreturn]] void RaiseOverflow(TVarType from, std::string_view to) {
  throw rtl::EVariantTypeCastError(rtl::Format(kOverflowMessage, {VarTypeAsText(from), to}));
}

// The index, creation and not-an-array errors carry fixed messages with no details of the failing
// value.
[[noreturn]] void RaiseBadIndex() { throw rtl::EVariantBadIndexError(kBadIndexMessage); }

[[noreturn]] void RaiseArrayCreate() { throw rtl::EVariantArrayCreateError(kArrayCreateMessage); }

[[noreturn]] void RaiseNotAnArray() { throw EVariantNotAnArrayError(kNotArrayMessage); }

}  // namespace runtime::detail
