#include "addin/framework/component.h"

#include <cstddef>
#include <cstring>

#include "addin/framework/host_text_copies.h"
#include "addin/framework/value_conversion.h"

namespace addin {

namespace {

// Event buffer depth set before every external event.
constexpr std::int32_t kExternalEventBufferDepth = 100;
// GetInterface number of the platform-information interface.
constexpr std::int32_t kPlatformInfoInterface = 1;

// Calls into the platform's objects, whose dynamic types the library's
// type information does not know: the sanitizer's vptr check is off here.
__attribute__((no_sanitize("vptr"))) bool CallRead(IAddInDefBase* connection, char16_t* name, _tVariant* value,
                                                   long* err_code, char16_t** err_descriptor) {
  return connection->Read(name, value, err_code, err_descriptor);
}
__attribute__((no_sanitize("vptr"))) bool CallWrite(IAddInDefBase* connection, char16_t* name, _tVariant* value) {
  return connection->Write(name, value);
}
__attribute__((no_sanitize("vptr"))) bool CallRegisterProfileAs(IAddInDefBase* connection, char16_t* name) {
  return connection->RegisterProfileAs(name);
}
__attribute__((no_sanitize("vptr"))) bool CallSetEventBufferDepth(IAddInDefBase* connection, std::int32_t depth) {
  return connection->SetEventBufferDepth(ToHostNumber(depth));
}
__attribute__((no_sanitize("vptr"))) long CallGetEventBufferDepth(IAddInDefBase* connection) {
  return connection->GetEventBufferDepth();
}
__attribute__((no_sanitize("vptr"))) bool CallSetStatusLine(IAddInDefBase* connection, char16_t* text) {
  return connection->SetStatusLine(text);
}
__attribute__((no_sanitize("vptr"))) void CallResetStatusLine(IAddInDefBase* connection) {
  connection->ResetStatusLine();
}
__attribute__((no_sanitize("vptr"))) const void* CallGetPlatformInfo(IPlatformInfo* platform_info) {
  return platform_info->GetPlatformInfo();
}

// A value handed to the platform's Write: its text or block goes back to
// the memory manager once the call is over.
class HostValueForCall {
 public:
  explicit HostValueForCall(IMemoryManager* manager) : manager_(manager) { std::memset(&value_, 0, sizeof value_); }
  ~HostValueForCall() { ClearHostValue(manager_, &value_); }
  HostValueForCall(const HostValueForCall&) = delete;
  HostValueForCall& operator=(const HostValueForCall&) = delete;

  _tVariant* get() { return &value_; }

 private:
  IMemoryManager* manager_;
  _tVariant value_;
};

}  // namespace

char16_t* TNativeComponent::UnicodeToPlatformString(std::u16string_view text) {
  if (MemoryManager == nullptr) return nullptr;
  return UnicodeToHostString(MemoryManager, text);
}

char16_t* TNativeComponent::AnsiToPlatformString(std::string_view text) {
  if (MemoryManager == nullptr) return nullptr;
  return AnsiToHostString(MemoryManager, text);
}

void TNativeComponent::FreePlatformString(char16_t*& block) noexcept {
  if (MemoryManager == nullptr) return;
  FreeHostMemory(MemoryManager, block);
}

bool TNativeComponent::ExternalEvent(std::u16string_view source, std::u16string_view message,
                                     std::u16string_view data) {
  if (!CanPassTexts()) return true;
  HostTextCopies copies(MemoryManager);
  char16_t* source_copy = copies.Add(source);
  char16_t* message_copy = copies.Add(message);
  char16_t* data_copy = copies.Add(data);
  CallSetEventBufferDepth(Connection, kExternalEventBufferDepth);
  HostExternalEvent(Connection, source_copy, message_copy, data_copy);
  return true;  // the platform's answer is not passed on
}

bool TNativeComponent::SetEventBufferDepth(std::int32_t depth) {
  if (Connection != nullptr) CallSetEventBufferDepth(Connection, depth);
  return true;  // the platform's answer is not passed on
}

std::int32_t TNativeComponent::GetEventBufferDepth() {
  if (Connection == nullptr) return 0;
  return FromHostNumber(CallGetEventBufferDepth(Connection));
}

bool TNativeComponent::RegisterProfileAs(std::u16string_view name) {
  if (!CanPassTexts()) return true;
  HostTextCopies copies(MemoryManager);
  CallRegisterProfileAs(Connection, copies.Add(name));
  return true;  // the platform's answer is not passed on
}

bool TNativeComponent::ReadProfileValue(std::u16string_view name, runtime::Variant& value, std::uint32_t& err_code,
                                        std::u16string& err_description) {
  if (!CanPassTexts()) return true;
  HostTextCopies copies(MemoryManager);
  _tVariant host_value;
  std::memset(&host_value, 0, sizeof host_value);
  // A long, zeroed: a platform writing only 32 bits of it reads the same.
  long host_err_code = 0;
  char16_t* descriptor = nullptr;
  CallRead(Connection, copies.Add(name), &host_value, &host_err_code, &descriptor);
  err_code = static_cast<std::uint32_t>(host_err_code);
  // The platform's texts are copied, never freed: they stay the platform's.
  err_description = HostStringToUnicode(descriptor);
  value = HostValueToVariant(host_value);
  return true;  // the platform's answer is not passed on
}

bool TNativeComponent::WriteProfileValue(std::u16string_view name, const runtime::Variant& value) {
  if (!CanPassTexts()) return true;
  HostTextCopies copies(MemoryManager);
  HostValueForCall host_value(MemoryManager);
  VariantToHostValue(MemoryManager, value, host_value.get());
  CallWrite(Connection, copies.Add(name), host_value.get());
  return true;  // the platform's answer is not passed on
}

bool TNativeComponent::SetStatusLine(std::u16string_view text) {
  if (!CanPassTexts()) return true;
  HostTextCopies copies(MemoryManager);
  CallSetStatusLine(Connection, copies.Add(text));
  return true;  // the platform's answer is not passed on
}

void TNativeComponent::ResetStatusLine() {
  if (Connection != nullptr) CallResetStatusLine(Connection);
}

void TNativeComponent::GetPlatformInfo(RPlatformInfo& info) {
  info = RPlatformInfo{};
  if (Connection == nullptr) return;
  auto* platform_info = static_cast<IPlatformInfo*>(GetInterface(kPlatformInfoInterface));
  if (platform_info == nullptr) return;
  const auto* record = static_cast<const unsigned char*>(CallGetPlatformInfo(platform_info));
  if (record == nullptr) return;
  // Field by field at the platform's offsets: two pointers, then the type.
  std::memcpy(&info.AppVersion, record, sizeof(void*));
  std::memcpy(&info.UserAgent, record + sizeof(void*), sizeof(void*));
  std::int8_t app_type = 0;
  std::memcpy(&app_type, record + 2 * sizeof(void*), sizeof app_type);
  info.AppType = static_cast<TPlatformType>(app_type);
}

}  // namespace addin
