/*
 * Builds lists and tables as Variant arrays with low bound 0, and reads and fills them through
 * Variant's own array methods, which raise the array errors. Sizes are derived from high bounds,
 * and unpacking copies elements out in index order.
 */
#include "runtime/variant/lists_and_tables.h"

namespace runtime {

void NewVariantList(Variant& value, std::int32_t n) {
  // n = 0 gives bounds [0, -1], an empty list. Any negative n gives high bound -2 rather than n -
  // 1.
  value = Variant::CreateArray({ArrayBound{0, n < 0 ? -2 : n - 1}}, varVariant);
}

void NewVariantList7(Variant& value) { NewVariantList(value, 7); }

void NewVariantTable(Variant& value, std::int32_t a, std::int32_t b) {
  value = Variant::CreateArray({ArrayBound{0, a < 0 ? -2 : a - 1}, ArrayBound{0, b < 0 ? -2 : b - 1}}, varVariant);
}

Variant GetVariantListItem(const Variant& list, std::int32_t i) { return list.GetElement({i}); }

Variant GetVariantTableItem(const Variant& table, std::int32_t i, std::int32_t j) { return table.GetElement({i, j}); }

void SetVariantListItem(Variant& list, std::int32_t i, const Variant& item) { list.PutElement({i}, item); }

void SetVariantTableItem(Variant& table, std::int32_t i, std::int32_t j, const Variant& item) {
  table.PutElement({i, j}, item);
}

Variant VariantListOf(std::span<const Variant> values) { return VarArrayOf(values); }

Variant VariantListOf(std::initializer_list<Variant> values) { return VarArrayOf(values); }

void VariantArraySizes(const Variant& value, std::int32_t& n1, std::int32_t& n2) {
  n1 = -1;
  n2 = -1;
  const int dims = value.DimCount();
  // The count is high bound + 1 and ignores the low bound, which is correct for the 0-based arrays
  // made here. With more than two dimensions, n2 stays -1.
  if (dims > 0) n1 = value.HighBound(1) + 1;
  if (dims == 2) n2 = value.HighBound(2) + 1;
}

TCount VariantArrayCount(const Variant& value) {
  TCount count;
  VariantArraySizes(value, count.N1, count.N2);
  return count;
}

void UnpackVariantList(const Variant& list, std::span<Variant* const> targets) {
  // Element i goes to targets[i]; a missing element raises after the earlier targets were already
  // set.
  for (std::size_t i = 0; i < targets.size(); ++i) *targets[i] = list.GetElement({static_cast<std::int32_t>(i)});
}

void UnpackVariantList(const Variant& list, std::initializer_list<Variant*> targets) {
  UnpackVariantList(list, std::span<Variant* const>(targets.begin(), targets.size()));
}

void UnpackVariantListPadded(const Variant& list, std::span<Variant* const> targets) {
  // The high bound is read once. Indices are compared as int64, and any target above the high
  // bound becomes Empty without the list being indexed.
  const std::int64_t high = list.HighBound(1);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto index = static_cast<std::int64_t>(i);
    *targets[i] = index > high ? Variant() : list.GetElement({static_cast<std::int32_t>(index)});
  }
}

void UnpackVariantListPadded(const Variant& list, std::initializer_list<Variant*> targets) {
  UnpackVariantListPadded(list, std::span<Variant* const>(targets.begin(), targets.size()));
}

}  // namespace runtime
