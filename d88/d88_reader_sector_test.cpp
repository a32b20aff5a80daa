// D88Reader on images built by the test-side builder: finding the track and
// one sector in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "d88/d88_reader.h"
#include "d88/reader_test_fixture.h"
#include "testing/d88_builder.h"
#include "testing/tool_runner.h"

namespace d88 {
namespace {

// The reader's fixture, under this file's name.
class D88ReaderSectorTest : public ReaderTest {};

// ---------------------------------------------------------------------------
// Finding the track

TEST_F(D88ReaderSectorTest, TrackEntryMustLieWithinTheDiskSize) {
  // Track 0's one record sits right after the header, at offset 0x2B0.
  struct Row {
    const char* name;
    std::optional<std::uint32_t> diskSize;
    int track;
    bool found;
  };
  const Row rows[] = {
      {"entry within the disk size", std::nullopt, 0, true},
      {"entry equal to the disk size", 0x2B0, 0, true},
      {"entry one past the disk size", 0x2AF, 0, false},
      {"disk size 0", 0, 0, false},
      {"entry 0: the track is absent", std::nullopt, 2, false},
      {"last slot of the table", std::nullopt, 163, true},
      {"track -1", std::nullopt, -1, false},
      {"track 164", std::nullopt, 164, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Image image;
    image.addSector(0, 0, 0, 1, 3, data(0, 1, 1024));
    image.trackOffsets[163] = 0x2B0;
    image.diskSize = row.diskSize;
    openAndSelect(d88test::build(image));
    if (row.found) {
      Bytes dest(1024);
      EXPECT_EQ(reader->readSector(row.track, 0, 0, 1, 3, dest.data(), 1024),
                1024);
      EXPECT_EQ(dest, data(0, 1, 1024));
      EXPECT_EQ(reader->readSectors(row.track, 0, 0, 1, 3, dest.data(), 1024),
                1024);
      EXPECT_EQ(reader->readSectorIds(row.track, dest.data(), 64), 4);
    } else {
      expectTrackUnusable(row.track, 0, 0, 1, 3);
    }
  }
}

TEST_F(D88ReaderSectorTest, TrackEntryOf0x80000000OrMoreIsUnusable) {
  // The last 16 bytes of image 0 form a record header; a track of image 1
  // whose entry were taken as -16 would find it there.
  Image first;
  first.name = "FIRST";
  first.addSector(0, 0, 0, 1, 3, data(0, 1, 1024));
  Bytes firstBytes = d88test::build(first);
  const Bytes bait = {9, 9, 9, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0};
  firstBytes.insert(firstBytes.end(), bait.begin(), bait.end());
  d88test::putLe32(firstBytes, Layout::kDiskSizeField,
                   static_cast<std::uint32_t>(firstBytes.size()));

  struct Row {
    const char* name;
    std::int32_t image;
    std::uint32_t entry;
  };
  const Row rows[] = {
      {"image 0, entry 0x80000000", 0, 0x80000000u},
      {"image 0, entry 0xFFFFFFF0", 0, 0xFFFFFFF0u},
      {"image 1, entry 0x80000000", 1, 0x80000000u},
      // base + entry, taken as a signed sum, would be a valid offset before
      // image 1: the record 16 bytes before it would be found, and one byte
      // before, garbage listed.
      {"image 1, entry 0xFFFFFFF0", 1, 0xFFFFFFF0u},
      {"image 1, entry 0xFFFFFFFF", 1, 0xFFFFFFFFu},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Image broken;
    broken.name = "BROKEN";
    broken.addSector(0, 0, 0, 1, 3, data(0, 1, 1024));
    broken.trackOffsets[7] = row.entry;
    const Bytes file =
        row.image == 0 ? d88test::build(broken)
                       : d88test::concat({firstBytes, d88test::build(broken)});
    ASSERT_TRUE(openFile(put(file)));
    ASSERT_TRUE(reader->selectImage(row.image));
    expectTrackUnusable(7, 9, 9, 9, 0);
    expectTrackUnusable(7, 0, 0, 1, 3);
  }
}

// ---------------------------------------------------------------------------
// readSector

TEST_F(D88ReaderSectorTest, ReadSectorMatchesAllFourIdBytes) {
  Image image;
  image.addSector(0, 0, 0, 1, 3, data(0, 1, 1024));
  image.addSector(0, 0, 0, 2, 2, data(0, 22, 512));  // same C/H/R, other N
  image.addSector(0, 0, 0, 2, 3, data(0, 23, 1024));
  image.addSector(0, 0, 0, 3, 3, data(0, 31, 1024));  // duplicate IDs
  image.addSector(0, 0, 0, 3, 3, data(0, 32, 1024));
  image.addSector(0, 0, 0, 4, 3, data(0, 4, 2000));  // longer than nominal
  image.addSector(0, 0, 0, 5, 3, {});                // data size 0
  image.addSector(0, 0, 0, 6, 3, data(0, 6, 512));   // shorter than nominal
  image.addSector(0, 0, 1, 7, 3, data(0, 7, 100));   // head byte 1 on track 0
  image.addSector(0, 0, 0, 8, 3, data(0, 8, 100));   // the last record
  openAndSelect(d88test::build(image));

  struct Row {
    const char* name;
    int c, h, r, n;
    std::int32_t maxBytes;
    std::int32_t expected;
    Bytes bytes;  // the first `expected` bytes of dest
  };
  const Row rows[] = {
      {"first record", 0, 0, 1, 3, 1024, 1024, data(0, 1, 1024)},
      {"wrong N is no match", 0, 0, 1, 2, 1024, 0, {}},
      {"N tells records of one C/H/R apart", 0, 0, 2, 3, 1024, 1024,
       data(0, 23, 1024)},
      {"the other N", 0, 0, 2, 2, 1024, 512, data(0, 22, 512)},
      {"duplicate IDs: the first stored wins", 0, 0, 3, 3, 1024, 1024,
       data(0, 31, 1024)},
      {"data larger than maxBytes", 0, 0, 4, 3, 1024, 1024,
       prefix(data(0, 4, 2000), 1024)},
      {"data smaller than maxBytes", 0, 0, 1, 3, 4096, 1024, data(0, 1, 1024)},
      {"data size 0", 0, 0, 5, 3, 1024, 0, {}},
      {"512 bytes under N = 3", 0, 0, 6, 3, 1024, 512, data(0, 6, 512)},
      {"maxBytes 0", 0, 0, 1, 3, 0, 0, {}},
      {"head byte compared", 0, 1, 7, 3, 1024, 100, data(0, 7, 100)},
      {"head byte compared, other head", 0, 0, 7, 3, 1024, 0, {}},
      {"cylinder byte compared", 1, 0, 1, 3, 1024, 0, {}},
      {"the last record", 0, 0, 8, 3, 1024, 100, data(0, 8, 100)},
      {"absent sector", 0, 0, 9, 3, 1024, 0, {}},
      {"IDs beyond a byte never match", 256, 0, 1, 3, 1024, 0, {}},
      {"negative IDs never match", 0, 0, 1 - 256, 3, 1024, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes dest(4096 + 16, kUntouched);
    ASSERT_EQ(reader->readSector(0, row.c, row.h, row.r, row.n, dest.data(),
                                 row.maxBytes),
              row.expected);
    const auto end = dest.begin() + row.expected;
    EXPECT_EQ(Bytes(dest.begin(), end), row.bytes);
    EXPECT_EQ(Bytes(end, dest.end()),
              Bytes(dest.size() - static_cast<std::size_t>(row.expected),
                    kUntouched));
  }
}

// Where the data of the sector found lies, as a writer patches it: the
// record the lookup found, the first of two with one ID, after a record
// longer than nominal; -1 once a lookup finds nothing.
TEST_F(D88ReaderSectorTest, DataPositionIsWhereTheFoundRecordsDataLies) {
  Image image;
  image.addSector(0, 0, 0, 1, 3, data(0, 1, 2000));
  image.addSector(0, 0, 0, 2, 3, data(0, 21, 1024));
  image.addSector(0, 0, 0, 2, 3, data(0, 22, 1024));
  image.addSector(1, 0, 1, 1, 3, data(1, 1, 100));
  Layout layout;
  openAndSelect(d88test::build(image, &layout));
  struct Row {
    const char* name;
    int track, h, r;
    std::int64_t position;
  };
  const Row rows[] = {
      {"after a long record", 0, 0, 2,
       static_cast<std::int64_t>(layout.records.at(0).at(1).data)},
      {"the first record", 0, 0, 1,
       static_cast<std::int64_t>(layout.records.at(0).at(0).data)},
      {"another track", 1, 1, 1,
       static_cast<std::int64_t>(layout.records.at(1).at(0).data)},
      {"not found", 0, 0, 9, -1},
  };
  EXPECT_EQ(reader->getDataPosition(), -1) << "before any lookup";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes dest(1024);
    reader->readSector(row.track, 0, row.h, row.r, 3, dest.data(), 1024);
    EXPECT_EQ(reader->getDataPosition(), row.position);
  }
}

TEST_F(D88ReaderSectorTest, CountOfZeroEndsTheSearch) {
  struct Row {
    const char* name;
    std::uint16_t firstCount;
    std::uint16_t secondCount;
    std::int32_t first;   // result for sector 1
    std::int32_t second;  // result for sector 2
  };
  const Row rows[] = {
      {"counts agree", 2, 2, 100, 100},
      {"count 0 on the wanted record", 2, 0, 100, 0},
      {"count 0 on the first record, even though it is the one wanted", 0, 2, 0,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Image image;
    image.addSector(0, 0, 0, 1, 3, data(0, 1, 100)).count = row.firstCount;
    image.addSector(0, 0, 0, 2, 3, data(0, 2, 100)).count = row.secondCount;
    openAndSelect(d88test::build(image));
    Bytes dest(100);
    EXPECT_EQ(reader->readSector(0, 0, 0, 1, 3, dest.data(), 100), row.first);
    EXPECT_EQ(reader->readSector(0, 0, 0, 2, 3, dest.data(), 100), row.second);
  }
}

TEST_F(D88ReaderSectorTest, EveryPrefixOfAnImageIsReadAsFarAsItGoes) {
  // The file ends anywhere: in the header, in a sector header, in data.
  Image image;
  image.name = "PREFIX";
  image.addSector(0, 0, 0, 1, 3, data(0, 1, 100));
  image.addSector(0, 0, 0, 2, 3, data(0, 2, 50));
  image.addSector(0, 0, 0, 3, 3, data(0, 3, 30));
  Layout layout;
  const Bytes full = d88test::build(image, &layout);
  const std::vector<Layout::RecordPlace>& places = layout.records.at(0);
  const std::size_t sizes[] = {100, 50, 30};

  for (std::size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE("first " + std::to_string(length) + " bytes");
    ASSERT_TRUE(openFile(put(prefix(full, length))));
    if (length < 0x2B0) {
      ASSERT_EQ(reader->getImageCount(), 0);
      ASSERT_FALSE(reader->selectImage(0));
      continue;
    }
    ASSERT_EQ(reader->getImageCount(), 1);
    ASSERT_TRUE(reader->selectImage(0));
    std::int32_t headers = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const bool headerPresent = places[k].header + 16 <= length;
      headers += headerPresent ? 1 : 0;
      // Capped length returned whenever the header is whole; the bytes
      // present are copied, the rest of dest is left alone.
      constexpr std::int32_t kMaxBytes = 64;
      const std::size_t capped = std::min<std::size_t>(sizes[k], kMaxBytes);
      const std::size_t present =
          length <= places[k].data ? 0
                                   : std::min(capped, length - places[k].data);
      Bytes dest(128, kUntouched);
      ASSERT_EQ(reader->readSector(0, 0, 0, static_cast<int>(k + 1), 3,
                                   dest.data(), kMaxBytes),
                headerPresent ? static_cast<std::int32_t>(capped) : 0)
          << "sector " << k + 1;
      // What really arrived: the extraction reports the rest as missing.
      ASSERT_EQ(reader->getBytesDelivered(),
                headerPresent ? static_cast<std::int32_t>(present) : 0)
          << "sector " << k + 1;
      Bytes expected(128, kUntouched);
      const auto from =
          full.begin() + static_cast<std::ptrdiff_t>(places[k].data);
      std::copy(from, from + static_cast<std::ptrdiff_t>(present),
                expected.begin());
      ASSERT_EQ(dest, expected) << "sector " << k + 1;
    }
    Bytes ids(64, kUntouched);
    ASSERT_EQ(reader->readSectorIds(0, ids.data(), 64), 4 * headers);
  }
}

}  // namespace
}  // namespace d88
