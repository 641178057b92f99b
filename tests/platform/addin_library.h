// Loading a built add-in as the platform does: dlopen, the four exports
// resolved by name, the classes listed (which starts the library),
// components created and destroyed through them.
#pragma once

#include <string>

#include "tests/platform/platform_interfaces.h"

namespace platform {

class AddInLibrary {
 public:
  // RAISES std::runtime_error when the file does not load or an export is
  // missing.
  explicit AddInLibrary(const std::string& path);
  // Unloads the library (its unload hooks run).
  ~AddInLibrary();
  AddInLibrary(const AddInLibrary&) = delete;
  AddInLibrary& operator=(const AddInLibrary&) = delete;

  // The "|"-joined class names, copied.
  std::u16string ClassNames() const;
  const char16_t* ClassNamesPointer() const { return get_class_names_(); }
  int AttachType() const { return get_attach_type_(); }
  long GetClassObject(const char16_t* class_name, IComponentBase** object) const {
    return get_class_object_(class_name, object);
  }
  long DestroyObject(IComponentBase** object) const { return destroy_object_(object); }

 private:
  void* handle_ = nullptr;
  GetClassNamesFn get_class_names_ = nullptr;
  GetClassObjectFn get_class_object_ = nullptr;
  DestroyObjectFn destroy_object_ = nullptr;
  GetAttachTypeFn get_attach_type_ = nullptr;
};

// A component created through a library's exports; destroyed through
// DestroyObject when it goes.
class CreatedComponent {
 public:
  CreatedComponent(const AddInLibrary& library, const char16_t* class_name);
  ~CreatedComponent();
  CreatedComponent(const CreatedComponent&) = delete;
  CreatedComponent& operator=(const CreatedComponent&) = delete;

  long answer() const { return answer_; }
  IComponentBase* get() const { return object_; }
  IComponentBase* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // DestroyObject now; answers its result. The pointer is as it left it.
  long Destroy();
  IComponentBase* const* pointer() const { return &object_; }

 private:
  const AddInLibrary& library_;
  IComponentBase* object_ = nullptr;
  long answer_ = 0;
};

// The platform's view of an object pointer handed over by the library.
inline IComponentBase* AsComponent(void* object) { return static_cast<IComponentBase*>(object); }

}  // namespace platform
