// The exports, called in-process with test classes registered.
#include "addin/abi/exports.h"

#include <string>

#include <gtest/gtest.h>

#include "addin/framework/class_registry.h"
#include "addin/library_lifetime.h"
#include "tests/addin/framework/test_component.h"
#include "tests/support/capturing_log.h"

namespace addin_testing {
namespace {

// Each test starts and ends with an empty class registry, so the exports see only the classes that
// test registers and none leak into the next test.
class Exports : public ::testing::Test {
 protected:
  Exports() {
    addin::SkipLibraryStartForTesting();
    addin::ClearNativeComponentClasses();
  }
  ~Exports() override { addin::ClearNativeComponentClasses(); }

  // Copies the text that GetClassNames answers into a std::u16string, reading up to its
  // terminating zero unit.
  static std::u16string Names() { return std::u16string(GetClassNames()); }
};

TEST_F(Exports, EmptyRegistryAnswersEmptyTextAndNoObject) {
  EXPECT_EQ(Names(), u"");
  // A non-null sentinel. The check below then proves that the export writes nullptr on failure
  // rather than leaving the caller's pointer untouched.
  void* object = reinterpret_cast<void*>(0x10);
  EXPECT_EQ(GetClassObject(u"TestComponent", &object), 0L);
  EXPECT_EQ(object, nullptr);
}

TEST_F(Exports, NamesJoinedByBarsInRegistrationOrder) {
  struct Case {
    const char* name;
    std::vector<addin::TNativeComponents> classes;
    std::u16string expected;
  };
  const auto test = addin::NativeComponentClassOf<TTestComponent>();
  const auto base = addin::NativeComponentClassOf<addin::TCustomNativeComponent>();
  const Case cases[] = {
      {"one", {test}, u"TestComponent"},
      {"two", {test, base}, u"TestComponent|AddInNativeExtension"},
      {"twice", {test, test}, u"TestComponent|TestComponent"},
  };
  // Each case clears the registry first, so the list holds only that case's registrations, in
  // order. The "twice" case shows that a class registered twice is listed twice, not merged.
  for (const Case& c : cases) {
    addin::ClearNativeComponentClasses();
    for (auto cls : c.classes) addin::RegisterNativeComponentClass(cls);
    EXPECT_EQ(Names(), c.expected) << c.name;
    // The unit just past the expected text must be the terminator, so the answered buffer ends
    // exactly at the joined length.
    EXPECT_EQ(GetClassNames()[c.expected.size()], u'\0') << c.name;
  }
}

TEST_F(Exports, ALongListIsCutAtTheLastWholeName) {
  static const std::u16string long_name(400, u'N');
  static const addin::TNativeComponentClass long_class{"TLong", long_name.c_str(), nullptr};
  static const addin::TNativeComponentClass short_class{"TShort", u"Short", nullptr};
  // 400 + 1 + 400 = 801 units fit; "|" + 400 more would pass 1000.
  for (int i = 0; i < 3; ++i) addin::RegisterNativeComponentClass(&long_class);
  // The short name is not appended after the cut either, although "|Short" is 6 units and 801 + 6
  // = 807 would fit. Once a name does not fit, the list ends there.
  addin::RegisterNativeComponentClass(&short_class);
  const std::u16string names = Names();
  EXPECT_EQ(names, long_name + u"|" + long_name);
  // Shrinking the list rewrites the buffer without stale units.
  addin::ClearNativeComponentClasses();
  addin::RegisterNativeComponentClass(&short_class);
  EXPECT_EQ(Names(), u"Short");
  // "Short" puts its terminator at index 5. Index 6 held 'N' from the long list, and a zero there
  // shows that the old text was cleared past the new end, not just overwritten at its start.
  EXPECT_EQ(GetClassNames()[6], u'\0');
}

TEST_F(Exports, ClassNamesCompareExactly) {
  addin::RegisterNativeComponentClass(addin::NativeComponentClassOf<TTestComponent>());
  // Lookup is exact. It ignores no case, trims nothing, matches no prefix, and the empty name
  // finds no class.
  for (const char16_t* name : {u"testcomponent", u"TestComponent ", u"Test", u""}) {
    void* object = reinterpret_cast<void*>(0x10);
    EXPECT_EQ(GetClassObject(name, &object), 0L);
    EXPECT_EQ(object, nullptr);
  }
}

TEST_F(Exports, EachCreationMakesANewComponentAndHeader) {
  addin::RegisterNativeComponentClass(addin::NativeComponentClassOf<TTestComponent>());
  // Counts are taken relative to this reading, so objects left alive by other tests do not matter.
  const std::int32_t before = addin::ObjectCount();
  void* first = nullptr;
  void* second = nullptr;
  EXPECT_EQ(GetClassObject(u"TestComponent", &first), 1L);
  EXPECT_EQ(GetClassObject(u"TestComponent", &second), 1L);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // Distinct owner components show that each call constructs a fresh component, not only a fresh
  // header over a shared one.
  EXPECT_NE(static_cast<addin::TObjectHeader*>(first)->OwnerComponent,
            static_cast<addin::TObjectHeader*>(second)->OwnerComponent);
  EXPECT_EQ(addin::ObjectCount(), before + 2);

  EXPECT_EQ(DestroyObject(&first), 0L);
  EXPECT_EQ(first, nullptr);
  // Destroying through the pointer that the first call set to null answers 0 and changes no count:
  // only one object has gone at this point.
  EXPECT_EQ(DestroyObject(&first), 0L);
  EXPECT_EQ(addin::ObjectCount(), before + 1);
  EXPECT_EQ(DestroyObject(&second), 0L);
  EXPECT_EQ(addin::ObjectCount(), before);
}

TEST_F(Exports, NullPointersAnswerZero) {
  addin::RegisterNativeComponentClass(addin::NativeComponentClassOf<TTestComponent>());
  EXPECT_EQ(GetClassObject(u"TestComponent", nullptr), 0L);
  void* object = reinterpret_cast<void*>(0x10);
  // A null class name is answered 0 and still writes nullptr to the out pointer.
  EXPECT_EQ(GetClassObject(nullptr, &object), 0L);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(DestroyObject(nullptr), 0L);
  EXPECT_EQ(GetAttachType(), 1);
}

TEST_F(Exports, FailingConstructionAnswersZeroAndLogs) {
  addin::RegisterNativeComponentClass(addin::NativeComponentClassOf<TFailingComponent>());
  const std::int32_t before = addin::ObjectCount();
  testing_support::ScopedCapturingLog capture;
  void* object = reinterpret_cast<void*>(0x10);
  // A constructor that raises makes GetClassObject answer 0 with a null pointer and no object
  // counted. The failure shows only as an error line containing "cannot construct".
  EXPECT_EQ(GetClassObject(u"FailingComponent", &object), 0L);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(addin::ObjectCount(), before);
  bool logged = false;
  for (const auto& line : capture.log().Lines()) {
    if (line.level == base::llError && line.text.find("cannot construct") != std::string::npos) logged = true;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace addin_testing
