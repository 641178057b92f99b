// TNativeComponent: the base of concrete components. It wraps the platform
// connection's services the framework itself does not use: external
// events, profile values, the status line, the event buffer depth and the
// platform information. Each wrapper copies its texts into platform memory,
// calls the connection and frees the copies (also when the call raises).
//
// Without a connection, or (for a wrapper passing texts) without a memory
// manager, nothing is called and nothing is dereferenced; the Boolean
// wrappers answer true regardless, as the framework's callers expect.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "addin/framework/component_base.h"
#include "runtime/variant/variant.h"

namespace addin {

enum TPlatformType : std::int8_t {
  eAppUnknown = -1,
  eAppThinClient = 0,
  eAppThickClient = 1,
  eAppWebClient = 2,
  eAppServer = 3,
  eAppExtConn = 4,
  eAppMobileClient = 5,
  eAppMobileServer = 6,
};

// The platform information. The texts belong to the platform.
struct RPlatformInfo {
  const char16_t* AppVersion = nullptr;
  const char16_t* UserAgent = nullptr;
  TPlatformType AppType = eAppUnknown;
};
using PPlatformInfo = RPlatformInfo*;

// The platform-information interface as GetInterface(1) reaches it: entry 2
// of its table answers the platform's record, whose fields stand at
// pointer-size offsets (version text, user-agent text, one-byte type).
class IPlatformInfo {
 public:
  virtual ~IPlatformInfo() = default;
  virtual const void* GetPlatformInfo() = 0;
};

class TNativeComponent : public TCustomNativeComponent {
 public:
  static constexpr char kTypeName[] = "TNativeComponent";

  TNativeComponent() : TNativeComponent(kTypeName, kComponentClassName) {}

  // A new zero-filled block from the memory manager holding `text` and a
  // zero unit; null without a memory manager.
  // RAISES: rtl::Exception when the platform gives no memory.
  char16_t* UnicodeToPlatformString(std::u16string_view text);
  // The UTF-8 `text` as UTF-16 in a new block, as above.
  char16_t* AnsiToPlatformString(std::string_view text);
  // Gives the block back to the memory manager; `block` becomes null.
  void FreePlatformString(char16_t*& block) noexcept;

  // The wrappers. RAISES: whatever the platform's operation raises (after
  // the copies are freed), the memory failure of the copies.
  // Sets the buffer depth to 100, then posts the event. Answers true.
  bool ExternalEvent(std::u16string_view source, std::u16string_view message, std::u16string_view data);
  // Answers true.
  bool SetEventBufferDepth(std::int32_t depth);
  // The connection's depth; 0 without a connection.
  std::int32_t GetEventBufferDepth();
  // Answers true.
  bool RegisterProfileAs(std::u16string_view name);
  // Reads a profile value; `value`, `err_code` and `err_description` are
  // left as they were without a connection. Answers true.
  // RAISES: also the value conversion's errors for a value of a kind the
  // library does not take.
  bool ReadProfileValue(std::u16string_view name, runtime::Variant& value, std::uint32_t& err_code,
                        std::u16string& err_description);
  // Writes a profile value. Answers true.
  // RAISES: also the value conversion's errors.
  bool WriteProfileValue(std::u16string_view name, const runtime::Variant& value);
  // Answers true.
  bool SetStatusLine(std::u16string_view text);
  void ResetStatusLine();
  // The platform's record, or the empty record (null texts, eAppUnknown)
  // when the platform has no such interface or no connection is set.
  void GetPlatformInfo(RPlatformInfo& info);

 protected:
  TNativeComponent(std::string_view type_name, std::u16string_view component_class_name)
      : TCustomNativeComponent(type_name, component_class_name) {}

 private:
  bool CanPassTexts() const noexcept { return Connection != nullptr && MemoryManager != nullptr; }
};

}  // namespace addin
