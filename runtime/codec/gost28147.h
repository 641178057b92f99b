// The GOST 28147-89 64-bit block cipher with one fixed substitution set (the
// test parameter set of GOST R 34.11-94) and the modes of this library: CBC
// with a short last block, 8-bit CFB, one-block OFB and a byte-wise counter
// mode (CTR-8). The byte-wise modes and the CBC tail are this library's own
// constructions, not the standard's modes; stored data depends on them bit
// for bit.
//
// Every mode needs a fresh IV (start counter) per message under one key:
// with a repeated IV the key stream repeats and the messages leak.
//
// Contexts and keys belong to the caller; different contexts may be used on
// different threads at once. In and Out may be the same buffer in every
// operation. Lengths of 0 or less process nothing.
#pragma once

#include <array>
#include <cstdint>

#include "rtl/exceptions.h"

namespace runtime {

inline constexpr char kGostInvalidKeyLength[] = "GOST: Invalid key length";

using EGOSTError = rtl::DeclaredException<"EGOSTError">;

// 32 bytes; word i is the little-endian value of bytes 4i..4i+3.
using TGostKey = std::array<std::uint8_t, 32>;

struct TGostContext {
  std::uint8_t IV[8];        // the start value GostReset restores
  std::uint8_t CV[8];        // chaining value, shift register or counter
  std::uint32_t SubKeys[8];  // K0..K7
};

// `iv` is 8 bytes or null (IV and CV 0 then).
// RAISES: EGOSTError when key_len is not 32; the context is left untouched.
void GostInit(TGostContext& ctx, const void* key, std::int32_t key_len, const void* iv);
void GostInitKey(TGostContext& ctx, const TGostKey& key);
// A key of 0..32 bytes, padded with zeros at the end. Without an IV, IV and
// CV become E(eight 0xFF bytes).
// RAISES: EGOSTError when key_len is outside 0..32; the context is left zeroed.
void GostInitBytes(TGostContext& ctx, const void* key, std::int32_t key_len, const void* iv);
// Zeroes every field.
void GostWipe(TGostContext& ctx);
// CV := IV.
void GostReset(TGostContext& ctx);

// One 8-byte block; the context is not changed.
void GostEncryptBlock(const TGostContext& ctx, const void* in, void* out);
void GostDecryptBlock(const TGostContext& ctx, const void* in, void* out);

// One CBC block: Out := E(In xor CV), CV := Out / Out := D(In) xor CV, CV := In.
void GostEncryptCBCBlock(TGostContext& ctx, const void* in, void* out);
void GostDecryptCBCBlock(TGostContext& ctx, const void* in, void* out);
// Whole blocks in CBC; a last partial block of r bytes is XORed with the
// first r bytes of E(CV), which leaves CV unchanged. Round-trips any length.
void GostEncryptCBC(TGostContext& ctx, const void* in, void* out, std::uint32_t len);
void GostDecryptCBC(TGostContext& ctx, const void* in, void* out, std::uint32_t len);

// 8-bit CFB: each byte is XORed with byte 0 of E(CV); the ciphertext byte
// is shifted into CV.
void GostEncryptCFB8(TGostContext& ctx, const void* in, void* out, std::int32_t len);
void GostDecryptCFB8(TGostContext& ctx, const void* in, void* out, std::int32_t len);

// One block of OFB: CV := E(CV); Out := In xor CV. Both entries are the same.
void GostCryptOFB(TGostContext& ctx, const void* in, void* out);
void GostDecryptOFB(TGostContext& ctx, const void* in, void* out);

// Byte i of the key stream is byte 0 of E(counter + i), CV being a 64-bit
// big-endian counter that wraps; after the call CV = counter + len, so a
// message split over calls gives the result of one call. Both entries are
// the same.
void GostCryptCTR8(TGostContext& ctx, const void* in, void* out, std::int32_t len);
void GostDecryptCTR8(TGostContext& ctx, const void* in, void* out, std::int32_t len);

// Eight words from the operating system's random source, each below 0xFFFFFFFF.
// RAISES: rtl::EOSError when the random source fails.
void GostRandomKey(TGostKey& key);
// Zeroes all 32 bytes.
void GostClearKey(TGostKey& key);
// True when the eight words add up to 0 modulo 2^32.
bool GostKeyIsEmpty(const TGostKey& key);
// Known-answer test of encryption and decryption.
bool GostSelfTest();

// Out[i] := A[i] xor B[i] for i < len.
void GostXorBlock(const void* a, const void* b, void* out, std::int32_t len);
// Adds 1 to the len-byte big-endian number in buf; a carry out of byte 0 is
// dropped.
void GostIncCounter(void* buf, std::int32_t len);

}  // namespace runtime
