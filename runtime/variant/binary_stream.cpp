/*
 * Keeps a growable in-memory byte buffer and encodes Variant values into it, and decodes them
 * back, as a tagged little-endian format: one TValueType byte followed by a fixed-width or
 * length-prefixed payload. Every encoder writes through Write, which grows the buffer via Resize
 * and GrownCapacity and reuses the block kept after Clear. Every decoder reads through ReadExact,
 * which raises the format error on any read past the content. Arrays recurse through WriteValue
 * and ReadValue with a depth counter capped at kMaxNestingDepth. Doubles travel as 80-bit extended
 * reals converted in software, and ReadVariant always decodes from offset 0.
 */
#include "runtime/variant/binary_stream.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "rtl/exceptions.h"
#include "rtl/format.h"

namespace runtime {

namespace {

constexpr char kWriteErrorMessage[] = "Stream write error";
constexpr char kOutOfMemoryMessage[] = "Out of memory while expanding memory stream";
constexpr char kInvalidSizePattern[] = "Invalid stream size %d";

// 64-bit copies of the int32 limits, so range checks on int64 values and sums compare without
// overflow.
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Every malformed input, and every value that cannot be encoded, ends here with the same
// exception.
[[noreturn]] void RaiseFormatError() { throw EProtectException(kStreamFormatMessage); }

template <class T>
void StoreLittleEndian(std::uint8_t* out, T value) {
  using U = std::make_unsigned_t<T>;
  // Works on the unsigned copy so right shifts of negative values are well defined. Bytes go out
  // least significant first on any host.
  const U bits = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

template <class T>
T LoadLittleEndian(const std::uint8_t* in) {
  using U = std::make_unsigned_t<T>;
  U bits = 0;
  // Each byte is widened to U before shifting, so a shift by 56 for 64-bit values happens in 64
  // bits.
  for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<U>(static_cast<U>(in[i]) << (8 * i));
  return static_cast<T>(bits);
}

// ---- 80-bit extended reals, in software: long double is 12 bytes on i386
// and 16 on x86-64, and the encoding must not depend on the build.

constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kDoubleFraction = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t kDoubleInfinity = std::uint64_t{0x7FF} << 52;
constexpr std::uint64_t kDoubleQuietNaN = kDoubleInfinity | std::uint64_t{1} << 51;
// An unbiased exponent e is stored as e plus the bias.
constexpr int kExtendedBias = 16383;
constexpr int kDoubleBias = 1023;

// Exact: every double is an extended real.
void DoubleToExtended(double value, std::uint8_t out[10]) {
  // Output layout: bytes 0 to 7 hold the significand with an explicit integer bit at 63, and bytes
  // 8 and 9 hold the sign and a 15-bit exponent.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t fraction = bits & kDoubleFraction;
  const int exponent = static_cast<int>(bits >> 52) & 0x7FF;
  std::uint64_t significand = 0;
  int biased = 0;
  if (exponent == 0x7FF) {  // infinities keep a zero fraction, NaNs their payload
    biased = 0x7FFF;
    // The 52 fraction bits move up to bits 62 to 11, just under the integer bit.
    significand = kIntegerBit | fraction << 11;
  } else if (exponent != 0) {
    // Example: for 1.0 the field 1023 becomes 16383, with significand 1 << 63.
    biased = exponent - kDoubleBias + kExtendedBias;
    significand = kIntegerBit | fraction << 11;
  } else if (fraction != 0) {  // subnormal: fraction x 2^-1074, normalised
    const int shift = std::countl_zero(fraction);
    significand = fraction << shift;
    // Example: the smallest subnormal has fraction 1, so shift is 63 and the significand is 1 <<
    // 63. The exponent becomes 16383 + 63 - 1074 - 63 = 15309, which is 2^-1074.
    biased = kExtendedBias + 63 - 1074 - shift;
  }
  // Zero leaves biased and significand at 0, so plus and minus zero keep only the sign bit.
  const std::uint16_t sign_exponent = static_cast<std::uint16_t>((bits >> 63) << 15 | static_cast<unsigned>(biased));
  StoreLittleEndian(out, significand);
  StoreLittleEndian(out + 8, sign_exponent);
}

// `significand` shifted right by `shift` (1..64), rounded to nearest, ties
// to even.
std::uint64_t ShiftRightRounded(std::uint64_t significand, int shift) {
  // Shifting a 64-bit value by 64 is undefined, so for that shift everything counts as the
  // remainder.
  const std::uint64_t kept = shift >= 64 ? 0 : significand >> shift;
  const std::uint64_t rest = shift >= 64 ? significand : significand & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  // Example with shift 11: half is 1024. A remainder of 1025 rounds up, while 1024 rounds up only
  // when kept is odd.
  return rest > half || (rest == half && (kept & 1) != 0) ? kept + 1 : kept;
}

// The nearest double, ties to even; beyond the double range infinity.
double ExtendedToDouble(const std::uint8_t in[10]) {
  std::uint64_t significand = LoadLittleEndian<std::uint64_t>(in);
  const std::uint16_t sign_exponent = LoadLittleEndian<std::uint16_t>(in + 8);
  const std::uint64_t sign = static_cast<std::uint64_t>(sign_exponent >> 15) << 63;
  const int biased = sign_exponent & 0x7FFF;
  if (biased == 0x7FFF) {
    // Only the integer bit set, with a zero fraction, encodes infinity.
    if (significand == kIntegerBit) return std::bit_cast<double>(sign | kDoubleInfinity);
    // NaN (pseudo-infinities and pseudo-NaNs included), quiet, top payload kept.
    return std::bit_cast<double>(sign | kDoubleQuietNaN | ((significand << 1) >> 12));
  }
  // A zero significand below the top exponent is a signed zero, whatever the exponent field says.
  if (significand == 0) return std::bit_cast<double>(sign);
  // value = significand x 2^(exponent - 63); denormals and unnormals are
  // taken by value.
  const int shift = std::countl_zero(significand);
  significand <<= shift;
  // A biased exponent of 0 uses the same scale as 1. Example: for 1.0, biased is 16383 and shift
  // is 0, giving exponent 0, mantissa 1 << 52 and field 1023.
  int exponent = std::max(biased, 1) - kExtendedBias - shift;
  if (exponent > kDoubleBias) return std::bit_cast<double>(sign | kDoubleInfinity);
  if (exponent >= 1 - kDoubleBias) {
    // Keeps the top 53 bits, integer bit included, and rounds the lower 11.
    std::uint64_t mantissa = ShiftRightRounded(significand, 11);
    // Example: an all-ones significand rounds to 1 << 53, so it is halved and the exponent goes up
    // by one.
    if (mantissa >> 53 != 0) {  // rounded up to the next power of two
      mantissa >>= 1;
      ++exponent;
      if (exponent > kDoubleBias) return std::bit_cast<double>(sign | kDoubleInfinity);
    }
    const auto field = static_cast<std::uint64_t>(exponent + kDoubleBias);
    return std::bit_cast<double>(sign | field << 52 | (mantissa & kDoubleFraction));
  }
  // Subnormal: mantissa x 2^-1074. A carry into bit 52 gives the smallest
  // normal number's encoding by itself.
  const int right = -1011 - exponent;
  const std::uint64_t mantissa = right > 64 ? 0 : ShiftRightRounded(significand, right);
  return std::bit_cast<double>(sign | mantissa);
}

// max(kMinGrowCapacity, 1.5 x needed rounded half to even), within int32.
std::int32_t GrownCapacity(std::int64_t needed) {
  // Example: needed 101 gives 151.5, which goes to 152; needed 103 gives 154.5, which goes to 154;
  // needed 100 gives 150.
  std::int64_t grown = needed * 3 / 2;
  if (needed % 2 != 0 && grown % 2 != 0) ++grown;  // x.5 goes to the even neighbour
  grown = std::max<std::int64_t>(grown, TSerializeStream::kMinGrowCapacity);
  // Write rejects ends beyond kInt32Max, so the cap only trims the 1.5 growth.
  return static_cast<std::int32_t>(std::min(grown, kInt32Max));
}

bool IsIntegerField(std::uint8_t tag) { return tag == vaInt8 || tag == vaInt16 || tag == vaInt32 || tag == vaInt64; }

}  // namespace

// zero_from 0: nothing is written yet, so the whole initial block is zero.
TSerializeStream::TSerializeStream() { Resize(kInitialCapacity, 0); }

// The block comes from calloc or realloc, so it is released with free.
TSerializeStream::~TSerializeStream() { std::free(block_); }

void TSerializeStream::Resize(std::int32_t capacity, std::int32_t zero_from) {
  // capacity_ is the logical capacity and block_size_ the allocated size. A capacity_ of 0 marks a
  // block with no live content.
  if (capacity_ == 0) {
    // A new buffer (also one taken back after Clear): zero, except where
    // the caller writes at once. A large calloc block comes from the system
    // already zero without being written.
    if (capacity > block_size_) {
      // The old content is unwanted, so it is freed before the new block is taken. The fields are
      // reset first, so a failed calloc leaves no dangling pointer.
      std::free(block_);
      block_ = nullptr;
      block_size_ = 0;
      block_ = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(capacity), 1));
      if (block_ == nullptr) throw rtl::EWriteError(kOutOfMemoryMessage);
      block_size_ = capacity;
    } else if (capacity > zero_from) {
      // Example: reusing a 1000-byte block for capacity 600 with zero_from 100 zeroes bytes 100 to
      // 599.
      std::memset(block_ + zero_from, 0, static_cast<std::size_t>(capacity - zero_from));
    }
  } else if (capacity > block_size_ || block_size_ - capacity > capacity) {
    // Grown, or much smaller: the content moves with the block (a large one
    // by remapping, without a copy); new room lies past Size() and is not
    // filled.
    auto* moved = static_cast<std::uint8_t*>(std::realloc(block_, static_cast<std::size_t>(capacity)));
    if (moved == nullptr) {
      // A failed shrink keeps the larger block and its block_size_; only capacity_ changes.
      if (capacity > block_size_) throw rtl::EWriteError(kOutOfMemoryMessage);
    } else {
      block_ = moved;
      block_size_ = capacity;
    }
  }
  capacity_ = capacity;
}

