// The header as the platform sees it: word layout, tables reached through
// genuine virtual calls of the platform's interfaces, numbers at the
// platform's width.
#include "addin/abi/object_header.h"

#include <climits>
#include <cstdint>

#include <gtest/gtest.h>

#include "tests/addin/framework/test_component.h"
#include "tests/support/capturing_log.h"
#include "tests/support/log_sandbox.h"
#include "tests/support/skip_reasons.h"

namespace addin_testing {
namespace {

// Reads the header as an array of pointer-sized words, the way the platform reads it.
void** Words(addin::TObjectHeader* header) { return reinterpret_cast<void**>(header); }

TEST(ObjectHeader, WordsHoldTablesComponentAndOwner) {
  HostedComponent<> hosted;
  void** words = Words(hosted.header());
  // Words 0, 1 and 2 point back into the header itself, at words 8, 13 and 30, so each interface's
  // table lies inside the same object.
  EXPECT_EQ(words[0], &words[8]);
  EXPECT_EQ(words[1], &words[13]);
  EXPECT_EQ(words[2], &words[30]);
  EXPECT_EQ(words[3], nullptr);
  EXPECT_EQ(words[7], nullptr);
  // Words 4, 5, 6 and 34 all hold the component's address.
  for (int word : {4, 5, 6, 34}) EXPECT_EQ(words[word], &hosted.component()) << "word " << word;
  EXPECT_EQ(words[8], reinterpret_cast<void*>(&addin::HostDestructorStub));
  // Words 8 and 9 are entries 0 and 1 of the first table, 14 is entry 1 of the second, and 31 is
  // entry 1 of the third. Word 33, the third table's entry 3, holds the same stub.
  for (int word : {9, 14, 31, 33}) {
    EXPECT_EQ(words[word], reinterpret_cast<void*>(&addin::HostDestructorStub)) << "word " << word;
  }
  // 35 words in all, with word 34 last. Any change to the header's fields shows up here as a size
  // mismatch.
  EXPECT_EQ(sizeof(addin::TObjectHeader), 35 * sizeof(void*));
}

TEST(ObjectHeader, TableEntriesReachTheirOperations) {
  HostedComponent<> hosted;
  hosted.Attach();
  // Each entry below is read from its table by index and called with the address of its interface
  // word as the object argument, as a virtual call from the platform would pass it.
  void** words = Words(hosted.header());

  // Word 0's table, entry 4: GetInfo.
  auto get_info = reinterpret_cast<long (*)(void*)>(static_cast<void**>(words[0])[4]);
  EXPECT_EQ(get_info(&words[0]), 2000L);

  // Word 1's table, entry 2: RegisterExtensionAs.
  auto register_as = reinterpret_cast<bool (*)(void*, char16_t**)>(static_cast<void**>(words[1])[2]);
  char16_t* name = nullptr;
  EXPECT_TRUE(register_as(&words[1], &name));
  // The name comes back in a block taken from the platform's memory manager, which here is the
  // test's memory double.
  EXPECT_EQ(platform::TakeAnsweredText(hosted.memory, name), u"TestComponent");

  // Word 2's table, entry 2: SetLocale.
  testing_support::ScopedCapturingLog capture;
  auto set_locale = reinterpret_cast<void (*)(void*, const char16_t*)>(static_cast<void**>(words[2])[2]);
  set_locale(&words[2], u"ru_RU");
  // SetLocale writes two log lines, the first naming the component's SetLocale.
  ASSERT_EQ(capture.log().Lines().size(), 2u);
  EXPECT_EQ(capture.log().Lines()[0].text, "AddInLib.TTestComponent.SetLocale");
  EXPECT_EQ(hosted.memory.Faults(), "");
}

TEST(ObjectHeader, PlatformInterfacesDispatchThroughTheTables) {
  HostedComponent<> hosted;
  platform::IComponentBase* object = hosted.platform();
  platform::IInitDone* init_done = object;
  platform::ILanguageExtender* extender = object;
  platform::ILocale* locale = object;
  // The implicit conversions to each platform base class land on header words 0, 1 and 2. The
  // platform's own layout of its interfaces therefore agrees with the header's words.
  EXPECT_EQ(static_cast<void*>(init_done), &Words(hosted.header())[0]);
  EXPECT_EQ(static_cast<void*>(extender), &Words(hosted.header())[1]);
  EXPECT_EQ(static_cast<void*>(locale), &Words(hosted.header())[2]);

  EXPECT_TRUE(init_done->Init(&hosted.connection));
  EXPECT_TRUE(init_done->setMemManager(&hosted.memory));
  EXPECT_EQ(init_done->GetInfo(), 2000L);
  EXPECT_EQ(extender->GetNProps(), 2L);
  EXPECT_EQ(extender->GetNMethods(), 2L);
  EXPECT_EQ(extender->FindMethod(u"выполнить"), 0L);
  EXPECT_EQ(extender->FindProp(u"СЧЁТЧИК"), 1L);
  locale->SetLocale(u"en");
  // Init and setMemManager store the connection and the memory manager on the component as the
  // platform's interface pointers.
  EXPECT_EQ(hosted.component().Connection,
            static_cast<void*>(static_cast<platform::IAddInDefBase*>(&hosted.connection)));
  EXPECT_EQ(hosted.component().MemoryManager,
            static_cast<void*>(static_cast<platform::IMemoryManager*>(&hosted.memory)));
}

TEST(ObjectHeader, DestructorEntriesOnlyLog) {
  HostedComponent<> hosted;
  void** words = Words(hosted.header());
  // Entry 1 of each of the three tables writes one debug line and does nothing else.
  for (int interface_word : {0, 1, 2}) {
    testing_support::ScopedCapturingLog capture;
    auto destructor = reinterpret_cast<void (*)(void*)>(static_cast<void**>(words[interface_word])[1]);
    destructor(&words[interface_word]);
    const auto lines = capture.log().Lines();
    ASSERT_EQ(lines.size(), 1u) << "interface word " << interface_word;
    EXPECT_EQ(lines[0].text, "AddInLib._D1");
    EXPECT_EQ(lines[0].level, base::llDebug);
  }
  // Entry 0 of the first table as well.
  reinterpret_cast<void (*)(void*)>(static_cast<void**>(words[0])[0])(&words[0]);
  // Even after entry 0 of the first table is called, the component still answers and one object is
  // still counted. Calling that entry does not destroy anything.
  EXPECT_EQ(hosted.platform()->GetInfo(), 2000L);
  EXPECT_EQ(addin::ObjectCount(), 1);
}

TEST(ObjectHeader, NumbersGoOutSignExtendedToTheFullWidth) {
  HostedComponent<> hosted;
  hosted.Attach();
  const long unknown = hosted.platform()->FindProp(u"NoSuchProperty");
  EXPECT_EQ(unknown, -1L);
  // On a 64-bit long, -1 has every bit set. A 32-bit -1 that was zero-extended instead would read
  // as 4294967295 and fail this check.
  EXPECT_EQ(static_cast<unsigned long>(unknown), ULONG_MAX);
  EXPECT_EQ(hosted.platform()->FindMethod(u"NoSuchMethod"), -1L);
}

TEST(ObjectHeader, NumbersComeInAsTheirLow32Bits) {
  HostedComponent<> hosted;
  hosted.Attach();
  // 2^32 + 1 where long has 64 bits; 1 where it has 32.
  const long number = 1 + static_cast<long>((std::uint64_t{1} << 32) & ~0UL);
  // Only the low 32 bits, that is 1, pick the property, so property 1, "Counter", is named. The
  // same number read at full width would lie far past the end.
  EXPECT_EQ(platform::TakeAnsweredText(hosted.memory, hosted.platform()->GetPropName(number, 0)), u"Counter");
  EXPECT_EQ(hosted.memory.Faults(), "");
}

// Each log line of a call reaches the daily file by its own write as it is
// logged, so a crash later in the call loses none of them.
TEST(ObjectHeader, ACallsLogLinesAreInTheFileWhenItReturnsOneWriteEach) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  testing_support::LogSandbox sandbox;
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  sandbox.Start();
  // The day's file name comes from the clock set on the sandbox above.
  const std::string day = sandbox.LogFolder() + "libquenxax86_64_pc1_0/2024-03-05.log";
  HostedComponent<> hosted;
  hosted.Attach();
  platform::ParamArray params(hosted.memory, 2);
  const std::size_t lines_before = testing_support::ReadLines(day).size();
  const auto writes_before = testing_support::WriteCallsSoFar();

  EXPECT_TRUE(hosted.platform()->CallAsFunc(0, nullptr, params.data(), params.count()));

  const auto writes_after = testing_support::WriteCallsSoFar();
  const std::vector<std::string> lines = testing_support::ReadLines(day);
  // A call writes three lines: the entry line, the exit line, then the function's own result line.
  ASSERT_EQ(lines.size(), lines_before + 3);
  EXPECT_NE(lines[lines_before].find("AddInLib.__Call>>"), std::string::npos);
  EXPECT_NE(lines[lines_before + 1].find("AddInLib.__Call<<"), std::string::npos);
  EXPECT_NE(lines[lines_before + 2].find("AddInLib.Function"), std::string::npos);
  // The write counter can be unavailable, so the one-write-per-line check runs only when both
  // readings exist.
  if (writes_before && writes_after) {
    EXPECT_EQ(*writes_after - *writes_before, 3u);
  }
}

}  // namespace
}  // namespace addin_testing
