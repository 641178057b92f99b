// Incremental SHA-256 and one-call wrappers over it. The digest is the
// standard SHA-256 digest; the 28-byte forms are a truncation of it, not
// SHA-224.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace runtime {

// Raised by every operation on a hash that Init has not started (also after
// Final).
inline constexpr char kHashNotInitialized[] = "Hash не инициализирован";

using TSHA256Digest = std::array<std::uint8_t, 32>;

// Init -> any number of Update -> Final (or a hex operation) -> not
// initialised again. Init may be called at any time and discards a hash in
// progress. One thread at a time. Message bytes and state are wiped after
// every block and after Final, and on destruction.
class TSHA256 {
 public:
  TSHA256() = default;
  ~TSHA256();
  TSHA256(const TSHA256&) = delete;
  TSHA256& operator=(const TSHA256&) = delete;

  void Init();
  // Zeroes the whole state; the object is not initialised afterwards.
  void Wipe();
  // Adds `size` bytes to the message; the bit count runs modulo 2^64.
  // RAISES: rtl::Exception kHashNotInitialized.
  void Update(const void* buffer, std::uint32_t size);
  // Pads, writes the digest, then wipes.
  // RAISES: rtl::Exception kHashNotInitialized.
  void Final(TSHA256Digest& digest);
  // Final, then the 32 digest bytes as 64 upper-case hex digits.
  // RAISES: rtl::Exception kHashNotInitialized.
  std::string HexDigest();
  // Final, then the first 28 digest bytes as 56 upper-case hex digits.
  // RAISES: rtl::Exception kHashNotInitialized.
  std::string HexDigest28();

 private:
  void CheckInitialized() const;
  void CompressBuffer();

  std::uint32_t BitCountHi = 0;
  std::uint32_t BitCountLo = 0;
  std::uint32_t BlockFill = 0;
  std::array<std::uint32_t, 8> HashState{};
  std::array<std::uint8_t, 64> BlockBuffer{};  // bytes at and after BlockFill are 0
  bool IsInitialized = false;
};

// One-call digests of `len` bytes at `buffer`.
// RAISES: rtl::Exception when len is negative.
void Sha256Digest(const void* buffer, std::int32_t len, TSHA256Digest& digest);
// 64 upper-case hex digits.
std::string Sha256Hex(const void* buffer, std::int32_t len);
// The first 56 of Sha256Hex's digits (28 digest bytes).
std::string Sha256HexTruncated(const void* buffer, std::int32_t len);

// The block compression uses the processor's SHA instructions when it has
// them. Tests force the portable code to check both against the same
// vectors (process-wide; not for use while other threads hash).
bool Sha256HasHardwarePath();
void Sha256ForcePortableForTesting(bool force);

}  // namespace runtime
