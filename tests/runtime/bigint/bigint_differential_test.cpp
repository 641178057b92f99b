// Big integers on many seeded random operands of every size class the
// kernels switch at (schoolbook, Karatsuba, long division, conversions).
// On x86-64 each answer is compared with GMP's; on every architecture the
// digest of all answers must equal the one recorded here, so i386 is held
// to the answers x86-64 has checked against GMP.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/bigint/bigint.h"
#include "runtime/bigint/internal/word_rows.h"

#if defined(QUENXA_TEST_WITH_GMP)
#include <gmp.h>
#endif

namespace runtime {
namespace {

class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

// Big-endian bytes of one of three shapes: random, all ones (long carry
// chains), or a top bit over zeros with a low random word (long borrows).
std::string Operand(SplitMix& gen, std::size_t bytes) {
  std::string s(bytes, '\0');
  switch (gen.Next() % 4) {
    case 0:
      for (auto& c : s) c = static_cast<char>(0xFF);
      break;
    case 1:
      s[0] = static_cast<char>(0x80);
      for (std::size_t i = bytes > 8 ? bytes - 8 : 1; i < bytes; ++i) s[i] = static_cast<char>(gen.Next());
      break;
    default:
      for (auto& c : s) c = static_cast<char>(gen.Next());
  }
  if (bytes > 0 && s[0] == 0) s[0] = 1;
  return s;
}

struct RandomCase {
  std::string a, b, m, e;  // big-endian magnitudes; b > 0, m odd
  bool a_negative = false;
};

// Sizes in bytes of a and of b; b's sizes also give the modulus.
std::vector<RandomCase> RandomCases() {
  const struct {
    std::size_t a, b;
  } sizes[] = {{1, 1},       {8, 3},      {9, 8},       {24, 16},     {64, 63},    {100, 40},
               {200, 100},   {223, 223},  {224, 224},   {232, 225},   {256, 256},  {320, 300},
               {448, 448},   {512, 512},  {600, 511},   {1024, 1024}, {1500, 700}, {2048, 2048},
               {4100, 2050}, {5000, 900}, {8192, 4096}, {20000, 9000}};
  SplitMix gen(20261212);
  std::vector<RandomCase> cases;
  for (const auto& size : sizes) {
    for (int round = 0; round < 3; ++round) {
      RandomCase c;
      c.a = Operand(gen, size.a);
      c.b = Operand(gen, size.b);
      c.m = Operand(gen, std::min<std::size_t>(size.b, 600));
      c.m.back() = static_cast<char>(c.m.back() | 1);
      c.e = Operand(gen, 1 + gen.Next() % 24);
      c.a_negative = (gen.Next() & 1) != 0;
      cases.push_back(c);
    }
  }
  return cases;
}

TBigInt FromBytes(const std::string& bytes, bool negative = false) {
  TBigInt x;
  BytesToBigInt(bytes, x);
  if (negative) BigIntChangeSign(x);
  return x;
}

std::string Decimal(const TBigInt& x) {
  std::string s;
  BigIntToDecimal(x, s);
  return s;
}

// Our answers for one case, in this order: a * b, a^2, a div b, a mod b,
// a^e mod m, a^e mod (m + 1) (an even modulus), gcd(a, b); all as decimal
// texts, plus a read back from its own decimal text.
std::vector<std::string> OurAnswers(const RandomCase& c) {
  const TBigInt a = FromBytes(c.a, c.a_negative), b = FromBytes(c.b), m = FromBytes(c.m), e = FromBytes(c.e);
  std::vector<std::string> out;
  TBigInt z, r;
  BigIntMul(a, b, z);
  out.push_back(Decimal(z));
  BigIntSquare(a, z);
  out.push_back(Decimal(z));
  BigIntDivMod(a, b, z, r);
  out.push_back(Decimal(z));
  out.push_back(Decimal(r));
  BigIntPowerMod(a, e, m, z);
  out.push_back(Decimal(z));
  TBigInt even;
  BigIntAdd(m, FromBytes(std::string(1, '\1')), even);
  BigIntPowerModGeneral(a, e, even, z);
  out.push_back(Decimal(z));
  BigIntGcd(BigIntCompareAbs(a, b) == TCompare::St ? b : a, BigIntCompareAbs(a, b) == TCompare::St ? a : b, z);
  BigIntAbs(z);
  out.push_back(Decimal(z));
  DecimalToBigInt(Decimal(a), z);
  out.push_back(Decimal(z));
  return out;
}

// FNV-1a over every answer and its length.
std::uint64_t Digest(const std::vector<RandomCase>& cases) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  auto feed = [&h](unsigned char c) {
    h ^= c;
    h *= 0x100000001B3ull;
  };
  for (const RandomCase& c : cases) {
    for (const std::string& answer : OurAnswers(c)) {
      for (unsigned char ch : answer) feed(ch);
      feed(0);
    }
  }
  return h;
}

TEST(BigIntDifferential, DigestOfAnswersIsTheSameOnEveryArchitecture) {
  // Both the kernels this processor would choose and the portable ones.
  const std::vector<RandomCase> cases = RandomCases();
  for (bool portable : {false, true}) {
    bigint_detail::ForceBaselineKernelsForTesting(portable);
    EXPECT_EQ(Digest(cases), 0x25AD674FB67172BAull) << (portable ? "portable kernels" : "chosen kernels");
  }
  bigint_detail::ForceBaselineKernelsForTesting(false);
}

#if defined(QUENXA_TEST_WITH_GMP)

class Mpz {
 public:
  Mpz() { mpz_init(v_); }
  explicit Mpz(const std::string& bytes, bool negative = false) {
    mpz_init(v_);
    mpz_import(v_, bytes.size(), 1, 1, 1, 0, bytes.data());
    if (negative) mpz_neg(v_, v_);
  }
  ~Mpz() { mpz_clear(v_); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  mpz_ptr get() { return v_; }
  std::string Decimal() const {
    std::string s(mpz_sizeinbase(v_, 10) + 2, '\0');
    mpz_get_str(s.data(), 10, v_);
    s.resize(std::char_traits<char>::length(s.c_str()));
    return s;
  }

 private:
  mpz_t v_;
};

std::vector<std::string> GmpAnswers(const RandomCase& c) {
  Mpz a(c.a, c.a_negative), b(c.b), m(c.m), e(c.e), z, r, even;
  std::vector<std::string> out;
  mpz_mul(z.get(), a.get(), b.get());
  out.push_back(z.Decimal());
  mpz_mul(z.get(), a.get(), a.get());
  out.push_back(z.Decimal());
  mpz_fdiv_qr(z.get(), r.get(), a.get(), b.get());  // b > 0: floor is Euclidean
  out.push_back(z.Decimal());
  out.push_back(r.Decimal());
  mpz_powm(z.get(), a.get(), e.get(), m.get());
  out.push_back(z.Decimal());
  mpz_add_ui(even.get(), m.get(), 1);
  mpz_powm(z.get(), a.get(), e.get(), even.get());
  out.push_back(z.Decimal());
  mpz_gcd(z.get(), a.get(), b.get());
  out.push_back(z.Decimal());
  out.push_back(a.Decimal());
  return out;
}

TEST(BigIntDifferential, AnswersEqualGmps) {
  const char* names[] = {"product", "square", "quotient", "remainder", "power mod", "even power mod", "gcd", "decimal"};
  for (const RandomCase& c : RandomCases()) {
    const std::vector<std::string> ours = OurAnswers(c), theirs = GmpAnswers(c);
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(ours[i], theirs[i]) << names[i] << " for sizes " << c.a.size() << ", " << c.b.size();
    }
  }
}

TEST(BigIntDifferential, DecimalTextsReadAsGmpReadsThem) {
  SplitMix gen(7);
  for (std::size_t bytes : {1u, 30u, 300u, 3000u, 30000u, 130000u}) {
    Mpz x(Operand(gen, bytes));
    const std::string text = x.Decimal();
    TBigInt ours;
    DecimalToBigInt(text, ours);
    std::string back;
    BigIntToDecimal(ours, back);
    EXPECT_EQ(back, text) << bytes << " bytes";
  }
}

#endif

}  // namespace
}  // namespace runtime
