/*
 * Loads an add-in shared object with dlopen, resolves the four exports it must have, and wraps the
 * creation and destruction of its components. A CreatedComponent keeps a reference to its
 * AddInLibrary and destroys its object through that library's export, so the library must outlive
 * every component made from it.
 */
#include "tests/platform/addin_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace platform {

namespace {

template <class Fn>
Fn Resolve(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  // A null answer from dlsym becomes a runtime_error naming the missing export.
  if (symbol == nullptr) throw std::runtime_error(std::string("export missing: ") + name);
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

AddInLibrary::AddInLibrary(const std::string& path) {
  // RTLD_NOW binds every undefined symbol at load time, so a library with unresolved references
  // fails here rather than at a later call. RTLD_LOCAL keeps its symbols from satisfying libraries
  // loaded afterwards.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* error = dlerror();
    throw std::runtime_error("cannot load " + path + ": " + (error != nullptr ? error : "?"));
  }
  try {
    get_class_names_ = Resolve<GetClassNamesFn>(handle_, "GetClassNames");
    get_class_object_ = Resolve<GetClassObjectFn>(handle_, "GetClassObject");
    destroy_object_ = Resolve<DestroyObjectFn>(handle_, "DestroyObject");
    get_attach_type_ = Resolve<GetAttachTypeFn>(handle_, "GetAttachType");
  } catch (...) {
    dlclose(handle_);
    throw;
  }
  // The platform's first call after loading: it starts the library.
  get_class_names_();
}

AddInLibrary::~AddInLibrary() { dlclose(handle_); }

std::u16string AddInLibrary::ClassNames() const {
  const char16_t* names = get_class_names_();
  // A null list answers an empty string rather than constructing from null.
  return names == nullptr ? std::u16string() : std::u16string(names);
}

CreatedComponent::CreatedComponent(const AddInLibrary& library, const char16_t* class_name) : library_(library) {
  answer_ = library_.GetClassObject(class_name, &object_);
}

CreatedComponent::~CreatedComponent() {
  // Only a non-null pointer is handed back. Destroy passes this member's address, so whatever the
  // library leaves there decides whether this runs a second time.
  if (object_ != nullptr) library_.DestroyObject(&object_);
}

long CreatedComponent::Destroy() { return library_.DestroyObject(&object_); }

}  // namespace platform
