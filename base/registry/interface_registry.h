// The interface registry: services are registered by interface GUID while
// the library loads and resolved by GUID afterwards. Also the base classes
// that registrable implementations derive from.
//
// A class is described by a TClass record (its class reference): the class
// name as the system names it, parent class, the interfaces it implements, its constructor
// and, for singletons, the class function that answers its one instance.
// A registrable class derives from TInterfacedObject2 (reference-counted) or
// TComponent (owned), adds its interfaces as further bases, and declares
//
//   static const base::TClass kClass;
//   const base::TClass& ClassType() const override { return kClass; }
//
// defining kClass with DescribeClass in its .cpp:
//
//   constinit const base::TClass TFoo::kClass =
//       base::DescribeClass<TFoo, base::TInterfacedObject2, IFoo>("TFoo");
//
// Interfaces derive *virtually* from IInterface (and from their parent
// interface), so every object has exactly one basic interface.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/guid.h"
#include "rtl/thread_annotations.h"

namespace base {

using rtl::TGUID;

// The GUID of a literal "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; a
// malformed literal does not compile.
consteval TGUID GuidLiteral(const char (&text)[39]) {
  auto hex = [](char c) -> std::uint32_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
    throw "not a hexadecimal digit";
  };
  auto field = [&](std::size_t at, std::size_t digits) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = value << 4 | hex(text[at + i]);
    return value;
  };
  if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' || text[37] != '}') {
    throw "not a GUID literal";
  }
  TGUID guid;
  guid.D1 = field(1, 8);
  guid.D2 = static_cast<std::uint16_t>(field(10, 4));
  guid.D3 = static_cast<std::uint16_t>(field(15, 4));
  constexpr std::size_t kD4At[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (std::size_t i = 0; i < 8; ++i) guid.D4[i] = static_cast<std::uint8_t>(field(kD4At[i], 2));
  return guid;
}

// The basic interface (IUnknown): an interface query by GUID and the
// reference count.
class IInterface {
 public:
  static constexpr TGUID kIID = GuidLiteral("{00000000-0000-0000-C000-000000000046}");

  // True and, in *out, the object's interface `iid` with a reference added;
  // false and null when the object does not implement it.
  virtual bool QueryInterface(const TGUID& iid, void** out) noexcept = 0;
  virtual std::int32_t AddRef() noexcept = 0;
  virtual std::int32_t Release() noexcept = 0;

 protected:
  ~IInterface() = default;
};

