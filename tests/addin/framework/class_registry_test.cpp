/*
 * Tests that registering a native component class writes a trace line, and that constructing and
 * destroying components logs a running object count. The fixture clears the registered classes
 * before and after each test, so no registration carries over. ScopedCapturingLog collects the
 * trace lines written while it lives, and the tests then inspect them.
 */
#include "addin/framework/class_registry.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtl/format.h"
#include "tests/addin/framework/test_component.h"
#include "tests/support/capturing_log.h"

namespace addin_testing {
namespace {

class ClassRegistry : public ::testing::Test {
 protected:
  ClassRegistry() { addin::ClearNativeComponentClasses(); }
  ~ClassRegistry() override { addin::ClearNativeComponentClasses(); }
};

TEST_F(ClassRegistry, RegistrationLogsItsAddressAndTypeName) {
  testing_support::ScopedCapturingLog capture;
  addin::RegisterNativeComponentClass(addin::NativeComponentClassOf<TTestComponent>());
  const auto lines = capture.log().Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "RegisterNativeComponentClass");
  // The data is the registering function's own address as pointer text, followed by the class
  // name.
  EXPECT_EQ(lines[0].data,
            rtl::PointerText(reinterpret_cast<const void*>(&addin::RegisterNativeComponentClass)) + " TTestComponent");
  EXPECT_EQ(lines[0].level, base::llDebug);
}

TEST(ObjectCount, ConstructionAndDestructionLogTheCount) {
  testing_support::ScopedCapturingLog capture;
  const std::int32_t before = addin::ObjectCount();
  {
    TTestComponent first;
    auto second = std::make_unique<TTestComponent>();
    second.reset();
  }
  std::vector<std::string> counts;
  for (const auto& line : capture.log().Lines()) {
    if (line.text == "AddInLib.TTestComponent.Create" || line.text == "AddInLib.TTestComponent.Destroy") {
      // Keeps only the part after the last dot, so "AddInLib.TTestComponent.Create" becomes
      // "Create", and appends the logged count.
      counts.push_back(line.text.substr(line.text.rfind('.') + 1) + " " + line.data);
    }
  }
  // With before = 3 the expected lines are Create 4, Create 5, Destroy 4, Destroy 3: second is
  // reset first, and first dies at scope end.
  const std::string b1 = std::to_string(before + 1), b2 = std::to_string(before + 2);
  EXPECT_EQ(counts,
            (std::vector<std::string>{"Create ObjectCount=" + b1, "Create ObjectCount=" + b2,
                                      "Destroy ObjectCount=" + b1, "Destroy ObjectCount=" + std::to_string(before)}));
}

}  // namespace
}  // namespace addin_testing
