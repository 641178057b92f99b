// The four exports the platform finds by name.
#pragma once

#include <cstdint>

extern "C" {

// "|"-joined names of the registered component classes; the platform reads
// and does not free the text.
__attribute__((visibility("default"))) const char16_t* GetClassNames() noexcept;
// 1 and the new object in *object when a class of that exact name exists.
__attribute__((visibility("default"))) long GetClassObject(const char16_t* class_name, void** object) noexcept;
// Destroys the object; always 0.
__attribute__((visibility("default"))) long DestroyObject(void** object) noexcept;
// 1: the component runs inside the platform's process.
__attribute__((visibility("default"))) int GetAttachType() noexcept;
}
