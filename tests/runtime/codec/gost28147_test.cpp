/*
 * Tests the GOST 28147 block cipher routines. Single-block encryption is checked against fixed
 * key, plaintext and ciphertext triples. The chaining modes (CBC with a short tail, CFB-8, OFB and
 * byte-wise counter mode) are checked against models rebuilt from single-block encryption, and
 * every mode is also run in place. Key setup errors are covered, along with the counter, key and
 * XOR helpers. Every mode call reads and updates the context's 8-byte chaining value, so tests
 * copy one freshly initialised context whenever two runs must start from the same state.
 */
#include "runtime/codec/gost28147.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace runtime {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits at a time. A trailing odd digit is ignored, the empty string gives no
// bytes, and a non-hex pair makes stoul throw.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
  return bytes;
}

// Encrypts one 8-byte block with a const context, so using it as a model never changes the
// chaining value of the context under test.
Bytes Encrypted(const TGostContext& ctx, const Bytes& block) {
  Bytes out(8);
  GostEncryptBlock(ctx, block.data(), out.data());
  return out;
}

// A 32-byte key written as 64 hex digits, shared by most tests.
const char kKey1[] = "546d203368656c326973652073736e62206167796967747473656865202c3d73";

// Passes a null IV when none is given, which leaves the IV choice to GostInit.
TGostContext ContextWith(const std::string& key_hex, const Bytes* iv = nullptr) {
  const Bytes key = FromHex(key_hex);
  TGostContext ctx;
  GostInit(ctx, key.data(), static_cast<std::int32_t>(key.size()), iv != nullptr ? iv->data() : nullptr);
  return ctx;
}

// Copies the 8 bytes of the context's chaining value for comparison.
Bytes CV(const TGostContext& ctx) { return Bytes(ctx.CV, ctx.CV + 8); }

TEST(GostTest, SingleBlocks) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {kKey1, "0000000000000000", "1b0bbc32cebcab42"},
      {"2033394d6c320d0965201a166e62001d6779410674740e136865160d3d730c11", "0000000000000000", "fdcf9b5dc8eb0352"},
      {"348724a4c1a67667153dde5933884250e3248c657d413b8c1c9ca09a56d968cf", "34c01533e37d1c56", "863e78dd2d60d13c"},
  };
  // Each triple is checked in both directions with the same context.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const TGostContext ctx = ContextWith(c.key);
    EXPECT_EQ(Encrypted(ctx, FromHex(c.plain)), FromHex(c.cipher));
    Bytes back(8);
    GostDecryptBlock(ctx, FromHex(c.cipher).data(), back.data());
    EXPECT_EQ(back, FromHex(c.plain));
  }
  // The library's own self-test must pass as well.
  EXPECT_TRUE(GostSelfTest());
}

