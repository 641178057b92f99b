/*
 * Checks the rtl::Stream contract against a memory stream and a file stream through one
 * parameterized suite, where each test builds a fresh stream with StreamKind::make inside its own
 * temporary folder. The contract covers reading and writing at the position, gaps filled with
 * zeros, short reads, negative and overflowing counts, resizing, and CopyFrom with and without a
 * count. Further tests cover what only one kind does: a memory stream built from bytes, and a file
 * stream's permissions, close-on-exec flag, open modes and error messages.
 */
#include "rtl/streams.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_folder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

using TempFolder = testing_support::ScopedTempDir;

// Rewinds first and leaves the position at the end. ReadBuffer raises on a short read, so a Size
// larger than the readable bytes fails the test instead of returning padding.
Bytes ReadAll(rtl::Stream& s) {
  s.SetPosition(0);
  Bytes out(static_cast<std::size_t>(s.Size()));
  s.ReadBuffer(out.data(), static_cast<std::int64_t>(out.size()));
  return out;
}

// The shared contract, run against both stream kinds.
struct StreamKind {
  const char* name;
  // Takes the fixture's folder, so the file kind creates its file inside a folder that is removed
  // after the test.
  std::function<std::unique_ptr<rtl::Stream>(TempFolder&)> make;
};

class StreamContractTest : public ::testing::TestWithParam<StreamKind> {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp ends the test before `make` runs in a folder that does not exist.
    ASSERT_FALSE(folder_.path().empty());
    stream_ = GetParam().make(folder_);
  }
  // Declared before `stream_`, so it is destroyed after it: the file stream closes before its
  // folder is removed.
  TempFolder folder_;
  std::unique_ptr<rtl::Stream> stream_;
};

TEST_P(StreamContractTest, WrittenBytesReadBack) {
  rtl::Stream& s = *stream_;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.Size(), 5);
  s.SetPosition(1);
  char got[3] = {};
  s.ReadBuffer(got, 3);
  EXPECT_EQ(std::string(got, 3), "ell");
  EXPECT_EQ(s.Position(), 4);
}

TEST_P(StreamContractTest, OverwriteInTheMiddleKeepsTheSize) {
  rtl::Stream& s = *stream_;
  s.WriteBuffer("abcdef", 6);
  s.SetPosition(2);
  s.WriteBuffer("XY", 2);
  EXPECT_EQ(s.Size(), 6);
  EXPECT_EQ(ReadAll(s), ToBytes("abXYef"));
}

// Moving the position past the end leaves Size at 2. The write at 5 then fills bytes 2 to 4 with
// zeros.
TEST_P(StreamContractTest, WritePastTheEndFillsTheGapWithZeros) {
  rtl::Stream& s = *stream_;
  s.WriteBuffer("ab", 2);
  s.SetPosition(5);
  EXPECT_EQ(s.Size(), 2);
  s.WriteBuffer("z", 1);
  EXPECT_EQ(ReadAll(s), (Bytes{'a', 'b', 0, 0, 0, 'z'}));
}

// Read answers how many bytes it got: 2 of the 10 asked for from position 1 of 3. At or beyond the
// end it answers 0 and raises nothing.
TEST_P(StreamContractTest, ReadAtTheEndAnswersWhatIsLeft) {
  rtl::Stream& s = *stream_;
  s.WriteBuffer("abc", 3);
  s.SetPosition(1);
  char got[10] = {};
  EXPECT_EQ(s.Read(got, 10), 2);
  EXPECT_EQ(s.Position(), 3);
  EXPECT_EQ(s.Read(got, 10), 0);
  s.SetPosition(100);
  EXPECT_EQ(s.Read(got, 10), 0);
}

// ReadBuffer needs every byte asked for, and 4 from 3 raises EReadError with the fixed message.
TEST_P(StreamContractTest, ShortReadBufferRaisesReadError) {
  rtl::Stream& s = *stream_;
  s.WriteBuffer("abc", 3);
  s.SetPosition(0);
  char got[4];
  try {
    s.ReadBuffer(got, 4);
    FAIL() << "no exception";
  } catch (const rtl::EReadError& e) {
    EXPECT_STREQ(e.ClassName(), "EReadError");
    EXPECT_EQ(e.Message(), "Stream read error");
  }
}