void TSerializeStream::SetCapacity(std::int32_t capacity) {
  if (capacity < 0) throw rtl::EStreamError(rtl::Format(kInvalidSizePattern, {capacity}));
  if (capacity == Capacity()) return;
  // Capacity 0 frees the block itself, unlike Clear.
  if (capacity == 0) {
    std::free(block_);
    block_ = nullptr;
    block_size_ = 0;
    capacity_ = 0;
    size_ = 0;
    position_ = 0;
    return;
  }
  // Content beyond the new capacity is dropped, and the position is pulled back inside it.
  const std::int32_t keep = std::min(size_, capacity);
  Resize(capacity, keep);
  size_ = keep;
  position_ = std::min(position_, size_);
}

void TSerializeStream::SetSize(std::int32_t size) {
  if (size < 0) throw rtl::EStreamError(rtl::Format(kInvalidSizePattern, {size}));
  // Grows to exactly size, without the 1.5 growth that Write uses.
  if (size > Capacity()) SetCapacity(size);
  // Room gained by realloc is not filled, so the new bytes are zeroed here.
  if (size > size_) std::memset(block_ + size_, 0, static_cast<std::size_t>(size - size_));
  size_ = size;
  position_ = std::min(position_, size_);
}

// Out-of-range positions are clamped into 0..Size() rather than rejected.
void TSerializeStream::SetPosition(std::int32_t position) { position_ = std::clamp(position, 0, size_); }

