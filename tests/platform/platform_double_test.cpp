// The double's own checks: a double that misses faults would pass a faulty
// library.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/connection_double.h"
#include "tests/platform/host_values.h"
#include "tests/platform/memory_manager_double.h"

namespace platform {
namespace {

// The value area is 56 bytes on x86-64, so the 4-byte count sits at 56 and the 2-byte type at 60,
// padded to 64. On i386 the offsets are 44 and 48, padded to 52.
TEST(TaggedValueLayout, MatchesThePlatformLayoutOfThisBuild) {
#if defined(__x86_64__)
  constexpr std::size_t size = 64, elements = 56, type = 60;
#else
  constexpr std::size_t size = 52, elements = 44, type = 48;
#endif
  EXPECT_EQ(sizeof(TVariant), size);
  EXPECT_EQ(offsetof(TVariant, cbElements), elements);
  EXPECT_EQ(offsetof(TVariant, vt), type);
}

// The value area is read raw: the text pointer sits at offset 0 and the 32-bit length follows at
// pointer width, which is offset 8 on x86-64 and 4 on i386.
TEST(TaggedValueLayout, TextPointerThenLengthAtPointerWidth) {
  TVariant value;
  const char16_t text[] = u"abc";
  SetTextPointer(value, text, 3);
  const void* pointer;
  std::memcpy(&pointer, value.value, sizeof pointer);
  std::uint32_t length;
  std::memcpy(&length, value.value + sizeof(void*), sizeof length);
  EXPECT_EQ(pointer, text);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(value.vt, VTYPE_PWSTR);
}

// The values must be contiguous TVariant structures, because CallAsFunc receives the whole array
// as the single pointer params.data().
TEST(ParamArray, SecondValueLiesOneStructureFurther) {
  MemoryManagerDouble memory;
  ParamArray params(memory, 2);
  const auto* base = reinterpret_cast<const unsigned char*>(params.data());
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&params[1]) - base, static_cast<std::ptrdiff_t>(sizeof(TVariant)));
}

TEST(MemoryManagerDouble, BalancedAfterAllocAndFree) {
  MemoryManagerDouble memory;
  void* block = nullptr;
  ASSERT_TRUE(memory.AllocMemory(&block, 10));
  EXPECT_TRUE(memory.IsLive(block));
  EXPECT_EQ(memory.BlockSize(block), 10u);
  memory.FreeMemory(&block);
  EXPECT_EQ(memory.Faults(), "");
  EXPECT_EQ(memory.AllocCount(), 1);
  EXPECT_EQ(memory.FreeCount(), 1);
}

TEST(MemoryManagerDouble, ReportsALeak) {
  MemoryManagerDouble memory;
  void* block = nullptr;
  // The 6-byte block is never freed, so it stays in live_ and Faults reports it as a leak.
  memory.AllocMemory(&block, 6);
  EXPECT_NE(memory.Faults().find("leak of 6 bytes"), std::string::npos);
}

TEST(MemoryManagerDouble, ReportsADoubleFree) {
  MemoryManagerDouble memory;
  void* block = nullptr;
  memory.AllocMemory(&block, 4);
  // The copy keeps the address after the first free. The second FreeMemory finds it in freed_, so
  // the fault is "double free" and not "foreign block".
  void* copy = block;
  memory.FreeMemory(&block);
  memory.FreeMemory(&copy);
  EXPECT_NE(memory.Faults().find("double free"), std::string::npos);
}

TEST(MemoryManagerDouble, ReportsAForeignFree) {
  MemoryManagerDouble memory;
  int foreign = 0;
  // A stack address that is in neither live_ nor freed_, so Release reports it as foreign.
  void* block = &foreign;
  memory.FreeMemory(&block);
  EXPECT_NE(memory.Faults().find("foreign block"), std::string::npos);
}

TEST(MemoryManagerDouble, NewBlocksAreNotZeroed) {
  MemoryManagerDouble memory;
  void* block = nullptr;
  memory.AllocMemory(&block, 4);
  EXPECT_EQ(static_cast<unsigned char*>(block)[0], 0xCD);
  memory.FreeMemory(&block);
}

