// Big integers against GMP in the same binary: a 2048-bit modular power
// (random odd modulus, full-size exponent) and the next probable prime above
// a 1024-bit number. The answers are checked equal before timing; the Ratio
// benchmarks report ours / GMP as the counter "x_gmp".
#include <benchmark/benchmark.h>

#include "bench/ratio_timer.h"
#include <gmp.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "runtime/bigint/bigint.h"

namespace {

using runtime::TBigInt;

std::string RandomBytes(std::mt19937_64& gen, std::size_t n) {
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(gen());
  return bytes;
}

// The same value in both libraries.
struct Operand {
  TBigInt ours;
  mpz_t theirs;
  explicit Operand(const std::string& bytes) {
    runtime::BytesToBigInt(bytes, ours);
    mpz_init(theirs);
    mpz_import(theirs, bytes.size(), 1, 1, 1, 0, bytes.data());
  }
  ~Operand() { mpz_clear(theirs); }
  Operand(const Operand&) = delete;
  Operand& operator=(const Operand&) = delete;
};

bool Same(const TBigInt& ours, const mpz_t theirs) {
  std::string bytes;
  runtime::BigIntToBytes(ours, bytes);
  std::vector<unsigned char> buffer((mpz_sizeinbase(theirs, 2) + 7) / 8 + 1);
  std::size_t count = 0;
  mpz_export(buffer.data(), &count, 1, 1, 1, 0, theirs);
  if (count == 0) return bytes == std::string(1, '\0');
  return bytes == std::string(reinterpret_cast<const char*>(buffer.data()), count);
}

struct PowerModCase {
  std::mt19937_64 gen{2048};
  Operand base, exponent, modulus;
  PowerModCase()
      : base(RandomBytes(gen, 255)), exponent(RandomBytes(gen, 256)), modulus([this] {
          std::string m = RandomBytes(gen, 256);
          m.front() = static_cast<char>(m.front() | 0x80);
          m.back() = static_cast<char>(m.back() | 1);
          return m;
        }()) {}
};

// Eight odd starting points (both sides then search from N + 2), cycled.
struct NextPrimeCase {
  std::mt19937_64 gen{1024};
  std::vector<std::unique_ptr<Operand>> starts;
  std::size_t next = 0;
  NextPrimeCase() {
    for (int i = 0; i < 8; ++i) {
      std::string s = RandomBytes(gen, 128);
      s.front() = static_cast<char>(s.front() | 0x80);
      s.back() = static_cast<char>(s.back() | 1);
      starts.push_back(std::make_unique<Operand>(s));
    }
  }
  const Operand& Next() { return *starts[next++ % starts.size()]; }
};

void BM_BigIntPowerMod2048(benchmark::State& state) {
  PowerModCase c;
  TBigInt z;
  mpz_t check;
  mpz_init(check);
  runtime::BigIntPowerMod(c.base.ours, c.exponent.ours, c.modulus.ours, z);
  mpz_powm(check, c.base.theirs, c.exponent.theirs, c.modulus.theirs);
  if (!Same(z, check)) state.SkipWithError("result differs from GMP");
  mpz_clear(check);
  for (auto _ : state) {
    runtime::BigIntPowerMod(c.base.ours, c.exponent.ours, c.modulus.ours, z);
    benchmark::DoNotOptimize(z);
  }
}
BENCHMARK(BM_BigIntPowerMod2048)->Unit(benchmark::kMillisecond);

void BM_GmpPowm2048(benchmark::State& state) {
  PowerModCase c;
  mpz_t z;
  mpz_init(z);
  for (auto _ : state) {
    mpz_powm(z, c.base.theirs, c.exponent.theirs, c.modulus.theirs);
    benchmark::DoNotOptimize(z);
  }
  mpz_clear(z);
}
BENCHMARK(BM_GmpPowm2048)->Unit(benchmark::kMillisecond);

void BM_BigIntNextPrime1024(benchmark::State& state) {
  NextPrimeCase c;
  {
    const Operand& start = c.Next();
    TBigInt n = start.ours;
    runtime::BigIntNextPrime(n);
    mpz_t check;
    mpz_init(check);
    mpz_nextprime(check, start.theirs);
    if (!Same(n, check)) state.SkipWithError("result differs from GMP");
    mpz_clear(check);
  }
  for (auto _ : state) {
    TBigInt n = c.Next().ours;
    runtime::BigIntNextPrime(n);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_BigIntNextPrime1024)->Unit(benchmark::kMillisecond)->Iterations(32);

void BM_GmpNextprime1024(benchmark::State& state) {
  NextPrimeCase c;
  mpz_t z;
  mpz_init(z);
  for (auto _ : state) {
    mpz_nextprime(z, c.Next().theirs);
    benchmark::DoNotOptimize(z);
  }
  mpz_clear(z);
}
BENCHMARK(BM_GmpNextprime1024)->Unit(benchmark::kMillisecond)->Iterations(32);

void BM_PowerMod2048Ratio(benchmark::State& state) {
  PowerModCase c;
  TBigInt z;
  mpz_t g;
  mpz_init(g);
  bench::TimeRatio(state, "x_gmp", [&] { runtime::BigIntPowerMod(c.base.ours, c.exponent.ours, c.modulus.ours, z); },
      [&] { mpz_powm(g, c.base.theirs, c.exponent.theirs, c.modulus.theirs); });
  mpz_clear(g);
}
BENCHMARK(BM_PowerMod2048Ratio)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_NextPrime1024Ratio(benchmark::State& state) {
  NextPrimeCase ours, theirs;
  mpz_t g;
  mpz_init(g);
  bench::TimeRatio(state, "x_gmp",
      [&] {
        TBigInt n = ours.Next().ours;
        runtime::BigIntNextPrime(n);
      },
      [&] { mpz_nextprime(g, theirs.Next().theirs); });
  mpz_clear(g);
}
BENCHMARK(BM_NextPrime1024Ratio)->Unit(benchmark::kMillisecond)->Iterations(32);

}  // namespace
