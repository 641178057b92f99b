/*
 * Checks the list and table helpers built on Variant arrays. They make lists and tables of a given
 * size, read and write items by index, and report sizes as a pair whose second member is -1 when
 * there is no second dimension. They also unpack a list into separate variables. An index out of
 * range raises EVariantBadIndexError, and a negative size raises EVariantArrayCreateError.
 */
#include "runtime/variant/lists_and_tables.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "rtl/exceptions.h"

namespace runtime {
namespace {

TEST(VariantLists, MakeReadAndWrite) {
  Variant list;
  NewVariantList(list, 3);
  EXPECT_EQ(list.VarType(), varArray | varVariant);
  SetVariantListItem(list, 2, Variant(u"x"));
  EXPECT_TRUE(GetVariantListItem(list, 2) == Variant(u"x"));
  // A new list's items start out Empty. Index 3 is one past the end of a three-item list.
  EXPECT_TRUE(GetVariantListItem(list, 0).IsEmpty());
  EXPECT_THROW(GetVariantListItem(list, 3), rtl::EVariantBadIndexError);

  NewVariantList7(list);
  // A list has no second dimension, so the second count is -1. A list of size 0 is allowed and
  // reports {0, -1}.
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
  // The padded form fills targets past the list's end with Empty. The strict form throws, but it
  // keeps the items already assigned and leaves the remaining targets as they were.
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

}  // namespace
}  // namespace runtime
