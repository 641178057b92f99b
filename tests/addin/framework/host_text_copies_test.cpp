/*
 * Checks HostTextCopies, which holds platform copies of texts made by Add until it goes out of
 * scope and then frees them. Copies come from the memory-manager double or, with no manager, the
 * library heap.
 */
#include "addin/framework/host_text_copies.h"

#include <gtest/gtest.h>

#include <string>

#include "addin/framework/value_conversion.h"
#include "rtl/exceptions.h"
#include "tests/platform/memory_manager_double.h"

namespace {

using platform::MemoryManagerDouble;

addin::IMemoryManager* AsManager(platform::IMemoryManager* manager) {
  return reinterpret_cast<addin::IMemoryManager*>(manager);
}

TEST(HostTextCopies, CopiesLiveForTheScopeAndAreFreedInTheOrderMade) {
  MemoryManagerDouble memory;
  {
    addin::HostTextCopies copies(AsManager(&memory));
    // Narrow input is taken as UTF-8 and copied as UTF-16; an empty view still gets its own copy.
    char16_t* ascii = copies.Add(std::string_view("Init"));
    char16_t* wide = copies.Add(std::u16string_view(u"Привет"));
    char16_t* empty = copies.Add(std::u16string_view());
    EXPECT_EQ(addin::HostStringToUnicode(ascii), u"Init");
    EXPECT_EQ(addin::HostStringToUnicode(wide), u"Привет");
    EXPECT_EQ(addin::HostStringToUnicode(empty), u"");
    EXPECT_EQ(memory.LiveCount(), 3u);
  }
  EXPECT_EQ(memory.FreeCount(), 3);
  EXPECT_EQ(memory.Faults(), "");
}

TEST(HostTextCopies, ACopyThePlatformCannotAllocateRaisesAndTheOthersAreFreed) {
  MemoryManagerDouble memory;
  {
    addin::HostTextCopies copies(AsManager(&memory));
    copies.Add(std::string_view("a"));
    // Refuses only the next allocation: Add raises, and the copy of "a" is still freed when the
    // scope ends.
    memory.FailNextAllocations(1);
    EXPECT_THROW(copies.Add(std::string_view("b")), rtl::Exception);
  }
  EXPECT_EQ(memory.Faults(), "");
}

TEST(HostTextCopies, AFourthCopyRaisesAndIsFreedWithTheRest) {
  MemoryManagerDouble memory;
  {
    addin::HostTextCopies copies(AsManager(&memory));
    for (std::size_t i = 0; i < addin::HostTextCopies::kCapacity; ++i) copies.Add(std::u16string_view(u"x"));
    EXPECT_THROW(copies.Add(std::u16string_view(u"y")), rtl::EAssertionFailed);
  }
  // kCapacity Adds plus the refused one make four allocations, so the extra copy was allocated
  // before the assertion failed and is expected freed with the rest.
  EXPECT_EQ(memory.AllocCount(), 4);
  EXPECT_EQ(memory.Faults(), "");
}

TEST(HostTextCopies, WithoutAManagerCopiesComeFromTheLibraryHeap) {
  // Leak-checked by the sanitizer build.
  addin::HostTextCopies copies(nullptr);
  EXPECT_EQ(addin::HostStringToUnicode(copies.Add(std::string_view("текст"))), u"текст");
}

}  // namespace
