/*
 * Tests the interface registry, which records a class for an interface ID, checks that class
 * against its rules, and resolves the ID to a new instance, a shared singleton or a component the
 * registry owns. Each test class describes itself with a constinit TClass built by DescribeClass,
 * and the registry reads that record for the class's parents and interfaces. Global counters of
 * live objects and components show when instances are made and freed. A thread-local allocation
 * counter hooked into operator new shows when they are allocated. Further tests check the text and
 * byte forms of the IDs used.
 */
#include "base/registry/interface_registry.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "base/os/folders.h"
#include "base/os/folders_linux.h"
#include "base/os/module_info_client.h"
#include "rtl/guid.h"
#include "tests/support/case_name.h"

// Counts allocations of the calling thread while a test asks for it. The
// replacements pair malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// A test sets this around the calls it measures; it is thread-local so allocations made on other
// threads stay out of the count.
thread_local bool t_count_allocations = false;
// Each measuring test sets this back to zero before the stretch it counts.
thread_local int t_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (t_count_allocations) ++t_allocations;
  // A zero-byte request becomes one byte, because malloc(0) may return null and that would be
  // taken for failure and throw bad_alloc.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (t_count_allocations) ++t_allocations;
  // Uses the same zero-size rule as above, but on failure it answers null instead of throwing.
  return std::malloc(size == 0 ? 1 : size);
}
// Every replacement allocates with malloc, so each delete form frees with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using base::GuidLiteral;
using base::IInterface;
using base::InterfaceRef;
using base::TClass;
using base::TGUID;
using base::TInterfaceEntry;
using base::TRegisteredInterfaces;

// The protected destructor keeps callers from deleting through this interface, so lifetime goes
// through reference counting.
class ITestService : public virtual IInterface {
 public:
  static constexpr TGUID kIID = GuidLiteral("{9A0C5F1E-2B3D-4E5F-8A9B-0C1D2E3F4A5B}");
  virtual std::string Name() = 0;

 protected:
  ~ITestService() = default;
};

class IOtherService : public virtual IInterface {
 public:
  static constexpr TGUID kIID = GuidLiteral("{5B6C7D8E-9FA0-4B1C-8D2E-3F405162738A}");

 protected:
  ~IOtherService() = default;
};

// TFirstService's constructor raises it and its destructor lowers it, so the count covers
// TSecondService instances too; tests read it to see when resolved instances are freed.
std::atomic<int> g_live_objects{0};

class TFirstService : public base::TInterfacedObject2, public ITestService {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }
  TFirstService() { ++g_live_objects; }
  ~TFirstService() override { --g_live_objects; }
  std::string Name() override { return "first"; }
};
// Lists TInterfacedObject2 and ITestService as bases, so the registry accepts this class for
// ITestService and makes a new instance on each resolution.
constinit const TClass TFirstService::kClass =
    base::DescribeClass<TFirstService, base::TInterfacedObject2, ITestService>("TFirstService");

class TSecondService : public TFirstService {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }
  std::string Name() override { return "second"; }
};
// Names only TFirstService as its base; ITestService and TInterfacedObject2 are found through it,
// as InheritedInterfacesAreFound checks.
constinit const TClass TSecondService::kClass = base::DescribeClass<TSecondService, TFirstService>("TSecondService");

class TOtherService : public base::TInterfacedObject2, public IOtherService {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }
};
constinit const TClass TOtherService::kClass =
    base::DescribeClass<TOtherService, base::TInterfacedObject2, IOtherService>("TOtherService");

class TTestSingleton : public base::TSingletonInterfaced, public ITestService {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }
  std::string Name() override { return "singleton"; }
  // The function-local static holds one reference for the whole process, so every call returns the
  // same instance and makes no new object after the first.
  static InterfaceRef<IInterface> GetInstance() {
    static InterfaceRef<IInterface> instance(static_cast<IInterface*>(new TTestSingleton()));
    return instance;
  }
};
constinit const TClass TTestSingleton::kClass =
    base::DescribeClass<TTestSingleton, base::TSingletonInterfaced, ITestService>("TTestSingleton");