// Read and Write treat a negative count as nothing and leave position and size alone. The Buffer
// forms raise for it, because nothing is not the count asked for, yet a count of 0 raises nothing.
TEST_P(StreamContractTest, NegativeCountsReadAndWriteNothing) {
  rtl::Stream& s = *stream_;
  s.WriteBuffer("abc", 3);
  s.SetPosition(0);
  char buffer[4] = {};
  EXPECT_EQ(s.Read(buffer, -1), 0);
  EXPECT_EQ(s.Write(buffer, -1), 0);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Size(), 3);
  EXPECT_THROW(s.ReadBuffer(buffer, -1), rtl::EReadError);
  EXPECT_THROW(s.WriteBuffer(buffer, -1), rtl::EWriteError);
  EXPECT_NO_THROW(s.ReadBuffer(buffer, 0));
  EXPECT_NO_THROW(s.WriteBuffer(buffer, 0));
}

TEST_P(StreamContractTest, NegativePositionAndSizeRaiseStreamError) {
  EXPECT_THROW(stream_->SetPosition(-1), rtl::EStreamError);
  EXPECT_THROW(stream_->SetSize(-1), rtl::EStreamError);
}

// Position plus 3 would pass the int64 maximum, so nothing is written. Size stays 0, which also
// shows that setting a far position does not grow the stream.
TEST_P(StreamContractTest, WriteWhoseEndOverflowsWritesNothing) {
  rtl::Stream& s = *stream_;
  s.SetPosition(std::numeric_limits<std::int64_t>::max() - 1);
  EXPECT_EQ(s.Write("abc", 3), 0);
  EXPECT_THROW(s.WriteBuffer("abc", 3), rtl::EWriteError);
  EXPECT_EQ(s.Size(), 0);
}

// Cutting to 3 pulls the position of 6 back to the new end. Growing to 5 leaves the position at 3
// and adds zeros.
TEST_P(StreamContractTest, SetSizeTruncatesAndExtendsWithZeros) {
  rtl::Stream& s = *stream_;
  s.WriteBuffer("abcdef", 6);
  s.SetSize(3);
  EXPECT_EQ(s.Size(), 3);
  EXPECT_EQ(s.Position(), 3);  // was past the new end
  s.SetSize(5);
  EXPECT_EQ(s.Position(), 3);
  EXPECT_EQ(ReadAll(s), (Bytes{'a', 'b', 'c', 0, 0}));
}

// A count of 0 copies the whole source from offset 0, ignoring its position 7, and answers 10.
TEST_P(StreamContractTest, CopyFromWithZeroCopiesEverythingFromTheStart) {
  rtl::MemoryStream source(ToBytes("0123456789"));
  source.SetPosition(7);
  EXPECT_EQ(stream_->CopyFrom(source, 0), 10);
  EXPECT_EQ(ReadAll(*stream_), ToBytes("0123456789"));
}

// A positive count copies from the source's position 2, giving "234", and leaves the source 3
// bytes on at 5.
TEST_P(StreamContractTest, CopyFromWithCountCopiesFromThePosition) {
  rtl::MemoryStream source(ToBytes("0123456789"));
  source.SetPosition(2);
  EXPECT_EQ(stream_->CopyFrom(source, 3), 3);
  EXPECT_EQ(ReadAll(*stream_), ToBytes("234"));
  EXPECT_EQ(source.Position(), 5);
}

// Asking for 5 of 4 bytes raises, and so does a negative count.
TEST_P(StreamContractTest, CopyFromPastTheSourceEndRaisesReadError) {
  rtl::MemoryStream source(ToBytes("0123"));
  EXPECT_THROW(stream_->CopyFrom(source, 5), rtl::EReadError);
  EXPECT_THROW(stream_->CopyFrom(source, -1), rtl::EReadError);
}

TEST_P(StreamContractTest, CopyFromLargerThanOneChunk) {
  Bytes big(200000);
  // The bytes are i*7 taken mod 256, so a chunk written in the wrong place shows up as a mismatch.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  rtl::MemoryStream source(big);
  EXPECT_EQ(stream_->CopyFrom(source, 0), 200000);
  EXPECT_EQ(ReadAll(*stream_), big);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StreamContractTest,
    ::testing::Values(StreamKind{"Memory", [](TempFolder&) { return std::make_unique<rtl::MemoryStream>(); }},
                      StreamKind{"File",
                                 [](TempFolder& folder) {
                                   return std::make_unique<rtl::FileStream>(folder.File("contract.bin"),
                                                                            rtl::FileStream::Mode::kCreate);
                                 }}),
    testing_support::CaseName());

// The stream starts at position 0 over the given bytes, and a write at the end appends to them.
TEST(MemoryStream, StartsFromGivenBytes) {
  rtl::MemoryStream s(ToBytes("xyz"));
  EXPECT_EQ(s.Size(), 3);
  EXPECT_EQ(s.Position(), 0);
  s.SetPosition(3);
  s.WriteBuffer("!", 1);
  EXPECT_EQ(s.Bytes(), ToBytes("xyz!"));
}

