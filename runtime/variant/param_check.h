// The check of a method parameter's kind, raising the standard error 10019.
//
// May run on any number of threads at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/variant/variant.h"

namespace runtime {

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

// Returns when `value` meets `kind` (references count as the kind they
// refer to; an array meets only pcArray and pcAny).
// RAISES: ECommonError 10019 "Неверный тип параметра! "<name>" - <what the
// kind demands>" (needs the standard errors registered).
void CheckParamType(const Variant& value, TParamCheckKind kind, std::u16string_view name);

}  // namespace runtime
