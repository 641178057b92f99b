// One WriteLog call as the platform makes it: a new CServer of a loaded
// library, its connection and memory manager set, the method called as a
// function with the text and a level, the answer given back, the component
// destroyed.
#pragma once

#include <string_view>

#include "tests/platform/addin_library.h"

namespace platform {

// Answers the call's result; false also when no CServer can be created.
bool CallWriteLog(const AddInLibrary& library, std::u16string_view text);

}  // namespace platform
