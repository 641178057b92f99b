// One- and two-dimensional arrays of Variants: lists and tables.
//
// Every array made here holds Variants (kind 12) and has low bounds 0. The
// operations pass the Variant array errors on (rtl::EVariantBadIndexError,
// rtl::EVariantArrayCreateError, EVariantNotAnArrayError).
//
// All functions may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "runtime/variant/variant.h"

namespace runtime {

// Element counts of the two dimensions; -1 where a dimension is absent.
struct TCount {
  std::int32_t N1 = -1;
  std::int32_t N2 = -1;
  bool operator==(const TCount&) const = default;
};

// `value` := a list [0 .. n - 1] of Empty elements.
void NewVariantList(Variant& value, std::int32_t n);
void NewVariantList7(Variant& value);
// `value` := a table [0 .. a - 1, 0 .. b - 1] of Empty elements.
void NewVariantTable(Variant& value, std::int32_t a, std::int32_t b);
Variant GetVariantListItem(const Variant& list, std::int32_t i);
Variant GetVariantTableItem(const Variant& table, std::int32_t i, std::int32_t j);
void SetVariantListItem(Variant& list, std::int32_t i, const Variant& item);
void SetVariantTableItem(Variant& table, std::int32_t i, std::int32_t j, const Variant& item);
// A list [0 .. count - 1] of copies, in order.
Variant VariantListOf(std::span<const Variant> values);
Variant VariantListOf(std::initializer_list<Variant> values);
// n1 := high bound of dimension 1 + 1 (arrays), n2 := high bound of
// dimension 2 + 1 (exactly two dimensions); -1 otherwise.
void VariantArraySizes(const Variant& value, std::int32_t& n1, std::int32_t& n2);
TCount VariantArrayCount(const Variant& value);
// *targets[i] := list[i] in order; a missing element raises after the
// targets before it were set.
void UnpackVariantList(const Variant& list, std::span<Variant* const> targets);
void UnpackVariantList(const Variant& list, std::initializer_list<Variant*> targets);
// The same, but targets beyond the list's high bound become Empty.
void UnpackVariantListPadded(const Variant& list, std::span<Variant* const> targets);
void UnpackVariantListPadded(const Variant& list, std::initializer_list<Variant*> targets);

}  // namespace runtime
