// The library's standard numbered errors: their classes, the codes handed
// out at registration, and the load-time registration itself.
#pragma once

#include <cstdint>

#include "runtime/u_psV2_Errors.h"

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

// Fills the registry (creating it on first use) with the standard table.
// Runs once while the library loads. RAISES: EInternalException 9002 when an
// entry is present already.
void RegisterStandardErrors();

}  // namespace runtime
