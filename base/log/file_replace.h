// Replacing a whole file of the log's folders (the switch file, the memory
// log) relative to the folder's descriptor.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Writes `content` to a new file in the folder `folder_fd` (mode 0600, a
// random name beside `name`, created exclusively, never through a link)
// and renames it over `name`: a reader sees the old or the new file whole,
// and a link at `name` is replaced, not followed. `shown` names the file in
// errors. The write is whole or refused (file_append.h), never raising
// SIGXFSZ in the host.
// RAISES: rtl::EFCreateError when the new file cannot be made, written or
// renamed; the new file is then removed.
void ReplaceFileAt(int folder_fd, const std::string& name, std::string_view content, const std::string& shown);

}  // namespace base
