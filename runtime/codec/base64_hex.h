// Byte blocks as Base64 and hexadecimal text, CR LF removal and the Base64
// text of a file. The stream CRC-32
// and the one-call SHA-256 wrappers that belong with these are in
// codec/crc and codec/sha256.
//
// Every function is pure and may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

using TBytes = std::vector<std::uint8_t>;

// The run-time's conversion error texts, shared by the text parsers of the
// runtime library.
inline constexpr char kInvalidIntegerPattern[] = "'%s' is not a valid integer value";
inline constexpr char kInvalidFloatPattern[] = "'%s' is not a valid floating point value";
inline constexpr char kResourceNotFoundPattern[] = "Resource %s not found";

// RFC 4648 Base64 of all bytes, with "=" padding and no line breaks; empty
// data gives "".
std::string Base64Encode(std::span<const std::uint8_t> data);

// Lenient Base64 decoding; stored and sent texts rely on every rule:
// - only the 64 alphabet characters and "=" count; everything else (blanks,
//   CR, LF, "-", "_", bytes above 127) is skipped;
// - every four counted characters form a group giving three bytes;
// - "=" third in a group ends decoding after the group's first byte, "="
//   fourth after its second byte: whatever follows a padded group is
//   ignored ("Zg==Zm8=" gives "f");
// - "=" first or second in a group ends decoding with no byte from it;
// - up to three counted characters left at the end give nothing, so an
//   unpadded last group is dropped.
// Never raises.
TBytes Base64Decode(std::string_view text);

// How long runs are coded: portable code, or 16- or 32-byte vectors. The
// fastest path the processor has is chosen on first use; all give the same
// answers (the vector decoders take clean runs of alphabet characters and
// leave everything else to the portable code).
enum class Base64Path { kPortable, kSsse3, kAvx2 };

// Whether this processor (and its operating system) runs the path.
bool Base64PathAvailable(Base64Path path);
// The path now in use.
Base64Path Base64ActivePath();
// Tests, fuzz targets and benchmarks pin one available path, or go back to
// the fastest with std::nullopt (process-wide; not for use while other
// threads code Base64). An unavailable path is ignored.
void Base64ForcePathForTesting(std::optional<Base64Path> path);

// The text with every two-character CR LF removed; a lone CR or LF stays.
std::string RemoveCRLF(std::string_view text);

// The bytes of a hexadecimal text (digits 0-9, A-F, a-f, two per byte),
// CR LF pairs anywhere ignored. An empty or odd-length text (after CR LF
// removal) gives no bytes.
// RAISES: rtl::EConvertError for a pair that is no hexadecimal number, or
// for more than 2^31 - 1 bytes.
TBytes HexToBytes(std::string_view text);
// The same into a new block handed to `buffer`; answers the byte count. An
// empty or odd-length text answers 0 and leaves `buffer` untouched, and so
// does a failure.
// RAISES: as above.
std::int32_t HexToBytes(std::string_view text, std::unique_ptr<std::uint8_t[]>& buffer);

// Every byte as two upper-case hexadecimal digits, in order; a size of 0
// or less gives "".
std::string BytesToHex(const void* buffer, std::int32_t size);

// Base64Encode of the content of the regular file `name` (symbolic links
// followed). The library carries no embedded resources, so any other name
// is a missing resource.
// RAISES: rtl::EResNotFound "Resource <name> not found" when `name` is no
// regular file; rtl::EFOpenError when it cannot be opened; rtl::EReadError
// when fewer bytes than its size can be read.
std::string FileOrResourceToBase64(const std::string& name);

}  // namespace runtime
