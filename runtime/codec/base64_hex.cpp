#include "runtime/codec/base64_hex.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>

#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/hex.h"
#include "rtl/streams.h"
#include "runtime/codec/base64_simd.h"

namespace runtime {

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexTooLongMessage[] = "Hexadecimal text too long";
constexpr char kReadErrorMessage[] = "Stream read error";

// Decoder classes of a byte: 0..63 its value, or one of these.
constexpr std::int8_t kSkipped = -1;
constexpr std::int8_t kEndMark = -2;

constexpr std::array<std::int8_t, 256> kBase64Values = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(kSkipped);
  for (int v = 0; v < 64; ++v) values[static_cast<unsigned char>(kBase64Alphabet[v])] = static_cast<std::int8_t>(v);
  values['='] = kEndMark;
  return values;
}();

// Two alphabet characters for every 12-bit value: a group of three bytes
// takes two lookups instead of four.
constexpr std::array<char, 2 * 4096> kBase64Pairs = [] {
  std::array<char, 2 * 4096> pairs{};
  for (int v = 0; v < 4096; ++v) {
    pairs[static_cast<std::size_t>(2 * v)] = kBase64Alphabet[v >> 6];
    pairs[static_cast<std::size_t>(2 * v + 1)] = kBase64Alphabet[v & 63];
  }
  return pairs;
}();

// The value of a character already shifted to its place in a group of four
// (place 0 the highest six bits); characters outside the alphabet set bit 31.
constexpr std::uint32_t kNotInGroup = 0x80000000u;
constexpr std::array<std::array<std::uint32_t, 256>, 4> kBase64Shifted = [] {
  std::array<std::array<std::uint32_t, 256>, 4> tables{};
  for (int place = 0; place < 4; ++place) {
    for (int c = 0; c < 256; ++c) {
      const int v = kBase64Values[static_cast<std::size_t>(c)];
      tables[static_cast<std::size_t>(place)][static_cast<std::size_t>(c)] =
          v < 0 ? kNotInGroup : static_cast<std::uint32_t>(v) << (18 - 6 * place);
    }
  }
  return tables;
}();

// Decodes a hexadecimal text of even length into `out`, which holds
// text.size() / 2 bytes. RAISES: rtl::EConvertError.
void DecodeHexPairs(std::string_view text, std::uint8_t* out) {
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = rtl::HexDigitValue(text[i]);
    const int low = rtl::HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) {
      throw rtl::EConvertError(rtl::Format(kInvalidIntegerPattern, {text.substr(i, 2)}));
    }
    out[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
  }
}

// The hexadecimal text ready for decoding: CR LF removed; empty when it
// gives no bytes. RAISES: rtl::EConvertError when too long.
std::string HexDigitsOf(std::string_view text) {
  std::string digits = RemoveCRLF(text);
  if (digits.size() % 2 != 0) return {};
  if (digits.size() / 2 > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw rtl::EConvertError(kHexTooLongMessage);
  }
  return digits;
}

Base64Path FastestPath() {
  static const Base64Path fastest = base64_simd::PathAvailable(Base64Path::kAvx2)    ? Base64Path::kAvx2
                                    : base64_simd::PathAvailable(Base64Path::kSsse3) ? Base64Path::kSsse3
                                                                                     : Base64Path::kPortable;
  return fastest;
}

// A path pinned by a test, fuzz target or benchmark, or -1; set only by them.
constinit std::atomic<int> g_forced_path{-1};

// Leading whole blocks of `count` bytes encoded by the vector path;
// answers the bytes taken.
std::size_t EncodeVector(const std::uint8_t* in, std::size_t count, char* out) {
  switch (Base64ActivePath()) {
    case Base64Path::kAvx2:
      return base64_simd::EncodeAvx2(in, count, out);
    case Base64Path::kSsse3:
      return base64_simd::EncodeSsse3(in, count, out);
    case Base64Path::kPortable:
      break;
  }
  return 0;
}

// Leading clean blocks of `count` characters decoded by the vector path;
// answers the characters taken.
std::size_t DecodeVector(Base64Path path, const char* in, std::size_t count, std::uint8_t* out, std::size_t room) {
  switch (path) {
    case Base64Path::kAvx2:
      return base64_simd::DecodeAvx2(in, count, out, room);
    case Base64Path::kSsse3:
      return base64_simd::DecodeSsse3(in, count, out, room);
    case Base64Path::kPortable:
      break;
  }
  return 0;
}

}  // namespace

bool Base64PathAvailable(Base64Path path) { return base64_simd::PathAvailable(path); }

Base64Path Base64ActivePath() {
  const int forced = g_forced_path.load(std::memory_order_relaxed);
  return forced < 0 ? FastestPath() : static_cast<Base64Path>(forced);
}

void Base64ForcePathForTesting(std::optional<Base64Path> path) {
  if (path && !Base64PathAvailable(*path)) return;
  g_forced_path.store(path ? static_cast<int>(*path) : -1, std::memory_order_relaxed);
}

