// TSerializeStream: a growable in-memory byte buffer holding the tagged
// binary encoding of Variants. Senders pass Memory()[0 .. Size() - 1] on;
// receivers hand such bytes to LoadFromBuffer and call ReadVariant.
//
// The encoding, every number little-endian: one TValueType tag byte
// (errors/standard_errors.h), then its payload:
//   vaNil Empty, vaNull Null, vaFalse / vaTrue Boolean: nothing;
//   vaInt8, vaInt16, vaInt32, vaInt64: 1, 2, 4, 8 bytes two's complement,
//     the smallest that holds the integer;
//   vaSingle: 4-byte IEEE single; vaExtended: a double as the 10-byte x87
//     extended real (8-byte significand with explicit integer bit, then sign
//     and 15-bit exponent biased by 16383); vaCurrency: the amount times
//     10000, 8 bytes; vaDate: the 8-byte double;
//   vaWString: int32 count, then the UTF-16 units; vaString: 1-byte length
//     and the bytes of an 8-bit text below 256 bytes; vaLString: int32
//     length and the bytes;
//   vaBinary: integer fields low and high bound, then the bytes of a
//     one-dimensional byte array;
//   vaList: integer fields dimension count (1 or 2), low 1, high 1, low 2,
//     high 2 (0 and 0 for one dimension), then every element as a complete
//     value, the first index the outer loop.
// An integer field is itself a vaInt8 .. vaInt64 value.
//
// A stream belongs to one thread at a time; it has no lock.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/errors/errors.h"
#include "runtime/errors/standard_errors.h"
#include "runtime/variant/variant.h"

namespace runtime {

// Bad or cut-off input, and values the stream cannot carry.
inline constexpr char kStreamFormatMessage[] = "Ошибка в формате данных потока.";
inline constexpr char kByteArrayOneDimensionMessage[] = "Байтовый массив может иметь только одно измерение.";

class TSerializeStream {
 public:
  // Room of a new stream, zero-filled.
  static constexpr std::int32_t kInitialCapacity = 1000;
  // A stream that must grow takes at least this much room.
  static constexpr std::int32_t kMinGrowCapacity = 20000;
  // Arrays of Variants nest at most this deep, writing and reading alike:
  // the coders recurse once per level.
  static constexpr int kMaxNestingDepth = 32;

  // Empty, with kInitialCapacity zero bytes of room.
  TSerializeStream();
  virtual ~TSerializeStream();
  TSerializeStream(const TSerializeStream&) = delete;
  TSerializeStream& operator=(const TSerializeStream&) = delete;

  // The buffer; null while the capacity is 0.
  const std::uint8_t* Memory() const noexcept { return capacity_ == 0 ? nullptr : block_; }
  // Bytes in use; 0 <= Position() <= Size() <= Capacity() always.
  std::int32_t Size() const noexcept { return size_; }
  std::int32_t Position() const noexcept { return position_; }
  std::int32_t Capacity() const noexcept { return capacity_; }

  // Encodes `value` at Position(). Bytes written before a failure stay.
  // RAISES: rtl::EWriteError kByteArrayOneDimensionMessage for a byte array
  // of several dimensions, kArrayTwoDimensionsMessage for an array of
  // Variants of more than two; EProtectException kStreamFormatMessage for
  // a value without a text form (interfaces, error codes) or arrays nested
  // deeper than kMaxNestingDepth; as Write when the stream cannot grow.
  void WriteVariant(const Variant& value);
  // Position := 0, then decodes the first value into `value` (left
  // unchanged on failure). The kind of a decoded integer follows its tag.
  // RAISES: EProtectException kStreamFormatMessage for an unknown tag, data
  // that ends inside a value, a length or element count beyond the bytes
  // left, a bound outside int32, an integer field with a non-integer tag, a
  // dimension count other than 1 or 2, or nesting deeper than
  // kMaxNestingDepth; rtl::EVariantArrayCreateError for high < low - 1.
  void ReadVariant(Variant& value);

  // Clear, then Write.
  void LoadFromBuffer(const void* buffer, std::int32_t count);
  // Copies `count` bytes in at Position(); Size() becomes
  // max(Size(), Position() + count) and Position() moves past them. When
  // that exceeds Capacity() the room grows to max(kMinGrowCapacity,
  // 1.5 x the size needed, a half rounded to even), as SetCapacity does;
  // the bytes written are not zero-filled first.
  // RAISES: rtl::EWriteError for a negative count, a size beyond int32, or
  // memory that cannot be had.
  void Write(const void* buffer, std::int32_t count);
  // Copies out min(count, Size() - Position()) bytes and moves past them;
  // the rest of `buffer` is left as it was. Nothing for a count <= 0.
  void Read(void* buffer, std::int32_t count);
  // Position := `position` clamped to 0 .. Size().
  void SetPosition(std::int32_t position);
  // Size := `size`, growing the room to it when smaller; bytes between the
  // old and the new size are zero; Position() clamped.
  // RAISES: rtl::EStreamError for a negative size; as SetCapacity.
  void SetSize(std::int32_t size);
  // Room for `capacity` bytes, keeping the content up to the smaller of the
  // two. Room given to a stream of capacity 0 (new, cleared or freed) is
  // zero-filled; room added to a buffer in use lies past Size(), is never
  // read and is not filled. 0 frees the buffer and empties the stream.
  // Size() and Position() are clamped to the new room.
  // RAISES: rtl::EStreamError for a negative capacity; rtl::EWriteError
  // when memory cannot be had.
  void SetCapacity(std::int32_t capacity);
  // Empties the stream. The block is kept for reuse but counts as no room:
  // the next write regrows it (to at least kMinGrowCapacity), and none of
  // its old bytes show past what that write puts there.
  void Clear() noexcept;

 private:
  void WriteValue(const Variant& value, int depth);
  void WriteValueType(TValueType tag);
  void WriteInteger(std::int64_t value);
  void WriteAnsiText(const std::string& text);
  void WriteByteArray(const Variant& array);
  void WriteVariantArray(const Variant& array, int depth);

  void ReadValue(Variant& value, int depth);
  TValueType ReadValueType();
  std::int64_t ReadInteger();
  std::int32_t ReadBound();
  void ReadByteArray(Variant& value);
  void ReadVariantArray(Variant& value, int depth);
  // RAISES: EProtectException kStreamFormatMessage unless `count` bytes
  // are left.
  void ReadExact(void* buffer, std::int64_t count);
  // `length` bytes, checked against what is left before allocating.
  // RAISES: as ReadExact; also for a negative length.
  std::string ReadBytes(std::int64_t length);
  std::int64_t Remaining() const noexcept { return std::int64_t{size_} - position_; }
  // Room for `capacity` bytes, the content kept. A new buffer (capacity
  // 0 before) is zero from `zero_from` on; the caller writes the bytes
  // before it at once.
  // RAISES: rtl::EWriteError when memory cannot be had.
  void Resize(std::int32_t capacity, std::int32_t zero_from);

  // The allocated block (malloc family) of block_size_ bytes, of which
  // capacity_ count as room; capacity_ is 0 after Clear.
  std::uint8_t* block_ = nullptr;
  std::int32_t block_size_ = 0;
  std::int32_t capacity_ = 0;
  std::int32_t size_ = 0;
  std::int32_t position_ = 0;
};

}  // namespace runtime
