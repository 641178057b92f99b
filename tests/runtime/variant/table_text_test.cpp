#include "runtime/variant/table_text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "rtl/exceptions.h"
#include "rtl/text_encoding.h"
#include "runtime/errors/standard_errors.h"

namespace runtime {
namespace {

// ---- Module and system ----------------------------------------------------------

TEST(Common, OwnModuleAndProcess) {
  std::string path;
  GetOwnModuleName(path);
  EXPECT_FALSE(path.empty());
  EXPECT_EQ(CreateOwnVersionInfo()->GetFileName(), path);
  EXPECT_EQ(CurrentProcessId(), static_cast<std::uint32_t>(getpid()));
}

TEST(Common, ThreadErrno) {
  SetThreadErrno(ENOENT);
  EXPECT_EQ(GetThreadErrno(), ENOENT);
  EXPECT_EQ(errno, ENOENT);
  SetThreadErrno(0);
  EXPECT_EQ(GetThreadErrno(), 0);
}

TEST(Common, CopyBytes) {
  struct Case {
    const char* name;
    int dest, source;
    std::int32_t count;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", 0, 6, 3, "ghidefghij"},
      {"overlapping forwards", 2, 0, 5, "ababcdehij"},
      {"overlapping backwards", 0, 2, 5, "cdefgfghij"},
      {"zero count", 0, 6, 0, "abcdefghij"},
      {"negative count", 0, 6, -4, "abcdefghij"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char text[] = "abcdefghij";
    CopyBytes(text + c.dest, text + c.source, c.count);
    EXPECT_STREQ(text, c.expected);
  }
  char text[] = "abcdefghij";
  MoveBytes(text + 1, text, 3);
  EXPECT_STREQ(text, "aabcefghij");
  void* target = nullptr;
  StorePointer(target, text);
  EXPECT_EQ(target, text);
}

// ---- Word tokenizer ---------------------------------------------------------------

class TokenizerTest : public ::testing::Test {
 protected:
  void TearDown() override { rtl::SetDefaultSystemCodePageForTesting(0); }
};

TEST_F(TokenizerTest, Words) {
  rtl::SetDefaultSystemCodePageForTesting(rtl::kCodePageUtf8);
  const TCharSet delims = TCharSet::Of(" ,");
  const std::string text = " x,,y z ";
  EXPECT_EQ(CountWords(text, delims), 3);
  EXPECT_EQ(WordStart(2, text, delims), 5);
  EXPECT_EQ(ExtractWordN(3, text, delims), "z");
  EXPECT_EQ(ExtractWordN(4, text, delims), "");
  EXPECT_EQ(WordStart(0, text, delims), 0);
  EXPECT_EQ(WordStart(-1, text, delims), 0);
  EXPECT_EQ(WordStart(4, text, delims), 0);
  EXPECT_EQ(ExtractWordN(1, text, delims), "x");
  EXPECT_EQ(ExtractWordN(0, text, delims), "");
  EXPECT_EQ(CountWords("", delims), 0);
  EXPECT_EQ(CountWords(" ,, ", delims), 0);
  EXPECT_EQ(CountWords("one", delims), 1);
  EXPECT_EQ(ExtractWordN(1, "one", delims), "one");
}

// A byte counts as a delimiter only when the code page turns it alone into
// a character below U+0100.
TEST_F(TokenizerTest, HighBytesFollowTheSystemCodePage) {
  const TCharSet delims = TCharSet::Of("\xA0\xC0 ");
  struct Case {
    const char* name;
    std::uint16_t code_page;
    char byte;
    bool expected;
  };
  const Case cases[] = {
      {"blank under UTF-8", rtl::kCodePageUtf8, ' ', true},
      {"no byte above 127 under UTF-8", rtl::kCodePageUtf8, '\xA0', false},
      {"no-break space under 1251", rtl::kCodePage1251, '\xA0', true},
      {"Cyrillic A under 1251", rtl::kCodePage1251, '\xC0', false},
      {"byte outside the set", rtl::kCodePage1251, 'x', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtl::SetDefaultSystemCodePageForTesting(c.code_page);
    EXPECT_EQ(CharInDelims(c.byte, delims), c.expected);
  }
  rtl::SetDefaultSystemCodePageForTesting(rtl::kCodePage1251);
  EXPECT_EQ(CountWords("a\xA0" "b\xC0" "c", delims), 2);
  rtl::SetDefaultSystemCodePageForTesting(rtl::kCodePageUtf8);
  EXPECT_EQ(CountWords("a\xA0" "b\xC0" "c", delims), 1);
}

// ---- GUID texts --------------------------------------------------------------------

TEST(GuidTexts, IsGuidText) {
  struct Case {
    const char* name;
    std::u16string text;
    bool expected;
  };
  const Case cases[] = {
      {"standard", u"0123ABCD-ef01-2345-6789-ABCDEF012345", true},
      {"36 digits without hyphens", u"0123ABCDef0123456789ABCDEF0123456789", true},
      {"hyphen at position 10", u"0123ABCDe-01-2345-6789-ABCDEF012345", false},
      {"braced", u"{0123ABCD-ef01-2345-6789-ABCDEF0123}", false},
      {"not hexadecimal", u"0123ABCG-ef01-2345-6789-ABCDEF012345", false},
      {"35 characters", u"0123ABCD-ef01-2345-6789-ABCDEF01234", false},
      {"empty", u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsGuidText(c.text), c.expected);
  }
}

TEST(GuidTexts, TextToGuid) {
  const rtl::TGUID guid = TextToGuid("0123abcd-EF01-2345-6789-abcdef012345");
  EXPECT_EQ(GuidToText(guid), "0123ABCD-EF01-2345-6789-ABCDEF012345");
  EXPECT_EQ(guid.D1, 0x0123ABCDu);
  const std::string braced = "{0123ABCD-EF01-2345-6789-ABCDEF012345}";
  try {
    TextToGuid(braced);
    ADD_FAILURE() << "parsed";
  } catch (const EProtectException& e) {
    EXPECT_EQ(e.Message(), "Значение не является идентификатором [" + braced + "]");
  }
  // Passes the check, fails in the GUID parser.
  EXPECT_THROW(TextToGuid("0123ABCDEF0123456789ABCDEF0123456789"), rtl::EConvertError);
}

TEST(GuidTexts, NewGuidTextIsVersion4UpperCase) {
  std::set<std::u16string> seen;
  for (int k = 0; k < 50; ++k) {
    const std::u16string text = NewGuidText();
    ASSERT_EQ(text.size(), 36u);
    ASSERT_TRUE(IsGuidText(text));
    for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(text[at], u'-');
    for (char16_t c : text) EXPECT_FALSE(c >= u'a' && c <= u'z');
    EXPECT_EQ(text[14], u'4');
    EXPECT_NE(std::u16string_view(u"89AB").find(text[19]), std::u16string_view::npos);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(GuidTexts, StripBraces) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {{"", ""}, {"{", ""}, {"{}", ""}, {"{a}", "a"}, {"abcd", "bc"}, {"{ABC}", "ABC"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(StripBraces(c.input), c.expected);
  }
}

// ---- Lists and tables ----------------------------------------------------------------

TEST(VariantLists, MakeReadAndWrite) {
  Variant list;
  NewVariantList(list, 3);
  EXPECT_EQ(list.VarType(), varArray | varVariant);
  SetVariantListItem(list, 2, Variant(u"x"));
  EXPECT_TRUE(GetVariantListItem(list, 2) == Variant(u"x"));
  EXPECT_TRUE(GetVariantListItem(list, 0).IsEmpty());
  EXPECT_THROW(GetVariantListItem(list, 3), rtl::EVariantBadIndexError);

  NewVariantList7(list);
  EXPECT_EQ(VariantArrayCount(list), (TCount{7, -1}));

  Variant table;
  NewVariantTable(table, 3, 7);
  SetVariantTableItem(table, 2, 6, Variant(5));
  EXPECT_TRUE(GetVariantTableItem(table, 2, 6) == Variant(5));
  EXPECT_THROW(GetVariantTableItem(table, 3, 0), rtl::EVariantBadIndexError);
  EXPECT_THROW(NewVariantList(list, -1), rtl::EVariantArrayCreateError);
  NewVariantList(list, 0);
  EXPECT_EQ(VariantArrayCount(list), (TCount{0, -1}));

  const Variant of = VariantListOf({Variant(1), Variant("b")});
  EXPECT_TRUE(of == VarArrayOf({Variant(1), Variant("b")}));
}

TEST(VariantLists, Sizes) {
  const struct {
    const char* name;
    Variant value;
    TCount expected;
  } cases[] = {
      {"no array", Variant(5), {-1, -1}},
      {"list 0..4", Variant::CreateArray({{0, 4}}, varVariant), {5, -1}},
      {"table 0..2, 0..6", Variant::CreateArray({{0, 2}, {0, 6}}, varVariant), {3, 7}},
      {"three dimensions", Variant::CreateArray({{0, 1}, {0, 2}, {0, 3}}, varVariant), {2, -1}},
      {"byte array", Variant::CreateArray({{0, 9}}, varByte), {10, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t n1 = 0, n2 = 0;
    VariantArraySizes(c.value, n1, n2);
    EXPECT_EQ((TCount{n1, n2}), c.expected);
    EXPECT_EQ(VariantArrayCount(c.value), c.expected);
  }
}

TEST(VariantLists, Unpack) {
  const Variant list = VarArrayOf({Variant(1), Variant(u"two")});
  Variant a, b, c = Variant(99);
  UnpackVariantListPadded(list, {&a, &b, &c});
  EXPECT_TRUE(a == Variant(1));
  EXPECT_TRUE(b == Variant(u"two"));
  EXPECT_TRUE(c.IsEmpty());

  Variant x, y, z = Variant(99);
  EXPECT_THROW(UnpackVariantList(list, {&x, &y, &z}), rtl::EVariantBadIndexError);
  EXPECT_TRUE(x == Variant(1));
  EXPECT_TRUE(y == Variant(u"two"));
  EXPECT_TRUE(z == Variant(99));
}

// ---- Parameter kinds ------------------------------------------------------------------

class CheckParamTypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeExceptionsCollection();
    RegisterStandardErrors();
  }
  void TearDown() override { FreeExceptionsCollection(); }
};

TEST_F(CheckParamTypeTest, Demands) {
  std::int32_t number = 3;
  const struct {
    const char* name;
    Variant value;
    TParamCheckKind kind;
    bool passes;
  } cases[] = {
      {"Boolean is a number", Variant(true), pcNumber, true},
      {"date is no number", Variant::Date(1.0), pcNumber, false},
      {"currency is a number", Variant::CurrencyScaled(5), pcNumber, true},
      {"u64 is a number", Variant::UInt64(5), pcNumber, true},
      {"text is no number", Variant("5"), pcNumber, false},
      {"byte array is no number", Variant::CreateArray({{0, 1}}, varByte), pcNumber, false},
      {"reference to an integer is a number", Variant::ByRef(number), pcNumber, true},
      {"kind 0 fails anything", Variant("x"), pcUnknown, false},
      {"kind 6 passes anything", Variant::Dispatch(), pcAny, true},
      {"kind 7 passes anything", Variant::Null(), static_cast<TParamCheckKind>(7), true},
      {"8-bit text", Variant("x"), pcString, true},
      {"UTF-16 text", Variant(u"x"), pcString, true},
      {"UTF-16 string kind", Variant::UString(u"x"), pcString, true},
      {"Empty is no text", Variant(), pcString, false},
      {"date", Variant::Date(1.0), pcDate, true},
      {"double is no date", Variant(1.0), pcDate, false},
      {"Boolean", Variant(false), pcBoolean, true},
      {"integer is no Boolean", Variant(1), pcBoolean, false},
      {"list is an array", Variant::CreateArray({{0, 1}}, varVariant), pcArray, true},
      {"byte array is an array", Variant::CreateArray({{0, 1}}, varByte), pcArray, true},
      {"scalar is no array", Variant(1), pcArray, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.passes) {
      EXPECT_NO_THROW(CheckParamType(c.value, c.kind, u"P"));
    } else {
      EXPECT_THROW(CheckParamType(c.value, c.kind, u"P"), ECommonError);
    }
  }
}

TEST_F(CheckParamTypeTest, FailureText) {
  const struct {
    TParamCheckKind kind;
    const char* suffix;
  } cases[] = {
      {pcUnknown, "неизвестный тип данных."},        {pcString, "должен содержать строковые данные."},
      {pcNumber, "должен содержать числовые данные."}, {pcDate, "должен содержать дату."},
      {pcBoolean, "должен содержать логические данные."}, {pcArray, "должен содержать массив данных."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    try {
      CheckParamType(Variant::Dispatch(), c.kind, u"Имя");
      ADD_FAILURE() << "passed";
    } catch (const ECommonError& e) {
      EXPECT_EQ(e.Code(), 10019);
      EXPECT_EQ(e.Message(), std::string("Неверный тип параметра! \"Имя\" - ") + c.suffix);
    }
  }
}

// ---- Command names and texts ------------------------------------------------------------

TEST(CommandNames, ShortAndFull) {
  const struct {
    const char16_t* input;
    bool with_result;
    const char16_t* short_name;
    const char16_t* name;
  } cases[] = {
      {u"rpc.Ping:Result", true, u"Ping", u"command.Ping:Result"},
      {u"Ping", false, u"Ping", u"command.Ping"},
      {u"x:y.z", false, u"", u"command."},
      {u"a.b.c", false, u"b.c", u"command.b.c"},
      {u"", true, u"", u"command.:Result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::Utf16ToUtf8(c.input));
    EXPECT_EQ(CommandShortName(c.input), c.short_name);
    EXPECT_EQ(CommandName(c.input, c.with_result), c.name);
  }
}

TEST(WrapLines, CutsIntoPieces) {
  const struct {
    const char* name;
    const char* text;
    std::int32_t width;
    const char* expected;
  } cases[] = {
      {"width 4", "abcdefghij", 4, "abcd\r\nefgh\r\nij"},
      {"width 5: no break at the end", "abcdefghij", 5, "abcde\r\nfghij"},
      {"width equal to the length", "abcdefghij", 10, "abcdefghij"},
      {"width beyond the length", "abcdefghij", 11, "abcdefghij"},
      {"width 1", "abc", 1, "a\r\nb\r\nc"},
      {"width 0 leaves the text", "abcdefghij", 0, "abcdefghij"},
      {"negative width leaves the text", "abc", -5, "abc"},
      {"empty text", "", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WrapLines(c.text, c.width), c.expected);
  }
}

TEST(CompactTextToDateTime, ReadsFixedPositions) {
  EXPECT_EQ(CompactTextToDateTime("20240229134510"), rtl::EncodeDateTime({2024, 2, 29, 13, 45, 10, 0}));
  EXPECT_EQ(CompactTextToDateTime("20240229134510999"), rtl::EncodeDateTime({2024, 2, 29, 13, 45, 10, 0}));
  EXPECT_EQ(CompactTextToDateTime("18991229060000"), -1.25);
  for (const char* bad : {"20230230000000", "2024xx29134510", "202402291345", "", "20240229246000"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(CompactTextToDateTime(bad), rtl::EConvertError);
  }
}

// ---- Table text -----------------------------------------------------------------------------

Variant Table(std::int32_t n1, std::int32_t n2) {
  return Variant::CreateArray({ArrayBound{0, n1 - 1}, ArrayBound{0, n2 - 1}}, varVariant);
}

std::string ToText(const Variant& table) {
  std::string text = "stale";
  VariantTableToText(text, table);
  return text;
}

Variant FromText(std::string_view text) {
  Variant table = Variant(42);
  TextToVariantTable(table, text);
  return table;
}

class TableTextTest : public ::testing::Test {
 protected:
  void SetUp() override { rtl::SetDefaultSystemCodePageForTesting(rtl::kCodePageUtf8); }
  void TearDown() override { rtl::SetDefaultSystemCodePageForTesting(0); }
};

TEST_F(TableTextTest, WritesCells) {
  Variant two_by_one = Table(2, 1);
  two_by_one.PutElement({0, 0}, Variant(7));
  two_by_one.PutElement({1, 0}, Variant("ab"));
  EXPECT_EQ(ToText(two_by_one), "@VarArray\t1\t2\t1\r\nN7\tSab\t\r\n");

  Variant one_by_two = Table(1, 2);
  one_by_two.PutElement({0, 1}, Variant::Null());
  EXPECT_EQ(ToText(one_by_two), "@VarArray\t1\t1\t2\r\nE\t\r\nU\t\r\n");

  const struct {
    const char* name;
    Variant cell;
    const char* text;
  } cells[] = {
      {"true", Variant(true), "LTrue"},
      {"false", Variant(false), "LFalse"},
      {"negative int64", Variant::Int64(-9000000000LL), "N-9000000000"},
      {"byte", Variant::Byte(200), "N200"},
      {"currency 1.5", Variant::CurrencyScaled(15000), "F1.5"},
      {"double", Variant(-0.125), "F-0.125"},
      {"single", Variant::Single(2.5f), "F2.5"},
      {"NaN", Variant(std::numeric_limits<double>::quiet_NaN()), "FNaN"},
      {"infinity", Variant(std::numeric_limits<double>::infinity()), "FInf"},
      {"minus infinity", Variant(-std::numeric_limits<double>::infinity()), "F-Inf"},
      {"UTF-16 text", Variant(u"Жук"), "SЖук"},
      {"empty", Variant(), "E"},
      {"null", Variant::Null(), "U"},
      {"date drops milliseconds", Variant::Date(rtl::EncodeDateTime({2024, 2, 29, 13, 45, 10, 250})),
       "D20240229134510"},
      {"date before 1899-12-30", Variant::Date(-1.25), "D18991229060000"},
  };
  for (const auto& c : cells) {
    SCOPED_TRACE(c.name);
    Variant table = Table(1, 1);
    table.PutElement({0, 0}, c.cell);
    EXPECT_EQ(ToText(table), std::string("@VarArray\t1\t1\t1\r\n") + c.text + "\t\r\n");
  }
}

TEST_F(TableTextTest, WriteFailures) {
  Variant target = Variant(1);
  const struct {
    const char* name;
    std::function<Variant()> make;
    std::string message;
  } cases[] = {
      {"one dimension", [] { return Variant::CreateArray({{0, 1}}, varVariant); }, kArrayTwoDimensionsMessage},
      {"scalar", [] { return Variant(1); }, kArrayTwoDimensionsMessage},
      {"nested array",
       [] {
         Variant t = Table(1, 1);
         t.PutElement({0, 0}, Variant::CreateArray({{0, 0}}, varVariant));
         return t;
       },
       "Неизвестный тип данных 8204"},
      {"byte array cell",
       [] {
         Variant t = Table(1, 1);
         t.PutElement({0, 0}, Variant::CreateArray({{0, 0}}, varByte));
         return t;
       },
       "Неизвестный тип данных 8209"},
      {"reference to a Variant",
       [&target] {
         Variant t = Table(1, 1);
         t.PutElement({0, 0}, Variant::ByRef(target));
         return t;
       },
       "Неизвестный тип данных 16396"},
      {"dispatch", [] {
         Variant t = Table(2, 1);
         t.PutElement({1, 0}, Variant::Dispatch());
         return t;
       },
       "Неизвестный тип данных 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "stale";
    try {
      VariantTableToText(text, c.make());
      ADD_FAILURE() << "written";
    } catch (const EProtectException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(text, "");
  }
}

TEST_F(TableTextTest, ReadsCells) {
  const struct {
    const char* name;
    const char* cell;
    Variant expected;
  } cases[] = {
      {"8-bit text", "Sab", Variant("ab")},
      {"empty text", "S", Variant("")},
      {"integer", "N-42", Variant::Int64(-42)},
      {"integer with plus", "N+42", Variant::Int64(42)},
      {"real", "F1.5", Variant(1.5)},
      {"real with exponent", "F-2.5e3", Variant(-2500.0)},
      {"infinity", "FInf", Variant(std::numeric_limits<double>::infinity())},
      {"minus infinity", "F-Inf", Variant(-std::numeric_limits<double>::infinity())},
      {"true", "LTrue", Variant(true)},
      {"lower-case true is false", "Ltrue", Variant(false)},
      {"anything else is false", "Lyes", Variant(false)},
      {"empty", "E", Variant()},
      {"null", "U", Variant::Null()},
      {"date as day number", "D20240229134510", Variant(45351.0 + 49510.0 / 86400.0)},
      {"unknown letter", "X12", Variant()},
      {"no letter", "", Variant()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Variant table = FromText(std::string("@VarArray\t1\t1\t1\r\n") + c.cell + "\t\r\n");
    ASSERT_EQ(table.DimCount(), 2);
    const Variant cell = table.GetElement({0, 0});
    EXPECT_EQ(cell.VarType(), c.expected.VarType());
    EXPECT_TRUE(cell == c.expected);
  }
  const Variant nan = FromText("@VarArray\t1\t1\t1\r\nFNaN\t\r\n").GetElement({0, 0});
  EXPECT_TRUE(std::isnan(nan.AsDouble()));
}

TEST_F(TableTextTest, ReadsLines) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::vector<Variant>> rows;  // rows[i][j] is cell [j, i]
  } cases[] = {
      {"first case", "@VarArray\t1\t2\t1\r\nN7\tSab\t\r\n", {{Variant::Int64(7), Variant("ab")}}},
      {"last line without CR LF", "@VarArray\t1\t1\t2\r\nN1\t\r\nN2\t", {{Variant::Int64(1)}, {Variant::Int64(2)}}},
      {"empty line is an empty line", "@VarArray\t1\t1\t2\r\n\r\nN5\t\r\n", {{Variant()}, {Variant::Int64(5)}}},
      {"cell without a letter", "@VarArray\t1\t3\t1\r\nN1\t\tN3\t\r\n",
       {{Variant::Int64(1), Variant(), Variant::Int64(3)}}},
      {"line with fewer cells", "@VarArray\t1\t3\t1\r\nN1\t\r\n", {{Variant::Int64(1), Variant(), Variant()}}},
      {"missing lines", "@VarArray\t1\t1\t2\r\nN1\t\r\n", {{Variant::Int64(1)}, {Variant()}}},
      {"no lines at all", "@VarArray\t1\t2\t0\r\n", {}},
      {"header only without CR LF", "@VarArray\t1\t0\t0", {}},
      {"the first number is not read", "@VarArray\t99\t1\t1\r\nU\t\r\n", {{Variant::Null()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Variant table = FromText(c.text);
    ASSERT_EQ(table.DimCount(), 2);
    ASSERT_EQ(table.HighBound(2) + 1, static_cast<std::int32_t>(c.rows.size()));
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      ASSERT_EQ(table.HighBound(1) + 1, static_cast<std::int32_t>(c.rows[i].size()));
      for (std::size_t j = 0; j < c.rows[i].size(); ++j) {
        SCOPED_TRACE(j);
        EXPECT_TRUE(table.GetElement({static_cast<std::int32_t>(j), static_cast<std::int32_t>(i)}) == c.rows[i][j]);
      }
    }
  }
}

TEST_F(TableTextTest, TextsWithoutTheKeywordReadAsEmpty) {
  for (const char* text : {"", " @VarArray\t1\t1\t1\r\nN1\t\r\n", "@VarArra", "@vararray\t1\t1\t1\r\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(IsVariantTableText(text));
    EXPECT_TRUE(FromText(text).IsEmpty());
  }
  EXPECT_TRUE(IsVariantTableText("@VarArrayAnything"));
}

enum class Failure { kConvert, kArrayCreate };

TEST_F(TableTextTest, ReadFailures) {
  const struct {
    const char* name;
    std::string text;
    Failure failure;
  } cases[] = {
      {"size not a number", "@VarArray\t1\tx\t1\r\n", Failure::kConvert},
      {"second size not a number", "@VarArray\t1\t1\t1 \r\n", Failure::kConvert},
      {"missing sizes", "@VarArray\r\nN1\t\r\n", Failure::kConvert},
      {"size beyond int32", "@VarArray\t1\t4294967297\t1\r\n", Failure::kConvert},
      {"sizes the text cannot hold", "@VarArray\t1\t100000\t100000\r\n", Failure::kConvert},
      {"product overflowing 32 bits", "@VarArray\t1\t2147483647\t2147483647\r\n", Failure::kConvert},
      {"more lines than the text", "@VarArray\t1\t0\t1000\r\n", Failure::kConvert},
      {"negative size", "@VarArray\t1\t-1\t1\r\n", Failure::kArrayCreate},
      {"most negative size", "@VarArray\t1\t1\t-2147483648\r\n", Failure::kArrayCreate},
      {"integer that is no number", "@VarArray\t1\t1\t1\r\nN1x\t\r\n", Failure::kConvert},
      {"integer beyond int64", "@VarArray\t1\t1\t1\r\nN9223372036854775808\t\r\n", Failure::kConvert},
      {"real with a comma", "@VarArray\t1\t1\t1\r\nF1,5\t\r\n", Failure::kConvert},
      {"real with two signs", "@VarArray\t1\t1\t1\r\nF+-1\t\r\n", Failure::kConvert},
      {"empty real", "@VarArray\t1\t1\t1\r\nF\t\r\n", Failure::kConvert},
      {"invalid date", "@VarArray\t1\t1\t1\r\nD20230230000000\t\r\n", Failure::kConvert},
      {"date that is no number", "@VarArray\t1\t1\t1\r\nDtoday\t\r\n", Failure::kConvert},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Variant table = Variant(42);
    try {
      TextToVariantTable(table, c.text);
      ADD_FAILURE() << "read";
    } catch (const rtl::EConvertError&) {
      EXPECT_EQ(c.failure, Failure::kConvert);
    } catch (const rtl::EVariantArrayCreateError&) {
      EXPECT_EQ(c.failure, Failure::kArrayCreate);
    }
    EXPECT_TRUE(table.IsEmpty());
  }
}

// Written then read: the same shape and values, integers as int64, reals
// as doubles, texts 8-bit, dates as doubles to the second.
TEST_F(TableTextTest, RoundTrip) {
  const Variant cells[] = {
      Variant::SmallInt(-7),
      Variant::Int64(std::numeric_limits<std::int64_t>::min()),
      Variant(0.1),
      Variant(1e300),
      Variant(-std::numeric_limits<double>::denorm_min()),
      Variant::CurrencyScaled(-12345),
      Variant::Decimal({15, 0, 1, false}),
      Variant(u"Привет"),
      Variant("x y"),
      Variant::Date(-700.5),
      Variant::Date(45351.75),
      Variant(true),
      Variant::Null(),
      Variant(),
  };
  const Variant expected[] = {
      Variant::Int64(-7),
      Variant::Int64(std::numeric_limits<std::int64_t>::min()),
      Variant(0.1),
      Variant(1e300),
      Variant(-std::numeric_limits<double>::denorm_min()),
      Variant(-1.2345),
      Variant(1.5),
      Variant("Привет"),
      Variant("x y"),
      Variant(-700.5),
      Variant(45351.75),
      Variant(true),
      Variant::Null(),
      Variant(),
  };
  const auto n = static_cast<std::int32_t>(std::size(cells));
  Variant table = Table(2, n);
  for (std::int32_t i = 0; i < n; ++i) {
    table.PutElement({0, i}, cells[i]);
    table.PutElement({1, i}, Variant::Int64(i));
  }
  const Variant back = FromText(ToText(table));
  ASSERT_EQ(back.HighBound(1), 1);
  ASSERT_EQ(back.HighBound(2), n - 1);
  for (std::int32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const Variant cell = back.GetElement({0, i});
    EXPECT_EQ(cell.VarType(), expected[i].VarType());
    EXPECT_TRUE(cell == expected[i]);
    EXPECT_TRUE(back.GetElement({1, i}) == Variant::Int64(i));
  }
}

// Texts go out in the system's code page and come back tagged with it.
TEST_F(TableTextTest, TextsUseTheSystemCodePage) {
  rtl::SetDefaultSystemCodePageForTesting(rtl::kCodePage1251);
  Variant table = Table(1, 1);
  table.PutElement({0, 0}, Variant(u"Ж"));
  const std::string text = ToText(table);
  EXPECT_EQ(text, "@VarArray\t1\t1\t1\r\nS\xC6\t\r\n");
  const Variant cell = FromText(text).GetElement({0, 0});
  EXPECT_EQ(cell.CodePage(), rtl::kCodePage1251);
  EXPECT_EQ(cell.AsUString(), u"Ж");
}

}  // namespace
}  // namespace runtime
