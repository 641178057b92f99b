// Hex and Base64 texts of byte strings.
#include <array>

#include "rtl/hex.h"
#include "runtime/bigint/bigint.h"

namespace runtime {

namespace {

// The 6-bit value of each alphabet character, -1 for every other byte.
constexpr std::array<std::int8_t, 256> MakeBase64Values() {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t v = 0; v < StandardBase64Alphabet.size(); ++v) {
    values[static_cast<unsigned char>(StandardBase64Alphabet[v])] = static_cast<std::int8_t>(v);
  }
  return values;
}
constexpr std::array<std::int8_t, 256> kBase64Values = MakeBase64Values();

}  // namespace

void IndexFromSixBits(std::uint32_t& I, std::string_view S) {
  std::uint32_t index = 0;
  for (std::size_t i = 0; i < 6 && i < S.size(); ++i) {
    // Any character but "0" is a one bit here.
    if (S[i] != '0') index |= 1u << (5 - i);
  }
  I = index + 1;
}

void FillBase64BitsTable(TByteBitsTable& T) {
  for (std::size_t v = 0; v < StandardBase64Alphabet.size(); ++v) {
    std::string bits(6, '0');
    for (std::size_t i = 0; i < 6; ++i) {
      if ((v & (32u >> i)) != 0) bits[i] = '1';
    }
    T[static_cast<unsigned char>(StandardBase64Alphabet[v])] = std::move(bits);
  }
}

void ByteStringToHex(std::string_view S, std::string& R) { R = rtl::HexText(S.data(), S.size()); }

void HexToByteString(std::string_view S, std::string& R) {
  // Characters other than hex digits are not rejected: they decode to what
  // these nibble formulas give, as stored texts were read before.
  auto high = [](unsigned c) { return (c > '9' ? (c - 7) * 16 : c * 16) & 0xFF; };
  auto low = [](unsigned c) { return (c > '9' ? (c - 7) & 15 : c - 48) & 0xFF; };
  std::string bytes;
  bytes.reserve(S.size() / 2 + 1);
  std::size_t i = 0;
  if (S.size() % 2 != 0) {  // as if "0" were put in front
    bytes.push_back(static_cast<char>(high('0') | low(static_cast<unsigned char>(S[0]))));
    i = 1;
  }
  for (; i + 1 < S.size(); i += 2) {
    bytes.push_back(
        static_cast<char>(high(static_cast<unsigned char>(S[i])) | low(static_cast<unsigned char>(S[i + 1]))));
  }
  R = std::move(bytes);
}

void ByteStringToBase64(std::string_view S, std::string& R) {
  std::string text;
  text.reserve((S.size() + 2) / 3 * 4);
  std::uint32_t acc = 0;
  unsigned bits = 0;
  for (unsigned char c : S) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text.push_back(StandardBase64Alphabet[(acc >> bits) & 63]);
    }
  }
  if (bits == 2) text.append(1, StandardBase64Alphabet[(acc << 4) & 63]).append("==");
  if (bits == 4) text.append(1, StandardBase64Alphabet[(acc << 2) & 63]).append("=");
  R = std::move(text);
}

void Base64ToByteString(std::string_view S, std::string& R) {
  std::string bytes;
  if (!S.empty()) {
    // The pad is recognised only at the very end: after a line break it is
    // not, and the leftover bits are dropped instead.
    std::size_t pad = 0;
    if (S.size() >= 2 && S[S.size() - 2] == '=') {
      pad = 2;
    } else if (S.back() == '=') {
      pad = 1;
    }
    const std::string_view body = S.substr(0, S.size() - pad);
    std::size_t total_bits = 0;
    for (unsigned char c : body) {
      if (kBase64Values[c] >= 0) total_bits += 6;
    }
    // Each pad character stands for two filler bits at the end.
    const std::size_t usable = total_bits > 2 * pad ? total_bits - 2 * pad : 0;
    const std::size_t count = usable / 8;
    bytes.reserve(count);
    std::uint32_t acc = 0;
    unsigned bits = 0;
    for (unsigned char c : body) {
      if (bytes.size() == count) break;
      if (kBase64Values[c] < 0) continue;
      acc = (acc << 6) | static_cast<std::uint32_t>(kBase64Values[c]);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
      }
    }
  }
  R = std::move(bytes);
}

}  // namespace runtime
