// Big-integer timings that build on both architectures (no benchmark
// library, no GMP), so i386 and x86-64 are compared with the same program on
// the same seeded inputs: modular power at 2048 bits and 300,000-digit
// decimal reading and writing. Each answer is checked first (the power
// against a plain square-and-multiply by products and remainders, the texts
// by a round trip); each figure is the median of several runs. The digest
// line must read the same on both architectures.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/runtime/bigint_inputs.h"
#include "runtime/bigint/bigint.h"

namespace {

using runtime::TBigInt;

using bench::FullBytes;
using bench::RandomBytes;

TBigInt FromBytes(const std::string& bytes) {
  TBigInt x;
  runtime::BytesToBigInt(bytes, x);
  return x;
}

std::string Bytes(const TBigInt& x) {
  std::string r;
  runtime::BigIntToBytes(x, r);
  return r;
}

std::uint64_t Fnv1a(const std::string& s, std::uint64_t h = 14695981039346656037ull) {
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// base^e mod m bit by bit with products and remainders only.
TBigInt PlainPowerMod(const TBigInt& base, const std::string& e_bytes, const TBigInt& m) {
  TBigInt r = FromBytes(std::string(1, '\1')), t, b;
  runtime::BigIntMod(base, m, b);
  for (unsigned char byte : e_bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      runtime::BigIntMul(r, r, t);
      runtime::BigIntMod(t, m, r);
      if (((byte >> bit) & 1) != 0) {
        runtime::BigIntMul(r, b, t);
        runtime::BigIntMod(t, m, r);
      }
    }
  }
  return r;
}

template <class F>
double MedianMs(int runs, F f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

using bench::DecimalText;

}  // namespace

int main(int argc, char** argv) {
  // An argument names one part to run alone (for profiles): power, read or
  // write; a second one sets the power's size in bits (2048).
  const std::string only = argc > 1 ? argv[1] : "";
  const std::size_t bits = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2048;
  auto runs = [&only](const char* part, int count) { return only.empty() || only == part ? count : 0; };
  const char* arch = sizeof(void*) == 8 ? "x86-64" : "i386";
  std::uint64_t digest = Fnv1a("");

  // The benchmark program's inputs.
  std::mt19937_64 gen(bits + 2);
  const TBigInt base = FromBytes(RandomBytes(gen, bits / 8 - 1));
  const std::string e_bytes = FullBytes(gen, bits / 8);
  const TBigInt exponent = FromBytes(e_bytes), modulus = FromBytes(FullBytes(gen, bits / 8, true));
  TBigInt z;
  runtime::BigIntPowerMod(base, exponent, modulus, z);
  if (Bytes(z) != Bytes(PlainPowerMod(base, e_bytes, modulus))) {
    std::printf("power mod: WRONG ANSWER\n");
    return 1;
  }
  digest = Fnv1a(Bytes(z), digest);
  const double power_ms = MedianMs(runs("power", 41), [&] { runtime::BigIntPowerMod(base, exponent, modulus, z); });

  const std::string text = DecimalText(300000);
  TBigInt x;
  std::string back;
  runtime::DecimalToBigInt(text, x);
  runtime::BigIntToDecimal(x, back);
  if (back != text) {
    std::printf("decimal texts: WRONG ANSWER (the round trip differs)\n");
    return 1;
  }
  digest = Fnv1a(Bytes(x), digest);
  const double read_ms = MedianMs(runs("read", 9), [&] { runtime::DecimalToBigInt(text, x); });
  const double write_ms = MedianMs(runs("write", 9), [&] { runtime::BigIntToDecimal(x, back); });

  if (power_ms > 0) std::printf("%s: power mod %zu bits %.3f ms\n", arch, bits, power_ms);
  if (read_ms > 0) std::printf("%s: read 300000 digits %.2f ms\n", arch, read_ms);
  if (write_ms > 0) std::printf("%s: write 300000 digits %.2f ms\n", arch, write_ms);
  std::printf("digest %016llx\n", static_cast<unsigned long long>(digest));
  return 0;
}
