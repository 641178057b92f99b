// GUID texts of the form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX": upper
// case when written, no braces; and global object names in GUID form.
//
// All functions may run on any number of threads at once.
#pragma once

#include <string>
#include <string_view>

#include "rtl/guid.h"

namespace runtime {

// A new random (version 4) GUID from the operating system's random source.
// RAISES: rtl::EOSError when the random source fails.
std::u16string NewGuidText();
std::string GuidToText(const rtl::TGUID& guid);
// `s` without its first and last character, whatever they are; "" for
// texts shorter than 3.
std::string StripBraces(std::string_view s);
// 36 characters, each a hexadecimal digit or "-", with "-" only at
// positions 9, 14, 19 and 24 (from 1). Hyphens are not demanded.
bool IsGuidText(std::u16string_view s);
// RAISES: EProtectException "Значение не является идентификатором [<s>]"
// when !IsGuidText(s);
// rtl::EConvertError when the hyphens are not in place.
rtl::TGUID TextToGuid(std::string_view s);

// "Global\" + the braced upper-case GUID text of the text's first 16 bytes
// (zero bytes added up to 16) read as a GUID in memory layout: "ABCD" gives
// "Global\{44434241-0000-0000-0000-000000000000}".
std::string GlobalObjectName(std::string_view text);

}  // namespace runtime