TEST(MemoryManagerDouble, FailsOnRequest) {
  MemoryManagerDouble memory;
  memory.FailNextAllocations(1);
  // The pointer is preset to 1 so the test can see that a refused call writes null.
  void* block = reinterpret_cast<void*>(1);
  EXPECT_FALSE(memory.AllocMemory(&block, 8));
  EXPECT_EQ(block, nullptr);
  // The one failure used up fail_next_, so this call succeeds and its block must be freed to keep
  // Faults empty.
  EXPECT_TRUE(memory.AllocMemory(&block, 8));
  memory.FreeMemory(&block);
  EXPECT_EQ(memory.Faults(), "");
}

TEST(MemoryManagerDouble, FailsTheAskedAllocationsAfterTheGrantedOnes) {
  MemoryManagerDouble memory;
  // Trace: calls 1 and 2 use up the two grants, calls 3 and 4 use up the two failures, and call 5
  // succeeds, giving three blocks.
  memory.FailAllocations(2, 2);
  std::vector<bool> answers;
  std::vector<void*> blocks;
  for (int i = 0; i < 5; ++i) {
    void* block = reinterpret_cast<void*>(1);
    answers.push_back(memory.AllocMemory(&block, 8));
    // A refused call leaves the pointer null, so only the granted blocks are kept and freed.
    if (block != nullptr) blocks.push_back(block);
  }
  EXPECT_EQ(answers, (std::vector<bool>{true, true, false, false, true}));
  EXPECT_EQ(blocks.size(), 3u);
  for (void* block : blocks) memory.FreeMemory(&block);
  EXPECT_EQ(memory.Faults(), "");
}

TEST(ParamArray, ReleasesItsTextsAndBlocks) {
  MemoryManagerDouble memory;
  {
    ParamArray params(memory, 3);
    SetText(memory, params[0], u"текст");
    SetBlob(memory, params[1], {1, 2, 3});
    SetI4(params[2], 7);
    EXPECT_EQ(GetText(params[0]), u"текст");
    EXPECT_EQ(GetBlob(params[1]), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(GetI4(params[2]), 7);
    // The text and the blob each take a block from the manager, while the I4 is held in the value
    // area, so two blocks are live.
    EXPECT_EQ(memory.LiveCount(), 2u);
  }
  // Faults is empty only if leaving the scope returned both blocks through the manager.
  EXPECT_EQ(memory.Faults(), "");
}

TEST(ConnectionDouble, CopiesTextsAndTellsPlatformMemory) {
  MemoryManagerDouble memory;
  ConnectionDouble connection(&memory);
  IAddInDefBase& base = connection;
  TVariant value;
  SetText(memory, value, u"source");
  char16_t local[] = u"descr";
  // The source text lies in a manager block and the description in a local array. The connection
  // is expected to record which of the two is platform memory.
  base.AddError(1006, static_cast<const char16_t*>(GetPointer(value)), local, 1000);
  base.ExternalEvent(nullptr, local, local);
  // The value is released before the checks, so error.source.text can only match if the connection
  // kept a copy.
  ReleaseValue(memory, value);
  ASSERT_EQ(connection.Errors().size(), 1u);
  const AddErrorCall& error = connection.Errors()[0];
  EXPECT_EQ(error.wcode, 1006);
  EXPECT_EQ(error.source.text, u"source");
  EXPECT_TRUE(error.source.in_platform_memory);
  EXPECT_EQ(error.descr.text, u"descr");
  EXPECT_FALSE(error.descr.in_platform_memory);
  EXPECT_EQ(error.scode, 1000);
  ASSERT_EQ(connection.Events().size(), 1u);
  EXPECT_TRUE(connection.Events()[0].source.null);
  EXPECT_EQ(connection.Calls(), (std::vector<std::string>{"AddError", "ExternalEvent"}));
  EXPECT_EQ(memory.Faults(), "");
}

TEST(TextHelpers, RoundTripCyrillicAndSurrogates) {
  // U+1F600 needs a surrogate pair in UTF-16 and four bytes in UTF-8, so the round trip also tests
  // both encodings of one character.
  const std::u16string text = u"ЗаписатьЛог \U0001F600";
  EXPECT_EQ(ToUtf16(ToUtf8(text)), text);
  EXPECT_EQ(ToUtf8(u"Ёж"), "Ёж");
}

}  // namespace
}  // namespace platform
