// The window's position bookkeeping, checked against the file's own bytes:
// every read must deliver exactly the bytes at the position, however the
// position got there and wherever the window happens to lie.
#include "d88/image_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "testing/d88_builder.h"
#include "testing/tool_runner.h"

namespace d88 {
namespace {

using d88test::Bytes;

constexpr std::int64_t kWindow = ImageFile::kWindowSize;
// Several windows, the last one short.
constexpr std::int64_t kFileSize = 4 * kWindow + kWindow / 2 + 7;

enum class Move { kSeek, kSkip };

struct Step {
  const char* name;
  Move move;
  std::int64_t amount;    // offset for kSeek, distance for kSkip
  std::int32_t count;     // bytes asked for
  std::int32_t expected;  // bytes that must arrive
};

// Reads count bytes at the file's current position (by read, or by readAt
// of that position) and checks them against `bytes`, the file's contents:
// the first `expected` bytes of dest are the file's bytes at the position,
// the rest of dest is untouched, and the position moved past the bytes
// delivered.
void expectRead(ImageFile& file, const Bytes& bytes, std::int32_t count,
                std::int32_t expected, bool readAt = false) {
  const std::int64_t start = file.position();
  const std::size_t room = count > 0 ? static_cast<std::size_t>(count) : 0;
  Bytes dest(room + 8, 0xEE);
  ASSERT_EQ(readAt ? file.readAt(start, dest.data(), count)
                   : file.read(dest.data(), count),
            expected);
  for (std::int32_t i = 0; i < expected; ++i) {
    const auto at = static_cast<std::size_t>(start + i);
    ASSERT_EQ(dest[static_cast<std::size_t>(i)], bytes[at])
        << "byte " << i << " of the read, file offset " << at;
  }
  for (std::size_t i = static_cast<std::size_t>(expected); i < dest.size();
       ++i) {
    ASSERT_EQ(dest[i], 0xEE) << "dest byte " << i << " written";
  }
  EXPECT_EQ(file.position(), start + expected);
}

class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes = d88test::pattern(kFileSize, 0x1F11E);
    path = dir.file("image.d88");
    d88test::writeFile(path, bytes);
    ASSERT_TRUE(file->open(path.c_str()));
  }

  d88test::ScratchDir dir;
  std::string path;
  Bytes bytes;
  std::unique_ptr<ImageFile> file = std::make_unique<ImageFile>();
};

TEST_F(ImageFileTest, SeeksAndReadsDeliverTheFilesBytes) {
  // Steps run in order: each starts where the one before left the position
  // and the window.
  const Step steps[] = {
      {"start", Move::kSeek, 0, 100, 100},
      {"relative, inside the window", Move::kSkip, 1000, 500, 500},
      {"ending exactly at the window's end", Move::kSeek, kWindow - 16, 16, 16},
      {"starting exactly at the window's end", Move::kSkip, 0, 16, 16},
      {"back over the window's end", Move::kSkip, -64, 32, 32},
      {"across a window boundary", Move::kSeek, 2 * kWindow - 10, 20, 20},
      {"inside the window loaded by the read before", Move::kSeek,
       2 * kWindow + 100, 50, 50},
      {"backwards before the window", Move::kSeek, 1000, 10, 10},
      {"forwards inside the window", Move::kSeek, 3000, 10, 10},
      {"backwards into the window, relative", Move::kSkip, -2000, 10, 10},
      {"relative, past the window", Move::kSkip, kWindow + 500, 300, 300},
      {"a read longer than the window", Move::kSeek, 1234,
       static_cast<std::int32_t>(3 * kWindow),
       static_cast<std::int32_t>(3 * kWindow)},
      {"straight on from a long read", Move::kSkip, 0, 64, 64},
      {"far forward", Move::kSeek, 4 * kWindow + 1000, 1000, 1000},
      {"a short read at the end of the file", Move::kSeek, kFileSize - 10, 100,
       10},
      {"then nothing at the end", Move::kSkip, 0, 100, 0},
      {"at the end, by an absolute seek", Move::kSeek, kFileSize, 1, 0},
      {"past the end", Move::kSeek, kFileSize + 1000, 1, 0},
      {"back to the start after the end was reached", Move::kSeek, 0, 100, 100},
      {"inside the last window, running past the end", Move::kSeek,
       kFileSize - 100, 200, 100},
      {"backwards from the end into the last window", Move::kSkip, -300, 100,
       100},
      {"longer than what is left", Move::kSeek, kFileSize - kWindow - 500,
       static_cast<std::int32_t>(2 * kWindow),
       static_cast<std::int32_t>(kWindow + 500)},
      {"the last byte alone", Move::kSeek, kFileSize - 1, 1, 1},
      {"negative position", Move::kSeek, -1, 10, 0},
      {"negative position, read that would reach the start", Move::kSeek, -5,
       10, 0},
      {"relative back to a negative position", Move::kSkip, -100, 10, 0},
      {"count 0", Move::kSeek, 4000, 0, 0},
      {"negative count", Move::kSeek, 4000, -5, 0},
      {"after the empty reads, the same position", Move::kSkip, 0, 8, 8},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::int64_t before = file->position();
    if (step.move == Move::kSeek) {
      file->seek(step.amount);
      ASSERT_EQ(file->position(), step.amount);
    } else {
      file->skip(step.amount);
      ASSERT_EQ(file->position(), before + step.amount);
    }
    expectRead(*file, bytes, step.count, step.expected);
  }
}

