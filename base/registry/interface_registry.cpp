/*
 * Maps interface GUIDs to class references and builds instances on request, and defines the class
 * records and the counting and ownership behaviour of the base classes. Each TClass points to its
 * parent, so the implements, inherits-from and interface lookups all walk from a class up to
 * TObject, whose parent is null. Registration validates a class and then stores or overwrites one
 * pair in an unsorted list. Resolution finds the pair and either calls the class's GetInstance
 * (singletons) or its create function, which gives components to the registry's owner. The
 * registry is a lazily created process-wide pointer, freed by InterfaceRegistryFinish together
 * with every component its owner still holds.
 */
#include "base/registry/interface_registry.h"

#include <algorithm>

#include "rtl/format.h"
#include "rtl/thread_annotations.h"

namespace base {

namespace {

constexpr char kNotImplementedMessage[] = "Class %s does not implement interface %s";
constexpr char kNotInheritedMessage[] = "Class %s is nor a descendant of %s nor %s";
constexpr char kNotSingletonMessage[] = "Class %s is not derived from %s class";
constexpr char kNoClassMessage[] = "No class registered for interface %s";
constexpr char kAbstractErrorMessage[] = "Abstract method called";

}  // namespace

// The root record has no parent, no interfaces, no constructor and no GetInstance, so every walk
// up a class chain ends here.
constinit const TClass TObject::kClass{"TObject", nullptr, {}, nullptr, nullptr};
// Declaring IInterface here gives every reference-counted descendant an IInterface entry, which
// FindInterface uses to answer the basic interface.
constinit const TClass TInterfacedObject::kClass =
    DescribeClass<TInterfacedObject, TObject, IInterface>("TInterfacedObject");
constinit const TClass TInterfacedObject2::kClass =
    DescribeClass<TInterfacedObject2, TInterfacedObject>("TInterfacedObject2");
constinit const TClass TInterfacedObject3::kClass =
    DescribeClass<TInterfacedObject3, TInterfacedObject2, IInterfaceObjected>("TInterfacedObject3");
// Because this record declares ISingletonInterface, ClassImplements treats each descendant as a
// singleton in both ResolveInterface and ValidateInterfaceClass.
constinit const TClass TSingletonInterfaced::kClass =
    DescribeClass<TSingletonInterfaced, TInterfacedObject3, ISingletonInterface>("TSingletonInterfaced");
constinit const TClass TComponent::kClass = DescribeClass<TComponent, TObject, IInterface>("TComponent");

namespace {

// The process-wide registry. Created on first use (normally by the first
// registration at load), freed at unload.
constinit std::atomic<TRegisteredInterfaces*> g_registry{nullptr};

// The nearest GetInstance along the class and its ancestors.
InterfaceRef<IInterface> (*FindGetInstance(const TClass& klass))() {
  // Walks from the class toward TObject and answers the first non-null get_instance; it answers
  // null only when no class on the chain has one.
  for (const TClass* c = &klass; c != nullptr; c = c->parent) {
    if (c->get_instance != nullptr) return c->get_instance;
  }
  return nullptr;
}

}  // namespace

bool ClassImplements(const TClass& klass, const TGUID& iid) noexcept {
  for (const TClass* c = &klass; c != nullptr; c = c->parent) {
    for (const TInterfaceEntry& entry : c->interfaces) {
      if (entry.IID == iid) return true;
    }
  }
  return false;
}

bool ClassInheritsFrom(const TClass& klass, const TClass& ancestor) noexcept {
  for (const TClass* c = &klass; c != nullptr; c = c->parent) {
    if (c == &ancestor) return true;
  }
  return false;
}

// Uses the dynamic class, so the most derived table is searched first and the first entry with a
// matching GUID and a cast function wins. The cast goes through Self to reach the interface
// subobject.
void* TObject::FindInterface(const TGUID& iid) noexcept {
  for (const TClass* c = &ClassType(); c != nullptr; c = c->parent) {
    for (const TInterfaceEntry& entry : c->interfaces) {
      if (entry.IID == iid && entry.cast != nullptr) return entry.cast(this);
    }
  }
  return nullptr;
}

// A reference is added only when the interface is found; on failure *out is left null and the
// count is unchanged.
bool TInterfacedObject::QueryInterface(const TGUID& iid, void** out) noexcept {
  *out = FindInterface(iid);
  if (*out == nullptr) return false;
  AddRef();
  return true;
}

// The increment only needs atomicity, so it can be relaxed. It answers the new count, so the first
// AddRef on a fresh object answers 1.
std::int32_t TInterfacedObject::AddRef() noexcept { return ref_count_.fetch_add(1, std::memory_order_relaxed) + 1; }

std::int32_t TInterfacedObject::Release() noexcept {
  // The acq_rel decrement lets the thread that reaches zero see every earlier write before it
  // deletes. For example, count 1 goes to 0 here and the object is gone, so the caller must not
  // touch it again.
  const std::int32_t count = ref_count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

InterfaceRef<IInterface> TSingletonInterfaced::GetInstance() { throw rtl::EAbstractError(kAbstractErrorMessage); }

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_ != nullptr) owner_->Insert(this);
}

