/*
 * These are byte streams with a position. The Stream base builds ReadBuffer, WriteBuffer and
 * CopyFrom on the virtual Read and Write, and turns their short counts into exceptions.
 * MemoryStream keeps its bytes in a vector that grows on writes past the end. FileStream never
 * moves the descriptor's own offset: every transfer is a pread or pwrite at position_ plus an
 * offset, split into chunks by MoveBytes. Both classes keep position_ apart from the size, so a
 * position past the end is legal until a write fills the gap.
 */
#include "rtl/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/standard_descriptors.h"

namespace rtl {

namespace {

constexpr char kReadErrorMessage[] = "Stream read error";
constexpr char kWriteErrorMessage[] = "Stream write error";
constexpr char kCreateErrorMessage[] = "Unable to create file \"%s\": %s";
constexpr char kOpenErrorMessage[] = "Unable to open file \"%s\": %s";
constexpr char kInvalidPositionMessage[] = "Invalid stream position %d";
constexpr char kInvalidSizeMessage[] = "Invalid stream size %d";
constexpr char kOutOfMemoryMessage[] = "Out of memory while expanding memory stream";
constexpr char kFileSizeErrorMessage[] = "Unable to change the size of a file: %s";
constexpr char kFileStatErrorMessage[] = "Unable to read the size of a file: %s";

// CopyFrom moves data through a buffer of at most this many bytes.
constexpr std::int64_t kCopyChunk = 64 * 1024;
// One pread/pwrite call moves at most this many bytes (fits ssize_t on i386).
constexpr std::int64_t kIoChunk = 1 << 30;

// Runs `io` (a pread or pwrite at an offset from the position) until
// `count` bytes have moved, the file ends or an error stops it; answers the
// bytes moved (0 for a count of 0 or less).
template <class Io>
std::int64_t MoveBytes(std::int64_t count, Io io) {
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t n = io(done, static_cast<std::size_t>(std::min(count - done, kIoChunk)));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 (end of file, or nothing written) or any error other than EINTR stops the
    // loop, so the caller sees a short count instead of the errno.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

}  // namespace

void Stream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count == 0) return;
  // Read answers short counts at the end of the data or on failure; here any count short of
  // `count` becomes an exception.
  if (count < 0 || Read(buffer, count) != count) throw EReadError(kReadErrorMessage);
}

void Stream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count == 0) return;
  if (count < 0 || Write(buffer, count) != count) throw EWriteError(kWriteErrorMessage);
}

std::int64_t Stream::CopyFrom(Stream& source, std::int64_t count) {
  if (count < 0) throw EReadError(kReadErrorMessage);
  // A count of 0 means the whole source: it is rewound and its size taken, so a 10-byte source
  // gives a count of 10. An empty source copies nothing and answers 0.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // The buffer is the smaller of count and 64 KiB, so a 100-byte copy allocates 100 bytes, not a
  // full chunk.
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(count, kCopyChunk)));
  std::int64_t left = count;
  while (left > 0) {
    const std::int64_t n = std::min(left, kCopyChunk);
    // ReadBuffer raises on a short read, so a source holding fewer than `count` bytes stops the
    // copy partway, after earlier chunks were already written.
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= n;
  }
  return count;
}

void MemoryStream::SetSize(std::int64_t size) {
  if (size < 0 || static_cast<std::uint64_t>(size) > bytes_.max_size()) {
    throw EStreamError(Format(kInvalidSizeMessage, {static_cast<long long>(size)}));
  }
  try {
    bytes_.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    throw EStreamError(kOutOfMemoryMessage);
  }
  position_ = std::min(position_, size);
}

void MemoryStream::SetPosition(std::int64_t position) {
  if (position < 0) {
    throw EStreamError(Format(kInvalidPositionMessage, {static_cast<long long>(position)}));
  }
  position_ = position;
}

std::int64_t MemoryStream::Read(void* buffer, std::int64_t count) {
  const std::int64_t size = Size();
  // A position past the end, which SetPosition allows, reads nothing.
  if (count <= 0 || position_ >= size) return 0;
  const std::int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t MemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // This keeps position_ + count from signed overflow: a position near INT64_MAX answers 0 instead
  // of wrapping.
  if (count > std::numeric_limits<std::int64_t>::max() - position_) return 0;
  const std::int64_t end = position_ + count;
  if (end > Size()) {
    // A size beyond max_size or a failed allocation answers 0 rather than raising; WriteBuffer
    // turns that 0 into EWriteError.
    if (static_cast<std::uint64_t>(end) > bytes_.max_size()) return 0;
    try {
      // resize() zero-fills any gap between the old end and the position.
      bytes_.resize(static_cast<std::size_t>(end));
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

FileStream::FileStream(const std::string& path, Mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case Mode::kOpenRead:
      flags |= O_RDONLY;
      break;
    case Mode::kOpenReadWrite:
      flags |= O_RDWR;
      break;
  }
  do {
    // A negative result from open passes through AboveStandardDescriptors unchanged, so open's
    // errno reaches both the EINTR retry and the error message.
    fd_ = AboveStandardDescriptors(::open(path.c_str(), flags, 0600));
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ >= 0) return;
  const std::string reason = SysErrorMessage(errno);
  if (mode == Mode::kCreate) throw EFCreateError(Format(kCreateErrorMessage, {path, reason}));
  throw EFOpenError(Format(kOpenErrorMessage, {path, reason}));
}

FileStream::~FileStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t FileStream::Size() const {
  struct stat info {};
  // The size comes from fstat on each call, so it follows every write and truncation made through
  // this descriptor.
  if (::fstat(fd_, &info) != 0) throw EStreamError(Format(kFileStatErrorMessage, {SysErrorMessage(errno)}));
  return static_cast<std::int64_t>(info.st_size);
}

void FileStream::SetSize(std::int64_t size) {
  if (size < 0) throw EStreamError(Format(kInvalidSizeMessage, {static_cast<long long>(size)}));
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) throw EStreamError(Format(kFileSizeErrorMessage, {SysErrorMessage(errno)}));
  position_ = std::min(position_, size);
}

void FileStream::SetPosition(std::int64_t position) {
  if (position < 0) {
    throw EStreamError(Format(kInvalidPositionMessage, {static_cast<long long>(position)}));
  }
  position_ = position;
}

std::int64_t FileStream::Read(void* buffer, std::int64_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  const std::int64_t done = MoveBytes(count, [&](std::int64_t offset, std::size_t n) {
    // The offset is position_ plus the bytes done so far, so each retry or chunk goes on where the
    // last one stopped without a seek.
    return ::pread(fd_, out + offset, n, static_cast<off_t>(position_ + offset));
  });
  // A short read, at end of file or on an error, still advances by the bytes actually read.
  position_ += done;
  return done;
}

std::int64_t FileStream::Write(const void* buffer, std::int64_t count) {
  // This is the same overflow guard as MemoryStream::Write. A count of 0 or less goes on to
  // MoveBytes, which answers 0.
  if (count > std::numeric_limits<std::int64_t>::max() - position_) return 0;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  // Writing past the end leaves a hole, which reads back as zeros.
  const std::int64_t done = MoveBytes(count, [&](std::int64_t offset, std::size_t n) {
    return ::pwrite(fd_, in + offset, n, static_cast<off_t>(position_ + offset));
  });
  position_ += done;
  return done;
}

}  // namespace rtl