TEST_F(ImageFileTest, WalkOfRandomSeeksMatchesTheFile) {
  // Track-walk-like traffic: hops forward over data, now and then back to
  // where the walk began, and jumps anywhere, before the start and past the
  // end included; one read in four of a header's few bytes by readAt, which
  // leaves the window where it was.
  std::uint32_t x = 12345;
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  std::int64_t walkStart = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::uint32_t kind = next() % 8;
    if (kind == 0) {
      walkStart = static_cast<std::int64_t>(next() % (kFileSize + 2000)) - 1000;
      file->seek(walkStart);
    } else if (kind == 1) {
      file->seek(walkStart);
    } else {
      file->skip(static_cast<std::int64_t>(next() % 2304) - 256);
    }
    const std::int64_t at = file->position();
    const bool readAt = next() % 4 == 0;
    const auto count = static_cast<std::int32_t>(next() % (readAt ? 20 : 2048));
    std::int32_t expected = 0;
    if (at >= 0 && at < kFileSize) {
      expected = static_cast<std::int32_t>(
          std::min<std::int64_t>(count, kFileSize - at));
    }
    SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(at) +
                 " count " + std::to_string(count));
    expectRead(*file, bytes, count, expected, readAt);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(ImageFile, ReadsFilesOfEveryLengthAroundTheWindowSize) {
  d88test::ScratchDir dir;
  auto file = std::make_unique<ImageFile>();
  for (const std::int64_t size : {std::int64_t{0}, std::int64_t{1}, kWindow - 1,
                                  kWindow, kWindow + 1, 2 * kWindow}) {
    SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
    const Bytes bytes = d88test::pattern(static_cast<std::size_t>(size), 7);
    const std::string path = dir.file(std::to_string(size));
    d88test::writeFile(path, bytes);
    ASSERT_TRUE(file->open(path.c_str()));
    // Odd-sized pieces, so that reads land on every kind of boundary.
    for (std::int64_t at = 0; at < size; at += 999) {
      const std::int64_t left = size - at;
      expectRead(*file, bytes, 999,
                 static_cast<std::int32_t>(std::min<std::int64_t>(999, left)));
    }
    expectRead(*file, bytes, 1, 0);
    file->seek(size - 1);
    expectRead(*file, bytes, 2, size > 0 ? 1 : 0);
  }
}

TEST_F(ImageFileTest, ReopenStartsAtTheNewFilesFirstByte) {
  file->seek(5000);
  expectRead(*file, bytes, 100, 100);

  // Same length, other bytes: nothing of the old window may show through.
  const Bytes other = d88test::pattern(kFileSize, 0x0BE7);
  const std::string otherPath = dir.file("other.d88");
  d88test::writeFile(otherPath, other);
  ASSERT_TRUE(file->open(otherPath.c_str()));
  EXPECT_EQ(file->position(), 0);
  expectRead(*file, other, 100, 100);
  file->seek(5000);
  expectRead(*file, other, 100, 100);

  // Reopening the first file after reading its end: the end found before
  // must not cut the new reads short.
  file->seek(kFileSize - 10);
  expectRead(*file, other, 100, 10);
  const Bytes longer = d88test::pattern(kFileSize + kWindow, 3);
  d88test::writeFile(path, longer);
  ASSERT_TRUE(file->open(path.c_str()));
  file->seek(kFileSize);
  expectRead(*file, longer, 100, 100);
}

// A file cut short after its length was taken ends where a read finds its
// end: the bytes before that end are still read, none after it, also when
// the file grows again, until refresh() takes its length anew.
TEST_F(ImageFileTest, FileCutShortWhileOpenEndsWhereItNowEnds) {
  const std::int64_t now = 2 * kWindow + 1000;
  d88test::writeFile(path, Bytes(bytes.begin(), bytes.begin() + now));
  file->seek(now - 100);
  expectRead(*file, bytes, 1000, 100);
  // Before the window that found the end, and after that end.
  file->seek(now - 300);
  expectRead(*file, bytes, 150, 150);
  file->seek(now);
  expectRead(*file, bytes, 10, 0);

  d88test::writeFile(path, bytes);
  file->seek(now);
  expectRead(*file, bytes, 10, 0);
  file->refresh();
  file->seek(now);
  expectRead(*file, bytes, 10, 10);
}

TEST_F(ImageFileTest, ClosedOrMissingFileReadsNothing) {
  file->close();
  EXPECT_FALSE(file->isOpen());
  expectRead(*file, bytes, 10, 0);

  ASSERT_TRUE(file->open(path.c_str()));
  EXPECT_FALSE(file->open(dir.file("missing.d88").c_str()));
  EXPECT_FALSE(file->isOpen());
  expectRead(*file, bytes, 10, 0);
}