// Forgot to give its instance.
class TLazySingleton : public base::TSingletonInterfaced, public ITestService {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }
  std::string Name() override { return "lazy"; }
};
// Derives from TSingletonInterfaced but has no GetInstance of its own, so resolving it raises
// EAbstractError.
constinit const TClass TLazySingleton::kClass =
    base::DescribeClass<TLazySingleton, base::TSingletonInterfaced, ITestService>("TLazySingleton");

std::atomic<int> g_live_components{0};

// Takes an owner component; its counter shows that dropping references does not free it, and only
// the end of its owner does.
class TTestComponent : public base::TComponent, public ITestService {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }
  explicit TTestComponent(base::TComponent* owner) : TComponent(owner) { ++g_live_components; }
  ~TTestComponent() override { --g_live_components; }
  std::string Name() override { return "component"; }
};
constinit const TClass TTestComponent::kClass =
    base::DescribeClass<TTestComponent, base::TComponent, ITestService>("TTestComponent");

// Throws when the resolved interface is not an ITestService, so a wrong class fails the test at
// the call.
std::string NameOf(const InterfaceRef<IInterface>& intf) { return base::CastAs<ITestService>(intf)->Name(); }

TEST(Guid, StoredLittleEndianAndWrittenUpperCase) {
  // These are the bytes the ISingletonInterface ID is expected to hold in memory; set against its
  // text form on the next check, they pin down the byte order of the fields.
  const std::array<std::uint8_t, 16> expected = {0x60, 0xd1, 0x51, 0x1e, 0xfa, 0xb7, 0x72, 0x46,
                                                 0xb3, 0xe3, 0x23, 0xd2, 0x3b, 0xda, 0x8b, 0x10};
  EXPECT_EQ(rtl::GuidBytes(base::ISingletonInterface::kIID), expected);
  EXPECT_EQ(rtl::GuidToString(base::ISingletonInterface::kIID), "{1E51D160-B7FA-4672-B3E3-23D23BDA8B10}");
}

struct GuidCase {
  const char* name;
  TGUID guid;
  const char* text;
};

class GuidTextTest : public ::testing::TestWithParam<GuidCase> {};

// Checks both directions: the literal gives the text, and the text parses back to the same GUID.
TEST_P(GuidTextTest, LiteralMatchesItsText) {
  EXPECT_EQ(rtl::GuidToString(GetParam().guid), GetParam().text);
  EXPECT_EQ(rtl::StringToGuid(GetParam().text), GetParam().guid);
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, GuidTextTest,
    ::testing::Values(
        GuidCase{"ISingletonInterface", base::ISingletonInterface::kIID, "{1E51D160-B7FA-4672-B3E3-23D23BDA8B10}"},
        GuidCase{"IInterfaceObjected", base::IInterfaceObjected::kIID, "{15F3C659-98DB-45C3-8840-5B41CAD989CE}"},
        GuidCase{"IBaseFolders", base::IBaseFolders::kIID, "{FAD77708-C753-4B09-8B59-EB0D8F633F91}"},
        GuidCase{"IModuleInfoAccessor", base::IModuleInfoAccessor::kIID, "{0411EADE-863E-4637-806D-C4A89758F394}"},
        GuidCase{"IInterface", IInterface::kIID, "{00000000-0000-0000-C000-000000000046}"}),
    testing_support::CaseName());

// Class references that break one rule each; they are never constructed.
constexpr TInterfaceEntry kServiceOnly[] = {{ITestService::kIID, nullptr}};
// Lists ISingletonInterface beside ITestService, which makes the registry demand a
// TSingletonInterfaced base from kFalseSingleton.
constexpr TInterfaceEntry kServiceAndSingleton[] = {{ITestService::kIID, nullptr},
                                                    {base::ISingletonInterface::kIID, nullptr}};
constexpr TClass kWithoutInterface{"TWithoutInterface", &base::TInterfacedObject2::kClass, {}, nullptr, nullptr};
constexpr TClass kPlainObject{"TPlainObject", &base::TObject::kClass, kServiceOnly, nullptr, nullptr};
constexpr TClass kPlainObjectChild{"TPlainObjectChild", &kPlainObject, {}, nullptr, nullptr};
constexpr TClass kFalseSingleton{"TFalseSingleton", &base::TInterfacedObject3::kClass, kServiceAndSingleton, nullptr,
                                 nullptr};
