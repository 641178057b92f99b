// SHA-256 against OpenSSL, the CRCs against zlib, a bit-by-bit definition
// and the memory read rate, and the GOST block cipher's throughput. Each
// pair runs on the same buffers; the answers are checked equal before
// timing.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_timer.h"
#include "runtime/codec/crc.h"
#include "runtime/codec/gost28147.h"
#include "runtime/codec/sha256.h"

namespace {

// The seed is fixed at 42, so two calls of the same size give the same bytes, and a shorter buffer
// is the start of a longer one. The GOST key comes from here too.
std::vector<std::uint8_t> RandomBuffer(std::size_t n) {
  std::mt19937 gen(42);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
  return bytes;
}

// ---- SHA-256 ----------------------------------------------------------------

// OpenSSL with the digest fetched once and one context reused, as a caller
// hashing many small messages would hold it: no per-call setup is timed.
class OpenSslSha256 {
 public:
  OpenSslSha256() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx_(EVP_MD_CTX_new()) {}
  ~OpenSslSha256() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  OpenSslSha256(const OpenSslSha256&) = delete;
  OpenSslSha256& operator=(const OpenSslSha256&) = delete;

  // The shared context is initialised again for each message, so one context serves every call.
  // The && chain stops at the first step that does not return 1, and the answer is then false.
  bool Digest(const std::vector<std::uint8_t>& data, unsigned char* digest) {
    unsigned int size = 0;
    return EVP_DigestInit_ex2(ctx_, md_, nullptr) == 1 && EVP_DigestUpdate(ctx_, data.data(), data.size()) == 1 &&
           EVP_DigestFinal_ex(ctx_, digest, &size) == 1;
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

// The size is narrowed to int32; the largest message here is 1 MiB.
void QuenxaSha256(const std::vector<std::uint8_t>& data, runtime::TSHA256Digest& digest) {
  runtime::Sha256Digest(data.data(), static_cast<std::int32_t>(data.size()), digest);
}

// Ours (hardware or portable compression) over OpenSSL's time, alternately
// timed on the same message.
void BM_Sha256_Ratio(benchmark::State& state, bool portable) {
  // The portable forcing holds for the whole run and is switched off at the end.
  if (portable) runtime::Sha256ForcePortableForTesting(true);
  const auto data = RandomBuffer(static_cast<std::size_t>(state.range(0)));
  OpenSslSha256 openssl;
  runtime::TSHA256Digest ours;
  unsigned char theirs[32];
  QuenxaSha256(data, ours);
  if (!openssl.Digest(data, theirs) || std::memcmp(ours.data(), theirs, 32) != 0) {
    state.SkipWithError("digest differs from OpenSSL");
  }
  bench::TimeRatio(
      state, "quenxa/openssl",
      [&] {
        QuenxaSha256(data, ours);
        benchmark::DoNotOptimize(ours);
      },
      [&] {
        openssl.Digest(data, theirs);
        benchmark::DoNotOptimize(theirs);
      });
  // Times two: each iteration hashes the message once on each side.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
  runtime::Sha256ForcePortableForTesting(false);
}

void BM_Sha256_Quenxa_vs_OpenSSL(benchmark::State& state) { BM_Sha256_Ratio(state, false); }
void BM_Sha256_QuenxaPortable_vs_OpenSSL(benchmark::State& state) { BM_Sha256_Ratio(state, true); }

// 55 bytes is the longest message whose SHA-256 padding still fits in one 64-byte block. A 64-byte
// message takes two blocks, and 0 is the empty message.
BENCHMARK(BM_Sha256_Quenxa_vs_OpenSSL)
    ->Arg(0)
    ->Arg(16)
    ->Arg(55)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(64 << 10)
    ->Arg(1 << 20);
BENCHMARK(BM_Sha256_QuenxaPortable_vs_OpenSSL)->Arg(64)->Arg(1024)->Arg(64 << 10);

// ---- CRC ----------------------------------------------------------------------

const char* PathName(runtime::CrcPath path) {
  switch (path) {
    case runtime::CrcPath::kTables:
      return "tables";
    case runtime::CrcPath::kClmul128:
      return "clmul128";
    case runtime::CrcPath::kClmul256:
      return "clmul256";
    case runtime::CrcPath::kClmul512:
      return "clmul512";
  }
  // Reached only for a value outside the four named paths.
  return "?";
}

// One bit at a time: after each right shift the constant is XORed in when the bit shifted out was
// 1. The start value comes from the caller, and the register is returned with no final inversion.
std::uint64_t BitwiseCrc64(std::uint64_t crc, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ ((crc & 1) ? 0xC96C5795D7870F42ull : 0);
  }
  return crc;
}

// The 16-bit form of the same loop.
std::uint16_t BitwiseCrc16(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = static_cast<std::uint16_t>((crc >> 1) ^ ((crc & 1) ? 0x8408 : 0));
  }
  return crc;
}

// The memory read rate: every 8-byte word of the buffer added up, in the
// widest vectors the processor has.
__attribute__((target_clones("avx512f", "avx2", "default"))) std::uint64_t ReadSum(const std::uint8_t* p,
                                                                                   std::size_t n) {
  std::uint64_t sum = 0;
  // Only whole words are summed, so a tail of under 8 bytes is skipped; every size here is a
  // multiple of 8. The sum wraps modulo 2^64 and is kept only so that DoNotOptimize has a result.
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    sum += word;
  }
  return sum;
}