// Keeps block_ and block_size_, so the next Resize reuses the block and zeroes it instead of
// allocating.
void TSerializeStream::Clear() noexcept {
  capacity_ = 0;
  size_ = 0;
  position_ = 0;
}

void TSerializeStream::Write(const void* buffer, std::int32_t count) {
  if (count < 0) throw rtl::EWriteError(kWriteErrorMessage);
  if (count == 0) return;
  const std::int64_t end = std::int64_t{position_} + count;
  // The end is computed in 64 bits so that position plus count cannot wrap.
  if (end > kInt32Max) throw rtl::EWriteError(kWriteErrorMessage);
  const std::int64_t new_size = std::max<std::int64_t>(size_, end);
  // zero_from is new_size because, after Clear, position is 0 and the memcpy below fills all of
  // 0..new_size.
  if (new_size > Capacity()) Resize(GrownCapacity(new_size), static_cast<std::int32_t>(new_size));
  std::memcpy(block_ + position_, buffer, static_cast<std::size_t>(count));
  size_ = static_cast<std::int32_t>(new_size);
  position_ = static_cast<std::int32_t>(end);
}

void TSerializeStream::Read(void* buffer, std::int32_t count) {
  // A short read copies what is there. A negative count or a position at the end copies nothing
  // and raises no error, unlike ReadExact.
  const std::int32_t n = std::min(count, size_ - position_);
  if (n <= 0) return;
  std::memcpy(buffer, block_ + position_, static_cast<std::size_t>(n));
  position_ += n;
}