// Breaks both rules at once; its case shows the interface check runs before the base-class check.
constexpr TClass kNeitherAtAll{"TNeitherAtAll", &base::TObject::kClass, {}, nullptr, nullptr};

struct ValidationCase {
  const char* name;
  const TClass* klass;
  const char* exception_class;
  const char* message;
};

class ValidationTest : public ::testing::TestWithParam<ValidationCase> {};

// Each bad registration must throw the expected exception class and message, and must leave the
// earlier TFirstService entry as the only one.
TEST_P(ValidationTest, RaisesAndLeavesTheRegistryUnchanged) {
  const ValidationCase& c = GetParam();
  TRegisteredInterfaces registry;
  // This is registered first so the test can show that a failed registration neither adds nor
  // replaces an entry.
  registry.RegisterInterfaceClass(ITestService::kIID, TFirstService::kClass);
  try {
    registry.RegisterInterfaceClass(ITestService::kIID, *c.klass);
    FAIL() << "no exception";
  } catch (const base::ERegisteredInterfacesError& e) {
    EXPECT_STREQ(e.ClassName(), c.exception_class);
    EXPECT_EQ(e.Message(), c.message);
  }
  ASSERT_EQ(registry.Count(), 1u);
  EXPECT_EQ(registry.Items(0).ImplClass, &TFirstService::kClass);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ValidationTest,
    ::testing::Values(
        ValidationCase{"NotImplemented", &kWithoutInterface, "EInterfaceNotImplementedByClass",
                       "Class TWithoutInterface does not implement interface {9A0C5F1E-2B3D-4E5F-8A9B-0C1D2E3F4A5B}"},
        ValidationCase{"NotImplementedIsTestedFirst", &kNeitherAtAll, "EInterfaceNotImplementedByClass",
                       "Class TNeitherAtAll does not implement interface {9A0C5F1E-2B3D-4E5F-8A9B-0C1D2E3F4A5B}"},
        ValidationCase{"NeitherBase", &kPlainObject, "EClassIsNotInherited",
                       "Class TPlainObject is nor a descendant of TInterfacedObject2 nor TComponent"},
        ValidationCase{"NeitherBaseInherited", &kPlainObjectChild, "EClassIsNotInherited",
                       "Class TPlainObjectChild is nor a descendant of TInterfacedObject2 nor TComponent"},
        ValidationCase{"SingletonWithoutSingletonBase", &kFalseSingleton, "EClassIsNotInherited",
                       "Class TFalseSingleton is not derived from TSingletonInterfaced class"}),
    testing_support::CaseName());

TEST(Registry, ResolvingAnUnregisteredInterfaceRaises) {
  TRegisteredInterfaces registry;
  InterfaceRef<IInterface> intf;
  try {
    // Nothing is registered, so resolution must throw, and the reference it was given stays empty.
    registry.ResolveInterface(intf, base::ISingletonInterface::kIID);
    FAIL() << "no exception";
  } catch (const base::ENoInterfaceForClass& e) {
    EXPECT_STREQ(e.ClassName(), "ENoInterfaceForClass");
    EXPECT_EQ(e.Message(), "No class registered for interface {1E51D160-B7FA-4672-B3E3-23D23BDA8B10}");
  }
  EXPECT_FALSE(intf);
}

// Registering an ID again replaces its class in place: the count stays 2 and ITestService keeps
// index 0, ahead of IOtherService.
TEST(Registry, ReplacementKeepsThePositionAndServesTheNewClass) {
  TRegisteredInterfaces registry;
  registry.RegisterInterfaceClass(ITestService::kIID, TFirstService::kClass);
  registry.RegisterInterfaceClass(IOtherService::kIID, TOtherService::kClass);
  registry.RegisterInterfaceClass(ITestService::kIID, TSecondService::kClass);
  ASSERT_EQ(registry.Count(), 2u);
  EXPECT_EQ(registry.Items(0).IID, ITestService::kIID);
  EXPECT_EQ(registry.Items(0).ImplClass, &TSecondService::kClass);
  EXPECT_EQ(registry.Items(1).IID, IOtherService::kIID);
  InterfaceRef<IInterface> intf;
  registry.ResolveInterface(intf, ITestService::kIID);
  EXPECT_EQ(NameOf(intf), "second");
}