enum class CrcKind { kCrc32, kCrc64, kCrc16 };

// Sizes are narrowed to 32 bits; the largest buffer, 64 MiB, fits.
std::uint64_t OurCrc(CrcKind kind, const std::vector<std::uint8_t>& data) {
  switch (kind) {
    case CrcKind::kCrc32:
      return runtime::Crc32(0, data.data(), static_cast<std::int32_t>(data.size()));
    case CrcKind::kCrc64:
      return runtime::Crc64(data.data(), static_cast<std::uint32_t>(data.size()));
    case CrcKind::kCrc16:
      return runtime::Crc16(data.data(), static_cast<std::int32_t>(data.size()));
  }
  return 0;
}

// The independent answer: zlib for CRC-32, the bit-by-bit definition for
// the others (slow, so only on up to 1 MiB of the buffer).
bool CrcAgrees(CrcKind kind, const std::vector<std::uint8_t>& data) {
  // At most the first MiB is copied. For a 64 MiB buffer only 1 MiB is checked for CRC-64 and
  // CRC-16, while CRC-32 is compared with zlib over the whole buffer.
  const std::vector<std::uint8_t> part(data.begin(), data.begin() + std::min<std::size_t>(data.size(), 1 << 20));
  switch (kind) {
    case CrcKind::kCrc32:
      // Both sides start from 0.
      return OurCrc(kind, data) == ::crc32(0, data.data(), static_cast<uInt>(data.size()));
    case CrcKind::kCrc64:
      return OurCrc(kind, part) == BitwiseCrc64(~std::uint64_t{0}, part.data(), part.size());
    case CrcKind::kCrc16:
      return OurCrc(kind, part) == BitwiseCrc16(0xFFFF, part.data(), part.size());
  }
  return false;
}

// One CRC on one path against the read-sum over the same buffer, timed
// alternately. Counters: both rates in GB/s and crc/read, the CRC's share
// of the read rate (1 would be as fast as reading).
void BM_CrcVsReadSum(benchmark::State& state, CrcKind kind) {
  // The two arguments are the path's enum value and the buffer size, as CrcPathsAndSizes lists
  // them.
  const auto path = static_cast<runtime::CrcPath>(state.range(0));
  // Returns before any path is forced, so a skip leaves nothing to undo.
  if (!runtime::CrcPathAvailable(path)) {
    state.SkipWithError("path not on this processor");
    return;
  }
  // The forced path holds for the whole run and is cleared at the end.
  runtime::CrcForcePathForTesting(path);
  state.SetLabel(PathName(path));
  const auto data = RandomBuffer(static_cast<std::size_t>(state.range(1)));
  if (!CrcAgrees(kind, data)) state.SkipWithError("CRC differs from the reference");
  using Clock = std::chrono::steady_clock;
  Clock::duration crc_time{}, read_time{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(OurCrc(kind, data));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(ReadSum(data.data(), data.size()));
    const auto t2 = Clock::now();
    crc_time += t1 - t0;
    read_time += t2 - t1;
  }
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(data.size());
  // Bytes per second over 1e9, in decimal GB. For example, 64 MiB done 100 times in 0.5 s of CRC
  // time gives 6.71e9 / 0.5 / 1e9, about 13.4.
  const double crc_rate = bytes / std::chrono::duration<double>(crc_time).count() / 1e9;
  const double read_rate = bytes / std::chrono::duration<double>(read_time).count() / 1e9;
  state.counters["crc_GBps"] = crc_rate;
  state.counters["read_GBps"] = read_rate;
  // For example, 5 GB/s of CRC against 20 GB/s of reading gives 0.25.
  state.counters["crc/read"] = crc_rate / read_rate;
  runtime::CrcForcePathForTesting(std::nullopt);
}

