// The library's standard numbered errors: their classes, the codes handed
// out at registration, and the load-time registration itself; the tag bytes
// of the binary Variant stream.
#pragma once

#include <cstdint>

#include "runtime/errors/errors.h"

namespace runtime {

using ECommonError = DeclaredBaseException<"ECommonError">;
using ERPCError = DeclaredBaseException<"ERPCError">;  // network addresses and commands
using ESocketError = DeclaredBaseException<"ESocketError">;

// Codes the registry hands out to the patterns registered without a number.
// Raise these errors by the variable, never by a constant. Written only by
// RegisterStandardErrors while the library loads; read-only afterwards.
extern std::int32_t PacketChecksumErrorCode;
extern std::int32_t GetMethodErrorCode;
extern std::int32_t GetMethodTimeoutErrorCode;

// Raised by both Variant encodings (binary stream and table text) for an
// array whose dimension count they cannot take.
inline constexpr char kArrayTwoDimensionsMessage[] = "У массива может быть только два измерения.";

// Tag byte of a value in the binary Variant stream (TSerializeStream). The
// byte values are the format: never renumber them. vaIdent, vaSet,
// vaCollection, vaUTF8String and vaDouble are never written and are refused
// when read.
enum TValueType : std::uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
  vaDouble = 21,
};

// Fills the registry (creating it on first use) with the standard table.
// Runs once while the library loads. RAISES: EInternalException 9002 when an
// entry is present already.
void RegisterStandardErrors();

}  // namespace runtime
