/*
 * Implements a 64-bit block cipher of 32 rounds under a 32-byte key with fixed S-boxes. Around it
 * are CBC with a partial last block, 8-bit CFB, OFB and an 8-bit counter mode. All of them share a
 * TGostContext holding eight subkeys, the IV and the chaining value CV. An init function loads the
 * subkeys and sets CV from the IV; each mode call then advances CV, so successive calls continue
 * one message and GostReset restarts it. The round function is four table look-ups with S-boxes
 * and rotation merged in at compile time, and temporary blocks of keystream or key material are
 * erased with explicit_bzero.
 */
#include "runtime/codec/gost28147.h"

#include <string.h>  // explicit_bzero

#include <bit>
#include <cerrno>
#include <cstring>

#include "rtl/format.h"
#include "rtl/random.h"

namespace runtime {

namespace {

// The S-boxes K1..K8 of the GOST R 34.11-94 test parameter set.
constexpr std::uint8_t kSBoxes[8][16] = {
    {4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3}, {14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9},
    {5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11}, {7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3},
    {6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2}, {4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14},
    {13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12}, {1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12},
};

// Table j substitutes bits 8j..8j+7 (S-boxes K(2j+1) low nibble, K(2j+2)
// high nibble) with the round's rotation by 11 folded in.
using RoundTables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr RoundTables MakeRoundTables() {
  RoundTables t{};
  for (unsigned j = 0; j < 4; ++j) {
    for (unsigned b = 0; b < 256; ++b) {
      // Byte b of the round input sends its low nibble through box 2j and its high nibble through
      // box 2j+1. The result goes back to byte j before the rotation, so XORing the four tables
      // substitutes and rotates the whole word.
      const std::uint32_t byte = (std::uint32_t{kSBoxes[2 * j + 1][b >> 4]} << 4) | kSBoxes[2 * j][b & 15];
      // Rotation distributes over XOR, so it can be applied to each table entry separately.
      t[j][b] = std::rotl(byte << (8 * j), 11);
    }
  }
  return t;
}

constexpr RoundTables kRoundTables = MakeRoundTables();

inline std::uint32_t F(std::uint32_t x) {
  return kRoundTables[0][x & 255] ^ kRoundTables[1][(x >> 8) & 255] ^ kRoundTables[2][(x >> 16) & 255] ^
         kRoundTables[3][x >> 24];
}

std::uint32_t LoadLittleEndian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

void StoreLittleEndian(std::uint32_t v, std::uint8_t* p) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Rounds over the keys ascending (K0..K7) or descending (K7..K0).
inline void RoundsUp(const std::uint32_t* k, std::uint32_t& n1, std::uint32_t& n2) {
  for (int i = 0; i < 8; i += 2) {
    // In one round a half is added mod 2^32 to a subkey, passed through F, and XORed into the
    // other half. The two statements make two rounds with the roles exchanged, so no explicit swap
    // is needed.
    n2 ^= F(n1 + k[i]);
    n1 ^= F(n2 + k[i + 1]);
  }
}

inline void RoundsDown(const std::uint32_t* k, std::uint32_t& n1, std::uint32_t& n2) {
  // The same pairing with subkeys taken K7, K6 down to K0.
  for (int i = 7; i > 0; i -= 2) {
    n2 ^= F(n1 + k[i]);
    n1 ^= F(n2 + k[i - 1]);
  }
}

void Encrypt(const std::uint32_t* k, const std::uint8_t* in, std::uint8_t* out) {
  std::uint32_t n1 = LoadLittleEndian(in);
  std::uint32_t n2 = LoadLittleEndian(in + 4);
  // The subkey order is K0..K7 three times, then K7..K0; Decrypt uses the mirror order.
  RoundsUp(k, n1, n2);
  RoundsUp(k, n1, n2);
  RoundsUp(k, n1, n2);
  RoundsDown(k, n1, n2);
  // The halves go out as n2 then n1, and Decrypt reads them back as n1 then n2. This swap,
  // together with the mirrored subkey order, makes Decrypt undo Encrypt, which GostSelfTest
  // checks.
  StoreLittleEndian(n2, out);
  StoreLittleEndian(n1, out + 4);
}

void Decrypt(const std::uint32_t* k, const std::uint8_t* in, std::uint8_t* out) {
  std::uint32_t n1 = LoadLittleEndian(in);
  std::uint32_t n2 = LoadLittleEndian(in + 4);
  RoundsUp(k, n1, n2);
  RoundsDown(k, n1, n2);
  RoundsDown(k, n1, n2);
  RoundsDown(k, n1, n2);
  StoreLittleEndian(n2, out);
  StoreLittleEndian(n1, out + 4);
}

void SetSubKeys(TGostContext& ctx, const std::uint8_t* key32) {
  // Subkey i is key bytes 4i..4i+3, read little-endian.
  for (int i = 0; i < 8; ++i) ctx.SubKeys[i] = LoadLittleEndian(key32 + 4 * i);
}

const std::uint8_t* Bytes(const void* p) { return static_cast<const std::uint8_t*>(p); }
std::uint8_t* Bytes(void* p) { return static_cast<std::uint8_t*>(p); }

// A fixed known answer of the cipher with the S-boxes above.
constexpr std::uint8_t kSelfTestKey[32] = {0x54, 0x6d, 0x20, 0x33, 0x68, 0x65, 0x6c, 0x32, 0x69, 0x73, 0x65,
                                           0x20, 0x73, 0x73, 0x6e, 0x62, 0x20, 0x61, 0x67, 0x79, 0x69, 0x67,
                                           0x74, 0x74, 0x73, 0x65, 0x68, 0x65, 0x20, 0x2c, 0x3d, 0x73};
constexpr std::uint8_t kSelfTestPlain[8] = {0, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kSelfTestCipher[8] = {0x1b, 0x0b, 0xbc, 0x32, 0xce, 0xbc, 0xab, 0x42};

// The last r < 8 bytes of a CBC message: XORed with E(CV); CV unchanged.
void CbcTail(const TGostContext& ctx, const std::uint8_t* in, std::uint8_t* out, std::uint32_t r) {
  std::uint8_t pad[8];
  Encrypt(ctx.SubKeys, ctx.CV, pad);
  GostXorBlock(in, pad, out, static_cast<std::int32_t>(r));
  // The pad is keystream, so it is erased before returning.
  explicit_bzero(pad, sizeof pad);
}

// CV := CV bytes 1..7 followed by `c`.
void ShiftIn(TGostContext& ctx, std::uint8_t c) {
  // memmove, because source and destination overlap by seven bytes.
  std::memmove(ctx.CV, ctx.CV + 1, 7);
  ctx.CV[7] = c;
}

std::uint8_t FirstKeyStreamByte(const TGostContext& ctx) {
  std::uint8_t block[8];
  Encrypt(ctx.SubKeys, ctx.CV, block);
  // Only the first byte of E(CV) is keystream; the other seven are discarded and erased.
  const std::uint8_t o = block[0];
  explicit_bzero(block, sizeof block);
  return o;
}

}  // namespace

void GostInit(TGostContext& ctx, const void* key, std::int32_t key_len, const void* iv) {
  // Only an exact 32-byte key is accepted; GostInitBytes is the padding variant.
  if (key_len != 32) throw EGOSTError(kGostInvalidKeyLength);
  SetSubKeys(ctx, Bytes(key));
  if (iv != nullptr) {
    std::memcpy(ctx.IV, iv, 8);
  } else {
    // A null IV means eight zero bytes here, unlike GostInitBytes, which derives the IV from the
    // key.
    std::memset(ctx.IV, 0, 8);
  }
  std::memcpy(ctx.CV, ctx.IV, 8);
}

void GostInitKey(TGostContext& ctx, const TGostKey& key) { GostInit(ctx, key.data(), 32, nullptr); }

void GostInitBytes(TGostContext& ctx, const void* key, std::int32_t key_len, const void* iv) {
  // Wiping first means a rejected length leaves no earlier key in the context.
  GostWipe(ctx);
  if (key_len < 0 || key_len > 32) throw EGOSTError(kGostInvalidKeyLength);
  std::uint8_t padded[32] = {};
  // Shorter keys are padded with zero bytes up to 32; a length of 0 reads nothing from key.
  if (key_len > 0) std::memcpy(padded, key, static_cast<std::size_t>(key_len));
  SetSubKeys(ctx, padded);
  explicit_bzero(padded, sizeof padded);
  if (iv != nullptr) {
    std::memcpy(ctx.IV, iv, 8);
  } else {
    // With no IV given, the IV is eight 0xFF bytes encrypted in place under the new subkeys.
    std::memset(ctx.IV, 0xFF, 8);
    Encrypt(ctx.SubKeys, ctx.IV, ctx.IV);
  }
  std::memcpy(ctx.CV, ctx.IV, 8);
}

void GostWipe(TGostContext& ctx) { explicit_bzero(&ctx, sizeof ctx); }

// Restarts chaining for a new message under the same key and IV.
void GostReset(TGostContext& ctx) { std::memcpy(ctx.CV, ctx.IV, 8); }

void GostEncryptBlock(const TGostContext& ctx, const void* in, void* out) {
  Encrypt(ctx.SubKeys, Bytes(in), Bytes(out));
}

void GostDecryptBlock(const TGostContext& ctx, const void* in, void* out) {
  Decrypt(ctx.SubKeys, Bytes(in), Bytes(out));
}

void GostEncryptCBCBlock(TGostContext& ctx, const void* in, void* out) {
  std::uint8_t t[8];
  GostXorBlock(in, ctx.CV, t, 8);
  Encrypt(ctx.SubKeys, t, Bytes(out));
  // CV is taken from out after encryption, so in and out may be the same buffer.
  std::memcpy(ctx.CV, out, 8);
  explicit_bzero(t, sizeof t);
}

void GostDecryptCBCBlock(TGostContext& ctx, const void* in, void* out) {
  std::uint8_t x[8];
  std::uint8_t t[8];
  // The ciphertext is copied first: out may alias in, and it becomes the next CV.
  std::memcpy(x, in, 8);
  Decrypt(ctx.SubKeys, x, t);
  GostXorBlock(t, ctx.CV, out, 8);
  std::memcpy(ctx.CV, x, 8);
  explicit_bzero(x, sizeof x);
  explicit_bzero(t, sizeof t);
}

void GostEncryptCBC(TGostContext& ctx, const void* in, void* out, std::uint32_t len) {
  const std::uint8_t* src = Bytes(in);
  std::uint8_t* dst = Bytes(out);
  for (std::uint32_t i = 0; i < len / 8; ++i, src += 8, dst += 8) GostEncryptCBCBlock(ctx, src, dst);
  // A trailing 1..7 bytes are XORed with E(CV) instead of padded, so the output is exactly len
  // bytes.
  if (len % 8 != 0) CbcTail(ctx, src, dst, len % 8);
}

void GostDecryptCBC(TGostContext& ctx, const void* in, void* out, std::uint32_t len) {
  const std::uint8_t* src = Bytes(in);
  std::uint8_t* dst = Bytes(out);
  for (std::uint32_t i = 0; i < len / 8; ++i, src += 8, dst += 8) GostDecryptCBCBlock(ctx, src, dst);
  // XOR with E(CV) undoes itself, and after the full blocks both sides hold the same CV.
  if (len % 8 != 0) CbcTail(ctx, src, dst, len % 8);
}

void GostEncryptCFB8(TGostContext& ctx, const void* in, void* out, std::int32_t len) {
  const std::uint8_t* src = Bytes(in);
  std::uint8_t* dst = Bytes(out);
  for (std::int32_t i = 0; i < len; ++i) {
    // One block encryption per byte: a 3-byte call encrypts CV three times, each time after the
    // previous ciphertext byte is shifted in.
    dst[i] = static_cast<std::uint8_t>(src[i] ^ FirstKeyStreamByte(ctx));
    ShiftIn(ctx, dst[i]);
  }
}

void GostDecryptCFB8(TGostContext& ctx, const void* in, void* out, std::int32_t len) {
  const std::uint8_t* src = Bytes(in);
  std::uint8_t* dst = Bytes(out);
  for (std::int32_t i = 0; i < len; ++i) {
    const std::uint8_t c = src[i];  // before dst[i] may overwrite it
    dst[i] = static_cast<std::uint8_t>(c ^ FirstKeyStreamByte(ctx));
    // The ciphertext byte is shifted in, the same byte encryption shifted in, which keeps both CVs
    // equal.
    ShiftIn(ctx, c);
  }
}

void GostCryptOFB(TGostContext& ctx, const void* in, void* out) {
  // CV is replaced by its own encryption and is used as the keystream for these 8 bytes; in and
  // out must each span 8 bytes.
  Encrypt(ctx.SubKeys, ctx.CV, ctx.CV);
  GostXorBlock(in, ctx.CV, out, 8);
}

void GostDecryptOFB(TGostContext& ctx, const void* in, void* out) { GostCryptOFB(ctx, in, out); }

void GostCryptCTR8(TGostContext& ctx, const void* in, void* out, std::int32_t len) {
  const std::uint8_t* src = Bytes(in);
  std::uint8_t* dst = Bytes(out);
  for (std::int32_t i = 0; i < len; ++i) {
    dst[i] = static_cast<std::uint8_t>(src[i] ^ FirstKeyStreamByte(ctx));
    // CV counts up as a big-endian number after every byte, so each keystream byte comes from a
    // different counter value.
    GostIncCounter(ctx.CV, 8);
  }
}

void GostDecryptCTR8(TGostContext& ctx, const void* in, void* out, std::int32_t len) {
  GostCryptCTR8(ctx, in, out, len);
}

void GostRandomKey(TGostKey& key) {
  rtl::FillRandomBytes(key.data(), key.size());
  for (std::size_t i = 0; i < key.size(); i += 4) {
    // Each word in the range 0..0xFFFFFFFE: redraw the one excluded value.
    while (LoadLittleEndian(key.data() + i) == 0xFFFFFFFFu) rtl::FillRandomBytes(key.data() + i, 4);
  }
}

void GostClearKey(TGostKey& key) { explicit_bzero(key.data(), key.size()); }

bool GostKeyIsEmpty(const TGostKey& key) {
  // The words are summed, not checked byte by byte: a non-zero key whose
  // words cancel modulo 2^32 also counts as empty, and callers rely on that
  // answer.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < key.size(); i += 4) sum += LoadLittleEndian(key.data() + i);
  return sum == 0;
}

bool GostSelfTest() {
  TGostContext ctx;
  // GostInit gives a zero IV, but only the block functions run, so the IV has no effect on the
  // answer.
  GostInit(ctx, kSelfTestKey, sizeof kSelfTestKey, nullptr);
  std::uint8_t block[8];
  GostEncryptBlock(ctx, kSelfTestPlain, block);
  const bool encrypted = std::memcmp(block, kSelfTestCipher, 8) == 0;
  // Decrypts in place; block must return to the plaintext.
  GostDecryptBlock(ctx, block, block);
  const bool decrypted = std::memcmp(block, kSelfTestPlain, 8) == 0;
  GostWipe(ctx);
  return encrypted && decrypted;
}

void GostXorBlock(const void* a, const void* b, void* out, std::int32_t len) {
  const std::uint8_t* pa = Bytes(a);
  const std::uint8_t* pb = Bytes(b);
  std::uint8_t* po = Bytes(out);
  for (std::int32_t i = 0; i < len; ++i) po[i] = static_cast<std::uint8_t>(pa[i] ^ pb[i]);
}

void GostIncCounter(void* buf, std::int32_t len) {
  std::uint8_t* p = Bytes(buf);
  for (std::int32_t i = len - 1; i >= 0; --i) {
    // Stops at the first byte that does not wrap to 0: {..., 0x00, 0xFF} becomes {..., 0x01,
    // 0x00}, and all-0xFF bytes wrap to all zeros.
    if (++p[i] != 0) return;
  }
}

}  // namespace runtime
