/*
 * Computes FNV-1a entry keys that chain field after field, and judges from a pass's record whether
 * it was disturbed and whether two passes agree.
 */
#include "rtl/database_walk.h"

namespace rtl {

namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// One FNV-1a step: xor the byte in, then multiply modulo 2^64.
std::uint64_t ChainByte(std::uint64_t key, unsigned char byte) { return (key ^ byte) * kFnvPrime; }

}  // namespace

std::uint64_t ChainEntryKey(std::uint64_t key, std::string_view text) {
  for (const char c : text) key = ChainByte(key, static_cast<unsigned char>(c));
  // The closing zero byte keeps "ab" then "c" apart from "a" then "bc".
  return ChainByte(key, 0);
}

std::uint64_t ChainEntryKey(std::uint64_t key, std::uint64_t number) {
  // All eight bytes, lowest first, with no closing byte, since the length is fixed.
  for (int shift = 0; shift < 64; shift += 8) key = ChainByte(key, static_cast<unsigned char>(number >> shift));
  return key;
}

bool PassDisturbed(const WalkPass& pass, bool expects_entry) {
  return pass.entry_seen_twice || (expects_entry && pass.reached_end && !pass.met_expected);
}

bool SamePass(const WalkPass& a, const WalkPass& b) {
  return a.walked == b.walked && a.shape == b.shape && a.reached_end == b.reached_end;
}

}  // namespace rtl