// Every mode, run once into a separate buffer and once in place, from the
// same context: both must give the same output and the same final CV.
TEST(GostTest, InPlaceWorksInEveryMode) {
  using Mode = std::function<void(TGostContext&, const void*, void*, std::size_t)>;
  struct Case {
    const char* name;
    Mode run;
    // 8 bytes for the single-block calls; 29 for CBC, which is three whole blocks plus a 5-byte
    // tail; 21 for the byte-wise modes, which is not a multiple of 8.
    std::size_t length;
  };
  const Case cases[] = {
      {"block encrypt", [](TGostContext& c, const void* i, void* o, std::size_t) { GostEncryptBlock(c, i, o); }, 8},
      {"block decrypt", [](TGostContext& c, const void* i, void* o, std::size_t) { GostDecryptBlock(c, i, o); }, 8},
      {"CBC block encrypt", [](TGostContext& c, const void* i, void* o, std::size_t) { GostEncryptCBCBlock(c, i, o); },
       8},
      {"CBC block decrypt", [](TGostContext& c, const void* i, void* o, std::size_t) { GostDecryptCBCBlock(c, i, o); },
       8},
      {"CBC encrypt",
       [](TGostContext& c, const void* i, void* o, std::size_t n) {
         GostEncryptCBC(c, i, o, static_cast<std::uint32_t>(n));
       },
       29},
      {"CBC decrypt",
       [](TGostContext& c, const void* i, void* o, std::size_t n) {
         GostDecryptCBC(c, i, o, static_cast<std::uint32_t>(n));
       },
       29},
      {"CFB-8 encrypt",
       [](TGostContext& c, const void* i, void* o, std::size_t n) {
         GostEncryptCFB8(c, i, o, static_cast<std::int32_t>(n));
       },
       21},
      {"CFB-8 decrypt",
       [](TGostContext& c, const void* i, void* o, std::size_t n) {
         GostDecryptCFB8(c, i, o, static_cast<std::int32_t>(n));
       },
       21},
      {"OFB", [](TGostContext& c, const void* i, void* o, std::size_t) { GostCryptOFB(c, i, o); }, 8},
      {"CTR-8",
       [](TGostContext& c, const void* i, void* o, std::size_t n) {
         GostCryptCTR8(c, i, o, static_cast<std::int32_t>(n));
       },
       21},
  };
  const Bytes iv = FromHex("0102030405060708");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = RandomBytes(c.length, 11);
    TGostContext apart = ContextWith(kKey1, &iv);
    // A copy taken before either run, so both start from the same key, IV and chaining value.
    TGostContext in_place = apart;
    Bytes out(c.length);
    c.run(apart, input.data(), out.data(), c.length);
    Bytes buffer = input;
    c.run(in_place, buffer.data(), buffer.data(), c.length);
    EXPECT_EQ(buffer, out);
    EXPECT_EQ(CV(in_place), CV(apart));
    // Guards against a mode that leaves the data unchanged, which would make the in-place
    // comparison pass trivially.
    EXPECT_NE(out, input);
  }
}

TEST(GostTest, ModesRoundTrip) {
  const Bytes iv = FromHex("a1a2a3a4a5a6a7a8");
  // Lengths cover empty input, partial blocks, exact multiples of 8 and longer ragged tails.
  for (std::size_t length : {0u, 1u, 5u, 8u, 13u, 16u, 37u}) {
    SCOPED_TRACE(length);
    const Bytes plain = RandomBytes(length, static_cast<unsigned>(length));
    Bytes cipher(length), back(length);
    const auto n32 = static_cast<std::int32_t>(length);

    // dec is copied from enc before any call, so both begin at the same IV.
    TGostContext enc = ContextWith(kKey1, &iv), dec = enc;
    GostEncryptCBC(enc, plain.data(), cipher.data(), static_cast<std::uint32_t>(length));
    GostDecryptCBC(dec, cipher.data(), back.data(), static_cast<std::uint32_t>(length));
    EXPECT_EQ(back, plain) << "CBC";
    // Encrypting and decrypting leave the same CV because both chain on the ciphertext.
    EXPECT_EQ(CV(enc), CV(dec)) << "CBC";

    // The comma operator reinitialises enc first and only then copies it into dec.
    enc = ContextWith(kKey1, &iv), dec = enc;
    GostEncryptCFB8(enc, plain.data(), cipher.data(), n32);
    GostDecryptCFB8(dec, cipher.data(), back.data(), n32);
    EXPECT_EQ(back, plain) << "CFB-8";
    EXPECT_EQ(CV(enc), CV(dec)) << "CFB-8";

    enc = ContextWith(kKey1, &iv), dec = enc;
    GostCryptCTR8(enc, plain.data(), cipher.data(), n32);
    GostDecryptCTR8(dec, cipher.data(), back.data(), n32);
    // No CV check for counter mode here; it is pinned separately below.
    EXPECT_EQ(back, plain) << "CTR-8";
  }
}

