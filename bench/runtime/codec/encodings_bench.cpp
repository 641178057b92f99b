// The binary Variant stream on a table of 10,000 mixed cells, and Base64
// against OpenSSL's block coder in the same binary.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_timer.h"
#include "runtime/variant/variant.h"
#include "runtime/codec/base64_hex.h"
#include "runtime/variant/binary_stream.h"

namespace {

using runtime::Variant;

// 100 x 100 cells: integers of every width, reals, currency, dates,
// Booleans, Null, 8-bit and UTF-16 texts.
Variant MixedTable() {
  Variant table = Variant::CreateArray({{0, 99}, {0, 99}}, runtime::varVariant);
  std::mt19937 random(1);
  for (std::int32_t i = 0; i < 100; ++i) {
    for (std::int32_t j = 0; j < 100; ++j) {
      Variant cell;
      switch ((i * 100 + j) % 10) {
        case 0: cell = Variant(static_cast<std::int32_t>(random() % 100)); break;
        case 1: cell = Variant(static_cast<std::int32_t>(random())); break;
        case 2: cell = Variant::Int64(static_cast<std::int64_t>(random()) << 20); break;
        case 3: cell = Variant(static_cast<double>(random()) / 7.0); break;
        case 4: cell = Variant::CurrencyScaled(random()); break;
        case 5: cell = Variant::Date(45000.0 + (random() % 1000) / 10.0); break;
        case 6: cell = Variant(random() % 2 == 0); break;
        case 7: cell = Variant::Null(); break;
        case 8: cell = Variant("cell " + std::to_string(random())); break;
        default: cell = Variant(u"ячейка таблицы"); break;
      }
      table.PutElement({i, j}, cell);
    }
  }
  return table;
}

void BM_SerializeStream_EncodeTable(benchmark::State& state) {
  const Variant table = MixedTable();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    runtime::TSerializeStream stream;
    stream.WriteVariant(table);
    bytes += stream.Size();
    benchmark::DoNotOptimize(stream.Memory());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SerializeStream_EncodeTable);

void BM_SerializeStream_DecodeTable(benchmark::State& state) {
  runtime::TSerializeStream encoded;
  encoded.WriteVariant(MixedTable());
  runtime::TSerializeStream stream;
  stream.LoadFromBuffer(encoded.Memory(), encoded.Size());
  for (auto _ : state) {
    Variant value;
    stream.ReadVariant(value);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * encoded.Size());
}
BENCHMARK(BM_SerializeStream_DecodeTable);

runtime::TBytes RandomBytes(std::size_t n) {
  std::mt19937 random(2);
  runtime::TBytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// OpenSSL's block coder wants whole blocks of output room.
std::string OpenSslEncode(const runtime::TBytes& data) {
  std::string text((data.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(), static_cast<int>(data.size()));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

runtime::TBytes OpenSslDecode(const std::string& text) {
  runtime::TBytes bytes(text.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return bytes;
}

void BM_Base64Encode_Quenxa(benchmark::State& state) {
  const runtime::TBytes data = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(runtime::Base64Encode(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Base64Encode_OpenSSL(benchmark::State& state) {
  const runtime::TBytes data = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(OpenSslEncode(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Base64Decode_Quenxa(benchmark::State& state) {
  const std::string text = runtime::Base64Encode(RandomBytes(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(runtime::Base64Decode(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_Base64Decode_OpenSSL(benchmark::State& state) {
  const std::string text = runtime::Base64Encode(RandomBytes(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(OpenSslDecode(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_Base64Encode_Quenxa)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_Base64Encode_OpenSSL)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_Base64Decode_Quenxa)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_Base64Decode_OpenSSL)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);

void BM_Base64Encode_Ratio(benchmark::State& state) {
  const runtime::TBytes data = RandomBytes(1 << 20);
  bench::TimeRatio(
      state, "quenxa/openssl", [&] { benchmark::DoNotOptimize(runtime::Base64Encode(data)); },
      [&] { benchmark::DoNotOptimize(OpenSslEncode(data)); });
}
BENCHMARK(BM_Base64Encode_Ratio);

void BM_Base64Decode_Ratio(benchmark::State& state) {
  const std::string text = runtime::Base64Encode(RandomBytes(1 << 20));
  bench::TimeRatio(
      state, "quenxa/openssl", [&] { benchmark::DoNotOptimize(runtime::Base64Decode(text)); },
      [&] { benchmark::DoNotOptimize(OpenSslDecode(text)); });
}
BENCHMARK(BM_Base64Decode_Ratio);

}  // namespace
