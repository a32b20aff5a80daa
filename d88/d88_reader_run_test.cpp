// D88Reader on images built by the test-side builder: runs of sectors across
// tracks, and the list of a track's IDs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "d88/d88_reader.h"
#include "d88/reader_test_fixture.h"
#include "testing/d88_builder.h"
#include "testing/tool_runner.h"

namespace d88 {
namespace {

// The reader's fixture, under this file's name.
class D88ReaderRunTest : public ReaderTest {};

// ---------------------------------------------------------------------------
// readSectors

TEST_F(D88ReaderRunTest, ReadSectorsRunsAcrossTracks) {
  // Tracks 0..2 hold sectors 1..5 of 1024 bytes, track 3 a run with a short
  // sector, track 4 sectors 6..8 only (and track 5 a sector 1 that a run on
  // track 4 must not reach), track 6 one sector of size code 23, track 7
  // two of size code 0.
  Image image;
  for (int t = 0; t < 3; ++t) {
    for (int r = 1; r <= 5; ++r) {
      image.addSector(t, t / 2, t % 2, r, 3, data(t, r, 1024));
    }
  }
  image.addSector(3, 1, 1, 1, 3, data(3, 1, 1024));
  image.addSector(3, 1, 1, 2, 3, data(3, 2, 512));
  image.addSector(3, 1, 1, 3, 3, data(3, 3, 1024));
  for (int r = 6; r <= 8; ++r) image.addSector(4, 2, 0, r, 3, data(4, r, 1024));
  image.addSector(5, 2, 1, 1, 3, data(5, 1, 1024));
  image.addSector(6, 3, 0, 1, 23, data(6, 1, 200));
  image.addSector(7, 3, 1, 1, 0, data(7, 1, 128));
  image.addSector(7, 3, 1, 2, 0, data(7, 2, 128));
  openAndSelect(d88test::build(image));

  struct Sector {
    int track, r;
    std::size_t length;  // bytes of its data expected in dest
  };
  struct Row {
    const char* name;
    int first, last;  // the sector range
    int track, c, h, r, n;
    std::int32_t totalBytes;
    std::int32_t expected;
    std::vector<Sector> sectors;  // what dest holds, in order
  };
  const std::vector<Row> rows = {
      {"within a track",
       1,
       5,
       0,
       0,
       0,
       1,
       3,
       3072,
       3072,
       {{0, 1, 1024}, {0, 2, 1024}, {0, 3, 1024}}},
      {"across the end of track 0 and of track 1",
       1,
       5,
       0,
       0,
       0,
       4,
       3,
       8 * 1024,
       8 * 1024,
       {{0, 4, 1024},
        {0, 5, 1024},
        {1, 1, 1024},
        {1, 2, 1024},
        {1, 3, 1024},
        {1, 4, 1024},
        {1, 5, 1024},
        {2, 1, 1024}}},
      {"the next track starts at the first sector",
       3,
       5,
       0,
       0,
       0,
       5,
       3,
       3072,
       3072,
       {{0, 5, 1024}, {1, 3, 1024}, {1, 4, 1024}}},
      {"a missing sector ends the run",
       1,
       16,
       0,
       0,
       0,
       4,
       3,
       3072,
       2048,
       {{0, 4, 1024}, {0, 5, 1024}}},
      {"not a multiple: the last step asks for the rest",
       1,
       5,
       0,
       0,
       0,
       1,
       3,
       2148,
       2148,
       {{0, 1, 1024}, {0, 2, 1024}, {0, 3, 100}}},
      {"a short sector ends the run, its bytes left in dest",
       1,
       5,
       3,
       1,
       1,
       1,
       3,
       3072,
       1024,
       {{3, 1, 1024}, {3, 2, 512}}},
      {"a short sector satisfies a shorter last step",
       1,
       5,
       3,
       1,
       1,
       1,
       3,
       1536,
       1536,
       {{3, 1, 1024}, {3, 2, 512}}},
      {"a run above the last sector never wraps",
       1,
       5,
       4,
       2,
       0,
       6,
       3,
       4 * 1024,
       3 * 1024,
       {{4, 6, 1024}, {4, 7, 1024}, {4, 8, 1024}}},
      {"size code 23", 1, 5, 6, 3, 0, 1, 23, 100, 100, {{6, 1, 100}}},
      {"size code 0: steps of 128 bytes",
       1,
       5,
       7,
       3,
       1,
       1,
       0,
       256,
       256,
       {{7, 1, 128}, {7, 2, 128}}},
      {"totalBytes 0", 1, 5, 0, 0, 0, 1, 3, 0, 0, {}},
      {"totalBytes negative", 1, 5, 0, 0, 0, 1, 3, -1, 0, {}},
      {"totalBytes most negative", 1, 5, 0, 0, 0, 1, 3, INT32_MIN, 0, {}},
      {"size code -1", 1, 5, 0, 0, 0, 1, -1, 1024, 0, {}},
      {"size code 24", 1, 5, 0, 0, 0, 1, 24, 1024, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reader->setSectorRange(row.first, row.last);
    Bytes dest(9 * 1024, kUntouched);
    EXPECT_EQ(reader->readSectors(row.track, row.c, row.h, row.r, row.n,
                                  dest.data(), row.totalBytes),
              row.expected);
    Bytes expected;
    for (const Sector& s : row.sectors) {
      const Bytes d = prefix(data(s.track, s.r, 1024), s.length);
      expected.insert(expected.end(), d.begin(), d.end());
    }
    expected.resize(dest.size(), kUntouched);
    EXPECT_EQ(dest, expected);
  }
}

// ---------------------------------------------------------------------------
// readSectorIds

TEST_F(D88ReaderRunTest, ReadSectorIdsListsWholeEntriesWithinMaxBytes) {
  Image image;
  for (int r = 1; r <= 26; ++r) image.addSector(0, 0, 0, r, 1, data(0, r, 256));
  openAndSelect(d88test::build(image));

  for (const std::int32_t maxBytes : {16, 15, 3, 0, -4, 104, 1000}) {
    SCOPED_TRACE("maxBytes " + std::to_string(maxBytes));
    const std::int32_t entries = maxBytes <= 0 ? 0 : std::min(maxBytes / 4, 26);
    Bytes dest(1000, kUntouched);
    ASSERT_EQ(reader->readSector(0, 0, 0, 1, 1, dest.data(), 256), 256);
    ASSERT_EQ(reader->getBytesDelivered(), 256);
    dest.assign(dest.size(), kUntouched);
    EXPECT_EQ(reader->readSectorIds(0, dest.data(), maxBytes), 4 * entries);
    EXPECT_EQ(reader->getBytesDelivered(), 0) << "a listing copies no data";
    Bytes expected(1000, kUntouched);
    for (int i = 0; i < entries; ++i) {
      const unsigned char id[] = {0, 0, static_cast<unsigned char>(i + 1), 1};
      std::copy(id, id + 4, expected.begin() + 4 * i);
    }
    EXPECT_EQ(dest, expected);
  }
}

TEST_F(D88ReaderRunTest, CountsThatDisagreeCarryTheWalkPastTheTrack) {
  // Track 0's records claim nine records in the track; the walk goes on
  // into track 1, whose first record ends it (index 2 of a count of 3).
  Image image;
  image.addSector(0, 0, 0, 1, 3, data(0, 1, 64)).count = 9;
  image.addSector(0, 0, 0, 2, 3, data(0, 2, 64)).count = 9;
  image.addSector(1, 0, 1, 1, 3, data(1, 1, 64));
  image.addSector(1, 0, 1, 2, 3, data(1, 2, 64));
  image.addSector(1, 0, 1, 3, 3, data(1, 3, 64));
  // Track 2: one record whose count 1 is short of the records stored.
  image.addSector(2, 1, 0, 1, 3, data(2, 1, 64)).count = 1;
  image.addSector(2, 1, 0, 2, 3, data(2, 2, 64)).count = 1;
  // Track 3, the last in the file: counts of 0, so the listing runs to the
  // file's end while a search stops at once.
  image.addSector(3, 1, 1, 1, 3, data(3, 1, 64)).count = 0;
  image.addSector(3, 1, 1, 2, 3, data(3, 2, 64)).count = 0;
  image.addSector(3, 1, 1, 3, 3, data(3, 3, 64)).count = 0;
  openAndSelect(d88test::build(image));

  Bytes dest(64);
  EXPECT_EQ(reader->readSector(0, 0, 1, 1, 3, dest.data(), 64), 64);
  EXPECT_EQ(dest, data(1, 1, 64));  // a record stored after the track
  EXPECT_EQ(reader->readSector(0, 0, 1, 2, 3, dest.data(), 64), 0);
  EXPECT_EQ(reader->readSector(2, 1, 0, 2, 3, dest.data(), 64), 0);
  EXPECT_EQ(reader->readSector(3, 1, 1, 1, 3, dest.data(), 64), 0);

  struct Row {
    const char* name;
    int track;
    std::vector<unsigned char> ids;  // C H R N of each entry listed
  };
  const Row rows[] = {
      {"count too large", 0, {0, 0, 1, 3, 0, 0, 2, 3, 0, 1, 1, 3}},
      {"count too small", 2, {1, 0, 1, 3}},
      {"counts of 0, up to the file's end",
       3,
       {1, 1, 1, 3, 1, 1, 2, 3, 1, 1, 3, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes ids(64, kUntouched);
    ASSERT_EQ(reader->readSectorIds(row.track, ids.data(), 64),
              static_cast<std::int32_t>(row.ids.size()));
    EXPECT_EQ(prefix(ids, row.ids.size()), row.ids);
  }
}

}  // namespace
}  // namespace d88
