/*
 * Checks the conversion between a two-dimensional Variant table and a text. The text starts with a
 * header line: "@VarArray", 1, the first-dimension count and the second-dimension count, separated
 * by tabs. Then comes one CR LF line per second index, each holding one tab-terminated cell per
 * first index. A cell is a letter for its kind followed by its value: N for integer, S for text, F
 * for real, L for Boolean, E for Empty, U for Null and D for date. The helpers seed their outputs
 * with stale content, which shows that each direction replaces the target, or on failure clears
 * it. The fixture sets the system code page to UTF-8 and resets it to 0 afterwards.
 */
#include "runtime/variant/table_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "rtl/date_time.h"
#include "rtl/exceptions.h"
#include "rtl/text_encoding.h"
#include "runtime/errors/errors.h"
#include "runtime/errors/standard_errors.h"

namespace runtime {
namespace {

// A zero-based n1 × n2 varVariant table whose cells start Empty.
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
  // Both cells of the first dimension share one line, [0,0] then [1,0], and each is followed by a
  // tab.
  EXPECT_EQ(ToText(two_by_one), "@VarArray\t1\t2\t1\r\nN7\tSab\t\r\n");

  Variant one_by_two = Table(1, 2);
  one_by_two.PutElement({0, 1}, Variant::Null());
  // A second dimension of 2 gives two lines. The untouched cell is written as E and Null as U.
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
      {"one dimension",
       [] {
         return Variant::CreateArray({{0, 1}}, varVariant);
       },
       kArrayTwoDimensionsMessage},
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
      {"dispatch",
       [] {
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
    // Whether the bad cell comes first or later, the output is emptied rather than left stale or
    // partly written.
    EXPECT_EQ(text, "");
  }
}

TEST_F(TableTextTest, ReadsCells) {
  // N reads as Int64 and F as double, whatever kind was written. L is true only for the exact text
  // "True". D comes back as a plain double day number. An unknown letter or an empty cell reads as
  // Empty.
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
  // NaN never equals itself, so it is checked with isnan instead of ==.
  const Variant nan = FromText("@VarArray\t1\t1\t1\r\nFNaN\t\r\n").GetElement({0, 0});
  EXPECT_TRUE(std::isnan(nan.AsDouble()));
}

TEST_F(TableTextTest, ReadsLines) {
  // The header counts fix the shape. Short or missing lines leave Empty cells, and an empty line
  // counts as a line. The last line may lack CR LF, and the number right after the keyword is
  // ignored.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::vector<Variant>> rows;  // rows[i][j] is cell [j, i]
  } cases[] = {
      {"first case", "@VarArray\t1\t2\t1\r\nN7\tSab\t\r\n", {{Variant::Int64(7), Variant("ab")}}},
      {"last line without CR LF", "@VarArray\t1\t1\t2\r\nN1\t\r\nN2\t", {{Variant::Int64(1)}, {Variant::Int64(2)}}},
      {"empty line is an empty line", "@VarArray\t1\t1\t2\r\n\r\nN5\t\r\n", {{Variant()}, {Variant::Int64(5)}}},
      {"cell without a letter",
       "@VarArray\t1\t3\t1\r\nN1\t\tN3\t\r\n",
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
    // HighBound(2) + 1 is the number of lines, and HighBound(1) + 1 is the number of cells per
    // line.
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
  // Only text that starts exactly with "@VarArray", with that case, is accepted. A leading space,
  // a cut-off keyword or a lower-case keyword all read as Empty, while anything may follow the
  // keyword.
  for (const char* text : {"", " @VarArray\t1\t1\t1\r\nN1\t\r\n", "@VarArra", "@vararray\t1\t1\t1\r\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(IsVariantTableText(text));
    EXPECT_TRUE(FromText(text).IsEmpty());
  }
  EXPECT_TRUE(IsVariantTableText("@VarArrayAnything"));
}

// What reads depends on the content, not on the text's length: cells and
// lines the text leaves out are Empty, up to the fixed cap.
TEST_F(TableTextTest, MissingCellsAndLinesAreEmpty) {
  // The table takes the header's sizes even when the text gives one cell or none, for example 3 ×
  // 1000 from a header alone. The last cell is Empty in each case.
  const struct {
    const char* name;
    std::string text;
    std::int32_t n1;
    std::int32_t n2;
    Variant first;  // cell [0, 0]
  } cases[] = {
      {"twenty cells, one given", "@VarArray\t1\t20\t1\r\nN1\t", 20, 1, Variant::Int64(1)},
      {"thirty cells, one given", "@VarArray\t1\t30\t1\r\nN1\t", 30, 1, Variant::Int64(1)},
      {"no lines at all", "@VarArray\t1\t3\t1000\r\n", 3, 1000, Variant()},
      {"no columns", "@VarArray\t1\t0\t1000\r\n", 0, 1000, Variant()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Variant table = FromText(c.text);
    ASSERT_EQ(table.DimCount(), 2);
    EXPECT_EQ(table.HighBound(1), c.n1 - 1);
    EXPECT_EQ(table.HighBound(2), c.n2 - 1);
    // With no columns there is no cell [0,0] to read.
    if (c.n1 == 0) continue;
    EXPECT_EQ(table.GetElement({0, 0}), c.first);
    EXPECT_TRUE(table.GetElement({c.n1 - 1, c.n2 - 1}).IsEmpty());
  }
}

TEST_F(TableTextTest, DatesWithoutATextRaiseTheConversionError) {
  // Day numbers far in the future, far in the past, or one day after the last moment of 9999 make
  // writing raise the same cast error as AsString, and the output is cleared. Day one of year 1 is
  // still written.
  for (const double day : {1e10, -700000.0, rtl::EncodeDateTime({9999, 12, 31, 23, 59, 59, 999}) + 1.0}) {
    SCOPED_TRACE(day);
    Variant table = Table(2, 1);
    table.PutElement({0, 0}, Variant(1));
    table.PutElement({1, 0}, Variant::Date(day));
    std::string text = "stale";
    EXPECT_THROW(VariantTableToText(text, table), rtl::EVariantTypeCastError);
    EXPECT_EQ(text, "");
    EXPECT_THROW(Variant::Date(day).AsString(), rtl::EVariantTypeCastError) << "the same error as its text";
  }
  Variant first_day = Table(1, 1);
  first_day.PutElement({0, 0}, Variant::Date(rtl::EncodeDateTime({1, 1, 1, 0, 0, 0, 0})));
  EXPECT_EQ(ToText(first_day), "@VarArray\t1\t1\t1\r\nD00010101000000\t\r\n");
}

enum class Failure { kConvert, kArrayCreate };

TEST_F(TableTextTest, ReadFailures) {
  // Header sizes that are not decimal integers (including one with a trailing space), or that go
  // beyond int32, raise a conversion error. So do more than 16777216 cells (4097 × 4096 or 1 ×
  // 16777217) and a product that overflows 32 bits. Negative sizes reach array creation and fail
  // there. Bad cell values also raise the conversion error.
  const struct {
    const char* name;
    std::string text;
    Failure failure;
  } cases[] = {
      {"size not a number", "@VarArray\t1\tx\t1\r\n", Failure::kConvert},
      {"second size not a number", "@VarArray\t1\t1\t1 \r\n", Failure::kConvert},
      {"missing sizes", "@VarArray\r\nN1\t\r\n", Failure::kConvert},
      {"size beyond int32", "@VarArray\t1\t4294967297\t1\r\n", Failure::kConvert},
      {"more cells than the cap", "@VarArray\t1\t4097\t4096\r\n", Failure::kConvert},
      {"more lines than the cap", "@VarArray\t1\t1\t16777217\r\n", Failure::kConvert},
      {"product overflowing 32 bits", "@VarArray\t1\t2147483647\t2147483647\r\n", Failure::kConvert},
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
    // The seeded 42 is gone even when reading fails; the target is left Empty.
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
  // Currency -12345 in scaled units is -1.2345 and comes back as that double. Date(-700.5) keeps
  // its half day, since whole seconds survive the text.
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
  // Column 1 holds each row's index, so a dropped or shifted line shows up as a wrong index next
  // to its value.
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
  // Under code page 1251 the letter is written as a single byte. Read back, the cell carries that
  // code page and converts to the same UTF-16 text.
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
