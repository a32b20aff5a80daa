// D88Reader on images built by the test-side builder: the scan of the image
// chain, selection, and what open and a failed open leave.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "d88/d88_reader.h"
#include "d88/reader_test_fixture.h"
#include "testing/d88_builder.h"
#include "testing/tool_runner.h"

namespace d88 {
namespace {

// The reader's fixture, under this file's name.
class D88ReaderScanTest : public ReaderTest {};

// ---------------------------------------------------------------------------
// Scan and selection

// A reader that has had no file: nothing is counted or selected, and no
// track is read.
TEST_F(D88ReaderScanTest, StartsClosedWithNothingSelected) {
  for (const bool openWithNoPath : {false, true}) {
    SCOPED_TRACE(openWithNoPath ? "open(nullptr) while nothing is open"
                                : "a new reader");
    reader = std::make_unique<D88Reader>();
    if (openWithNoPath) {
      EXPECT_TRUE(reader->open(nullptr));
    }
    EXPECT_EQ(reader->getImageCount(), 0);
    EXPECT_EQ(reader->getMediaType(), -1);
    EXPECT_STREQ(reader->getDiskName(), "");
    EXPECT_EQ(reader->getCachedTrack(), -1);
    EXPECT_FALSE(reader->selectImage(0));
    EXPECT_EQ(reader->getMediaType(), -1);
    expectTrackUnusable(0, 0, 0, 1, 3);
  }
}

TEST_F(D88ReaderScanTest, ScanCountsTheCompleteHeadersOfTheChain) {
  Image withTrack;
  withTrack.name = "CUT";
  withTrack.addSector(0, 0, 0, 1, 3, data(0, 1, 1024));

  std::vector<Bytes> sixtyFive;
  sixtyFive.reserve(65);
  for (int i = 0; i < 65; ++i) {
    sixtyFive.push_back(header("IMAGE" + std::to_string(i), std::nullopt));
  }

  struct Row {
    const char* name;
    Bytes file;
    std::int32_t count;
    const char* lastName;  // name of image count - 1
  };
  const Row rows[] = {
      {"empty file", {}, 0, ""},
      {"shorter than a header", prefix(header("X", 688), 687), 0, ""},
      {"one header, nothing after it", header("ONE", 688), 1, "ONE"},
      {"file ends inside the track data",
       prefix(d88test::build(withTrack), 0x2B0 + 20), 1, "CUT"},
      {"file ends inside the second header",
       d88test::concat({header("FIRST", 688), prefix(header("X", 688), 687)}),
       1, "FIRST"},
      {"disk size 0 finds the same header 64 times", header("SAME", 0), 64,
       "SAME"},
      {"65 images: the 64 first", d88test::concat(sixtyFive), 64, "IMAGE63"},
      {"a disk size that steps back to the start",
       d88test::concat({header("A", 688), header("B", 0u - 688u)}), 64, "B"},
      {"disk size 0x7FFFFFFF", header("BIG", 0x7FFFFFFFu), 1, "BIG"},
      {"disk size 0x80000000", header("NEG", 0x80000000u), 1, "NEG"},
      {"disk size 0xFFFFFFFF", header("NEG", 0xFFFFFFFFu), 1, "NEG"},
      {"a chain that passes 2^31 - 1",
       d88test::concat({header("A", 688), header("B", 0x7FFFFFFFu)}), 2, "B"},
      {"a chain that reaches 2^31 - 1 exactly",
       d88test::concat({header("A", 688), header("B", 0x7FFFFFFFu - 688u)}), 2,
       "B"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(openFile(put(row.file)));
    EXPECT_EQ(reader->getImageCount(), row.count);
    if (row.count > 0) {
      EXPECT_TRUE(reader->selectImage(row.count - 1));
      EXPECT_STREQ(reader->getDiskName(), row.lastName);
      EXPECT_EQ(reader->getMediaType(), 0x20);
    }
    EXPECT_FALSE(reader->selectImage(row.count));
    EXPECT_EQ(reader->getMediaType(), -1);
    EXPECT_STREQ(reader->getDiskName(), "");
  }
}

TEST_F(D88ReaderScanTest, ScanAndSelectionNearTwoGigabytes) {
  // A sparse file with a second image just below 2^31: its disk size takes
  // the chain past 2^31 - 1, and one of its tracks lies past it. A record
  // stored there must not be found; one whose header starts at 2^31 - 1
  // itself is. Track 0's walk goes on from its first record to the one at
  // 2^31 - 1 and from there to one past it, where it ends.
  constexpr std::uint32_t kSecondImage = 0x7FFFFD00u;
  Image first;
  first.name = "LOW";
  first.diskSize = kSecondImage;
  Image second;
  second.name = "HIGH";
  second.media = 0x10;
  second.diskSize = 0x400;
  second.trackOffsets[0] = 0x2B0;  // at 0x7FFFFFB0: within 2^31 - 1
  second.trackOffsets[1] = 0x320;  // at 0x80000020: past it
  second.trackOffsets[2] = 0x2FF;  // at 0x7FFFFFFF: the last offset
  // 3 records in the track, 0x3F bytes of data: the next at 0x7FFFFFFF.
  const Bytes record = {0, 0, 1, 3, 3,    0, 0,   0,   0,   0,
                        0, 0, 0, 0, 0x3F, 0, 'D', 'A', 'T', 'A'};
  // 1 record in the track, 0x30 bytes: the next at 0x8000003F.
  const Bytes last = {1, 0, 1, 3, 1,    0, 0,   0,   0,   0,
                      0, 0, 0, 0, 0x30, 0, 'L', 'A', 'S', 'T'};
  const Bytes past = {2, 0, 1, 3, 3, 0, 0,   0,   0,   0,
                      0, 0, 0, 0, 4, 0, 'P', 'A', 'S', 'T'};

  const std::string path = dir.file("sparse.d88");
  {
    std::ofstream f(d88test::fsPath(path), std::ios::binary);
    const auto writeAt = [&f](std::int64_t at, const Bytes& bytes) {
      f.seekp(static_cast<std::streamoff>(at));
      f.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    };
    writeAt(0, d88test::build(first));
    writeAt(kSecondImage, d88test::build(second));
    writeAt(kSecondImage + 0x2B0, record);
    writeAt(kSecondImage + 0x2FF, last);
    writeAt(kSecondImage + 0x320, record);
    writeAt(kSecondImage + 0x33F, past);
    ASSERT_TRUE(f.flush());
  }

  ASSERT_TRUE(openFile(path));
  EXPECT_EQ(reader->getImageCount(), 2);
  ASSERT_TRUE(reader->selectImage(1));
  EXPECT_STREQ(reader->getDiskName(), "HIGH");
  EXPECT_EQ(reader->getMediaType(), 0x10);
  unsigned char dest[4] = {};
  EXPECT_EQ(reader->readSector(0, 0, 0, 1, 3, dest, 4), 4);
  EXPECT_EQ(std::memcmp(dest, "DATA", 4), 0);
  expectTrackUnusable(1, 0, 0, 1, 3);
  EXPECT_EQ(reader->readSector(2, 1, 0, 1, 3, dest, 4), 4);
  EXPECT_EQ(std::memcmp(dest, "LAST", 4), 0);

  // Track 0's walk: the record at 2^31 - 1 is found, the one after it not.
  EXPECT_EQ(reader->readSector(0, 1, 0, 1, 3, dest, 4), 4);
  EXPECT_EQ(std::memcmp(dest, "LAST", 4), 0);
  Bytes untouched(4, kUntouched);
  EXPECT_EQ(reader->readSector(0, 2, 0, 1, 3, untouched.data(), 4), 0);
  EXPECT_EQ(untouched, Bytes(4, kUntouched));
  Bytes ids(12, kUntouched);
  EXPECT_EQ(reader->readSectorIds(0, ids.data(), 12), 8);
  EXPECT_EQ(ids, (Bytes{0, 0, 1, 3, 1, 0, 1, 3, kUntouched, kUntouched,
                        kUntouched, kUntouched}));
}

TEST_F(D88ReaderScanTest, DiskNameIsCutAtNulAndTerminatedAfterSixteenBytes) {
  // A name that fills all 16 bytes, the header's next byte not 0.
  Bytes full = header("ABCDEFGHIJKLMNOP", 688);
  full[16] = 'Q';
  const Bytes file = d88test::concat({
      full,
      header(std::string("XY\0ZZZZ", 7), 688),  // bytes after a NUL
      header("", 688),
  });
  ASSERT_TRUE(openFile(put(file)));
  ASSERT_EQ(reader->getImageCount(), 3);

  ASSERT_TRUE(reader->selectImage(0));
  EXPECT_EQ(std::string(reader->getDiskName()), "ABCDEFGHIJKLMNOP");
  ASSERT_TRUE(reader->selectImage(1));
  // Nothing of the longer name before stays behind the NUL.
  EXPECT_EQ(std::string(reader->getDiskName(), 17),
            std::string("XY") + std::string(15, '\0'));
  ASSERT_TRUE(reader->selectImage(0));
  ASSERT_TRUE(reader->selectImage(2));
  EXPECT_EQ(std::string(reader->getDiskName(), 17), std::string(17, '\0'));
}

TEST_F(D88ReaderScanTest, SelectImageLoadsTheHeaderOfThatImage) {
  Image first;
  first.name = "FIRST";
  first.media = 0x10;
  first.addSector(0, 0, 0, 1, 3, data(0, 1, 1024));
  Image second;
  second.name = "SECOND";
  second.media = 0x20;
  second.addSector(5, 2, 1, 1, 3, data(5, 1, 1024));
  // The second image's track table is relative to its own start.
  ASSERT_TRUE(openFile(
      put(d88test::concat({d88test::build(first), d88test::build(second)}))));
  ASSERT_EQ(reader->getImageCount(), 2);

  Bytes dest(1024);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first selection" : "selected again");
    ASSERT_TRUE(reader->selectImage(1));
    EXPECT_EQ(reader->getMediaType(), 0x20);
    EXPECT_STREQ(reader->getDiskName(), "SECOND");
    EXPECT_EQ(reader->getCachedTrack(), -1);
    EXPECT_EQ(reader->readSector(5, 2, 1, 1, 3, dest.data(), 1024), 1024);
    EXPECT_EQ(dest, data(5, 1, 1024));
    expectTrackUnusable(0, 0, 0, 1, 3);

    ASSERT_TRUE(reader->selectImage(0));
    EXPECT_EQ(reader->getMediaType(), 0x10);
    EXPECT_STREQ(reader->getDiskName(), "FIRST");
    EXPECT_EQ(reader->readSector(0, 0, 0, 1, 3, dest.data(), 1024), 1024);
    EXPECT_EQ(dest, data(0, 1, 1024));
    expectTrackUnusable(5, 2, 1, 1, 3);
  }
}

TEST_F(D88ReaderScanTest, BadIndexResetsTheSelection) {
  Image image;
  image.name = "DISK";
  image.addSector(0, 0, 0, 1, 3, data(0, 1, 1024));
  const Bytes one = d88test::build(image);
  ASSERT_TRUE(openFile(put(d88test::concat({one, one}))));
  ASSERT_EQ(reader->getImageCount(), 2);

  for (const std::int32_t index : {-1, 2, 3, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE("index " + std::to_string(index));
    ASSERT_TRUE(reader->selectImage(0));
    EXPECT_FALSE(reader->selectImage(index));
    EXPECT_EQ(reader->getMediaType(), -1);
    EXPECT_STREQ(reader->getDiskName(), "");
    EXPECT_EQ(reader->getCachedTrack(), -1);
    EXPECT_EQ(reader->getImageCount(), 2);
    // The former track table stays, but the disk size is 0: no track entry
    // is within it.
    expectTrackUnusable(0, 0, 0, 1, 3);
  }
  ASSERT_TRUE(reader->selectImage(1));
  Bytes dest(1024);
  EXPECT_EQ(reader->readSector(0, 0, 0, 1, 3, dest.data(), 1024), 1024);
}

TEST_F(D88ReaderScanTest, OpenWithNoPathClosesAndSelectionThenChangesNothing) {
  Image image;
  image.name = "KEPT";
  image.addSector(0, 0, 0, 1, 3, data(0, 1, 1024));
  openAndSelect(d88test::concat({d88test::build(image), header("B", 688)}));
  ASSERT_EQ(reader->getImageCount(), 2);

  EXPECT_TRUE(reader->open(nullptr));
  EXPECT_EQ(reader->getImageCount(), 0);
  EXPECT_EQ(reader->getMediaType(), -1);
  EXPECT_EQ(reader->getCachedTrack(), -1);
  EXPECT_STREQ(reader->getDiskName(), "KEPT");  // kept until a selection

  EXPECT_FALSE(reader->selectImage(0));
  EXPECT_EQ(reader->getMediaType(), -1);
  EXPECT_STREQ(reader->getDiskName(), "KEPT");
  EXPECT_EQ(reader->getImageCount(), 0);
  // No file: the tracks of the former selection are not read.
  expectTrackUnusable(0, 0, 0, 1, 3);
}

TEST_F(D88ReaderScanTest, OpenOfAnotherFileReplacesTheOldOne) {
  // (Under Wine, /proc/self/fd is that of the Wine process.)
  if (!d88test::isPosix() || !std::filesystem::exists("/proc/self/fd")) {
    GTEST_SKIP() << "The open files are counted in Linux's /proc/self/fd";
  }
  Image a;
  a.name = "A";
  a.addSector(0, 0, 0, 1, 3, data(0, 1, 1024));
  Image b;
  b.name = "B";
  b.addSector(0, 0, 0, 1, 3, data(0, 2, 1024));  // same layout, other bytes
  const std::string pathA =
      put(d88test::concat({d88test::build(a), d88test::build(a)}));
  const std::string pathB = put(d88test::build(b));

  const std::size_t before = openDescriptors();
  ASSERT_TRUE(openFile(pathA));
  ASSERT_TRUE(reader->selectImage(1));
  EXPECT_EQ(openDescriptors(), before + 1);

  ASSERT_TRUE(openFile(pathB));
  EXPECT_EQ(openDescriptors(), before + 1);  // the first file was closed
  EXPECT_EQ(reader->getImageCount(), 1);
  EXPECT_FALSE(reader->selectImage(1));
  ASSERT_TRUE(reader->selectImage(0));
  EXPECT_STREQ(reader->getDiskName(), "B");
  Bytes dest(1024);
  EXPECT_EQ(reader->readSector(0, 0, 0, 1, 3, dest.data(), 1024), 1024);
  EXPECT_EQ(dest, data(0, 2, 1024));

  EXPECT_TRUE(reader->open(nullptr));
  EXPECT_EQ(openDescriptors(), before);
  ASSERT_TRUE(openFile(pathA));
  reader.reset();
  EXPECT_EQ(openDescriptors(), before);  // destruction closes the file
}

TEST_F(D88ReaderScanTest, FailedOpenKeepsTheImageListAndTheFormerSelection) {
  Image image;
  image.name = "FORMER";
  image.media = 0x10;
  image.addSector(0, 0, 0, 1, 3, data(0, 1, 1024));
  const Bytes one = d88test::build(image);
  openAndSelect(d88test::concat({one, one}));
  EXPECT_EQ(reader->getOpenError(), 0);

  EXPECT_FALSE(openFile(dir.file("missing.d88")));
  // The system's reason, ENOENT or ERROR_FILE_NOT_FOUND: 2 on both.
  EXPECT_EQ(reader->getOpenError(), 2);
  EXPECT_EQ(reader->getImageCount(), 2);
  EXPECT_EQ(reader->getMediaType(), 0x10);
  EXPECT_STREQ(reader->getDiskName(), "FORMER");
  // No file is open after the failure: selection refuses and changes
  // nothing, and no sector is read.
  EXPECT_FALSE(reader->selectImage(0));
  EXPECT_EQ(reader->getMediaType(), 0x10);
  EXPECT_STREQ(reader->getDiskName(), "FORMER");
  expectTrackUnusable(0, 0, 0, 1, 3);
}

TEST_F(D88ReaderScanTest, SelectImageFailsWhenTheHeaderIsGoneFromTheFile) {
  struct Row {
    const char* name;
    std::uint32_t firstSize;  // disk size of image 0: where image 1 starts
  };
  const Row rows[] = {
      // The whole small file fits in the read window: a stale header must
      // not be served from it.
      {"small file", 688},
      {"second header far from the first", 200 * 1024},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Image first;
    first.name = "FIRST";
    first.diskSize = row.firstSize;
    Bytes file = d88test::build(first);
    file.resize(row.firstSize, 0);
    file = d88test::concat({file, header("SECOND", 688)});
    const std::string path = put(file);
    ASSERT_TRUE(openFile(path));
    ASSERT_EQ(reader->getImageCount(), 2);
    ASSERT_TRUE(reader->selectImage(0));

    // Rewritten in place, ending inside the second header.
    d88test::writeFile(path, prefix(file, row.firstSize + 100));
    EXPECT_FALSE(reader->selectImage(1));
    EXPECT_EQ(reader->getMediaType(), -1);
    EXPECT_STREQ(reader->getDiskName(), "");
    EXPECT_EQ(reader->getCachedTrack(), -1);
  }
}

// A selection reads the file as it is now: records held from it before are
// dropped, since the file may have been rewritten in place since.
TEST_F(D88ReaderScanTest, SelectionForgetsTheRecordsHeldFromTheFile) {
  Image before;
  before.addSector(0, 0, 0, 1, 3, data(0, 1, 1024));
  before.addSector(0, 0, 0, 2, 3, data(0, 2, 1024));
  Image after;  // the same two sectors the other way round, other bytes
  after.addSector(0, 0, 0, 2, 3, data(1, 2, 1024));
  after.addSector(0, 0, 0, 1, 3, data(1, 1, 1024));
  const std::string path = put(d88test::build(before));
  ASSERT_TRUE(openFile(path));
  ASSERT_TRUE(reader->selectImage(0));
  Bytes dest(1024);
  // The walk to sector 2 passes sector 1: both records are held.
  ASSERT_EQ(reader->readSector(0, 0, 0, 2, 3, dest.data(), 1024), 1024);
  ASSERT_EQ(dest, data(0, 2, 1024));

  d88test::writeFile(path, d88test::build(after));
  ASSERT_TRUE(reader->selectImage(0));
  EXPECT_EQ(reader->readSector(0, 0, 0, 2, 3, dest.data(), 1024), 1024);
  EXPECT_EQ(dest, data(1, 2, 1024));
  EXPECT_EQ(reader->readSector(0, 0, 0, 1, 3, dest.data(), 1024), 1024);
  EXPECT_EQ(dest, data(1, 1, 1024));
}

}  // namespace
}  // namespace d88
