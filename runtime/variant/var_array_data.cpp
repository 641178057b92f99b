// VarArrayData: the list of Variants with its size limit.
#include "runtime/variant/internal/variant_errors.h"
#include "runtime/variant/variant.h"

namespace runtime {

namespace {

void CheckListSize(std::size_t count) {
  // Compares the count with the byte limit divided by the Variant size, so no multiplication can
  // overflow.
  if (count > kMaxVariantArrayBytes / sizeof(Variant)) detail::RaiseArrayCreate();
}

}  // namespace

VarArrayData::VarArrayData(std::size_t count) {
  CheckListSize(count);
  items_.resize(count);
}

VarArrayData::VarArrayData(std::initializer_list<Variant> values) : items_(values) {}

void VarArrayData::resize(std::size_t count) {
  CheckListSize(count);
  items_.resize(count);
}

void VarArrayData::push_back(Variant value) {
  // Checked before the push, so a list at the limit raises rather than growing.
  CheckListSize(items_.size() + 1);
  items_.push_back(std::move(value));
}

void VarArrayData::RaiseBadIndex() { detail::RaiseBadIndex(); }

}  // namespace runtime
