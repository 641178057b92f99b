// The library's boundary to the platform: the four exports the platform
// finds by name. None of them raises or lets an exception out. The first
// call of GetClassNames, GetClassObject or GetAttachType starts the library
// (library_lifetime.h); DestroyObject only receives what GetClassObject
// made.
#pragma once

namespace addin {

enum TAttachType : int { eCanAttachNotIsolated = 1, eCanAttachIsolated = 2, eCanAttachAny = 3 };

}  // namespace addin

extern "C" {

// "|"-joined names of the registered component classes; the platform reads
// and does not free the text.
__attribute__((visibility("default"))) const char16_t* GetClassNames() noexcept;
// 1 and the new object in *object when a class of exactly that name exists;
// otherwise 0 and *object null.
__attribute__((visibility("default"))) long GetClassObject(const char16_t* class_name, void** object) noexcept;
// Destroys the component and its header, sets *object null; always 0.
__attribute__((visibility("default"))) long DestroyObject(void** object) noexcept;
// 1: the component runs inside the platform's process.
__attribute__((visibility("default"))) int GetAttachType() noexcept;
}
