// Internal to the runtime/variant/variant*.cpp files: the errors every part
// of a Variant raises, each with its one text.
#pragma once

#include <string_view>

#include "runtime/variant/variant.h"

namespace runtime::detail {

// RAISES: rtl::EVariantTypeCastError "Could not convert variant of type
// (from) into type (to)".
[[noreturn]] void RaiseCast(TVarType from, std::string_view to);
// RAISES: rtl::EVariantTypeCastError "Overflow while converting variant of
// type (from) into type (to)".
[[noreturn]] void RaiseOverflow(TVarType from, std::string_view to);
// RAISES: rtl::EVariantBadIndexError.
[[noreturn]] void RaiseBadIndex();
// RAISES: rtl::EVariantArrayCreateError.
[[noreturn]] void RaiseArrayCreate();
// RAISES: EVariantNotAnArrayError.
[[noreturn]] void RaiseNotAnArray();

}  // namespace runtime::detail
