// Command names of the form "command.<short name>[:Result]".
//
// Both functions may run on any number of threads at once.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

// The part between the first "." (or the start) and the first ":" (or the
// end); empty when the ":" comes first. "x.Ping:Result" gives "Ping".
std::u16string CommandShortName(std::u16string_view s);
// "command." + CommandShortName(s), + ":Result" when `with_result`.
std::u16string CommandName(std::u16string_view s, bool with_result);

}  // namespace runtime
