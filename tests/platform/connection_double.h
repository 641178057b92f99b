// The platform's connection object for tests: records every call, copying
// the texts while the call runs (the library frees its copies afterwards).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/platform/memory_manager_double.h"
#include "tests/platform/platform_interfaces.h"

namespace platform {

// A text as the platform received it: a copy, and whether the pointer was
// null and whether it lay in a live block of the memory manager.
struct ReceivedText {
  std::u16string text;
  bool null = false;
  bool in_platform_memory = false;
};

struct AddErrorCall {
  unsigned short wcode;
  ReceivedText source;
  ReceivedText descr;
  long scode;
};

struct ExternalEventCall {
  ReceivedText source;
  ReceivedText message;
  ReceivedText data;
};

class ConnectionDouble final : public IAddInDefBase {
 public:
  // `memory` (may be null) serves answers the platform allocates and lets
  // the double tell whether texts came from platform memory.
  explicit ConnectionDouble(MemoryManagerDouble* memory = nullptr) : memory_(memory) {}
  ~ConnectionDouble() override = default;

  bool AddError(unsigned short wcode, const char16_t* source, const char16_t* descr, long scode) override;
  bool Read(char16_t* prop_name, TVariant* value, long* err_code, char16_t** err_descriptor) override;
  bool Write(char16_t* prop_name, TVariant* value) override;
  bool RegisterProfileAs(char16_t* profile_name) override;
  bool SetEventBufferDepth(long depth) override;
  long GetEventBufferDepth() override;
  bool ExternalEvent(char16_t* source, char16_t* message, char16_t* data) override;
  void CleanEventBuffer() override;
  bool SetStatusLine(char16_t* status_line) override;
  void ResetStatusLine() override;
  void* GetInterface(long number) override;

  // Every call's operation name, in call order.
  const std::vector<std::string>& Calls() const { return calls_; }
  const std::vector<AddErrorCall>& Errors() const { return errors_; }
  const std::vector<ExternalEventCall>& Events() const { return events_; }
  const std::vector<ReceivedText>& StatusLines() const { return status_lines_; }
  const std::vector<ReceivedText>& Profiles() const { return profiles_; }
  const std::vector<long>& DepthsSet() const { return depths_set_; }
  const std::vector<long>& InterfacesAsked() const { return interfaces_asked_; }
  int ResetStatusLineCount() const { return reset_status_count_; }

  // What GetInterface(number) answers; null for numbers never set.
  void SetInterface(long number, void* answer) { interfaces_[number] = answer; }
  // Forgets the recorded calls (not the profile values).
  void Clear();

 private:
  ReceivedText Receive(const char16_t* text) const;

  MemoryManagerDouble* memory_;
  std::vector<std::string> calls_;
  std::vector<AddErrorCall> errors_;
  std::vector<ExternalEventCall> events_;
  std::vector<ReceivedText> status_lines_;
  std::vector<ReceivedText> profiles_;
  std::vector<long> depths_set_;
  std::vector<long> interfaces_asked_;
  std::map<long, void*> interfaces_;
  // Profile values: Read answers what Write stored.
  std::map<std::u16string, TVariant> stored_values_;
  std::map<std::u16string, std::u16string> stored_texts_;
  long depth_ = 1;
  int reset_status_count_ = 0;
};

}  // namespace platform