TEST(Registry, EveryResolutionOfAPlainClassIsANewInstanceFreedWithItsLastReference) {
  TRegisteredInterfaces registry;
  registry.RegisterInterfaceClass(ITestService::kIID, TFirstService::kClass);
  InterfaceRef<IInterface> a;
  InterfaceRef<IInterface> b;
  registry.ResolveInterface(a, ITestService::kIID);
  registry.ResolveInterface(b, ITestService::kIID);
  EXPECT_NE(a.get(), b.get());
  // Two resolutions of a plain class give two live TFirstService objects, and each is freed when
  // its one reference drops.
  EXPECT_EQ(g_live_objects.load(), 2);
  a.reset();
  EXPECT_EQ(g_live_objects.load(), 1);
  b.reset();
  EXPECT_EQ(g_live_objects.load(), 0);
}

TEST(Registry, ResolvingReleasesWhatTheReferenceHeld) {
  TRegisteredInterfaces registry;
  registry.RegisterInterfaceClass(ITestService::kIID, TFirstService::kClass);
  InterfaceRef<IInterface> intf;
  registry.ResolveInterface(intf, ITestService::kIID);
  // Resolving into a reference that already holds an instance drops that instance first, so only
  // one stays alive.
  registry.ResolveInterface(intf, ITestService::kIID);
  EXPECT_EQ(g_live_objects.load(), 1);
}

struct KindCase {
  const char* name;
  TGUID iid;
  const TClass* klass;
  bool same_instance;
};

class ResolutionKindTest : public ::testing::TestWithParam<KindCase> {};

// Resolves twice and compares the two results; only the singleton case expects the same object.
TEST_P(ResolutionKindTest, SingletonsAreSharedOthersMadeAnew) {
  const KindCase& c = GetParam();
  TRegisteredInterfaces registry;
  registry.RegisterInterfaceClass(c.iid, *c.klass);
  InterfaceRef<IInterface> a;
  InterfaceRef<IInterface> b;
  registry.ResolveInterface(a, c.iid);
  registry.ResolveInterface(b, c.iid);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a.get() == b.get(), c.same_instance);
  void* served = nullptr;
  // QueryInterface for the registered ID must succeed on every kind, and the Release that follows
  // is paired with it.
  ASSERT_TRUE(a->QueryInterface(c.iid, &served));
  a->Release();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ResolutionKindTest,
                         ::testing::Values(KindCase{"Plain", ITestService::kIID, &TFirstService::kClass, false},
                                           KindCase{"FolderService", base::IBaseFolders::kIID,
                                                    &base::TBaseFoldersLinux::kClass, false},
                                           KindCase{"Singleton", ITestService::kIID, &TTestSingleton::kClass, true},
                                           KindCase{"Component", ITestService::kIID, &TTestComponent::kClass, false}),
                         testing_support::CaseName());

TEST(Registry, SingletonResolutionAllocatesNothing) {
  TRegisteredInterfaces registry;
  registry.RegisterInterfaceClass(ITestService::kIID, TTestSingleton::kClass);
  InterfaceRef<IInterface> warm;
  // This first resolution creates the singleton through GetInstance, so the counted stretch below
  // measures only the lookup, the reference copy and the cast.
  registry.ResolveInterface(warm, ITestService::kIID);
  InterfaceRef<IInterface> intf;
  t_allocations = 0;
  t_count_allocations = true;
  registry.ResolveInterface(intf, ITestService::kIID);
  InterfaceRef<ITestService> service = base::CastAs<ITestService>(intf);
  t_count_allocations = false;
  EXPECT_EQ(t_allocations, 0);
  EXPECT_TRUE(service);

  // The counter does see allocations: a plain class makes an instance.
  registry.RegisterInterfaceClass(IOtherService::kIID, TOtherService::kClass);
  t_allocations = 0;
  t_count_allocations = true;
  registry.ResolveInterface(intf, IOtherService::kIID);
  t_count_allocations = false;
  EXPECT_GT(t_allocations, 0);
}

TEST(Registry, SingletonWithoutItsOwnGetInstanceRaisesTheAbstractError) {
  TRegisteredInterfaces registry;
  registry.RegisterInterfaceClass(ITestService::kIID, TLazySingleton::kClass);
  InterfaceRef<IInterface> intf;
  try {
    registry.ResolveInterface(intf, ITestService::kIID);
    FAIL() << "no exception";
  } catch (const rtl::EAbstractError& e) {
    EXPECT_STREQ(e.ClassName(), "EAbstractError");
  }
}