void TSerializeStream::LoadFromBuffer(const void* buffer, std::int32_t count) {
  Clear();
  // Earlier content is dropped, and the position ends at count. ReadVariant rewinds anyway.
  Write(buffer, count);
}

// ---- Writing ----------------------------------------------------------------

void TSerializeStream::WriteVariant(const Variant& value) { WriteValue(value, 0); }

void TSerializeStream::WriteValueType(TValueType tag) {
  const std::uint8_t byte = tag;
  Write(&byte, 1);
}

void TSerializeStream::WriteInteger(std::int64_t value) {
  std::uint8_t field[9];
  std::int32_t length;
  // The smallest of four widths is chosen. Example: 100 takes 2 bytes, while 200 and -129 both
  // take vaInt16 in 3 bytes.
  if (value >= -128 && value <= 127) {
    field[0] = vaInt8;
    StoreLittleEndian(field + 1, static_cast<std::int8_t>(value));
    length = 2;
  } else if (value >= -32768 && value <= 32767) {
    field[0] = vaInt16;
    StoreLittleEndian(field + 1, static_cast<std::int16_t>(value));
    length = 3;
  } else if (value >= kInt32Min && value <= kInt32Max) {
    field[0] = vaInt32;
    StoreLittleEndian(field + 1, static_cast<std::int32_t>(value));
    length = 5;
  } else {
    field[0] = vaInt64;
    StoreLittleEndian(field + 1, value);
    length = 9;
  }
  Write(field, length);
}

void TSerializeStream::WriteAnsiText(const std::string& text) {
  if (text.size() > static_cast<std::size_t>(kInt32Max)) throw rtl::EWriteError(kWriteErrorMessage);
  const auto length = static_cast<std::int32_t>(text.size());
  std::uint8_t head[5];
  // Example: 300 bytes of text get a 5-byte vaLString header; 255 bytes get a 2-byte vaString
  // header.
  if (length < 256) {
    head[0] = vaString;
    head[1] = static_cast<std::uint8_t>(length);
    Write(head, 2);
  } else {
    head[0] = vaLString;
    StoreLittleEndian(head + 1, length);
    Write(head, 5);
  }
  Write(text.data(), length);
}

void TSerializeStream::WriteByteArray(const Variant& array) {
  if (array.DimCount() > 1) throw rtl::EWriteError(kByteArrayOneDimensionMessage);
  WriteValueType(vaBinary);
  // The bounds go out as variable-width integers; ReadByteArray derives the count as high - low +
  // 1.
  WriteInteger(array.LowBound(1));
  WriteInteger(array.HighBound(1));
  const ConstByteArrayLock bytes(array);
  Write(bytes.Data(), static_cast<std::int32_t>(bytes.Size()));
}

