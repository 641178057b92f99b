// The binary Variant stream reader on arbitrary bytes. Whatever it accepts
// must encode again, and that encoding must read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rtl/exceptions.h"
#include "runtime/variant/binary_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  runtime::TSerializeStream stream;
  runtime::Variant value;
  try {
    stream.LoadFromBuffer(data, static_cast<std::int32_t>(size));
    stream.ReadVariant(value);
  } catch (const rtl::Exception&) {
    return 0;
  }
  runtime::TSerializeStream first;
  first.WriteVariant(value);
  runtime::TSerializeStream second;
  second.LoadFromBuffer(first.Memory(), first.Size());
  runtime::Variant again;
  second.ReadVariant(again);
  runtime::TSerializeStream third;
  third.WriteVariant(again);
  if (third.Size() != first.Size() || std::memcmp(third.Memory(), first.Memory(), first.Size()) != 0) abort();
  return 0;
}
