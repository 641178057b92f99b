// The module-information service, asked by GUID through the interface
// registry instead of linking to its implementation.
#pragma once

#include <string>

#include "base/registry/interface_registry.h"

namespace base {

class IModuleInfoAccessor : public virtual IInterface {
 public:
  static constexpr TGUID kIID = GuidLiteral("{0411EADE-863E-4637-806D-C4A89758F394}");
  // The library's path, or with `name_only` its file name.
  virtual void GetFileName(std::string& text, bool name_only) = 0;
  // The processor of the build: "x86_64" or "i386".
  virtual void GetPlatform(std::string& text) = 0;
  // The operating system's name; with `short_form` " (" + its first
  // character + ")".
  virtual void GetOSName(std::string& text, bool short_form) = 0;
  // The module's version text.
  virtual void GetVersion(std::string& text) = 0;
  virtual void GetFileVersion(std::string& text) = 0;

 protected:
  ~IModuleInfoAccessor() = default;
};

// Resolves IModuleInfoAccessor. RAISES: ENoInterfaceForClass when none is
// registered.
void GetModuleInfoAccessor(InterfaceRef<IModuleInfoAccessor>& accessor);

// The accessor's GetFileName. RAISES: as GetModuleInfoAccessor.
void ModuleFileName(std::string& text, bool name_only);
// ModuleFileName up to and including its last "/", ending in "/".
// RAISES: as GetModuleInfoAccessor.
void ModuleDirectory(std::string& text);
// The accessor's GetVersion. RAISES: as GetModuleInfoAccessor.
void ModuleVersion(std::string& text);

}  // namespace base
