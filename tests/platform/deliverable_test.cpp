// The built add-in loaded as the platform loads it, called through its four
// exports.
#include <gtest/gtest.h>

#include "tests/platform/addin_library.h"

namespace platform {
namespace {

class Deliverable : public ::testing::Test {
 protected:
  AddInLibrary library_{QUENXA_DELIVERABLE};
};

// The platform's attach-type answer for a library that runs inside the platform process is
// expected to be 1.
TEST_F(Deliverable, AttachesInsideThePlatformProcess) { EXPECT_EQ(library_.AttachType(), 1); }

TEST_F(Deliverable, ClassNamesAreAZeroTerminatedText) {
  const char16_t* names = library_.ClassNamesPointer();
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(library_.ClassNames(), std::u16string(names));
}

TEST_F(Deliverable, UnknownClassAnswersZeroAndNull) {
  // "cserver" differs from "CServer" only in case, so this case expects the class lookup to be
  // case-sensitive; the empty name is covered as well.
  for (const char16_t* name : {u"NoSuchClass", u"cserver", u""}) {
    // The pointer starts non-null, so the check below proves that the export wrote nullptr rather
    // than leaving the pointer untouched.
    IComponentBase* object = reinterpret_cast<IComponentBase*>(0x1234);
    EXPECT_EQ(library_.GetClassObject(name, &object), 0L);
    EXPECT_EQ(object, nullptr);
  }
}

TEST_F(Deliverable, DestroyingANullObjectAnswersZero) {
  IComponentBase* object = nullptr;
  EXPECT_EQ(library_.DestroyObject(&object), 0L);
  EXPECT_EQ(object, nullptr);
  // A null pointer-to-pointer must also answer 0 without touching anything.
  EXPECT_EQ(library_.DestroyObject(nullptr), 0L);
}

TEST_F(Deliverable, NullPointerToPointerAnswersZero) { EXPECT_EQ(library_.GetClassObject(u"CServer", nullptr), 0L); }

TEST(DeliverableLoading, LoadsAndUnloadsTwice) {
  // Each round constructs and then destroys its own library, so the second load follows the first
  // one's teardown.
  for (int i = 0; i < 2; ++i) {
    AddInLibrary library(QUENXA_DELIVERABLE);
    EXPECT_EQ(library.AttachType(), 1);
  }
}

}  // namespace
}  // namespace platform
