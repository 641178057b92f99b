/*
 * Tests the CServer component on its own. They cover its four read-only properties and single
 * method with their two names and numbers, the answer of WriteLog, how error text and codes are
 * stored and handed to the platform, the log lines its construction writes, and the load step that
 * registers it. Error descriptions are checked under several system code pages, set per case with
 * ScopedCodePage, because the stored text depends on the page. Tests that touch the error
 * collection or the class registry reset it before and after, so other tests start from empty.
 */
#include "addin/cserver/cserver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "addin/framework/class_registry.h"
#include "rtl/format.h"
#include "rtl/text_encoding.h"
#include "runtime/errors/errors.h"
#include "runtime/errors/standard_errors.h"
#include "runtime/variant/variant.h"
#include "tests/platform/memory_manager_double.h"
#include "tests/support/capturing_log.h"
#include "tests/support/case_name.h"
#include "tests/support/scoped_code_page.h"

namespace {

using runtime::Variant;
using testing_support::CapturedLine;
using testing_support::ScopedCapturingLog;
using testing_support::ScopedCodePage;

// One member case. is_method chooses between the method and property tables, number is the
// member's index, and name1 and name2 are its two names in record order. PrintTo gives each case
// its printed name.
struct MemberCase {
  const char* name;
  bool is_method;
  std::int32_t number;
  std::u16string name1;
  std::u16string name2;
};
void PrintTo(const MemberCase& c, std::ostream* os) { *os << c.name; }

class MemberTest : public ::testing::TestWithParam<MemberCase> {};

// Name1 is not always the English name: for property 0 the Russian name comes first. So looking up
// by name2 checks the other spelling in each case.
TEST_P(MemberTest, MembersHaveTheirNamesAndNumbers) {
  const MemberCase& c = GetParam();
  addin::TCServer server;
  if (c.is_method) {
    const addin::TMethod method = server.GetMethodRecord(c.number);
    EXPECT_EQ(method.Name1, c.name1);
    EXPECT_EQ(method.Name2, c.name2);
    EXPECT_EQ(server.FindMethodIndex(c.name2), c.number);
  } else {
    const addin::TProperty property = server.GetPropertyRecord(c.number);
    EXPECT_EQ(property.Name1, c.name1);
    EXPECT_EQ(property.Name2, c.name2);
    // Every property in the table is read-only.
    EXPECT_TRUE(property.ReadOnly);
    EXPECT_EQ(server.FindPropertyIndex(std::u16string_view(c.name2)), c.number);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Members, MemberTest,
    ::testing::Values(MemberCase{"LastError", false, 0, u"ОписаниеПоследнейОшибки", u"LastErrorDescription"},
                      MemberCase{"ErrorDescription", false, 1, u"ErrorDescription", u"ОписаниеОшибки"},
                      MemberCase{"ErrorCode", false, 2, u"ErrorCode", u"КодОшибки"},
                      MemberCase{"Version", false, 3, u"Version", u"Версия"},
                      MemberCase{"WriteLog", true, 0, u"WriteLog", u"ЗаписатьЛог"}),
    testing_support::CaseName());

TEST(CServer, NewComponentHasFourPropertiesAndOneMethodWithInitialValues) {
  addin::TCServer server;
  EXPECT_EQ(server.PropertyCount(), 4);
  EXPECT_EQ(server.MethodCount(), 1);
  EXPECT_EQ(server.GetMethodRecord(0).ParamCount, 2);
  EXPECT_EQ(server.GetComponentClassName(), u"CServer");
  EXPECT_EQ(server.GetComponentVersion(), "8.2.1.796");
  // The three error properties start as empty OLE strings (varOleStr), not as empty variants. Only
  // the version property starts with a value.
  for (std::int32_t number : {0, 1, 2}) {
    const runtime::OleVariant& value = server.GetPropertyRecord(number).Value;
    EXPECT_EQ(value.VarType(), runtime::varOleStr) << number;
    EXPECT_EQ(value.AsUString(), u"") << number;
  }
  EXPECT_EQ(server.GetPropertyRecord(3).Value, Variant(std::u16string(u"8.2.1.796")));
}

struct WriteLogCase {
  const char* name;
  Variant first;
  std::u16string expected;
};
void PrintTo(const WriteLogCase& c, std::ostream* os) { *os << c.name; }

class WriteLogTest : public ::testing::TestWithParam<WriteLogCase> {};

TEST_P(WriteLogTest, AnswersThePrefixJoinedWithTheFirstParameterAndLogsNothing) {
  addin::TCServer server;
  // The second parameter is there to show that WriteLog leaves the rest of the array untouched.
  runtime::VarArrayData params{GetParam().first, Variant(5)};
  ScopedCapturingLog capture;
  // The answer is the prefix followed by the first parameter. The narrow-string case shows that
  // UTF-8 input comes out as the same UTF-16 text.
  const Variant result = server.DoWriteLog(params);
  EXPECT_EQ(result.AsUString(), GetParam().expected);
  EXPECT_TRUE(capture.log().Lines().empty());
  EXPECT_EQ(params[1], Variant(5));
}

INSTANTIATE_TEST_SUITE_P(Params, WriteLogTest,
                         ::testing::Values(WriteLogCase{"Text", Variant(std::u16string(u"abc")),
                                                        u"<<1С:Предприятия>> abc"},
                                           WriteLogCase{"EmptyText", Variant(std::u16string()), u"<<1С:Предприятия>> "},
                                           WriteLogCase{"Utf8Text", Variant("строка"), u"<<1С:Предприятия>> строка"}),
                         testing_support::CaseName());

TEST(CServer, WriteLogPrefixIsNineteenUnitsWithCyrillicEs) {
  const std::u16string prefix = addin::kWriteLogPrefix;
  // 19 units, counting the trailing space. Index 3 must be U+0421, the Cyrillic capital Es, and
  // not the Latin C that looks the same.
  ASSERT_EQ(prefix.size(), 19u);
  EXPECT_EQ(prefix[3], u'\u0421');
  EXPECT_EQ(prefix.back(), u' ');
}

TEST(CServer, WriteLogWithoutParametersFailsInsteadOfReadingPastTheEnd) {
  addin::TCServer server;
  runtime::VarArrayData params;
  // With an empty array, DoWriteLog throws rtl::Exception rather than reading a first parameter.
  EXPECT_THROW(server.DoWriteLog(params), rtl::Exception);
}

TEST(CServer, ErrorCodeIsZeroUntilACodeIsStored) {
  addin::TCServer server;
  EXPECT_EQ(server.GetErrorCode(), 0);
  server.SetErrorCode(10019);
  EXPECT_EQ(server.GetErrorCode(), 10019);
  const runtime::OleVariant& value = server.GetPropertyRecord(2).Value;
  // Once a code is stored, property 2 changes from text to varInteger. A negative code is kept as
  // given.
  EXPECT_EQ(value.VarType(), runtime::varInteger);
  server.SetErrorCode(-7);
  EXPECT_EQ(server.GetErrorCode(), -7);
}

TEST(CServer, StoredErrorCodeReachesThePlatformAsI4) {
  platform::MemoryManagerDouble memory;
  addin::TCServer server;
  // The component holds the memory manager as its own IMemoryManager type, so the double's
  // platform interface pointer is reinterpreted to that type.
  server.MemoryManager = reinterpret_cast<addin::IMemoryManager*>(static_cast<platform::IMemoryManager*>(&memory));
  addin::_tVariant value{};
  ASSERT_TRUE(server.GetPropValue(2, &value));
  EXPECT_EQ(value.vt, addin::VTYPE_PWSTR);  // nothing stored yet: the empty text
  server.SetErrorCode(10019);
  ASSERT_TRUE(server.GetPropValue(2, &value));  // frees the text it held
  EXPECT_EQ(value.vt, addin::VTYPE_I4);
  std::int32_t code = 0;
  // The four bytes of the I4 are copied out of the variant's value bytes rather than read through
  // a cast pointer.
  std::memcpy(&code, value.value, sizeof code);
  EXPECT_EQ(code, 10019);
  EXPECT_EQ(memory.Faults(), "");
}

struct DescriptionCase {
  const char* name;
  std::uint16_t code_page;
  std::string text;
  std::u16string stored;
};
void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.name; }

class DescriptionTest : public ::testing::TestWithParam<DescriptionCase> {};

// UTF-8 text is kept even under 1251. A text in 1251 bytes is read through the page. Under 1252
// the six Cyrillic letters become six '?' while the Latin word survives. An empty text clears the
// property.
TEST_P(DescriptionTest, StoresTheTextByTheSystemCodePage) {
  const DescriptionCase& c = GetParam();
  ScopedCodePage cp(c.code_page);
  addin::TCServer server;
  server.SetErrorDescription(c.text);
  const runtime::OleVariant& value = server.GetPropertyRecord(1).Value;
  EXPECT_EQ(value.VarType(), runtime::varOleStr);
  EXPECT_EQ(value.AsUString(), c.stored);
  // GetErrorDescription gives back the stored UTF-16 text converted to UTF-8.
  EXPECT_EQ(server.GetErrorDescription(), rtl::Utf16ToUtf8(c.stored));
}

INSTANTIATE_TEST_SUITE_P(CodePages, DescriptionTest,
                         ::testing::Values(
                             // Twelve UTF-8 bytes, six letters.
                             DescriptionCase{"Utf8SystemKeepsCyrillic", 65001, "Ошибка", u"Ошибка"},
                             DescriptionCase{"Cp1251SystemKeepsUtf8Text", 1251, "Ошибка", u"Ошибка"},
                             DescriptionCase{"Cp1251SystemReadsA1251Text", 1251, "\xCE\xF8\xE8\xE1\xEA\xE0", u"Ошибка"},
                             DescriptionCase{"Cp1252SystemLosesCyrillic", 1252, "Fehler Ошибка", u"Fehler ??????"},
                             DescriptionCase{"EmptyClears", 65001, "", u""}),
                         testing_support::CaseName());

TEST(CServer, TextToUtf8ConvertsOnlyTextReallyIn1251) {
  ScopedCodePage cp(1251);
  EXPECT_EQ(addin::TCServer::TextToUtf8("\xCE\xF8\xE8\xE1\xEA\xE0"), "Ошибка");
  // The same letters already in UTF-8 come back unchanged and are not read a second time as 1251
  // bytes.
  EXPECT_EQ(addin::TCServer::TextToUtf8("Ошибка"), "Ошибка");
}

// The failure convention of a component method, as a handler would follow it.
TEST(CServer, FailureConventionStoresTheNumberedErrorsTextAndCode) {
  // Emptying the collection and registering the standard errors gives code 10019 its registered
  // text. The collection is emptied again at the end, so other tests see none of it.
  runtime::FreeExceptionsCollection();
  runtime::RegisterStandardErrors();
  addin::TCServer server;
  server.SetErrorDescription("старое");
  bool answer = true;
  // The handler pattern: clear the description first, then store the message and code in the
  // catch. The stored text is the registered message with "X" filled in, followed by a line
  // carrying the code.
  server.SetErrorDescription("");
  try {
    runtime::RaiseProtectError(10019, {"X"});
  } catch (...) {
    server.SetErrorDescription(runtime::GetExceptMessage());
    server.SetErrorCode(runtime::GetExceptCode());
    answer = false;
  }
  EXPECT_FALSE(answer);
  EXPECT_EQ(server.GetErrorDescription(), "Неверный тип параметра! X\r\n Код ошибки = 10019");
  EXPECT_EQ(server.GetErrorCode(), 10019);
  runtime::FreeExceptionsCollection();
}

TEST(CServer, ConstructionLogsBuildInformationBeforeTheCreationLine) {
  ScopedCapturingLog capture;
  { addin::TCServer server; }
  const std::vector<CapturedLine> lines = capture.log().Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, addin::TCServer::BuildDefinesText());
  EXPECT_EQ(lines[0].level, base::llVerbose);
  EXPECT_EQ(lines[1].text, "DefaultSystemCodePage");
  EXPECT_EQ(lines[1].data, std::to_string(rtl::DefaultSystemCodePage()));
  EXPECT_EQ(lines[1].level, base::llInfo);
  EXPECT_EQ(lines[2].text, "RegisterNativeComponentClass");
  EXPECT_EQ(lines[2].data, rtl::PointerText(reinterpret_cast<const void*>(&addin::RegisterNativeComponentClass)));
  // The address is written with two characters per byte: 16 on x86-64 and 8 on i386.
  EXPECT_EQ(lines[2].data.size(), 2 * sizeof(void*));
  EXPECT_EQ(lines[2].level, base::llDebug);
  EXPECT_EQ(lines[3].text, "AddInLib.TCServer.Create");
}

TEST(CServer, DefinesLineNamesThisCompilerAndProcessor) {
  // The expected line is built from the compiler's own version macros and the pointer width, so it
  // matches whichever GCC and target built the test.
  const std::string expected =
      rtl::Format("DEFINES: GCC-%d.%d.%d-3.3.1-%s FILE_VERSION CAN_ATTACH_NOT_ISOLATED LOG_OPTIONAL",
                  {__GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__, sizeof(void*) == 8 ? "x86_64" : "i386"});
  EXPECT_EQ(addin::TCServer::BuildDefinesText(), expected);
}

TEST(CServer, LoadStepRegistersTheClassAsCServer) {
  addin::ClearNativeComponentClasses();
  // CServerStart registers exactly one class, TCServer, and its joined name list is just
  // "CServer".
  addin::CServerStart();
  ASSERT_EQ(addin::RegisteredClasses().size(), 1u);
  EXPECT_STREQ(addin::RegisteredClasses()[0]->TypeName, "TCServer");
  EXPECT_EQ(addin::JoinedClassNames(), u"CServer");
  addin::ClearNativeComponentClasses();
}

}  // namespace
