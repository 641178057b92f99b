/*
 * Implements the four exports the platform calls. Each export holds cancellation off, and all but
 * DestroyObject start the library first. Failures are logged and answered with a neutral result
 * instead of escaping. GetClassNames rebuilds the joined class names into a static buffer under a
 * mutex and returns that buffer's address. GetClassObject creates a component of the exactly
 * matching registered class and hands the platform an object header wrapping it. DestroyObject
 * deletes the component the header owns, then the header.
 */
#include "addin/abi/exports.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "addin/abi/cancellation_hold.h"
#include "addin/abi/object_header.h"
#include "addin/framework/class_registry.h"
#include "addin/framework/component_base.h"
#include "addin/framework/value_conversion.h"
#include "addin/library_lifetime.h"
#include "base/log/log_front.h"
#include "rtl/thread_annotations.h"

namespace addin {

namespace {

// The text GetClassNames answers; the platform reads it after the call,
// without the lock, so it is rewritten only when the list changed.
constinit rtl::Mutex g_class_names_mu;
char16_t g_class_names_buffer[kClassNamesBufferUnits + 1] GUARDED_BY(g_class_names_mu) = {};

void LogExportFailure(const char* export_name) noexcept {
  try {
    base::LogWriteText("Exception: AddInLib." + std::string(export_name) + " - " + GetExceptionMessage(),
                       base::llError);
  } catch (...) {
  }
}

void StoreClassNames(const std::u16string& names) noexcept {
  rtl::MutexLock lock(g_class_names_mu);
  // If the list is unchanged, the buffer is left untouched, so a pointer the platform got earlier
  // keeps reading the same text while another thread calls this.
  if (std::u16string_view(g_class_names_buffer) == names) return;
  // Zero-filling the whole buffer before copying keeps the new text terminated when a shorter list
  // replaces a longer one, e.g. "A|B" written over "A|BC" leaves no stray "C".
  std::fill(std::begin(g_class_names_buffer), std::end(g_class_names_buffer), u'\0');
  std::copy(names.begin(), names.end(), g_class_names_buffer);
}

}  // namespace

}  // namespace addin

extern "C" {

// Each export holds cancellation off (cancellation_hold.h).
const char16_t* GetClassNames() noexcept {
  const addin::CancellationHold hold;
  addin::EnsureLibraryStarted();
  try {
    addin::StoreClassNames(addin::JoinedClassNames());
  } catch (...) {
    addin::LogExportFailure("GetClassNames");
  }
  return addin::g_class_names_buffer;
}

long GetClassObject(const char16_t* class_name, void** object) noexcept {
  const addin::CancellationHold hold;
  addin::EnsureLibraryStarted();
  // With no slot to write to, the call answers 0 and writes nothing.
  if (object == nullptr) return 0;
  *object = nullptr;
  if (class_name == nullptr) return 0;
  try {
    const std::u16string_view name(class_name);
    for (addin::TNativeComponents component_class : addin::RegisteredClasses()) {
      if (name != component_class->ComponentClassName) continue;
      // The unique_ptr deletes the new component if building the header raises std::bad_alloc;
      // ownership passes to the header only once it exists.
      std::unique_ptr<addin::TCustomNativeComponent> component(component_class->Create());
      addin::TObjectHeader* header = addin::GetNativeComponentObjectHeader(component.get());
      component.release();  // the header owns it now
      *object = header;
      return 1;
    }
  } catch (...) {
    addin::LogExportFailure("GetClassObject");
    *object = nullptr;
  }
  return 0;
}

long DestroyObject(void** object) noexcept {
  const addin::CancellationHold hold;
  // Because *object is cleared on success, a second DestroyObject on the same slot finds null and
  // does nothing.
  if (object == nullptr || *object == nullptr) return 0;
  auto* header = static_cast<addin::TObjectHeader*>(*object);
  // The component goes first because OwnerComponent is read from the header, which is freed next.
  delete header->OwnerComponent;
  addin::FreeNativeComponentObjectHeader(header);
  *object = nullptr;
  return 0;
}

int GetAttachType() noexcept {
  const addin::CancellationHold hold;
  // The platform may call this export before any other, so it also starts the library.
  addin::EnsureLibraryStarted();
  return addin::eCanAttachNotIsolated;
}
}
