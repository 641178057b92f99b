/*
 * Compresses a text into a zlib stream held in a memory stream, and inflates one back. Each
 * direction goes through an RAII holder that ends the zlib stream on every exit, throws included.
 * Both loops feed zlib its input in pieces of at most UINT_MAX bytes and drain the output through
 * a heap buffer, one chunk at a time. Decompression stops at a caller-given size limit. Afterwards
 * the stream is positioned just after the compressed bytes zlib consumed.
 */
#include "base/compression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "rtl/format.h"

namespace base {

namespace {

constexpr std::size_t kDecompressChunk = 8192;
constexpr char kCompressErrorMessage[] = "Compression error %d";
constexpr char kCorruptDataMessage[] = "Corrupt compressed data: %s";
constexpr char kTruncatedDataMessage[] = "Compressed data end too early";

constexpr int kMaximumLevel = 9;
constexpr std::size_t kCompressChunk = 65536;
// zlib counts in unsigned int; larger inputs go in pieces.
constexpr std::size_t kLargestPiece = std::numeric_limits<unsigned>::max();

class Deflater {
 public:
  Deflater() {
    const int rc = deflateInit(&z_, kMaximumLevel);
    if (rc != Z_OK) throw ECompressionError(rtl::Format(kCompressErrorMessage, {rc}));
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  z_stream* get() { return &z_; }

 private:
  z_stream z_{};
};

class Inflater {
 public:
  Inflater() {
    // Any failure of inflateInit is reported as missing memory.
    if (inflateInit(&z_) != Z_OK) throw EDecompressionError(rtl::Format(kCorruptDataMessage, {"no memory"}));
  }
  ~Inflater() { inflateEnd(&z_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream* get() { return &z_; }

 private:
  z_stream z_{};
};

}  // namespace

std::unique_ptr<rtl::MemoryStream> CompressString(const std::string& text) {
  auto stream = std::make_unique<rtl::MemoryStream>();
  // An empty text yields an empty stream with no header, which DecompressToString reads back as an
  // empty text.
  if (text.empty()) return stream;
  Deflater deflater;
  z_stream* z = deflater.get();
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  std::size_t left = text.size();
  const auto out = std::make_unique_for_overwrite<unsigned char[]>(kCompressChunk);  // not on a small stack
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // A new piece is loaded only once zlib has taken all of the previous one. Example:
    // 5,000,000,000 bytes go in as 4,294,967,295, then 705,032,705, and Z_FINISH starts with the
    // second piece.
    if (z->avail_in == 0 && left > 0) {
      z->avail_in = static_cast<uInt>(std::min(left, kLargestPiece));
      left -= z->avail_in;
    }
    z->next_out = out.get();
    z->avail_out = kCompressChunk;
    rc = deflate(z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress this round, so the loop goes on; each round keeps
    // whatever the chunk received, possibly nothing.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      throw ECompressionError(rtl::Format(kCompressErrorMessage, {rc}));
    }
    stream->WriteBuffer(out.get(), static_cast<std::int64_t>(kCompressChunk - z->avail_out));
  }
  stream->SetPosition(0);
  return stream;
}

void DecompressToString(std::string& text, rtl::MemoryStream* stream, std::size_t max_size) {
  text.clear();
  // Nothing to read leaves text empty and the stream's position as it was.
  if (stream == nullptr || stream->Size() == 0) return;
  stream->SetPosition(0);
  const std::vector<std::uint8_t>& input = stream->Bytes();
  Inflater inflater;
  z_stream* z = inflater.get();
  z->next_in = const_cast<Bytef*>(input.data());
  std::size_t left = input.size();
  std::string result;
  const auto out = std::make_unique_for_overwrite<unsigned char[]>(kDecompressChunk);
  for (;;) {
    if (z->avail_in == 0 && left > 0) {
      z->avail_in = static_cast<uInt>(std::min(left, kLargestPiece));
      left -= z->avail_in;
    }
    z->next_out = out.get();
    z->avail_out = kDecompressChunk;
    const int rc = inflate(z, Z_NO_FLUSH);
    // Z_BUF_ERROR is not among these; it is judged below, once the output has been kept.
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      throw EDecompressionError(rtl::Format(kCorruptDataMessage, {z->msg != nullptr ? z->msg : zError(rc)}));
    }
    const std::size_t produced = kDecompressChunk - z->avail_out;
    // Compares against the room left, which cannot wrap because result never exceeds max_size.
    // Example: max 10000, result 8192, produced 8192 exceeds 1808 and raises.
    if (produced > max_size - result.size()) {
      throw EDecompressionError(rtl::Format(kTooLargeMessage, {static_cast<unsigned long long>(max_size)}));
    }
    result.append(reinterpret_cast<const char*>(out.get()), produced);
    if (rc == Z_STREAM_END) break;
    // No progress with a free output buffer: the input ended too early.
    if (rc == Z_BUF_ERROR && produced == 0) {
      throw EDecompressionError(kTruncatedDataMessage);
    }
  }
  // Consumed bytes are the input less those never handed to zlib (left) and those handed but
  // unread (avail_in), so data after the block stays for the caller.
  stream->SetPosition(static_cast<std::int64_t>(input.size() - left - z->avail_in));
  // A throw anywhere above leaves text as cleared at the start.
  text = std::move(result);
}

void SaveBytesToFile(const std::vector<std::uint8_t>& bytes, const std::string& file_name) {
  if (bytes.empty()) return;
  rtl::FileStream file(file_name, rtl::FileStream::Mode::kCreate);
  file.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

}  // namespace base