TEST(Registry, ComponentsAreOwnedByTheRegistryAndFreedWithIt) {
  {
    TRegisteredInterfaces registry;
    registry.RegisterInterfaceClass(ITestService::kIID, TTestComponent::kClass);
    for (int i = 0; i < 2; ++i) {
      InterfaceRef<IInterface> intf;
      registry.ResolveInterface(intf, ITestService::kIID);
      EXPECT_EQ(NameOf(intf), "component");
    }
    // Both components stay alive after their references left scope in the loop, because the
    // registry's owner component holds them; they go only when the registry is destroyed.
    EXPECT_EQ(g_live_components.load(), 2);
    EXPECT_EQ(registry.OwnerComponent()->ComponentCount(), 2u);
  }
  EXPECT_EQ(g_live_components.load(), 0);
}

TEST(Registry, ProcessWideRegistryLivesFromFirstUseToItsFinalisation) {
  // Start and Finish bracket the process-wide registry, and the free functions act on it in
  // between.
  base::InterfaceRegistryStart();
  base::RegisterInterfaceClass(ITestService::kIID, TFirstService::kClass);
  EXPECT_EQ(NameOf(base::ResolveInterfaceAs<ITestService>()), "first");
  InterfaceRef<IInterface> intf = base::ResolveInterfaceAs<ITestService>();
  base::InterfaceRegistryFinish();
  // After Finish the registration is gone, so resolving raises, and the reference that held an
  // instance comes back empty.
  EXPECT_THROW(base::ResolveInterface(intf, ITestService::kIID), base::ENoInterfaceForClass);
  EXPECT_FALSE(intf);
}

TEST(Interfaces, ReferenceCountStartsAtZero) {
  auto* object = new TFirstService();
  // A new object has no references until an InterfaceRef takes it; that reference then frees the
  // object at the end of the test.
  EXPECT_EQ(object->RefCount(), 0);
  InterfaceRef<ITestService> ref(object);
  EXPECT_EQ(object->RefCount(), 1);
}

TEST(Interfaces, GetObjectAnswersTheObjectItIsCalledOn) {
  InterfaceRef<IInterface> intf = TTestSingleton::GetInstance();
  InterfaceRef<base::IInterfaceObjected> objected = base::CastAs<base::IInterfaceObjected>(intf);
  base::TObject* object = objected->GetObject();
  ASSERT_NE(object, nullptr);
  EXPECT_STREQ(object->ClassName(), "TTestSingleton");
  // The interface pointer the singleton handed out is the same one its object reports for
  // IInterface.
  EXPECT_EQ(object->FindInterface(IInterface::kIID), static_cast<void*>(intf.get()));
}

TEST(Interfaces, QueryForAnInterfaceTheClassLacksFails) {
  InterfaceRef<IInterface> intf(static_cast<IInterface*>(new TFirstService()));
  // QueryAs answers an empty reference for a missing interface, while CastAs throws EInvalidCast.
  EXPECT_FALSE(base::QueryAs<IOtherService>(intf));
  try {
    base::CastAs<IOtherService>(intf);
    FAIL() << "no exception";
  } catch (const rtl::EInvalidCast& e) {
    EXPECT_EQ(e.Message(), "Invalid type cast");
  }
}

TEST(Interfaces, InheritedInterfacesAreFound) {
  // These checks follow the parent chain in the TClass records, so interfaces declared on a base
  // count for the derived class.
  EXPECT_TRUE(base::ClassImplements(TSecondService::kClass, ITestService::kIID));
  EXPECT_TRUE(base::ClassImplements(TTestSingleton::kClass, base::IInterfaceObjected::kIID));
  EXPECT_FALSE(base::ClassImplements(TSecondService::kClass, IOtherService::kIID));
  EXPECT_TRUE(base::ClassInheritsFrom(TSecondService::kClass, base::TInterfacedObject2::kClass));
  EXPECT_FALSE(base::ClassInheritsFrom(TTestComponent::kClass, base::TInterfacedObject2::kClass));
}

}  // namespace