// The descriptor of `path` that this process holds open, or -1.
int OpenDescriptorOf(const std::string& path) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) found = std::atoi(entry->d_name);
  }
  closedir(dir);
  return found;
}

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }
  TempFolder folder_;
};

// kCreate must give a descriptor with FD_CLOEXEC set and a file whose permission bits are exactly
// 0600. The descriptor must be gone once the stream's scope ends.
TEST_F(FileStreamTest, CreatedFileIsPrivateAndClosedOnExec) {
  const std::string path = folder_.File("private.bin");
  {
    rtl::FileStream s(path, rtl::FileStream::Mode::kCreate);
    const int fd = OpenDescriptorOf(path);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }
  EXPECT_EQ(OpenDescriptorOf(path), -1);  // closed by the destructor
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileStreamTest, ContentSurvivesReopening) {
  const std::string path = folder_.File("data.bin");
  {
    rtl::FileStream s(path, rtl::FileStream::Mode::kCreate);
    s.WriteBuffer("persisted", 9);
  }
  rtl::FileStream s(path, rtl::FileStream::Mode::kOpenRead);
  EXPECT_EQ(s.Size(), 9);
  EXPECT_EQ(ReadAll(s), ToBytes("persisted"));
}

// kCreate cuts an existing file to 0 bytes.
TEST_F(FileStreamTest, CreateEmptiesAnExistingFile) {
  const std::string path = folder_.File("again.bin");
  {
    rtl::FileStream s(path, rtl::FileStream::Mode::kCreate);
    s.WriteBuffer("old content", 11);
  }
  rtl::FileStream s(path, rtl::FileStream::Mode::kCreate);
  EXPECT_EQ(s.Size(), 0);
}

// kOpenReadWrite keeps the content and starts at 0, so appending needs SetPosition(Size()) first.
TEST_F(FileStreamTest, OpenReadWriteKeepsContentAndWritesAtThePosition) {
  const std::string path = folder_.File("rw.bin");
  {
    rtl::FileStream s(path, rtl::FileStream::Mode::kCreate);
    s.WriteBuffer("abcdef", 6);
  }
  {
    rtl::FileStream s(path, rtl::FileStream::Mode::kOpenReadWrite);
    EXPECT_EQ(s.Position(), 0);
    s.SetPosition(s.Size());
    s.WriteBuffer("gh", 2);
  }
  rtl::FileStream s(path, rtl::FileStream::Mode::kOpenRead);
  EXPECT_EQ(ReadAll(s), ToBytes("abcdefgh"));
}

// On a stream opened for reading, writing raises EWriteError and resizing raises EStreamError.
TEST_F(FileStreamTest, WriteToReadOnlyStreamRaisesWriteError) {
  const std::string path = folder_.File("ro.bin");
  { rtl::FileStream s(path, rtl::FileStream::Mode::kCreate); }
  rtl::FileStream s(path, rtl::FileStream::Mode::kOpenRead);
  try {
    s.WriteBuffer("x", 1);
    FAIL() << "no exception";
  } catch (const rtl::EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
  EXPECT_THROW(s.SetSize(10), rtl::EStreamError);
}

// Both open modes refuse a missing file with EFOpenError, whose message quotes the path and ends
// with strerror(ENOENT).
TEST_F(FileStreamTest, MissingFileRaisesOpenErrorWithReason) {
  const std::string path = folder_.path() + "/missing.bin";
  for (auto mode : {rtl::FileStream::Mode::kOpenRead, rtl::FileStream::Mode::kOpenReadWrite}) {
    try {
      rtl::FileStream s(path, mode);
      FAIL() << "no exception";
    } catch (const rtl::EFOpenError& e) {
      EXPECT_STREQ(e.ClassName(), "EFOpenError");
      EXPECT_EQ(e.Message(), "Unable to open file \"" + path + "\": " + std::strerror(ENOENT));
    }
  }
}

// The parent folders do not exist, so kCreate fails with ENOENT, reported through EFCreateError.
TEST_F(FileStreamTest, UncreatableFileRaisesCreateErrorWithReason) {
  const std::string path = folder_.path() + "/no/such/folder.bin";
  try {
    rtl::FileStream s(path, rtl::FileStream::Mode::kCreate);
    FAIL() << "no exception";
  } catch (const rtl::EFCreateError& e) {
    EXPECT_STREQ(e.ClassName(), "EFCreateError");
    EXPECT_EQ(e.Message(), "Unable to create file \"" + path + "\": " + std::strerror(ENOENT));
  }
}

}  // namespace
