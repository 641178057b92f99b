// The Base64 and hexadecimal decoders on arbitrary text: never more bytes
// than the text allows, what the encoders write decodes back, and every
// vector path the processor has answers as the portable code does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "rtl/exceptions.h"
#include "runtime/codec/base64_hex.h"

namespace {

constexpr runtime::Base64Path kVectorPaths[] = {runtime::Base64Path::kSsse3, runtime::Base64Path::kAvx2};

void CompareBase64Paths(std::string_view text, const runtime::TBytes& raw) {
  runtime::Base64ForcePathForTesting(runtime::Base64Path::kPortable);
  const runtime::TBytes decoded = runtime::Base64Decode(text);
  const std::string encoded = runtime::Base64Encode(raw);
  for (runtime::Base64Path path : kVectorPaths) {
    if (!runtime::Base64PathAvailable(path)) continue;
    runtime::Base64ForcePathForTesting(path);
    if (runtime::Base64Decode(text) != decoded) abort();
    if (runtime::Base64Encode(raw) != encoded) abort();
  }
  runtime::Base64ForcePathForTesting(std::nullopt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const runtime::TBytes raw(data, data + size);
  CompareBase64Paths(text, raw);
  const runtime::TBytes decoded = runtime::Base64Decode(text);
  if (decoded.size() > size / 4 * 3) abort();
  if (runtime::Base64Decode(runtime::Base64Encode(decoded)) != decoded) abort();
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
