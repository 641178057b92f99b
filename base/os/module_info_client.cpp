/*
 * Thin callers of the module-information service: each call resolves the accessor afresh through
 * the registry and forwards to it, and ModuleDirectory trims the answer to its folder.
 */
#include "base/os/module_info_client.h"

namespace base {

void GetModuleInfoAccessor(InterfaceRef<IModuleInfoAccessor>& accessor) {
  accessor = ResolveInterfaceAs<IModuleInfoAccessor>();
}

void ModuleFileName(std::string& text, bool name_only) {
  InterfaceRef<IModuleInfoAccessor> accessor;
  GetModuleInfoAccessor(accessor);
  accessor->GetFileName(text, name_only);
}

void ModuleDirectory(std::string& text) {
  ModuleFileName(text, false);
  // "/a/b.so" gives "/a/"; a name with no "/", or an empty one, gives "/".
  const std::size_t slash = text.rfind('/');
  text.resize(slash == std::string::npos ? 0 : slash + 1);
  if (text.empty() || text.back() != '/') text += '/';
}

void ModuleVersion(std::string& text) {
  InterfaceRef<IModuleInfoAccessor> accessor;
  GetModuleInfoAccessor(accessor);
  accessor->GetVersion(text);
}

}  // namespace base