// A counted reference to an interface: holds one reference, released when
// it is reset or destroyed.
template <class T>
class InterfaceRef {
 public:
  InterfaceRef() noexcept = default;
  InterfaceRef(std::nullptr_t) noexcept {}
  // Adds a reference to `p`.
  explicit InterfaceRef(T* p) noexcept : p_(p) {
    if (p_ != nullptr) p_->AddRef();
  }
  // Takes over a reference that the caller already holds.
  static InterfaceRef Adopt(T* p) noexcept {
    InterfaceRef ref;
    ref.p_ = p;
    return ref;
  }
  InterfaceRef(const InterfaceRef& other) noexcept : InterfaceRef(other.p_) {}
  InterfaceRef(InterfaceRef&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  template <class U>
  requires std::is_convertible_v<U*, T*> InterfaceRef(const InterfaceRef<U>& other)
  noexcept : InterfaceRef(static_cast<T*>(other.get())) {}
  ~InterfaceRef() { reset(); }

  InterfaceRef& operator=(InterfaceRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() noexcept {
    T* old = p_;
    p_ = nullptr;
    if (old != nullptr) old->Release();
  }

 private:
  T* p_ = nullptr;
};

// The interface T of `from` (null stays null); null when not implemented.
template <class T, class U>
InterfaceRef<T> QueryAs(const InterfaceRef<U>& from) noexcept {
  void* out = nullptr;
  if (!from || !from->QueryInterface(T::kIID, &out)) return {};
  return InterfaceRef<T>::Adopt(static_cast<T*>(out));
}

// The interface T of `from` (null stays null).
// RAISES: rtl::EInvalidCast when `from` is not null and does not implement T.
template <class T, class U>
InterfaceRef<T> CastAs(const InterfaceRef<U>& from);

class TObject;
class TComponent;

// One interface a class implements: its GUID and how to reach it from the
// object.
struct TInterfaceEntry {
  TGUID IID;
  void* (*cast)(TObject* object);
};

// A class reference. Entries are constant and live for the whole process.
struct TClass {
  const char* name;                             // the class name as the system names it
  const TClass* parent;                         // null for TObject
  std::span<const TInterfaceEntry> interfaces;  // declared by this class itself
  // The virtual constructor: a new instance, owned by `owner` when the
  // class is a component. Null when the class cannot be constructed.
  IInterface* (*create)(TComponent* owner);
  // The class function GetInstance of a singleton class, answering the one
  // instance's basic interface; null here means "inherited".
  InterfaceRef<IInterface> (*get_instance)();
};

// True when `klass` or one of its ancestors declares `iid`.
bool ClassImplements(const TClass& klass, const TGUID& iid) noexcept;
// True when `klass` is `ancestor` or descends from it.
bool ClassInheritsFrom(const TClass& klass, const TClass& ancestor) noexcept;

// The root of every class with a class reference.
class TObject {
 public:
  static const TClass kClass;

  virtual ~TObject() = default;
  virtual const TClass& ClassType() const { return kClass; }
  const char* ClassName() const { return ClassType().name; }
  // The interface `iid` of this object (no reference added), or null.
  void* FindInterface(const TGUID& iid) noexcept;
};

// The run-time's reference-counted interface object: the count starts at 0
// and the object destroys itself when its last reference is released.
class TInterfacedObject : public TObject, public virtual IInterface {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }

  bool QueryInterface(const TGUID& iid, void** out) noexcept override;
  std::int32_t AddRef() noexcept override;
  std::int32_t Release() noexcept override;
  std::int32_t RefCount() const noexcept { return ref_count_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::int32_t> ref_count_{0};
};

// Base of registrable reference-counted classes; its descendants are
// constructed by the registry through TClass::create.
class TInterfacedObject2 : public TInterfacedObject {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }
};

// IInterfaceObjected: reaches the object behind an interface.
class IInterfaceObjected : public virtual IInterface {
 public:
  static constexpr TGUID kIID = GuidLiteral("{15F3C659-98DB-45C3-8840-5B41CAD989CE}");
  virtual TObject* GetObject() = 0;

 protected:
  ~IInterfaceObjected() = default;
};

// A class implementing ISingletonInterface is served as a singleton.
class ISingletonInterface : public virtual IInterface {
 public:
  static constexpr TGUID kIID = GuidLiteral("{1E51D160-B7FA-4672-B3E3-23D23BDA8B10}");

 protected:
  ~ISingletonInterface() = default;
};

class TInterfacedObject3 : public TInterfacedObject2, public IInterfaceObjected {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }
  TObject* GetObject() override { return this; }
};

// Base of singleton classes. Every concrete singleton hides GetInstance with
// its own static function answering its one instance.
class TSingletonInterfaced : public TInterfacedObject3, public ISingletonInterface {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }

  // RAISES: rtl::EAbstractError (not overridden).
  static InterfaceRef<IInterface> GetInstance();
};

// The class library's owned component: freed by its owner, not by
// references (AddRef and Release count nothing).
class TComponent : public TObject, public virtual IInterface {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }

  explicit TComponent(TComponent* owner);
  // Frees the components it owns, the newest first.
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  bool QueryInterface(const TGUID& iid, void** out) noexcept override;
  std::int32_t AddRef() noexcept override { return -1; }
  std::int32_t Release() noexcept override { return -1; }

  TComponent* Owner() const { return owner_; }
  std::size_t ComponentCount() const;

 private:
  void Insert(TComponent* component);
  void Remove(TComponent* component);

  TComponent* owner_;
  mutable rtl::Mutex mu_;
  std::vector<TComponent*> components_ GUARDED_BY(mu_);
};

}  // namespace base

// DescribeClass's internals, which need the types above.
#include "base/registry/internal/class_description.h"

