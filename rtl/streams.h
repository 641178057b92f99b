// Byte streams in memory and on files (the run-time's stream classes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtl {

class Stream {
 public:
  virtual ~Stream() = default;

  // RAISES: EStreamError when the size cannot be read (files).
  virtual std::int64_t Size() const = 0;
  // A position past the new end moves back to the end.
  // RAISES: EStreamError when the size cannot be set (negative included).
  virtual void SetSize(std::int64_t size) = 0;
  virtual std::int64_t Position() const = 0;
  // Positions past the end are allowed; a later write fills the gap with zeros.
  // RAISES: EStreamError for a negative position.
  virtual void SetPosition(std::int64_t position) = 0;

  // Reads at most `count` bytes at the position; answers how many were read
  // (0 for a count of 0 or less).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes `count` bytes at the position; answers how many were written
  // (0 for a count of 0 or less, or when memory or disk runs out).
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;

  // RAISES: EReadError ("Stream read error") unless exactly `count` bytes
  // were read; a negative count always raises.
  void ReadBuffer(void* buffer, std::int64_t count);
  // RAISES: EWriteError ("Stream write error") unless exactly `count` bytes
  // were written; a negative count always raises.
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies `count` bytes (all from position 0 when count is 0) from `source`
  // and answers the number copied.
  // RAISES: EReadError / EWriteError; EReadError for a negative count.
  std::int64_t CopyFrom(Stream& source, std::int64_t count);
};

class MemoryStream : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  void SetSize(std::int64_t size) override;
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t position_ = 0;
};

class FileStream : public Stream {
 public:
  enum class Mode { kCreate, kOpenRead, kOpenReadWrite };
  // Files are opened with O_CLOEXEC; created files get mode 0600.
  // RAISES: EFCreateError (kCreate) or EFOpenError when the file cannot be opened.
  FileStream(const std::string& path, Mode mode);
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  std::int64_t Size() const override;
  void SetSize(std::int64_t size) override;
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;

 private:
  int fd_ = -1;
  std::int64_t position_ = 0;
};

}  // namespace rtl
