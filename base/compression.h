// Texts to zlib blocks in memory and back (RFC 1950, maximum level), and a
// byte array to a file. No state of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/streams.h"

namespace base {

using ECompressionError = rtl::DeclaredException<"ECompressionError">;
using EDecompressionError = rtl::DeclaredException<"EDecompressionError">;

// Decompressed texts larger than this raise unless the caller allows more:
// a few bytes of outside input must not claim all memory.
inline constexpr std::size_t kDefaultDecompressLimit = std::size_t{256} << 20;

inline constexpr char kTooLargeMessage[] = "Decompressed data exceed %u bytes";

// A new stream holding the text's bytes compressed at level 9 (header
// 78 DA), positioned at 0; empty (no header) for an empty text.
// RAISES: ECompressionError.
std::unique_ptr<rtl::MemoryStream> CompressString(const std::string& text);

// The whole text of the zlib block in `stream` (from position 0); empty for
// no stream or an empty one. `text` is assigned only on success.
// RAISES: EDecompressionError for corrupt or truncated data or a text
// longer than `max_size` bytes.
void DecompressToString(std::string& text, rtl::MemoryStream* stream, std::size_t max_size = kDefaultDecompressLimit);

// Writes the bytes into a new (or emptied) file; nothing at all for none.
// RAISES: rtl::EFCreateError, rtl::EWriteError.
void SaveBytesToFile(const std::vector<std::uint8_t>& bytes, const std::string& file_name);

}  // namespace base