TEST(GostTest, CbcWithAShortLastBlock) {
  const Bytes iv = FromHex("0011223344556677");
  const TGostContext start = ContextWith(kKey1, &iv);
  struct Case {
    const char* name;
    std::uint32_t length;
  };
  // 13 bytes give one chained block plus a 5-byte tail; 5 bytes give only a tail, so the model
  // loop never runs and the pad is E(IV).
  for (const Case& c : {Case{"13 bytes", 13}, Case{"5 bytes", 5}}) {
    SCOPED_TRACE(c.name);
    const Bytes plain = RandomBytes(c.length, 13);
    TGostContext ctx = start;
    Bytes cipher(c.length);
    GostEncryptCBC(ctx, plain.data(), cipher.data(), c.length);

    // Whole blocks chain; the tail is XORed with E(CV) and leaves CV as it was.
    Bytes chain = iv;
    // Left at the first tail byte once the loop ends.
    std::size_t at = 0;
    for (; at + 8 <= c.length; at += 8) {
      Bytes block(8);
      for (int i = 0; i < 8; ++i) block[i] = plain[at + i] ^ chain[i];
      chain = Encrypted(start, block);
      EXPECT_EQ(Bytes(cipher.begin() + at, cipher.begin() + at + 8), chain);
    }
    const Bytes pad = Encrypted(start, chain);
    for (std::size_t i = at; i < c.length; ++i) EXPECT_EQ(cipher[i], plain[i] ^ pad[i - at]) << i;
    // The CV ends as the last whole ciphertext block, or the IV itself when there was none.
    EXPECT_EQ(CV(ctx), chain);
  }
}

TEST(GostTest, Cfb8FeedsTheCiphertextByteBack) {
  const Bytes iv = FromHex("0102030405060708");
  TGostContext ctx = ContextWith(kKey1, &iv);
  const Bytes plain = {0x41, 0x42};
  Bytes cipher(2);
  GostEncryptCFB8(ctx, plain.data(), cipher.data(), 2);
  const TGostContext start = ContextWith(kKey1, &iv);
  // The first byte is XORed with byte 0 of E(IV).
  EXPECT_EQ(cipher[0], plain[0] ^ Encrypted(start, iv)[0]);
  // After one byte the register shifts left one byte and takes the ciphertext byte at the end.
  const Bytes shifted = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, cipher[0]};
  EXPECT_EQ(cipher[1], plain[1] ^ Encrypted(start, shifted)[0]);
  // After two bytes the IV has moved two places and both ciphertext bytes sit at the end.
  EXPECT_EQ(CV(ctx), (Bytes{0x03, 0x04, 0x05, 0x06, 0x07, 0x08, cipher[0], cipher[1]}));
}

TEST(GostTest, OfbEncryptsTheRegister) {
  const Bytes iv = FromHex("0102030405060708");
  TGostContext ctx = ContextWith(kKey1, &iv);
  const Bytes plain = RandomBytes(8, 17);
  Bytes out(8);
  GostCryptOFB(ctx, plain.data(), out.data());
  // Computed after the call, which is fine because Encrypted ignores the CV; OFB leaves E(IV) in
  // the CV as the next register.
  const Bytes stream = Encrypted(ctx, iv);
  EXPECT_EQ(CV(ctx), stream);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], plain[i] ^ stream[i]);
  TGostContext again = ContextWith(kKey1, &iv);
  Bytes back(8);
  // Decryption with a fresh context regenerates the same key stream and recovers the plaintext.
  GostDecryptOFB(again, out.data(), back.data());
  EXPECT_EQ(back, plain);
}

TEST(GostTest, CounterModeInPiecesEqualsOneCall) {
  const Bytes plain = RandomBytes(10, 19);
  // No IV is given, so the counter starts at zero.
  TGostContext whole = ContextWith(kKey1);
  Bytes one(10);
  GostCryptCTR8(whole, plain.data(), one.data(), 10);

  TGostContext pieces = ContextWith(kKey1);
  Bytes two(10);
  GostCryptCTR8(pieces, plain.data(), two.data(), 3);
  // Splitting into 3 and 7 bytes must match one call, because the counter in the CV is the only
  // state carried between calls.
  GostCryptCTR8(pieces, plain.data() + 3, two.data() + 3, 7);
  EXPECT_EQ(two, one);
  EXPECT_EQ(CV(pieces), CV(whole));
  EXPECT_EQ(CV(whole), FromHex("000000000000000a"));  // no IV: the counter starts at 0

  // Byte i of the key stream is byte 0 of E(i).
  for (std::uint8_t i = 0; i < 10; ++i) {
    const Bytes counter = {0, 0, 0, 0, 0, 0, 0, i};
    EXPECT_EQ(one[i], plain[i] ^ Encrypted(whole, counter)[0]) << int(i);
  }
}

