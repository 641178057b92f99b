// Arrays held in Variants: their storage, creation and element access.
#include <limits>
#include <memory>
#include <new>

#include "runtime/variant/internal/variant_access.h"
#include "runtime/variant/variant.h"

namespace runtime {

using namespace detail;

namespace {

// CreateArray refuses more dimensions than this with EVariantArrayCreateError before doing any
// size arithmetic.
constexpr std::size_t kMaxDims = 64;

// Used by both lock constructors. It follows a reference to a Variant, then requires the array
// bit, storage (an array moved from has none) and byte elements. The span covers the whole byte
// vector of every dimension in storage order, so it stays valid only while that vector is neither
// reallocated nor destroyed.
std::span<std::uint8_t> BytesOf(const Variant& array) {
  const Variant& v = array.Deref();
  ArrayData* data = VariantAccess::ArrayOf(v);
  if (!(v.VarType() & varArray) || data == nullptr) RaiseNotAnArray();
  if (data->element_kind != varByte) RaiseCast(v.VarType(), "Array of Byte");
  return std::span<std::uint8_t>(data->bytes.data(), data->bytes.size());
}

}  // namespace

namespace detail {

ArrayPtr::ArrayPtr(std::unique_ptr<ArrayData> data) noexcept : data_(std::move(data)) {}
// Deep copy: the new pointer gets its own ArrayData, so copied Variants never share element
// storage; a null source stays null.
ArrayPtr::ArrayPtr(const ArrayPtr& other) : data_(other.data_ ? std::make_unique<ArrayData>(*other.data_) : nullptr) {}
ArrayPtr::ArrayPtr(ArrayPtr&& other) noexcept = default;
ArrayPtr& ArrayPtr::operator=(const ArrayPtr& other) {
  if (this != &other) data_ = other.data_ ? std::make_unique<ArrayData>(*other.data_) : nullptr;
  return *this;
}
ArrayPtr& ArrayPtr::operator=(ArrayPtr&& other) noexcept = default;
ArrayPtr::~ArrayPtr() = default;

}  // namespace detail

Variant Variant::CreateArray(std::span<const ArrayBound> bounds, TVarType element_kind) {
  if (bounds.empty() || bounds.size() > kMaxDims) RaiseArrayCreate();
  if (element_kind != varVariant && element_kind != varByte) RaiseArrayCreate();
  const std::uint64_t element_size = element_kind == varByte ? 1 : sizeof(Variant);
  const std::uint64_t max_count = kMaxVariantArrayBytes / element_size;
  // The count is the product of the dimension lengths, checked before each multiplication so it
  // never passes max_count. For example, bounds {1,10} and {0,4} give 10 * 5 = 50. A zero-length
  // dimension makes the count 0, and the n != 0 guard avoids dividing by zero.
  std::uint64_t count = 1;
  for (const ArrayBound& b : bounds) {
    // The length is computed in 64 bits, so high - low + 1 cannot overflow. {0,-1} gives 0 (an
    // empty dimension), while {5,3} gives -1 and raises.
    std::int64_t n = static_cast<std::int64_t>(b.high) - b.low + 1;
    if (n < 0) RaiseArrayCreate();
    if (n != 0 && count > max_count / static_cast<std::uint64_t>(n)) RaiseArrayCreate();
    count *= static_cast<std::uint64_t>(n);
  }
  auto data = std::make_unique<ArrayData>();
  data->element_kind = element_kind;
  data->bounds.assign(bounds.begin(), bounds.end());
  // A failed allocation is reported as the same creation error rather than as std::bad_alloc.
  try {
    if (element_kind == varByte) {
      data->bytes.resize(static_cast<std::size_t>(count));
    } else {
      data->items.resize(static_cast<std::size_t>(count));
    }
  } catch (const std::bad_alloc&) {
    RaiseArrayCreate();
  }
  return VariantAccess::MakeArray(std::move(data));
}

Variant Variant::CreateArray(std::initializer_list<ArrayBound> bounds, TVarType element_kind) {
  return CreateArray(std::span<const ArrayBound>(bounds.begin(), bounds.size()), element_kind);
}

// References are followed before the check, so every element accessor built on this raises
// EVariantNotAnArrayError for a value that is not an array.
const detail::ArrayData& Variant::Array() const {
  const Variant& v = Deref();
  const ArrayData* data = VariantAccess::ArrayOf(v);
  if (!(v.vt_ & varArray) || data == nullptr) RaiseNotAnArray();
  return *data;
}

detail::ArrayData& Variant::Array() {
  return const_cast<detail::ArrayData&>(static_cast<const Variant&>(*this).Array());
}

int Variant::DimCount() const {
  // IsArray is tested first, so a non-array yields 0 instead of reaching the raise in Array().
  if (!IsArray()) return 0;
  return static_cast<int>(Array().bounds.size());
}

TVarType Variant::ElementKind() const {
  if (!IsArray()) return 0;
  return Array().element_kind;
}

std::int32_t Variant::LowBound(int dim) const {
  const ArrayData& data = Array();
  // Callers number dimensions from 1, but the bounds vector is indexed from 0.
  if (dim < 1 || dim > static_cast<int>(data.bounds.size())) RaiseBadIndex();
  return data.bounds[dim - 1].low;
}

std::int32_t Variant::HighBound(int dim) const {
  const ArrayData& data = Array();
  if (dim < 1 || dim > static_cast<int>(data.bounds.size())) RaiseBadIndex();
  return data.bounds[dim - 1].high;
}

Variant Variant::GetElement(std::span<const std::int32_t> indices) const {
  const ArrayData& data = Array();
  std::size_t offset = data.Offset(indices);
  // A byte array stores raw bytes, so its element is wrapped in a new Byte Variant (kind 17); a
  // Variant array returns a copy of its element.
  if (data.element_kind == varByte) return Byte(data.bytes[offset]);
  return data.items[offset];
}

Variant Variant::GetElement(std::initializer_list<std::int32_t> indices) const {
  return GetElement(std::span<const std::int32_t>(indices.begin(), indices.size()));
}

void Variant::PutElement(std::span<const std::int32_t> indices, const Variant& value) {
  ArrayData& data = Array();
  std::size_t offset = data.Offset(indices);
  if (data.element_kind == varByte) {
    // The value is first converted to a 64-bit integer and then range-checked. For example, 256
    // raises the overflow error, which names the dereferenced value's type.
    std::int64_t b = VariantAccess::ToInt64(value, "Byte");
    if (b < 0 || b > 255) RaiseOverflow(value.Deref().VarType(), "Byte");
    data.bytes[offset] = static_cast<std::uint8_t>(b);
    return;
  }
  // Storing an array into one of its own elements must copy it first.
  Variant copy = value;
  data.items[offset] = std::move(copy);
}

void Variant::PutElement(std::initializer_list<std::int32_t> indices, const Variant& value) {
  PutElement(std::span<const std::int32_t>(indices.begin(), indices.size()), value);
}

Variant VarArrayOf(std::span<const Variant> values) {
  // Bounds are 32-bit, so more values than INT32_MAX cannot be indexed. An empty span gives high =
  // -1, which is the empty dimension {0,-1}.
  if (values.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) RaiseArrayCreate();
  const std::int32_t high = static_cast<std::int32_t>(values.size()) - 1;
  Variant array = Variant::CreateArray({ArrayBound{0, high}}, varVariant);
  // Each value is copied into its slot through PutElement.
  for (std::int32_t k = 0; k <= high; ++k) array.PutElement({k}, values[static_cast<std::size_t>(k)]);
  return array;
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
  return VarArrayOf(std::span<const Variant>(values.begin(), values.size()));
}

ByteArrayLock::ByteArrayLock(Variant& array) : bytes_(BytesOf(array)) {}

ConstByteArrayLock::ConstByteArrayLock(const Variant& array) : bytes_(BytesOf(array)) {}

}  // namespace runtime
