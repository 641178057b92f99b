#include "addin/AddInLib2000.h"

namespace {

// No component class is registered yet: the class list is empty.
char16_t g_class_names_buffer[1001] = {};

}  // namespace

extern "C" {

const char16_t* GetClassNames() noexcept { return g_class_names_buffer; }

long GetClassObject(const char16_t* class_name, void** object) noexcept {
  if (object != nullptr) *object = nullptr;
  return 0;
}

long DestroyObject(void** object) noexcept {
  if (object != nullptr) *object = nullptr;
  return 0;
}

int GetAttachType() noexcept { return 1; }
}