void TSerializeStream::WriteVariantArray(const Variant& array, int depth) {
  const int dims = array.DimCount();
  if (dims > 2) throw rtl::EWriteError(kArrayTwoDimensionsMessage);
  const std::int32_t low1 = array.LowBound(1), high1 = array.HighBound(1);
  // For one dimension the second pair is written as 0, 0, because the reader always reads four
  // bounds.
  const std::int32_t low2 = dims == 2 ? array.LowBound(2) : 0, high2 = dims == 2 ? array.HighBound(2) : 0;
  WriteValueType(vaList);
  WriteInteger(dims);
  WriteInteger(low1);
  WriteInteger(high1);
  WriteInteger(low2);
  WriteInteger(high2);
  // A 64-bit index, so stepping past a high bound of kInt32Max does not overflow.
  for (std::int64_t i = low1; i <= high1; ++i) {
    const auto first = static_cast<std::int32_t>(i);
    if (dims == 1) {
      // Elements of a list travel as the platform would hold them.
      WriteValue(OleVariant(array.GetElement({first})), depth);
      continue;
    }
    for (std::int64_t j = low2; j <= high2; ++j) {
      WriteValue(array.GetElement({first, static_cast<std::int32_t>(j)}), depth);
    }
  }
}

void TSerializeStream::WriteValue(const Variant& value, int depth) {
  // Byte arrays do not recurse, so they do not count toward the depth limit.
  if (value.IsArray()) {
    if (value.ElementKind() == varByte) {
      WriteByteArray(value);
      return;
    }
    if (depth >= kMaxNestingDepth) RaiseFormatError();
    WriteVariantArray(value, depth + 1);
    return;
  }
  std::uint8_t payload[11];
  switch (value.Kind()) {
    case varEmpty:
      WriteValueType(vaNil);
      return;
    case varNull:
      WriteValueType(vaNull);
      return;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      WriteInteger(value.AsInt64());
      return;
    case varSingle:
      payload[0] = vaSingle;
      // Written as the float obtained from the double value.
      StoreLittleEndian(payload + 1, std::bit_cast<std::uint32_t>(static_cast<float>(value.AsDouble())));
      Write(payload, 5);
      return;
    case varDouble:
      payload[0] = vaExtended;
      DoubleToExtended(value.AsDouble(), payload + 1);
      Write(payload, 11);
      return;
    case varCurrency:
      payload[0] = vaCurrency;
      // The raw scaled integer; ReadValue rebuilds it with CurrencyScaled.
      StoreLittleEndian(payload + 1, value.AsCurrency());
      Write(payload, 9);
      return;
    case varDate:
      payload[0] = vaDate;
      // The date's double bits, little-endian.
      StoreLittleEndian(payload + 1, std::bit_cast<std::uint64_t>(value.AsDate()));
      Write(payload, 9);
      return;
    case varOleStr: {
      const std::u16string text = value.AsUString();
      // The limit is half of kInt32Max so that count * 2 still fits the int32 given to Write.
      if (text.size() > static_cast<std::size_t>(kInt32Max / 2)) throw rtl::EWriteError(kWriteErrorMessage);
      const auto count = static_cast<std::int32_t>(text.size());
      payload[0] = vaWString;
      StoreLittleEndian(payload + 1, count);
      Write(payload, 5);
      std::string units(text.size() * 2, '\0');
      for (std::size_t k = 0; k < text.size(); ++k) {
        // Each UTF-16 unit is stored little-endian, whatever the host order.
        StoreLittleEndian(reinterpret_cast<std::uint8_t*>(units.data()) + 2 * k, text[k]);
      }
      Write(units.data(), count * 2);
      return;
    }
    case varBoolean:
      WriteValueType(value.AsBoolean() ? vaTrue : vaFalse);
      return;
    case varString:
      WriteAnsiText(value.Text8());
      return;
    default: {
      // 64-bit unsigned, decimal, UTF-16 strings, references to Variants:
      // their text.
      std::string text;
      try {
        // A failed text conversion surfaces as the stream format error.
        text = value.AsString();
      } catch (const rtl::Exception&) {
        RaiseFormatError();
      }
      WriteAnsiText(text);
      return;
    }
  }
}

// ---- Reading ----------------------------------------------------------------

