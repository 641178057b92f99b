// The binary Variant stream on a table of 10,000 mixed cells and on large
// byte arrays against a plain copy, and Base64 against OpenSSL's block
// coder in the same binary. Each pair's answers are checked equal before
// timing.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_timer.h"
#include "runtime/codec/base64_hex.h"
#include "runtime/variant/binary_stream.h"
#include "runtime/variant/variant.h"

namespace {

using runtime::Variant;

// side x side cells: integers of every width, reals, currency, dates,
// Booleans, Null, 8-bit and UTF-16 texts.
Variant MixedTable(std::int32_t side) {
  Variant table = Variant::CreateArray({{0, side - 1}, {0, side - 1}}, runtime::varVariant);
  // Fixed seed, so every run and every size build the same table.
  std::mt19937 random(1);
  for (std::int32_t i = 0; i < side; ++i) {
    for (std::int32_t j = 0; j < side; ++j) {
      Variant cell;
      // The cell's row-major index modulo 10 picks one of ten kinds in turn; with side 10, row i
      // holds indices 10i to 10i+9, so each row carries all ten kinds once.
      switch ((i * side + j) % 10) {
        case 0:
          // Small integers 0 to 99.
          cell = Variant(static_cast<std::int32_t>(random() % 100));
          break;
        case 1:
          // A full 32-bit draw cast to int32, so about half come out negative.
          cell = Variant(static_cast<std::int32_t>(random()));
          break;
        case 2:
          // A draw below 2^32 shifted left 20 reaches up to 2^52, beyond 32 bits.
          cell = Variant::Int64(static_cast<std::int64_t>(random()) << 20);
          break;
        case 3:
          cell = Variant(static_cast<double>(random()) / 7.0);
          break;
        case 4:
          cell = Variant::CurrencyScaled(random());
          break;
        case 5:
          // 45000.0 plus 0.0 to 99.9 in steps of 0.1.
          cell = Variant::Date(45000.0 + (random() % 1000) / 10.0);
          break;
        case 6:
          cell = Variant(random() % 2 == 0);
          break;
        case 7:
          cell = Variant::Null();
          break;
        case 8:
          cell = Variant("cell " + std::to_string(random()));
          break;
        default:
          cell = Variant(u"ячейка таблицы");
          break;
      }
      table.PutElement({i, j}, cell);
    }
  }
  return table;
}

void BM_SerializeStream_EncodeTable(benchmark::State& state) {
  // The table is built once, outside the timed loop.
  const Variant table = MixedTable(static_cast<std::int32_t>(state.range(0)));
  std::int64_t bytes = 0;
  for (auto _ : state) {
    // A new stream each iteration, so each encoding starts empty.
    runtime::TSerializeStream stream;
    stream.WriteVariant(table);
    // Sums the encoded size of every iteration for the throughput.
    bytes += stream.Size();
    benchmark::DoNotOptimize(stream.Memory());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SerializeStream_EncodeTable)->Arg(10)->Arg(100)->Arg(300);

void BM_SerializeStream_DecodeTable(benchmark::State& state) {
  runtime::TSerializeStream encoded;
  encoded.WriteVariant(MixedTable(static_cast<std::int32_t>(state.range(0))));
  runtime::TSerializeStream stream;
  // The encoded bytes are loaded once, before timing; only ReadVariant is timed.
  stream.LoadFromBuffer(encoded.Memory(), encoded.Size());
  for (auto _ : state) {
    Variant value;
    stream.ReadVariant(value);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * encoded.Size());
}
BENCHMARK(BM_SerializeStream_DecodeTable)->Arg(10)->Arg(100)->Arg(300);

runtime::TBytes RandomBytes(std::size_t n) {
  std::mt19937 random(2);
  runtime::TBytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// ---- A large byte array against a plain copy --------------------------------

// The stream's encoding of a byte array against a copy of its bytes into a
// new block of the same size (the stream too starts empty each time).
void BM_SerializeStream_ByteArray_vs_Memcpy(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  // One dimension, bounds 0 to n-1, n elements.
  Variant array = Variant::CreateArray({{0, n - 1}}, runtime::varByte);
  {
    // The lock is scoped so it is released before the array is encoded.
    runtime::ByteArrayLock lock(array);
    const runtime::TBytes bytes = RandomBytes(static_cast<std::size_t>(n));
    std::memcpy(lock.Data(), bytes.data(), bytes.size());
  }
  // Held for the rest of the function; both timed sides read through it.
  const runtime::ConstByteArrayLock source(array);
  {
    runtime::TSerializeStream stream;
    stream.WriteVariant(array);
    // The bytes end the encoding, after the tag and the two bounds.
    if (stream.Size() < n || std::memcmp(stream.Memory() + stream.Size() - n, source.Data(), source.Size()) != 0) {
      state.SkipWithError("encoding does not hold the bytes");
    }
  }
  bench::TimeRatio(
      state, "stream/memcpy",
      [&] {
        runtime::TSerializeStream stream;
        stream.WriteVariant(array);
        benchmark::DoNotOptimize(stream.Memory());
      },
      [&] {
        // A fresh block each time, matching the stream that also starts empty.
        const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[source.Size()]);
        std::memcpy(copy.get(), source.Data(), source.Size());
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
      });
  // n bytes counted twice per iteration, once for each side timed.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
}
// 64 KiB, 1 MiB and 64 MiB, timed on the wall clock.
BENCHMARK(BM_SerializeStream_ByteArray_vs_Memcpy)->Arg(64 << 10)->Arg(1 << 20)->Arg(64 << 20)->UseRealTime();

// ---- Base64 against OpenSSL's block coder -------------------------------------

// OpenSSL's block coder wants whole blocks of output room.
std::string OpenSslEncode(const runtime::TBytes& data) {
  // Rounds up to whole 4-character blocks, plus one for the terminating NUL that EVP_EncodeBlock
  // writes; 16 bytes give 6 blocks, 24 + 1 = 25.
  std::string text((data.size() + 2) / 3 * 4 + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(), static_cast<int>(data.size()));
  // EVP_EncodeBlock returns the length without the NUL, so this trims it off.
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// OpenSSL's block decoder counts the bytes of the padding too.
runtime::TBytes OpenSslDecode(const std::string& text) {
  // Three bytes per 4-character block, plus slack; 24 characters give 18 + 3 = 21.
  runtime::TBytes bytes(text.size() / 4 * 3 + 3);
  const int n =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // A negative answer means the text did not decode; it becomes an empty result.
  std::size_t size = n < 0 ? 0 : static_cast<std::size_t>(n);
  // One byte is taken off per trailing '='; 16 bytes encode to 24 characters ending in "==", which
  // decode to 18 bytes, less 2 gives 16.
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) --size;
  bytes.resize(size);
  return bytes;
}

// Ours on the given path (the fastest by default) over OpenSSL's time.
void BM_Base64Encode_Ratio(benchmark::State& state, runtime::Base64Path path) {
  // A path the processor lacks is reported as skipped rather than timed.
  if (!runtime::Base64PathAvailable(path)) {
    state.SkipWithError("path not on this processor");
    return;
  }
  // Forcing the path is process-wide; it is set back to automatic choice once timing ends.
  runtime::Base64ForcePathForTesting(path);
  const runtime::TBytes data = RandomBytes(static_cast<std::size_t>(state.range(0)));
  // Both coders must give the same text before either is timed.
  if (runtime::Base64Encode(data) != OpenSslEncode(data)) state.SkipWithError("texts differ");
  bench::TimeRatio(
      state, "quenxa/openssl", [&] { benchmark::DoNotOptimize(runtime::Base64Encode(data)); },
      [&] { benchmark::DoNotOptimize(OpenSslEncode(data)); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
  runtime::Base64ForcePathForTesting(std::nullopt);
}

void BM_Base64Decode_Ratio(benchmark::State& state, runtime::Base64Path path) {
  if (!runtime::Base64PathAvailable(path)) {
    state.SkipWithError("path not on this processor");
    return;
  }
  runtime::Base64ForcePathForTesting(path);
  const runtime::TBytes data = RandomBytes(static_cast<std::size_t>(state.range(0)));
  // OpenSSL's text is the input for both decoders, and each must give back the original bytes.
  const std::string text = OpenSslEncode(data);
  if (runtime::Base64Decode(text) != data || OpenSslDecode(text) != data) state.SkipWithError("bytes differ");
  bench::TimeRatio(
      state, "quenxa/openssl", [&] { benchmark::DoNotOptimize(runtime::Base64Decode(text)); },
      [&] { benchmark::DoNotOptimize(OpenSslDecode(text)); });
  // Counts the text length twice per iteration, once for each decoder.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()) * 2);
  runtime::Base64ForcePathForTesting(std::nullopt);
}

void Base64Sizes(benchmark::internal::Benchmark* b) {
  // From 16 bytes up to 1 MiB.
  for (std::int64_t size : {16, 64, 256, 4 << 10, 64 << 10, 1 << 20}) b->Arg(size);
}

// Each path is run at every size; AVX2 and SSSE3 skip themselves where unavailable.
BENCHMARK_CAPTURE(BM_Base64Encode_Ratio, avx2, runtime::Base64Path::kAvx2)->Apply(Base64Sizes);
BENCHMARK_CAPTURE(BM_Base64Encode_Ratio, ssse3, runtime::Base64Path::kSsse3)->Apply(Base64Sizes);
BENCHMARK_CAPTURE(BM_Base64Encode_Ratio, portable, runtime::Base64Path::kPortable)->Apply(Base64Sizes);
BENCHMARK_CAPTURE(BM_Base64Decode_Ratio, avx2, runtime::Base64Path::kAvx2)->Apply(Base64Sizes);
BENCHMARK_CAPTURE(BM_Base64Decode_Ratio, ssse3, runtime::Base64Path::kSsse3)->Apply(Base64Sizes);
BENCHMARK_CAPTURE(BM_Base64Decode_Ratio, portable, runtime::Base64Path::kPortable)->Apply(Base64Sizes);

}  // namespace
