// The component base class: registries, lookups and the platform
// operations of lifecycle and properties, through the object header.
#include "addin/framework/component_base.h"

#include <gtest/gtest.h>

#include "addin/framework/value_conversion.h"
#include "rtl/format.h"
#include "rtl/text_encoding.h"
#include "tests/addin/framework/test_component.h"
#include "tests/support/capturing_log.h"

namespace addin_testing {
namespace {

using runtime::Variant;
using testing_support::CapturedLine;
using testing_support::ScopedCapturingLog;

// Returns the message of any rtl::Exception the action raises, or a fixed marker when none is
// raised; other exception types propagate out of the test.
std::string ExceptionMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const rtl::Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// A bare base component registers exactly one property, the read-only error description, with the
// Russian name first and the English one second, holding an empty OLE string.
TEST(ComponentRegistries, FreshComponentHasOnlyLastErrorDescription) {
  addin::TCustomNativeComponent component;
  ASSERT_EQ(component.PropertyCount(), 1);
  EXPECT_EQ(component.MethodCount(), 0);
  const addin::TProperty property = component.GetPropertyRecord(0);
  EXPECT_EQ(property.Name1, u"ОписаниеПоследнейОшибки");
  EXPECT_EQ(property.Name2, u"LastErrorDescription");
  EXPECT_TRUE(property.ReadOnly);
  EXPECT_EQ(property.Value.VarType(), runtime::varOleStr);
  EXPECT_EQ(property.Value.AsUString(), u"");
  EXPECT_EQ(component.GetComponentClassName(), u"AddInNativeExtension");
  EXPECT_EQ(component.GetComponentVersion(), "0.0.0.0");
}

TEST(ComponentRegistries, PropertyNamesMatchIgnoringCase) {
  addin::TCustomNativeComponent component;
  // Lookup ignores case for both the Latin and the Cyrillic name, but a mere prefix such as
  // "LastError" is not a match.
  for (const char* name : {"lasterrordescription", "описаниепоследнейошибки", "LASTERRORDESCRIPTION"}) {
    EXPECT_EQ(component.FindPropertyIndex(std::string_view(name)), 0) << name;
  }
  EXPECT_EQ(component.FindPropertyIndex(std::string_view("LastError")), -1);
}

TEST(ComponentRegistries, DuplicateMethodFailsWithATraceLine) {
  TTestComponent component;
  ScopedCapturingLog capture;
  // "RUN" matches the existing "Run" method ignoring case, so the second name alone causes the
  // clash. The failure writes one trace line, carrying the message and no data, and the registry
  // keeps its two methods.
  const std::string message = ExceptionMessage([&] { component.AddMethod("Other", "RUN", 1, nullptr); });
  EXPECT_EQ(message, "Метод с указанным именем уже зарегистрирован. [Other,RUN]");
  ASSERT_EQ(capture.log().Lines().size(), 1u);
  EXPECT_EQ(capture.log().Lines()[0].text, message);
  EXPECT_EQ(capture.log().Lines()[0].data, "");
  EXPECT_EQ(component.MethodCount(), 2);
}

TEST(ComponentRegistries, ANameTheExtensionHookKnowsCountsAsRegistered) {
  TTestComponent component;
  // "ExtMethod" is not in the registry, but the extension hook resolves it, so AddMethod treats it
  // as taken too.
  EXPECT_EQ(ExceptionMessage([&] { component.AddMethod("ExtMethod", "Другой", 0, nullptr); }),
            "Метод с указанным именем уже зарегистрирован. [ExtMethod,Другой]");
}

TEST(ComponentRegistries, DuplicatePropertyFailsWithoutTraceLine) {
  TTestComponent component;
  ScopedCapturingLog capture;
  // "счётчик" matches Counter's alias "Счётчик" ignoring case; unlike a duplicate method, this
  // failure writes no trace line.
  EXPECT_EQ(ExceptionMessage([&] { component.AddProperty("счётчик", "New", true, runtime::OleVariant(1)); }),
            "Свойство с указанным именем уже зарегистрировано. [счётчик,New]");
  EXPECT_TRUE(capture.log().Lines().empty());
  EXPECT_EQ(component.PropertyCount(), 2);
}

TEST(ComponentRegistries, RecordLookupsOutsideTheRegistries) {
  TTestComponent component;
  struct Case {
    const char* name;
    std::function<void()> action;
    std::string message;
  };
  // Indices from -1 up to 29999 outside the registry raise, including index 2, which equals the
  // count.
  const Case cases[] = {
      {"method -1", [&] { component.GetMethodRecord(-1); }, "Индекс за границами массива [-1]"},
      {"method count", [&] { component.GetMethodRecord(2); }, "Индекс за границами массива [2]"},
      {"method 29999", [&] { component.GetMethodRecord(29999); }, "Индекс за границами массива [29999]"},
      {"property -1", [&] { component.GetPropertyRecord(-1); }, "Индекс за границами массива [-1]"},
      {"property count", [&] { component.GetPropertyRecord(2); }, "Индекс за границами массива [2]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExceptionMessage(c.action), c.message) << c.name;
  // From 30000 on, a lookup returns an "Undefined" record with no parameters and no handler
  // instead of raising.
  const addin::TMethod undefined = component.GetMethodRecord(30000);
  EXPECT_EQ(undefined.Name1, u"Undefined");
  EXPECT_EQ(undefined.ParamCount, 0);
  EXPECT_FALSE(undefined.Handler);
}

TEST(ComponentRegistries, PropertyValuesByName) {
  TTestComponent component;
  // The unchecked setter writes even a read-only property, and the value reads back by a name in
  // another case.
  component.SetPropertyValue("LastErrorDescription", Variant("stored"));
  EXPECT_EQ(component.GetPropertyValue("lasterrordescription").AsString(), "stored");
  EXPECT_EQ(component.GetPropertyValue("LastErrorDescription").VarType(), runtime::varOleStr);
  struct Case {
    const char* name;
    std::function<void()> action;
    std::string message;
  };
  // The getter's message has no final period and both setters' messages have one. Only the checked
  // setter refuses a read-only property.
  const Case cases[] = {
      {"get unknown", [&] { component.GetPropertyValue("Нет"); }, "Свойство \"Нет\" не существует"},
      {"set unknown", [&] { component.SetPropertyValue("Нет", Variant(1)); }, "Свойство \"Нет\" не существует."},
      {"checked unknown", [&] { component.SetPropertyValueChecked("Нет", Variant(1)); },
       "Свойство \"Нет\" не существует."},
      {"checked read-only", [&] { component.SetPropertyValueChecked("LastErrorDescription", Variant(1)); },
       "Свойство \"LastErrorDescription\" запрещено к изменению."},
  };
  for (const Case& c : cases) EXPECT_EQ(ExceptionMessage(c.action), c.message) << c.name;
  // The refused checked write left the earlier value in place.
  EXPECT_EQ(component.GetPropertyValue("LastErrorDescription").AsString(), "stored");
  component.SetPropertyValueChecked("Counter", Variant(9));
  EXPECT_EQ(component.GetPropertyValue("Counter").AsInt32(), 9);
}

TEST(ComponentRegistries, ExtensionNumbers) {
  TTestComponent component;
  struct Case {
    const char16_t* name;
    std::int32_t expected;
  };
  // Registry names map to their index in any case. "ExtMethod" gets the hook's number 30005, while
  // "NegativeExt" and "HugeExt" come out as -1, like an unknown name.
  const Case cases[] = {
      {u"run", 0}, {u"СБОЙ", 1}, {u"ExtMethod", 30005}, {u"NegativeExt", -1}, {u"HugeExt", -1}, {u"Unknown", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(component.FindMethodIndex(c.name), c.expected);
  EXPECT_EQ(component.GetNParams(30005), 3);
  // For an extension number, alias 1 gives the hook's Russian name, and an alias past 1 gives
  // empty text even for a registry method.
  EXPECT_EQ(component.GetMethodNameText(30005, 1), "ЭкстМетод");
  EXPECT_EQ(component.GetMethodNameText(1, 1), "Сбой");
  EXPECT_EQ(component.GetMethodNameText(1, 2), "");
}

// ---- platform operations through the header --------------------------------

class PlatformOperations : public ::testing::Test {
 protected:
  // Each test drives an attached TTestComponent through the platform interface.
  PlatformOperations() { hosted_.Attach(); }
  ~PlatformOperations() override {
    // Every answer was taken and freed: nothing of the library's is left.
    EXPECT_EQ(hosted_.memory.Faults(), "");
  }

  // Reads a text the component allocated in host memory and frees it, so the destructor's fault
  // check sees no leftover block.
  std::u16string Answer(const char16_t* text) { return platform::TakeAnsweredText(hosted_.memory, text); }
  platform::IComponentBase& c() { return *hosted_.platform(); }

  HostedComponent<> hosted_;
};

TEST_F(PlatformOperations, AnswersForAnyNumber) {
  // These answers do not depend on the number, not even for -1 or 30000.
  for (long number : {-1L, 0L, 1L, 5L, 29999L, 30000L}) {
    EXPECT_TRUE(c().HasRetVal(number)) << number;
    EXPECT_TRUE(c().IsPropReadable(number)) << number;
  }
  EXPECT_EQ(c().GetInfo(), 2000L);
}

TEST_F(PlatformOperations, PropertyNamesByAlias) {
  struct Case {
    long number, alias;
    std::u16string expected;
  };
  const Case cases[] = {{0, 0, u"ОписаниеПоследнейОшибки"},
                        {0, 1, u"LastErrorDescription"},
                        {0, 2, u""},
                        {1, 0, u"Counter"},
                        {1, 1, u"Счётчик"},
                        {1, -1, u""}};
  for (const Case& c : cases) {
    const char16_t* name = this->c().GetPropName(c.number, c.alias);
    ASSERT_NE(name, nullptr);
    // Each name is a host-memory block of two bytes per UTF-16 unit plus a terminator: "Counter"
    // takes 16 bytes, and an empty answer still takes 2.
    EXPECT_EQ(hosted_.memory.BlockSize(name), 2 * c.expected.size() + 2);
    EXPECT_EQ(Answer(name), c.expected);
  }
  // Writability follows the ReadOnly flag of the record.
  EXPECT_FALSE(c().IsPropWritable(0));
  EXPECT_TRUE(c().IsPropWritable(1));
}

TEST_F(PlatformOperations, UnknownNamesAnswerMinusOne) {
  ScopedCapturingLog capture;
  // FindProp writes no trace line, while FindMethod writes the name and the result; a null name
  // also gives -1.
  EXPECT_EQ(c().FindProp(u"Nothing"), -1L);
  EXPECT_EQ(c().FindMethod(u"Nothing"), -1L);
  const auto lines = capture.log().Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "AddInLib.FindMethod");
  EXPECT_EQ(lines[0].data, "Nothing -1");
  EXPECT_EQ(c().FindProp(nullptr), -1L);
}

TEST_F(PlatformOperations, SetPropValueStoresNothing) {
  platform::TVariant value;
  platform::SetI4(value, 42);
  // Both calls report success, even on the read-only property, yet the stored values stay as they
  // were.
  EXPECT_TRUE(c().SetPropValue(1, &value));
  EXPECT_TRUE(c().SetPropValue(0, &value));
  EXPECT_EQ(hosted_.component().GetPropertyValue("Counter").AsInt32(), 7);
  EXPECT_EQ(hosted_.component().GetPropertyValue("LastErrorDescription").AsString(), "");
}

TEST_F(PlatformOperations, GetPropValueWritesThePlatformValue) {
  platform::TVariant value;
  // The target already holds text in host memory, which GetPropValue must free before writing, or
  // the fixture's fault check fails.
  platform::SetText(hosted_.memory, value, u"old text is freed first");
  EXPECT_TRUE(c().GetPropValue(1, &value));
  EXPECT_EQ(value.vt, platform::VTYPE_I4);
  EXPECT_EQ(platform::GetI4(value), 7);
  // The empty description comes back as a text of length 0 in a 2-byte block, which the test frees
  // itself.
  EXPECT_TRUE(c().GetPropValue(0, &value));
  EXPECT_EQ(value.vt, platform::VTYPE_PWSTR);
  EXPECT_EQ(platform::GetLength(value), 0u);
  EXPECT_EQ(hosted_.memory.BlockSize(platform::GetPointer(value)), 2u);
  platform::ReleaseValue(hosted_.memory, value);
}

TEST_F(PlatformOperations, GetParamDefValueLeavesAnEmptyTag) {
  platform::TVariant value;
  platform::SetI4(value, 5);
  ScopedCapturingLog capture;
  // The call fails and sets the tag to empty but leaves the payload, so the I4 still reads 5. It
  // writes one trace line.
  EXPECT_FALSE(c().GetParamDefValue(0, 1, &value));
  EXPECT_EQ(value.vt, platform::VTYPE_EMPTY);
  EXPECT_EQ(platform::GetI4(value), 5);
  ASSERT_EQ(capture.log().Lines().size(), 1u);
  EXPECT_EQ(capture.log().Lines()[0].data, "0 1 0");
}

TEST_F(PlatformOperations, DoneEmptiesTheMethodsOnly) {
  // Done empties only the method registry: the properties remain, and the hook still resolves
  // "ExtMethod".
  c().Done();
  EXPECT_EQ(c().GetNMethods(), 0L);
  EXPECT_EQ(c().FindMethod(u"Run"), -1L);
  EXPECT_EQ(c().GetNProps(), 2L);
  EXPECT_EQ(c().FindMethod(u"ExtMethod"), 30005L);
}

TEST_F(PlatformOperations, ExtensionNumbersUseTheHooks) {
  // Extension numbers go to the component's hooks, so 30005 reports 3 parameters while -1 reports
  // none.
  EXPECT_EQ(c().GetNParams(30005), 3L);
  EXPECT_EQ(Answer(c().GetMethodName(30005, 0)), u"ExtMethod");
  EXPECT_EQ(c().GetNParams(-1), 0L);
  EXPECT_EQ(Answer(c().GetMethodName(0, 1)), u"Выполнить");
  EXPECT_EQ(c().GetNParams(0), 2L);
}

TEST(DefaultHooks, AnswerNothing) {
  // A bare component's hooks resolve nothing: no parameters, an empty name and -1 for any name.
  HostedComponent<addin::TCustomNativeComponent> hosted;
  hosted.Attach();
  EXPECT_EQ(hosted.platform()->GetNParams(30000), 0L);
  EXPECT_EQ(hosted.platform()->GetNParams(-1), 0L);
  EXPECT_EQ(platform::TakeAnsweredText(hosted.memory, hosted.platform()->GetMethodName(30000, 0)), u"");
  EXPECT_EQ(hosted.platform()->FindMethod(u"Anything"), -1L);
  EXPECT_EQ(hosted.memory.Faults(), "");
}

TEST(Lifecycle, InitFailureIsReportedOnce) {
  HostedComponent<> hosted;
  // With the failure flag set, Init returns false and reports one AddError with codes 1006 and
  // 1000. The source text is allocated in host memory.
  hosted.component().fail_after_init = true;
  EXPECT_TRUE(hosted.platform()->setMemManager(&hosted.memory));
  EXPECT_FALSE(hosted.platform()->Init(&hosted.connection));
  ASSERT_EQ(hosted.connection.Errors().size(), 1u);
  const platform::AddErrorCall& error = hosted.connection.Errors()[0];
  EXPECT_EQ(error.wcode, 1006);
  EXPECT_EQ(error.source.text, u"Init");
  EXPECT_EQ(error.descr.text, u"init failed");
  EXPECT_EQ(error.scode, 1000L);
  EXPECT_TRUE(error.source.in_platform_memory);
  // The failure is also sent as one external event, with the registered extension name as source.
  ASSERT_EQ(hosted.connection.Events().size(), 1u);
  EXPECT_EQ(hosted.connection.Events()[0].source.text, u"TestComponent");
  EXPECT_EQ(hosted.connection.Events()[0].message.text, u"Init");
  EXPECT_EQ(hosted.connection.Events()[0].data.text, u"init failed");
  EXPECT_EQ(hosted.memory.Faults(), "");
  // The connection is kept even though Init failed.
  EXPECT_NE(hosted.component().Connection, nullptr);
}

TEST(Lifecycle, InitWithoutConnectionReportsNothing) {
  HostedComponent<> hosted;
  hosted.component().fail_after_init = true;
  // Without a connection, Init still fails, but nothing is reported and GetInterface answers null.
  EXPECT_FALSE(hosted.platform()->Init(nullptr));
  EXPECT_TRUE(hosted.connection.Calls().empty());
  EXPECT_EQ(hosted.component().GetInterface(1), nullptr);
}

TEST(Lifecycle, GetInterfaceStepsBackOnePointer) {
  HostedComponent<> hosted;
  hosted.Attach();
  void* words[2] = {};
  // The connection answers &words[1], and GetInterface returns the word before it. Id 2 gets null,
  // and both requests reach the connection in order.
  hosted.connection.SetInterface(1, &words[1]);
  EXPECT_EQ(hosted.component().GetInterface(1), &words[0]);
  EXPECT_EQ(hosted.component().GetInterface(2), nullptr);
  EXPECT_EQ(hosted.connection.InterfacesAsked(), (std::vector<long>{1, 2}));
}

TEST(Lifecycle, TraceLinesOfTheOperations) {
  HostedComponent<> hosted;
  ScopedCapturingLog capture;
  platform::IComponentBase& c = *hosted.platform();
  c.Init(&hosted.connection);
  c.setMemManager(&hosted.memory);
  c.GetInfo();
  char16_t* name = nullptr;
  c.RegisterExtensionAs(&name);
  platform::TakeAnsweredText(hosted.memory, name);
  c.SetLocale(u"ru");
  c.GetNProps();
  platform::TakeAnsweredText(hosted.memory, c.GetPropName(1, 1));
  platform::TVariant value;
  platform::ClearValue(value);
  c.SetPropValue(1, &value);
  c.GetNMethods();
  c.FindMethod(u"выполнить");
  platform::TakeAnsweredText(hosted.memory, c.GetMethodName(0, 1));
  c.Done();

  // The cast gives the address of the IMemoryManager base, which is the pointer the component
  // logs; it can differ from the object's own address.
  const std::string manager = rtl::PointerText(static_cast<platform::IMemoryManager*>(&hosted.memory));
  // Operations on the component log under the class name, mostly as begin/end pairs, while member
  // operations log a single "AddInLib." line with their numbers and answers.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"AddInLib.TTestComponent.Init", ""},
      {"AddInLib.TTestComponent.setMemManager", "begin"},
      {"AddInLib.TTestComponent.setMemManager", "end " + manager},
      {"AddInLib.TTestComponent.GetInfo", "begin"},
      {"AddInLib.TTestComponent.RegisterExtensionAs", "begin"},
      {"AddInLib.TTestComponent.RegisterExtensionAs", "TestComponent end"},
      {"AddInLib.TTestComponent.SetLocale", "begin"},
      {"AddInLib.TTestComponent.SetLocale", "end"},
      {"AddInLib.GetNProps", "2"},
      {"AddInLib.GetPropName", "1 1 Счётчик"},
      {"AddInLib.SetPropValue", "1"},
      {"AddInLib.GetNMethods", "2"},
      {"AddInLib.FindMethod", "выполнить 0"},
      {"AddInLib.GetMethodName", "0 1: Выполнить"},
      {"AddInLib.Done", ""},
  };
  std::vector<std::pair<std::string, std::string>> actual;
  for (const CapturedLine& line : capture.log().Lines()) {
    // Every trace line of these operations is written at debug level.
    EXPECT_EQ(line.level, base::llDebug) << line.text;
    actual.emplace_back(line.text, line.data);
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(hosted.memory.Faults(), "");
}

// Names are held as UTF-16 and logged as UTF-8 whatever the system's code
// page: under 1251 the trace shows the Cyrillic name, not its 1251 bytes.
TEST(Lifecycle, CodePage1251KeepsNamesReadable) {
  HostedComponent<> hosted;
  hosted.Attach();
  // The code page is set only after Attach and is reset before any check, so a failing check
  // cannot leave 1251 in place for later tests.
  rtl::SetDefaultSystemCodePageForTesting(rtl::kCodePage1251);
  ScopedCapturingLog capture;
  const std::u16string name = platform::TakeAnsweredText(hosted.memory, hosted.platform()->GetMethodName(0, 1));
  // Two parameters are passed because method 0 takes two.
  platform::ParamArray params(hosted.memory, 2);
  EXPECT_TRUE(hosted.platform()->CallAsFunc(0, nullptr, params.data(), params.count()));
  rtl::SetDefaultSystemCodePageForTesting(0);
  EXPECT_EQ(name, u"Выполнить");
  const auto lines = capture.log().Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().data, "0 1: Выполнить");
  // The call's last trace line gives the method name and its outcome.
  EXPECT_EQ(lines.back().data, "Выполнить - Ok");
}

// Reading, querying and finding properties, and asking parameter counts, write no trace line at
// all.
TEST(Lifecycle, QuietOperationsWriteNoLine) {
  HostedComponent<> hosted;
  hosted.Attach();
  ScopedCapturingLog capture;
  platform::TVariant value;
  platform::ClearValue(value);
  hosted.platform()->GetPropValue(1, &value);
  hosted.platform()->IsPropReadable(1);
  hosted.platform()->IsPropWritable(1);
  hosted.platform()->FindProp(u"Counter");
  hosted.platform()->GetNParams(0);
  hosted.platform()->HasRetVal(0);
  EXPECT_TRUE(capture.log().Lines().empty());
}

TEST(Lifecycle, MemberNameLinesCanBeSilenced) {
  HostedComponent<> hosted;
  hosted.Attach();
  ScopedCapturingLog capture;
  // The switch is turned back on before the checks, so later tests log member names again.
  addin::SetLogMemberNames(false);
  platform::TakeAnsweredText(hosted.memory, hosted.platform()->GetPropName(0, 0));
  platform::TakeAnsweredText(hosted.memory, hosted.platform()->GetMethodName(0, 0));
  addin::SetLogMemberNames(true);
  EXPECT_TRUE(capture.log().Lines().empty());
  EXPECT_EQ(hosted.memory.Faults(), "");
}

TEST(Lifecycle, WithoutMemoryManagerTextsComeFromTheLibraryHeap) {
  HostedComponent<> hosted;
  // With no memory manager set, the name comes from the library heap rather than host memory.
  const char16_t* name = hosted.platform()->GetPropName(1, 0);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::u16string(name), u"Counter");
  EXPECT_FALSE(hosted.memory.IsLive(name));
  char16_t* block = const_cast<char16_t*>(name);
  // A null manager sends the block back to the library heap, and the host memory sees no
  // allocation at all.
  addin::FreeHostMemory(nullptr, block);
  EXPECT_EQ(hosted.memory.AllocCount(), 0);
}

}  // namespace
}  // namespace addin_testing
