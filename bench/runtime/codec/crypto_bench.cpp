// SHA-256 against OpenSSL, CRC-32 against zlib, and the GOST block cipher's
// throughput. Each pair runs on the same buffers; the answers are checked
// equal before timing.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/codec/crc.h"
#include "runtime/codec/gost28147.h"
#include "runtime/codec/sha256.h"

namespace {

std::vector<std::uint8_t> RandomBuffer(std::size_t n) {
  std::mt19937 gen(42);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
  return bytes;
}

void OpenSslSha256(const std::vector<std::uint8_t>& data, unsigned char* digest) {
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
}

void BM_Sha256(benchmark::State& state, bool portable) {
  runtime::Sha256ForcePortableForTesting(portable);
  const auto data = RandomBuffer(static_cast<std::size_t>(state.range(0)));
  runtime::TSHA256Digest ours;
  unsigned char theirs[32];
  runtime::Sha256Digest(data.data(), static_cast<std::int32_t>(data.size()), ours);
  OpenSslSha256(data, theirs);
  if (std::memcmp(ours.data(), theirs, 32) != 0) state.SkipWithError("digest differs from OpenSSL");
  for (auto _ : state) {
    runtime::Sha256Digest(data.data(), static_cast<std::int32_t>(data.size()), ours);
    benchmark::DoNotOptimize(ours);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  runtime::Sha256ForcePortableForTesting(false);
}

void BM_Sha256_Quenxa(benchmark::State& state) { BM_Sha256(state, false); }
void BM_Sha256_QuenxaPortable(benchmark::State& state) { BM_Sha256(state, true); }

void BM_Sha256_OpenSSL(benchmark::State& state) {
  const auto data = RandomBuffer(static_cast<std::size_t>(state.range(0)));
  unsigned char digest[32];
  for (auto _ : state) {
    OpenSslSha256(data, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Sha256_Quenxa)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Sha256_QuenxaPortable)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Sha256_OpenSSL)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);

void BM_Crc32_Quenxa(benchmark::State& state) {
  const auto data = RandomBuffer(static_cast<std::size_t>(state.range(0)));
  const auto n = static_cast<std::int32_t>(data.size());
  if (runtime::Crc32(0, data.data(), n) != ::crc32(0, data.data(), static_cast<uInt>(n))) {
    state.SkipWithError("CRC-32 differs from zlib");
  }
  for (auto _ : state) benchmark::DoNotOptimize(runtime::Crc32(0, data.data(), n));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32_Zlib(benchmark::State& state) {
  const auto data = RandomBuffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(::crc32(0, data.data(), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Crc32_Quenxa)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Crc32_Zlib)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);

void BM_Crc64_Quenxa(benchmark::State& state) {
  const auto data = RandomBuffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(runtime::Crc64(data.data(), static_cast<std::uint32_t>(data.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Crc64_Quenxa)->Arg(1 << 20);

runtime::TGostContext BenchContext() {
  const auto key = RandomBuffer(32);
  runtime::TGostContext ctx;
  runtime::GostInit(ctx, key.data(), 32, nullptr);
  return ctx;
}

void BM_Gost_EncryptBlocks(benchmark::State& state) {
  const runtime::TGostContext ctx = BenchContext();
  auto data = RandomBuffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (std::size_t at = 0; at + 8 <= data.size(); at += 8) runtime::GostEncryptBlock(ctx, &data[at], &data[at]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Gost_EncryptCBC(benchmark::State& state) {
  runtime::TGostContext ctx = BenchContext();
  auto data = RandomBuffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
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

BENCHMARK(BM_Gost_EncryptBlocks)->Arg(64 << 10);
BENCHMARK(BM_Gost_EncryptCBC)->Arg(64 << 10);
BENCHMARK(BM_Gost_CryptCTR8)->Arg(4 << 10);

}  // namespace