void TSerializeStream::ReadVariant(Variant& value) {
  // Decoding always starts at offset 0, and bytes after the first value are ignored.
  position_ = 0;
  // Decoding into a local leaves value unchanged if any error is raised.
  Variant decoded;
  ReadValue(decoded, 0);
  value = std::move(decoded);
}

void TSerializeStream::ReadExact(void* buffer, std::int64_t count) {
  // Raises before copying, so a truncated field never reads past the content.
  if (count > Remaining()) RaiseFormatError();
  if (count == 0) return;
  std::memcpy(buffer, block_ + position_, static_cast<std::size_t>(count));
  position_ += static_cast<std::int32_t>(count);
}

std::string TSerializeStream::ReadBytes(std::int64_t length) {
  // Checked before allocating, so a forged length cannot reserve more than the bytes left.
  // Negative lengths from vaLString end here too.
  if (length < 0 || length > Remaining()) RaiseFormatError();
  std::string bytes(static_cast<std::size_t>(length), '\0');
  ReadExact(bytes.data(), length);
  return bytes;
}

TValueType TSerializeStream::ReadValueType() {
  std::uint8_t tag;
  ReadExact(&tag, 1);
  return static_cast<TValueType>(tag);
}

std::int64_t TSerializeStream::ReadInteger() {
  const std::uint8_t tag = ReadValueType();
  // A non-integer tag in a bound or count field is a format error.
  if (!IsIntegerField(tag)) RaiseFormatError();
  std::uint8_t bytes[8];
  switch (tag) {
    case vaInt8:
      ReadExact(bytes, 1);
      return LoadLittleEndian<std::int8_t>(bytes);
    case vaInt16:
      ReadExact(bytes, 2);
      return LoadLittleEndian<std::int16_t>(bytes);
    case vaInt32:
      ReadExact(bytes, 4);
      return LoadLittleEndian<std::int32_t>(bytes);
    default:
      ReadExact(bytes, 8);
      return LoadLittleEndian<std::int64_t>(bytes);
  }
}

std::int32_t TSerializeStream::ReadBound() {
  const std::int64_t bound = ReadInteger();
  // Bounds are stored in int32, so wider encoded values are rejected.
  if (bound < kInt32Min || bound > kInt32Max) RaiseFormatError();
  return static_cast<std::int32_t>(bound);
}

void TSerializeStream::ReadByteArray(Variant& value) {
  const std::int32_t low = ReadBound();
  const std::int32_t high = ReadBound();
  // Computed in 64 bits. Example: bounds 0 and 9 give 10, and high = low - 1 gives an empty array.
  const std::int64_t count = std::int64_t{high} - low + 1;
  // Checked before creating the array, so a forged bound cannot allocate past the data.
  if (count > Remaining()) RaiseFormatError();
  // high < low - 1 raises the array creation error here.
  Variant array = Variant::CreateArray({ArrayBound{low, high}}, varByte);
  {
    ByteArrayLock bytes(array);
    ReadExact(bytes.Data(), count);
  }
  value = std::move(array);
}

void TSerializeStream::ReadVariantArray(Variant& value, int depth) {
  // All four bounds are read before dims is checked, matching the writer, which always emits them.
  const std::int64_t dims = ReadInteger();
  const std::int32_t low1 = ReadBound(), high1 = ReadBound();
  const std::int32_t low2 = ReadBound(), high2 = ReadBound();
  if (dims != 1 && dims != 2) RaiseFormatError();
  const std::int64_t count1 = std::int64_t{high1} - low1 + 1;
  const std::int64_t count2 = dims == 2 ? std::int64_t{high2} - low2 + 1 : 1;
  // Every element takes at least its tag byte.
  if (count1 >= 0 && count2 >= 0 &&
      static_cast<std::uint64_t>(count1) * static_cast<std::uint64_t>(count2) >
          static_cast<std::uint64_t>(Remaining())) {
    RaiseFormatError();
  }
  Variant array = dims == 1 ? Variant::CreateArray({ArrayBound{low1, high1}}, varVariant)
                            : Variant::CreateArray({ArrayBound{low1, high1}, ArrayBound{low2, high2}}, varVariant);
  if (count1 != 0 && count2 != 0) {
    // One element is reused, and PutElement stores each value in turn.
    Variant element;
    for (std::int64_t i = low1; i <= high1; ++i) {
      const auto first = static_cast<std::int32_t>(i);
      if (dims == 1) {
        ReadValue(element, depth);
        array.PutElement({first}, element);
        continue;
      }
      for (std::int64_t j = low2; j <= high2; ++j) {
        ReadValue(element, depth);
        array.PutElement({first, static_cast<std::int32_t>(j)}, element);
      }
    }
  }
  value = std::move(array);
}

