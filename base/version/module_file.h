// The library's file as 8-bit text, and the version texts of the module and
// of the tool chain.
#pragma once

#include <string>

namespace base {

inline constexpr char kModuleVersionText[] = "8.2.1.796";

// The library's full path as the loader gives it, or with `name_only` the
// text after its last "/"; empty when the loader cannot name the library.
// Read from the one cache of base/os/module_identity (OwnModuleInfoReset
// empties it).
void GetLibraryPath(std::string& path, bool name_only);

// "8.2.1.796".
void GetModuleVersionText(std::string& text);

// The tool chain's version text, "3.3.1".
std::string CompilerVersionText();

}  // namespace base