// Takes the newest child under the lock but deletes it outside, because the child's destructor
// calls Remove on this owner, which takes mu_ again. The loop ends once those removals have
// emptied the list; only then does this component leave its own owner.
TComponent::~TComponent() {
  for (;;) {
    TComponent* last = nullptr;
    {
      rtl::MutexLock lock(mu_);
      if (components_.empty()) break;
      last = components_.back();
    }
    delete last;  // removes itself from components_
  }
  if (owner_ != nullptr) owner_->Remove(this);
}

// No reference is added, matching AddRef and Release, which count nothing; a component lives until
// its owner frees it.
bool TComponent::QueryInterface(const TGUID& iid, void** out) noexcept {
  *out = FindInterface(iid);
  return *out != nullptr;
}

std::size_t TComponent::ComponentCount() const {
  rtl::MutexLock lock(mu_);
  return components_.size();
}

void TComponent::Insert(TComponent* component) {
  rtl::MutexLock lock(mu_);
  components_.push_back(component);
}

void TComponent::Remove(TComponent* component) {
  rtl::MutexLock lock(mu_);
  // Searches from the back because children are usually removed newest first, as the destructor
  // does. std::next(found).base() turns the reverse iterator into the forward one that names the
  // same element.
  const auto found = std::find(components_.rbegin(), components_.rend(), component);
  if (found != components_.rend()) components_.erase(std::next(found).base());
}

void TClassInterfacePairs::ValidateInterfaceClass(const TGUID& iid, const TClass& klass) {
  // The checks run in order: interface declared, then an allowed base, then the singleton base for
  // singletons. For example, a class declaring ISingletonInterface but deriving directly from
  // TInterfacedObject2 passes the first two checks and fails the third.
  if (!ClassImplements(klass, iid)) {
    throw EInterfaceNotImplementedByClass(rtl::Format(kNotImplementedMessage, {klass.name, rtl::GuidToString(iid)}));
  }
  if (!ClassInheritsFrom(klass, TInterfacedObject2::kClass) && !ClassInheritsFrom(klass, TComponent::kClass)) {
    throw EClassIsNotInherited(
        rtl::Format(kNotInheritedMessage, {klass.name, TInterfacedObject2::kClass.name, TComponent::kClass.name}));
  }
  if (ClassImplements(klass, ISingletonInterface::kIID) && !ClassInheritsFrom(klass, TSingletonInterfaced::kClass)) {
    throw EClassIsNotInherited(rtl::Format(kNotSingletonMessage, {klass.name, TSingletonInterfaced::kClass.name}));
  }
}