void BM_Crc32_vs_ReadSum(benchmark::State& state) { BM_CrcVsReadSum(state, CrcKind::kCrc32); }
void BM_Crc64_vs_ReadSum(benchmark::State& state) { BM_CrcVsReadSum(state, CrcKind::kCrc64); }
void BM_Crc16_vs_ReadSum(benchmark::State& state) { BM_CrcVsReadSum(state, CrcKind::kCrc16); }

void CrcPathsAndSizes(benchmark::internal::Benchmark* b) {
  // Four paths by three sizes (4 KiB, 1 MiB and 64 MiB) give twelve runs for each CRC.
  for (auto path : {runtime::CrcPath::kTables, runtime::CrcPath::kClmul128, runtime::CrcPath::kClmul256,
                    runtime::CrcPath::kClmul512}) {
    for (std::int64_t size : {std::int64_t{4} << 10, std::int64_t{1} << 20, std::int64_t{64} << 20}) {
      b->Args({static_cast<std::int64_t>(path), size});
    }
  }
  // Labels the two arguments in the output.
  b->ArgNames({"path", "bytes"});
}

BENCHMARK(BM_Crc32_vs_ReadSum)->Apply(CrcPathsAndSizes);
BENCHMARK(BM_Crc64_vs_ReadSum)->Apply(CrcPathsAndSizes);
BENCHMARK(BM_Crc16_vs_ReadSum)->Apply(CrcPathsAndSizes);

// The fastest path against zlib's CRC-32, small runs included.
void BM_Crc32_Quenxa_vs_Zlib(benchmark::State& state) {
  const auto data = RandomBuffer(static_cast<std::size_t>(state.range(0)));
  const auto n = static_cast<std::int32_t>(data.size());
  if (!CrcAgrees(CrcKind::kCrc32, data)) state.SkipWithError("CRC-32 differs from zlib");
  bench::TimeRatio(
      state, "quenxa/zlib", [&] { benchmark::DoNotOptimize(runtime::Crc32(0, data.data(), n)); },
      [&] { benchmark::DoNotOptimize(::crc32(0, data.data(), static_cast<uInt>(n))); });
  // Times two: each iteration computes the CRC once on each side.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
}

BENCHMARK(BM_Crc32_Quenxa_vs_Zlib)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);

// ---- GOST 28147-89 ---------------------------------------------------------------

runtime::TGostContext BenchContext() {
  // The same 32-byte key on every call, since RandomBuffer's seed is fixed.
  const auto key = RandomBuffer(32);
  runtime::TGostContext ctx;
  runtime::GostInit(ctx, key.data(), 32, nullptr);
  return ctx;
}

void BM_Gost_EncryptBlocks(benchmark::State& state) {
  const runtime::TGostContext ctx = BenchContext();
  auto data = RandomBuffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Encrypts in place, so each iteration works on the previous one's output. The step is 8
    // bytes, so 64 bytes is eight blocks and a tail under 8 bytes would be left alone.
    // ClobberMemory keeps the writes from being dropped.
    for (std::size_t at = 0; at + 8 <= data.size(); at += 8) runtime::GostEncryptBlock(ctx, &data[at], &data[at]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Gost_EncryptCBC(benchmark::State& state) {
  runtime::TGostContext ctx = BenchContext();
  auto data = RandomBuffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // In place over the whole buffer, so each iteration again starts from the previous one's
    // output.
    runtime::GostEncryptCBC(ctx, data.data(), data.data(), static_cast<std::uint32_t>(data.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Gost_CryptCTR8(benchmark::State& state) {
  runtime::TGostContext ctx = BenchContext();
  auto data = RandomBuffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    runtime::GostCryptCTR8(ctx, data.data(), data.data(), static_cast<std::int32_t>(data.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// 64 bytes, 4 KiB and 64 KiB, all whole 8-byte blocks.
BENCHMARK(BM_Gost_EncryptBlocks)->Arg(64)->Arg(4 << 10)->Arg(64 << 10);
BENCHMARK(BM_Gost_EncryptCBC)->Arg(64)->Arg(4 << 10)->Arg(64 << 10);
BENCHMARK(BM_Gost_CryptCTR8)->Arg(64)->Arg(4 << 10)->Arg(64 << 10);

}  // namespace