namespace base {

// The class reference of Self: named `name`, child of Parent, implementing
// Interfaces in addition to Parent's.
template <class Self, class Parent, class... Interfaces>
constexpr TClass DescribeClass(const char* name) {
  static_assert(std::is_base_of_v<Parent, Self>, "Parent must be a base of Self");
  static_assert((std::is_base_of_v<Interfaces, Self> && ...), "Self must derive from its interfaces");
  return TClass{name, &Parent::kClass, registry_detail::kInterfaceTable<Self, Interfaces...>,
                registry_detail::ClassConstructor<Self>(), registry_detail::ClassInstance<Self>()};
}

// Errors of the registry.
using ERegisteredInterfacesError = rtl::DeclaredException<"ERegisteredInterfacesError">;
using ENoInterfaceForClass = rtl::DeclaredException<"ENoInterfaceForClass", ERegisteredInterfacesError>;
using EInterfaceNotImplementedByClass =
    rtl::DeclaredException<"EInterfaceNotImplementedByClass", ERegisteredInterfacesError>;
using EClassIsNotInherited = rtl::DeclaredException<"EClassIsNotInherited", ERegisteredInterfacesError>;

inline constexpr char kInvalidCastMessage[] = "Invalid type cast";

// One registration.
struct TClassInterfacePair {
  TGUID IID;
  const TClass* ImplClass;
};

// An ordered list of registrations that owns its elements.
class TCustomClassInterfacePairs {
 public:
  std::size_t Count() const { return pairs_.size(); }
  const TClassInterfacePair& Items(std::size_t index) const { return pairs_.at(index); }

 protected:
  std::vector<TClassInterfacePair> pairs_;
};

class TClassInterfacePairs : public TCustomClassInterfacePairs {
 public:
  // RAISES: EInterfaceNotImplementedByClass, EClassIsNotInherited when
  // `klass` cannot serve `iid`.
  static void ValidateInterfaceClass(const TGUID& iid, const TClass& klass);
  // The first pair with `iid` gets `klass`; else a pair is appended.
  void SetInterfaceClass(const TGUID& iid, const TClass& klass);
  // The first pair, in list order, with `iid`; null when there is none.
  // Allocates nothing.
  const TClassInterfacePair* FindInterfacePair(const TGUID& iid) const noexcept;
};

// The registry: registrations plus the owner of the component instances it
// hands out. No lock: filled while the library loads, only read afterwards.
class TRegisteredInterfaces : public TClassInterfacePairs {
 public:
  TRegisteredInterfaces();
  // Frees the owner component first, and with it the components it owns.
  ~TRegisteredInterfaces();
  TRegisteredInterfaces(const TRegisteredInterfaces&) = delete;
  TRegisteredInterfaces& operator=(const TRegisteredInterfaces&) = delete;

  // Validates, then sets. A failed validation leaves the list unchanged.
  // RAISES: as ValidateInterfaceClass.
  void RegisterInterfaceClass(const TGUID& iid, const TClass& klass);

  // An instance serving `iid`, as its basic interface: the singleton's one
  // instance, a new component owned by the registry, or a new
  // reference-counted instance. `intf` is released first. The singleton
  // path allocates nothing.
  // RAISES: ENoInterfaceForClass when nothing is registered for `iid`;
  // rtl::EAbstractError when the class cannot be constructed or its
  // GetInstance is not overridden; whatever the constructor raises.
  void ResolveInterface(InterfaceRef<IInterface>& intf, const TGUID& iid);

  TComponent* OwnerComponent() const { return owner_; }

 private:
  TComponent* owner_;
};

// The process-wide registry; the first call constructs it.
TRegisteredInterfaces& RegisteredInterfaces();

// Module start-up: frees a registry left from before and clears the
// reference. Module finalisation: frees the registry with its pairs and the
// components it owns.
void InterfaceRegistryStart() noexcept;
void InterfaceRegistryFinish() noexcept;

// Shorthands on the process-wide registry; resolving without a registry
// raises ENoInterfaceForClass and constructs none.
// RAISES: as the methods of TRegisteredInterfaces.
void RegisterInterfaceClass(const TGUID& iid, const TClass& klass);
void ResolveInterface(InterfaceRef<IInterface>& intf, const TGUID& iid);
// ResolveInterface of T's GUID taken as T.
// RAISES: as ResolveInterface; rtl::EInvalidCast when the instance lacks T.
template <class T>
InterfaceRef<T> ResolveInterfaceAs() {
  InterfaceRef<IInterface> intf;
  ResolveInterface(intf, T::kIID);
  return CastAs<T>(intf);
}

template <class T, class U>
InterfaceRef<T> CastAs(const InterfaceRef<U>& from) {
  if (!from) return {};
  InterfaceRef<T> result = QueryAs<T>(from);
  if (!result) throw rtl::EInvalidCast(kInvalidCastMessage);
  return result;
}

}  // namespace base
