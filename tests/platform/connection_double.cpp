/*
 * Implements the connection double. Each interface call appends its name to the call log and
 * records its arguments, copying texts through Receive while the pointers are still valid. Read
 * and Write keep a small profile store of texts and plain values, so a value written can be read
 * back.
 */
#include "tests/platform/connection_double.h"

#include <cstring>

#include "tests/platform/host_values.h"

namespace platform {

ReceivedText ConnectionDouble::Receive(const char16_t* text) const {
  ReceivedText received;
  if (text == nullptr) {
    received.null = true;
    return received;
  }
  received.text = text;
  // Without a memory double, no text counts as platform memory.
  received.in_platform_memory = memory_ != nullptr && memory_->IsLive(text);
  return received;
}

bool ConnectionDouble::AddError(unsigned short wcode, const char16_t* source, const char16_t* descr, long scode) {
  calls_.push_back("AddError");
  errors_.push_back({wcode, Receive(source), Receive(descr), scode});
  return true;
}

bool ConnectionDouble::Read(char16_t* prop_name, TVariant* value, long* err_code, char16_t** err_descriptor) {
  calls_.push_back("Read");
  const std::u16string name = Receive(prop_name).text;
  // The error outputs are cleared first, so every later return leaves them defined.
  if (err_code != nullptr) *err_code = 0;
  if (err_descriptor != nullptr) *err_descriptor = nullptr;
  if (value == nullptr) return false;
  auto text = stored_texts_.find(name);
  // A stored text is answered in a fresh platform block. Without a memory double, the lookup falls
  // through to the plain values, where Write erased the name, so the read reports the name
  // missing.
  if (text != stored_texts_.end() && memory_ != nullptr) {
    SetText(*memory_, *value, text->second);
    return true;
  }
  auto stored = stored_values_.find(name);
  if (stored == stored_values_.end()) {
    if (err_code != nullptr) *err_code = 1;
    return false;
  }
  // A raw byte copy of the stored variant, which Write only ever fills with non-text, non-blob
  // kinds.
  std::memcpy(value, &stored->second, sizeof(TVariant));
  return true;
}

bool ConnectionDouble::Write(char16_t* prop_name, TVariant* value) {
  calls_.push_back("Write");
  const std::u16string name = Receive(prop_name).text;
  if (value == nullptr) return false;
  // A name holds either a text or a plain value, never both: storing one kind erases the other.
  if (value->vt == VTYPE_PWSTR) {
    stored_texts_[name] = GetText(*value);
    stored_values_.erase(name);
    return true;
  }
  // Blobs are refused and leave any earlier value under the name in place.
  if (value->vt == VTYPE_BLOB) return false;
  stored_values_[name] = *value;
  stored_texts_.erase(name);
  return true;
}

bool ConnectionDouble::RegisterProfileAs(char16_t* profile_name) {
  calls_.push_back("RegisterProfileAs");
  profiles_.push_back(Receive(profile_name));
  return true;
}

bool ConnectionDouble::SetEventBufferDepth(long depth) {
  calls_.push_back("SetEventBufferDepth");
  depths_set_.push_back(depth);
  depth_ = depth;
  return true;
}

long ConnectionDouble::GetEventBufferDepth() {
  calls_.push_back("GetEventBufferDepth");
  return depth_;
}

bool ConnectionDouble::ExternalEvent(char16_t* source, char16_t* message, char16_t* data) {
  calls_.push_back("ExternalEvent");
  events_.push_back({Receive(source), Receive(message), Receive(data)});
  return true;
}

void ConnectionDouble::CleanEventBuffer() { calls_.push_back("CleanEventBuffer"); }

bool ConnectionDouble::SetStatusLine(char16_t* status_line) {
  calls_.push_back("SetStatusLine");
  status_lines_.push_back(Receive(status_line));
  return true;
}

void ConnectionDouble::ResetStatusLine() {
  calls_.push_back("ResetStatusLine");
  ++reset_status_count_;
}

void* ConnectionDouble::GetInterface(long number) {
  calls_.push_back("GetInterface");
  interfaces_asked_.push_back(number);
  auto it = interfaces_.find(number);
  return it == interfaces_.end() ? nullptr : it->second;
}

// Keeps the profile store, the interface answers and the current buffer depth.
void ConnectionDouble::Clear() {
  calls_.clear();
  errors_.clear();
  events_.clear();
  status_lines_.clear();
  profiles_.clear();
  depths_set_.clear();
  interfaces_asked_.clear();
  reset_status_count_ = 0;
}

}  // namespace platform
