// The Base64 and hexadecimal decoders on arbitrary text: never more bytes
// than the text allows, and what the encoders write decodes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtl/exceptions.h"
#include "runtime/codec/base64_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const runtime::TBytes decoded = runtime::Base64Decode(text);
  if (decoded.size() > size / 4 * 3) abort();
  if (runtime::Base64Decode(runtime::Base64Encode(decoded)) != decoded) abort();
  const runtime::TBytes raw(data, data + size);
  if (runtime::Base64Decode(runtime::Base64Encode(raw)) != raw) abort();
  try {
    const runtime::TBytes bytes = runtime::HexToBytes(text);
    if (bytes.size() > size / 2) abort();
    const std::string hex = runtime::BytesToHex(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    if (runtime::HexToBytes(hex) != bytes) abort();
  } catch (const rtl::EConvertError&) {
  }
  runtime::RemoveCRLF(text);
  return 0;
}