void TSerializeStream::ReadValue(Variant& value, int depth) {
  std::uint8_t bytes[10];
  // Any tag not listed below is a format error.
  switch (ReadValueType()) {
    case vaBinary:
      ReadByteArray(value);
      return;
    case vaList:
      if (depth >= kMaxNestingDepth) RaiseFormatError();
      ReadVariantArray(value, depth + 1);
      return;
    case vaNull:
      value = Variant::Null();
      return;
    case vaNil:
      value = Variant();
      return;
    case vaInt8:
      ReadExact(bytes, 1);
      // The width picks the Variant kind. Example: a byte 200, written as vaInt16, comes back as
      // SmallInt.
      value = Variant::ShortInt(LoadLittleEndian<std::int8_t>(bytes));
      return;
    case vaInt16:
      ReadExact(bytes, 2);
      value = Variant::SmallInt(LoadLittleEndian<std::int16_t>(bytes));
      return;
    case vaInt32:
      ReadExact(bytes, 4);
      value = Variant::Integer(LoadLittleEndian<std::int32_t>(bytes));
      return;
    case vaInt64:
      ReadExact(bytes, 8);
      value = Variant::Int64(LoadLittleEndian<std::int64_t>(bytes));
      return;
    case vaExtended:
      ReadExact(bytes, 10);
      value = Variant::Double(ExtendedToDouble(bytes));
      return;
    case vaSingle:
      ReadExact(bytes, 4);
      value = Variant::Single(std::bit_cast<float>(LoadLittleEndian<std::uint32_t>(bytes)));
      return;
    case vaCurrency:
      ReadExact(bytes, 8);
      value = Variant::CurrencyScaled(LoadLittleEndian<std::int64_t>(bytes));
      return;
    case vaDate:
      ReadExact(bytes, 8);
      value = Variant::Date(std::bit_cast<double>(LoadLittleEndian<std::uint64_t>(bytes)));
      return;
    case vaFalse:
      value = Variant::Boolean(false);
      return;
    case vaTrue:
      value = Variant::Boolean(true);
      return;
    case vaString:
      ReadExact(bytes, 1);
      // A one-byte length, so 0 to 255 bytes.
      value = Variant(ReadBytes(bytes[0]));
      return;
    case vaLString:
      ReadExact(bytes, 4);
      // A negative length is rejected by ReadBytes.
      value = Variant(ReadBytes(LoadLittleEndian<std::int32_t>(bytes)));
      return;
    case vaWString: {
      ReadExact(bytes, 4);
      const std::int64_t count = LoadLittleEndian<std::int32_t>(bytes);
      // 2 * count is computed in 64 bits, so it cannot overflow.
      if (count < 0 || 2 * count > Remaining()) RaiseFormatError();
      std::u16string text(static_cast<std::size_t>(count), u'\0');
      // Units are decoded directly from the block, and the position advances afterwards.
      const std::uint8_t* units = block_ + position_;
      for (std::size_t k = 0; k < text.size(); ++k) text[k] = LoadLittleEndian<char16_t>(units + 2 * k);
      position_ += static_cast<std::int32_t>(2 * count);
      value = Variant::OleStr(std::move(text));
      return;
    }
    default:  // vaIdent, vaSet, vaCollection, vaUTF8String, vaDouble, above 21
      RaiseFormatError();
  }
}

}  // namespace runtime