TEST(GostTest, CounterWrapsFromAllOnesToZero) {
  const Bytes ones = FromHex("ffffffffffffffff");
  // Starting at all ones tests the carry out of the top byte.
  TGostContext ctx = ContextWith(kKey1, &ones);
  const Bytes zeros(2, 0);
  Bytes out(2);
  GostCryptCTR8(ctx, zeros.data(), out.data(), 2);
  EXPECT_EQ(out[0], Encrypted(ctx, ones)[0]);
  EXPECT_EQ(out[1], Encrypted(ctx, Bytes(8, 0))[0]);
  // The first byte used E(all ones), the counter wrapped to zero for the second, and the next
  // increment left 1.
  EXPECT_EQ(CV(ctx), FromHex("0000000000000001"));
}

// Increments a big-endian counter in place: the last byte is increased and the carry ripples
// toward the first, e.g. 12ffff becomes 130000. A length of 0 changes nothing.
TEST(GostTest, IncCounter) {
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"0000", "0001"}, {"00ff", "0100"}, {"ffff", "0000"}, {"12ffff", "130000"}, {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    Bytes buf = FromHex(c.before);
    GostIncCounter(buf.data(), static_cast<std::int32_t>(buf.size()));
    EXPECT_EQ(buf, FromHex(c.after));
  }
}

TEST(GostTest, BadKeyLengths) {
  // 40 bytes, so no length tried here reads past the buffer.
  const Bytes key(40, 0x33);
  auto expect_invalid_length = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const EGOSTError& e) {
      // Both the exact class name and the exact message are part of the expected error.
      EXPECT_STREQ(e.ClassName(), "EGOSTError");
      EXPECT_EQ(e.Message(), "GOST: Invalid key length");
    }
  };
  const Bytes iv = FromHex("0102030405060708");
  // A context with a non-zero IV, so "left untouched" is distinguishable from "zeroed".
  const TGostContext before = ContextWith(kKey1, &iv);
  const TGostContext zero{};

  // GostInit accepts only 32 bytes; shorter, longer, zero and negative lengths all raise and keep
  // the old context.
  for (std::int32_t length : {31, 33, 0, -1}) {
    SCOPED_TRACE(length);
    TGostContext ctx = before;
    expect_invalid_length([&] { GostInit(ctx, key.data(), length, nullptr); });
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0) << "GostInit leaves the context untouched";
  }
  // GostInitBytes rejects lengths over 32 and negative ones, and clears the context before
  // raising.
  for (std::int32_t length : {33, -1}) {
    SCOPED_TRACE(length);
    TGostContext ctx = before;
    expect_invalid_length([&] { GostInitBytes(ctx, key.data(), length, nullptr); });
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0) << "GostInitBytes leaves it zeroed";
  }
}