// A stream is copied byte for byte: windows of zeros are left as holes in
// the copy, which read as zeros, and a copy that ends in a hole still has
// the stream's length.
TEST(ImageFile, StreamIsCopiedByteForByteItsZerosAsHoles) {
  if (!d88test::isPosix()) GTEST_SKIP() << "FIFOs are POSIX only";
  // With no caller to refuse it, any header: the copy goes on past it.
  const auto header = [] { return d88test::pattern(688, 9); };
  const auto zeros = [](std::int64_t count) {
    return Bytes(static_cast<std::size_t>(count), 0);
  };
  const auto data = [](std::int64_t count) {
    return d88test::pattern(static_cast<std::size_t>(count), 5);
  };
  struct Case {
    const char* name;
    Bytes stream;
  };
  const Case cases[] = {
      {"data to the end", d88test::concat({header(), data(3 * kWindow)})},
      {"windows of zeros between data",
       d88test::concat(
           {header(), data(kWindow), zeros(3 * kWindow), data(kWindow / 3)})},
      {"ends in windows of zeros",
       d88test::concat({header(), data(kWindow), zeros(2 * kWindow + 5)})},
      {"the header alone", header()},
      // A window that holds one byte other than zero is no hole.
      {"a window of zeros but its last byte",
       d88test::concat({header(), data(kWindow - 688), zeros(kWindow - 1),
                        Bytes{1}, data(5)})},
      {"a window of zeros but its first byte",
       d88test::concat({header(), data(kWindow - 688), Bytes{1},
                        zeros(kWindow - 1), data(5)})},
      // Zero in every other byte: 00 01 00 01 ..., one 16-bit value stored
      // high byte first, over and over.
      {"a window of zeros by turns",
       d88test::concat({header(), data(kWindow - 688),
                        [] {
                          Bytes bytes(kWindow, 0);
                          for (std::size_t i = 1; i < bytes.size(); i += 2) {
                            bytes[i] = 1;
                          }
                          return bytes;
                        }(),
                        data(5)})},
  };
  d88test::ScratchDir dir;
  auto file = std::make_unique<ImageFile>();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string fifo = dir.file(row.name);
    d88test::makeFifo(fifo);
    std::thread writer([&] { d88test::writeFile(fifo, row.stream); });
    const bool opened = file->open(fifo.c_str());
    writer.join();
    ASSERT_TRUE(opened);
    EXPECT_EQ(file->error(), 0);
    EXPECT_FALSE(file->isCutShort());
    EXPECT_EQ(file->length(), static_cast<std::int64_t>(row.stream.size()));
    Bytes copy(row.stream.size() + 1, 0xEE);
    EXPECT_EQ(file->read(copy.data(), static_cast<std::int32_t>(copy.size())),
              static_cast<std::int32_t>(row.stream.size()));
    copy.pop_back();
    EXPECT_TRUE(copy == row.stream);
  }
}

// The first header a caller was asked about, and how often it was asked.
Bytes headerAsked;
int timesAsked = 0;

bool refuse(const unsigned char* header) {
  headerAsked.assign(header, header + 688);
  ++timesAsked;
  return false;
}

// Whether a stream is worth copying is the caller's to say: it is asked
// once, with the first header's 688 bytes, as soon as they are in, and the
// copy of one it refuses ends there, holding the header. A file on disk is
// read as it is, without asking.
TEST(ImageFile, CallerMayRefuseAStreamAtItsFirstHeader) {
  if (!d88test::isPosix()) GTEST_SKIP() << "/dev/zero is POSIX only";
  // Every byte from the start, read in pieces.
  const auto wholeFile = [](ImageFile& file) {
    Bytes bytes;
    unsigned char piece[4096];
    file.seek(0);
    for (std::int32_t got = 0; (got = file.read(piece, 4096)) > 0;) {
      bytes.insert(bytes.end(), piece, piece + got);
    }
    return bytes;
  };
  auto file = std::make_unique<ImageFile>();
  // Zeros without end: a copy that did not stop would take 2 GiB.
  ASSERT_TRUE(file->open("/dev/zero", refuse));
  EXPECT_EQ(timesAsked, 1);
  EXPECT_EQ(headerAsked, Bytes(688, 0));
  EXPECT_EQ(file->error(), 0);
  const Bytes copy = wholeFile(*file);
  EXPECT_GE(copy.size(), 688u);
  EXPECT_LE(copy.size(), static_cast<std::size_t>(kWindow))
      << "the copy ends with the window of the header";
  EXPECT_EQ(copy, Bytes(copy.size(), 0));

  d88test::ScratchDir dir;
  const Bytes bytes = d88test::pattern(3 * kWindow, 4);
  const std::string path = dir.file("image.d88");
  d88test::writeFile(path, bytes);
  ASSERT_TRUE(file->open(path.c_str(), refuse));
  EXPECT_EQ(timesAsked, 1) << "a file on disk is not asked about";
  EXPECT_TRUE(wholeFile(*file) == bytes);
}

}  // namespace
}  // namespace d88
