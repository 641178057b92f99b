// Big integers against GMP in the same binary at 512 to 8192 bits: product,
// division (2n by n bits), modular power (odd modulus, full-size exponent),
// next probable prime, and decimal texts of 300,000 digits. The answers are
// checked equal before timing; each benchmark times both sides alternately
// and reports ours / GMP as the counter "x_gmp".
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_timer.h"
#include "bench/runtime/bigint_inputs.h"
#include "runtime/bigint/bigint.h"

namespace {

using runtime::TBigInt;

using bench::FullBytes;
using bench::RandomBytes;

// The same value in both libraries.
struct Operand {
  // Both fields hold the number read from one byte string, so any difference the checks find comes
  // from the code under test and not from the input.
  TBigInt ours;
  mpz_t theirs;
  // mpz_import with order 1, size 1 and endian 1 reads the bytes most significant first, one byte
  // per word; a leading zero byte from RandomBytes only makes the number shorter.
  explicit Operand(const std::string& bytes) {
    runtime::BytesToBigInt(bytes, ours);
    mpz_init(theirs);
    mpz_import(theirs, bytes.size(), 1, 1, 1, 0, bytes.data());
  }
  ~Operand() { mpz_clear(theirs); }
  Operand(const Operand&) = delete;
  Operand& operator=(const Operand&) = delete;
};

// Owns one GMP result, cleared when it leaves scope; copying is deleted so no mpz_t is cleared
// twice.
struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  ~Mpz() { mpz_clear(v); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};

// Compares the two as big-endian bytes. GMP exports nothing for zero, so zero matches only when
// ours gives the single byte 0.
bool Same(const TBigInt& ours, const mpz_t theirs) {
  std::string bytes;
  runtime::BigIntToBytes(ours, bytes);
  // One byte spare over the bit length, and never empty since mpz_sizeinbase gives 1 for zero: for
  // 8192 bits, (8192 + 7) / 8 + 1 = 1025 bytes.
  std::vector<unsigned char> buffer((mpz_sizeinbase(theirs, 2) + 7) / 8 + 1);
  std::size_t count = 0;
  mpz_export(buffer.data(), &count, 1, 1, 1, 0, theirs);
  if (count == 0) return bytes == std::string(1, '\0');
  return bytes == std::string(reinterpret_cast<const char*>(buffer.data()), count);
}

// Bits to bytes: 512 gives 64, 8192 gives 1024.
std::size_t Bytes(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)) / 8; }

void BM_Multiply(benchmark::State& state) {
  // Seeded with the size, so each size gets the same operands on every run.
  std::mt19937_64 gen(state.range(0));
  Operand a(FullBytes(gen, Bytes(state))), b(FullBytes(gen, Bytes(state)));
  TBigInt z;
  Mpz g;
  runtime::BigIntMul(a.ours, b.ours, z);
  mpz_mul(g.v, a.theirs, b.theirs);
  if (!Same(z, g.v)) return state.SkipWithError("result differs from GMP");
  bench::TimeRatio(
      state, "x_gmp", [&] { runtime::BigIntMul(a.ours, b.ours, z); }, [&] { mpz_mul(g.v, a.theirs, b.theirs); });
}
BENCHMARK(BM_Multiply)->RangeMultiplier(2)->Range(512, 8192)->Unit(benchmark::kMicrosecond);

void BM_Divide(benchmark::State& state) {
  std::mt19937_64 gen(state.range(0) + 1);
  // The dividend has twice the divisor's bytes. The divisor's top bit is set, so it is never zero.
  // Both are non-negative, so flooring and truncating give the same quotient and remainder here.
  Operand a(FullBytes(gen, 2 * Bytes(state))), b(FullBytes(gen, Bytes(state)));
  TBigInt q, r;
  Mpz gq, gr;
  runtime::BigIntDivMod(a.ours, b.ours, q, r);
  mpz_fdiv_qr(gq.v, gr.v, a.theirs, b.theirs);
  if (!Same(q, gq.v) || !Same(r, gr.v)) return state.SkipWithError("result differs from GMP");
  bench::TimeRatio(
      state, "x_gmp", [&] { runtime::BigIntDivMod(a.ours, b.ours, q, r); },
      [&] { mpz_fdiv_qr(gq.v, gr.v, a.theirs, b.theirs); });
}
BENCHMARK(BM_Divide)->RangeMultiplier(2)->Range(512, 8192)->Unit(benchmark::kMicrosecond);