std::string Base64Encode(std::span<const std::uint8_t> data) {
  const std::size_t n = data.size();
  std::string text((n + 2) / 3 * 4, '\0');
  char* out = text.data();
  const std::uint8_t* in = data.data();
  std::size_t i = n == 0 ? 0 : EncodeVector(in, n, out);
  out += i / 3 * 4;
  for (; i + 3 <= n; i += 3, out += 4) {
    const std::uint32_t w = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(out, &kBase64Pairs[2 * (w >> 12)], 2);
    std::memcpy(out + 2, &kBase64Pairs[2 * (w & 0xFFF)], 2);
  }
  if (n - i == 1) {
    out[0] = kBase64Alphabet[in[i] >> 2];
    out[1] = kBase64Alphabet[(in[i] & 3) << 4];
    out[2] = '=';
    out[3] = '=';
  } else if (n - i == 2) {
    out[0] = kBase64Alphabet[in[i] >> 2];
    out[1] = kBase64Alphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    out[2] = kBase64Alphabet[(in[i + 1] & 15) << 2];
    out[3] = '=';
  }
  return text;
}

TBytes Base64Decode(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Every group takes four characters of the text: the result never grows.
  TBytes bytes(n / 4 * 3);
  std::uint8_t* out = bytes.data();
  const Base64Path path = Base64ActivePath();
  int q[4];
  int pending = 0;
  std::size_t i = 0;
  while (i < n) {
    if (pending == 0) {
      // Whole groups of four alphabet characters, the common case: vector
      // blocks while they are clean, then group by group.
      const std::size_t taken =
          DecodeVector(path, text.data() + i, n - i, out, static_cast<std::size_t>(bytes.data() + bytes.size() - out));
      i += taken;
      out += taken / 4 * 3;
      while (i + 4 <= n) {
        const std::uint32_t w = kBase64Shifted[0][in[i]] | kBase64Shifted[1][in[i + 1]] | kBase64Shifted[2][in[i + 2]] |
                                kBase64Shifted[3][in[i + 3]];
        if ((w & kNotInGroup) != 0) break;
        out[0] = static_cast<std::uint8_t>(w >> 16);
        out[1] = static_cast<std::uint8_t>(w >> 8);
        out[2] = static_cast<std::uint8_t>(w);
        out += 3;
        i += 4;
      }
      if (i >= n) break;
    }
    const int v = kBase64Values[in[i++]];
    if (v == kSkipped) continue;
    // A group cannot start its end before it has given a byte.
    if (v == kEndMark && pending < 2) break;
    q[pending++] = v;
    if (pending < 4) continue;
    pending = 0;
    *out++ = static_cast<std::uint8_t>(q[0] << 2 | q[1] >> 4);
    if (q[2] == kEndMark) break;
    *out++ = static_cast<std::uint8_t>(q[1] << 4 | q[2] >> 2);
    if (q[3] == kEndMark) break;
    *out++ = static_cast<std::uint8_t>(q[2] << 6 | q[3]);
  }
  bytes.resize(static_cast<std::size_t>(out - bytes.data()));
  return bytes;
}

std::string RemoveCRLF(std::string_view text) {
  std::size_t at = text.find("\r\n");
  if (at == std::string_view::npos) return std::string(text);
  std::string result;
  result.reserve(text.size() - 2);
  std::size_t from = 0;
  while (at != std::string_view::npos) {
    result.append(text, from, at - from);
    from = at + 2;
    at = text.find("\r\n", from);
  }
  result.append(text, from);
  return result;
}

TBytes HexToBytes(std::string_view text) {
  const std::string digits = HexDigitsOf(text);
  TBytes bytes(digits.size() / 2);
  DecodeHexPairs(digits, bytes.data());
  return bytes;
}

std::int32_t HexToBytes(std::string_view text, std::unique_ptr<std::uint8_t[]>& buffer) {
  const std::string digits = HexDigitsOf(text);
  if (digits.empty()) return 0;
  auto block = std::make_unique_for_overwrite<std::uint8_t[]>(digits.size() / 2);
  DecodeHexPairs(digits, block.get());
  buffer = std::move(block);
  return static_cast<std::int32_t>(digits.size() / 2);
}

std::string BytesToHex(const void* buffer, std::int32_t size) {
  if (size <= 0) return {};
  return rtl::HexText(buffer, static_cast<std::size_t>(size));
}

std::string FileOrResourceToBase64(const std::string& name) {
  struct stat info {};
  // A name with a NUL byte would open a shorter name; a FIFO would block
  // the caller in open. Neither is a file this function reads.
  const bool regular_file =
      name.find('\0') == std::string::npos && ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  if (!regular_file) throw rtl::EResNotFound(rtl::Format(kResourceNotFoundPattern, {name}));
  rtl::FileStream file(name, rtl::FileStream::Mode::kOpenRead);
  const std::int64_t size = file.Size();
  TBytes bytes;
  if (static_cast<std::uint64_t>(size) > bytes.max_size() / 2) throw rtl::EReadError(kReadErrorMessage);
  bytes.resize(static_cast<std::size_t>(size));
  file.ReadBuffer(bytes.data(), size);
  return Base64Encode(bytes);
}

}  // namespace runtime
