// Vector kernels for Base64 in codec/base64_hex; used only there.
//
// The encoders take whole blocks of 12 (SSSE3) or 24 (AVX2) bytes; the
// decoders take whole blocks of 16 or 32 characters as long as every
// character of a block is one of the 64 alphabet characters, and stop at
// the first block that holds anything else (padding, line breaks, blanks),
// leaving the rest to the portable code with its lenient rules.
//
// Pure functions; any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/codec/base64_hex.h"

namespace runtime::base64_simd {

// Whether this processor (and its operating system) runs the path.
bool PathAvailable(Base64Path path);

// Encodes leading whole blocks of the `count` bytes at `in` to `out`, four
// characters for three bytes; answers the bytes taken (a multiple of 3).
// Reads up to 4 bytes past a block but never past `count`; `out` needs
// room for the characters of the bytes taken. Call only when PathAvailable
// says so.
std::size_t EncodeSsse3(const std::uint8_t* in, std::size_t count, char* out);
std::size_t EncodeAvx2(const std::uint8_t* in, std::size_t count, char* out);

// Decodes leading whole blocks of alphabet characters among the `count` at
// `in` to `out`, three bytes for four characters; answers the characters
// taken (a multiple of 4). Stores up to 4 (SSSE3) or 8 (AVX2) bytes past a
// block's output but never past `room` bytes. Call only when PathAvailable
// says so.
std::size_t DecodeSsse3(const char* in, std::size_t count, std::uint8_t* out, std::size_t room);
std::size_t DecodeAvx2(const char* in, std::size_t count, std::uint8_t* out, std::size_t room);

}  // namespace runtime::base64_simd