void BM_PowerMod(benchmark::State& state) {
  std::mt19937_64 gen(state.range(0) + 2);
  // The base has one byte fewer than the modulus, whose top bit is set, so the base is already
  // below it. At 2048 bits that is a 255-byte base and a 256-byte exponent and modulus.
  Operand base(RandomBytes(gen, Bytes(state) - 1)), exponent(FullBytes(gen, Bytes(state))),
      modulus(FullBytes(gen, Bytes(state), true));
  TBigInt z;
  Mpz g;
  runtime::BigIntPowerMod(base.ours, exponent.ours, modulus.ours, z);
  mpz_powm(g.v, base.theirs, exponent.theirs, modulus.theirs);
  if (!Same(z, g.v)) return state.SkipWithError("result differs from GMP");
  bench::TimeRatio(
      state, "x_gmp", [&] { runtime::BigIntPowerMod(base.ours, exponent.ours, modulus.ours, z); },
      [&] { mpz_powm(g.v, base.theirs, exponent.theirs, modulus.theirs); });
}
BENCHMARK(BM_PowerMod)->RangeMultiplier(2)->Range(512, 8192)->Unit(benchmark::kMillisecond);

// Eight odd starting points (both sides then search from N + 2), cycled.
void BM_NextPrime(benchmark::State& state) {
  std::mt19937_64 gen(state.range(0) + 3);
  std::vector<std::unique_ptr<Operand>> starts;
  for (int i = 0; i < 8; ++i) starts.push_back(std::make_unique<Operand>(FullBytes(gen, Bytes(state), true)));
  {
    TBigInt n = starts[0]->ours;
    runtime::BigIntNextPrime(n);
    Mpz g;
    mpz_nextprime(g.v, starts[0]->theirs);
    if (!Same(n, g.v)) return state.SkipWithError("result differs from GMP");
  }
  // A separate counter for each side, so both walk the eight starts in the same order; 16
  // iterations search each start twice on each side.
  std::size_t ours = 0, theirs = 0;
  Mpz g;
  bench::TimeRatio(
      state, "x_gmp",
      [&] {
        // Copied each call because BigIntNextPrime changes its argument in place, so every call
        // starts from the stored point.
        TBigInt n = starts[ours++ % starts.size()]->ours;
        runtime::BigIntNextPrime(n);
      },
      [&] { mpz_nextprime(g.v, starts[theirs++ % starts.size()]->theirs); });
}
BENCHMARK(BM_NextPrime)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(16);

// 300,000 decimal digits read into a number and written back out.
using bench::DecimalText;

void BM_DecimalRead(benchmark::State& state) {
  const std::string text = DecimalText(static_cast<std::size_t>(state.range(0)));
  TBigInt z;
  Mpz g;
  runtime::DecimalToBigInt(text, z);
  mpz_set_str(g.v, text.c_str(), 10);
  if (!Same(z, g.v)) return state.SkipWithError("result differs from GMP");
  bench::TimeRatio(
      state, "x_gmp", [&] { runtime::DecimalToBigInt(text, z); }, [&] { mpz_set_str(g.v, text.c_str(), 10); });
}
BENCHMARK(BM_DecimalRead)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DecimalWrite(benchmark::State& state) {
  const std::string text = DecimalText(static_cast<std::size_t>(state.range(0)));
  TBigInt z;
  Mpz g;
  runtime::DecimalToBigInt(text, z);
  mpz_set_str(g.v, text.c_str(), 10);
  // GMP's buffer has room for the digits, a sign and the closing NUL, as mpz_get_str needs. Only
  // our text is checked, against the input it came from.
  std::string ours, theirs(text.size() + 2, '\0');
  runtime::BigIntToDecimal(z, ours);
  if (ours != text) return state.SkipWithError("decimal text differs from the input");
  bench::TimeRatio(
      state, "x_gmp", [&] { runtime::BigIntToDecimal(z, ours); }, [&] { mpz_get_str(theirs.data(), 10, g.v); });
}
BENCHMARK(BM_DecimalWrite)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