void TClassInterfacePairs::SetInterfaceClass(const TGUID& iid, const TClass& klass) {
  for (TClassInterfacePair& pair : pairs_) {
    // Registering an IID again replaces its class in place, so the pair keeps its original
    // position in the list.
    if (pair.IID == iid) {
      pair.ImplClass = &klass;
      return;
    }
  }
  pairs_.push_back(TClassInterfacePair{iid, &klass});
}

const TClassInterfacePair* TClassInterfacePairs::FindInterfacePair(const TGUID& iid) const noexcept {
  for (const TClassInterfacePair& pair : pairs_) {
    if (pair.IID == iid) return &pair;
  }
  return nullptr;
}

// The owner component is made with no owner of its own and parents every component that
// ResolveInterface creates.
TRegisteredInterfaces::TRegisteredInterfaces() : owner_(new TComponent(nullptr)) {}

TRegisteredInterfaces::~TRegisteredInterfaces() { delete owner_; }

void TRegisteredInterfaces::RegisterInterfaceClass(const TGUID& iid, const TClass& klass) {
  ValidateInterfaceClass(iid, klass);
  SetInterfaceClass(iid, klass);
}

void TRegisteredInterfaces::ResolveInterface(InterfaceRef<IInterface>& intf, const TGUID& iid) {
  // Cleared first, so every throw below leaves intf empty.
  intf.reset();
  const TClassInterfacePair* pair = FindInterfacePair(iid);
  if (pair == nullptr) throw ENoInterfaceForClass(rtl::Format(kNoClassMessage, {rtl::GuidToString(iid)}));
  const TClass& klass = *pair->ImplClass;
  // Singletons never go through create; their class function answers the shared instance.
  if (ClassImplements(klass, ISingletonInterface::kIID)) {
    auto get_instance = FindGetInstance(klass);
    if (get_instance == nullptr) throw rtl::EAbstractError(kAbstractErrorMessage);
    intf = get_instance();
    return;
  }
  if (klass.create == nullptr) throw rtl::EAbstractError(kAbstractErrorMessage);
  const bool is_component = ClassInheritsFrom(klass, TComponent::kClass);
  // The InterfaceRef constructor adds the first reference, so a new counted object goes from 0 to
  // 1. A component's AddRef does nothing; the registry's owner keeps it alive instead.
  intf = InterfaceRef<IInterface>(klass.create(is_component ? owner_ : nullptr));
}

TRegisteredInterfaces& RegisteredInterfaces() {
  // Lazy creation without a lock: when two threads race, the loser of the compare-exchange deletes
  // its copy. The failed exchange has reloaded registry with the winner's pointer, which it then
  // answers.
  TRegisteredInterfaces* registry = g_registry.load(std::memory_order_acquire);
  if (registry != nullptr) return *registry;
  auto* created = new TRegisteredInterfaces();
  if (g_registry.compare_exchange_strong(registry, created, std::memory_order_acq_rel)) return *created;
  delete created;  // another thread was first
  return *registry;
}

// Finishing first drops any registry left over, so registrations start from an empty list.
void InterfaceRegistryStart() noexcept { InterfaceRegistryFinish(); }

// Detaches the pointer before deleting it, so later lookups see null; when nothing was ever
// registered, the delete of null does nothing.
void InterfaceRegistryFinish() noexcept { delete g_registry.exchange(nullptr, std::memory_order_acq_rel); }

void RegisterInterfaceClass(const TGUID& iid, const TClass& klass) {
  RegisteredInterfaces().RegisterInterfaceClass(iid, klass);
}

void ResolveInterface(InterfaceRef<IInterface>& intf, const TGUID& iid) {
  TRegisteredInterfaces* registry = g_registry.load(std::memory_order_acquire);
  if (registry == nullptr) {
    // Nothing registered (yet, or any more after unload): no registry is
    // made just to answer that.
    intf.reset();
    throw ENoInterfaceForClass(rtl::Format(kNoClassMessage, {rtl::GuidToString(iid)}));
  }
  registry->ResolveInterface(intf, iid);
}

}  // namespace base