TEST(GostTest, InitBytesPadsShortKeysAndDerivesTheIv) {
  // The first 16 key bytes, taken from the first 32 hex digits of kKey1.
  const Bytes key16 = FromHex(std::string(kKey1).substr(0, 32));
  Bytes key32 = key16;
  key32.resize(32, 0);

  TGostContext padded;
  GostInit(padded, key32.data(), 32, nullptr);
  TGostContext short_key;
  GostInitBytes(short_key, key16.data(), 16, nullptr);
  // A 16-byte key gives the same subkeys as that key zero-padded to 32 bytes.
  EXPECT_EQ(std::memcmp(short_key.SubKeys, padded.SubKeys, sizeof padded.SubKeys), 0);
  // GostInit without an IV leaves a zero CV.
  EXPECT_EQ(CV(padded), Bytes(8, 0));
  const Bytes derived = Encrypted(padded, Bytes(8, 0xFF));
  // GostInitBytes without an IV sets the IV to E(all 0xFF) under the padded key and starts the CV
  // there.
  EXPECT_EQ(Bytes(short_key.IV, short_key.IV + 8), derived);
  EXPECT_EQ(CV(short_key), derived);

  const Bytes iv = FromHex("0102030405060708");
  TGostContext with_iv;
  GostInitBytes(with_iv, key16.data(), 16, iv.data());
  EXPECT_EQ(CV(with_iv), iv);

  TGostContext empty_key;
  // A null key of length 0 is accepted and yields all-zero subkeys.
  GostInitBytes(empty_key, nullptr, 0, nullptr);
  for (std::uint32_t k : empty_key.SubKeys) EXPECT_EQ(k, 0u);
}

TEST(GostTest, ResetAndWipe) {
  const Bytes iv = FromHex("0102030405060708");
  TGostContext ctx = ContextWith(kKey1, &iv);
  Bytes data(16, 0);
  GostEncryptCBC(ctx, data.data(), data.data(), 16);
  // CBC over two blocks has moved the CV away from the IV.
  EXPECT_NE(CV(ctx), iv);
  GostReset(ctx);
  // Reset copies the IV back into the CV.
  EXPECT_EQ(CV(ctx), iv);
  GostWipe(ctx);
  const TGostContext zero{};
  // Wipe clears every byte of the context, including key material.
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

// Stores each word little-endian in consecutive 4-byte slots; words not given stay zero.
TGostKey KeyOfWords(std::initializer_list<std::uint32_t> words) {
  TGostKey key{};
  std::size_t i = 0;
  for (std::uint32_t w : words) {
    for (int b = 0; b < 4; ++b) key[4 * i + b] = static_cast<std::uint8_t>(w >> (8 * b));
    ++i;
  }
  return key;
}

// A key counts as empty when its eight little-endian words sum to 0 modulo 2^32. For example, 1
// plus 0xFFFFFFFF wraps to 0, while 0x80000000 plus 0x7FFFFFFF is 0xFFFFFFFF.
TEST(GostTest, KeyIsEmptyWhenTheWordsSumToZero) {
  struct Case {
    const char* name;
    TGostKey key;
    bool empty;
  };
  const Case cases[] = {
      {"all zero", KeyOfWords({}), true},
      {"two words that cancel", KeyOfWords({1, 0xFFFFFFFFu}), true},
      {"one non-zero word", KeyOfWords({0, 0, 0, 0, 0, 0, 0, 1}), false},
      {"sum not a multiple of 2^32", KeyOfWords({0x80000000u, 0x7FFFFFFFu}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GostKeyIsEmpty(c.key), c.empty);
  }
}

TEST(GostTest, RandomKeysDifferAndClearKeyEmptiesThem) {
  TGostKey a, b;
  GostRandomKey(a);
  GostRandomKey(b);
  // Two fresh random keys must differ and must not count as empty.
  EXPECT_NE(a, b);
  EXPECT_FALSE(GostKeyIsEmpty(a));
  GostClearKey(a);
  EXPECT_EQ(a, TGostKey{});
}

TEST(GostTest, XorBlock) {
  const Bytes a = {0x0F, 0xF0, 0xAA};
  const Bytes b = {0xFF, 0xFF, 0x55};
  Bytes out(3, 0x77);
  // Only the requested 2 bytes are written: 0x0F^0xFF=0xF0 and 0xF0^0xFF=0x0F, while the third
  // byte keeps 0x77.
  GostXorBlock(a.data(), b.data(), out.data(), 2);
  EXPECT_EQ(out, (Bytes{0xF0, 0x0F, 0x77}));
}

}  // namespace
}  // namespace runtime
