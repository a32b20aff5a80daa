// D88Reader on images built by the test-side builder: walks that go on, the
// 65,536-record bound, and records held between lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "d88/d88_reader.h"
#include "d88/reader_test_fixture.h"
#include "testing/d88_builder.h"
#include "testing/plain_reader.h"
#include "testing/tool_runner.h"

namespace d88 {
namespace {

// The reader's fixture, under this file's name.
class D88ReaderWalkTest : public ReaderTest {};

// ---------------------------------------------------------------------------
// Walks that go on: the 65,536-record bound and the records held

// Record i of a chain in track 0: C, H and R are the bytes of i, low first,
// so that every record of a walk has its own ID.
d88test::Record& addChainRecord(Image& image, int i, Bytes data) {
  return image.addSector(0, i & 0xFF, (i >> 8) & 0xFF, (i >> 16) & 0xFF, 0,
                         std::move(data));
}

TEST_F(D88ReaderWalkTest, WalkEndsAfterItsRecord65536) {
  // 65,537 records whose counts end no walk from the first: 65,535 says the
  // walk ends at index 65,534, where the count is 1 instead; no count is 0.
  // The last two records hold data, so that finding one shows.
  constexpr int kRecords = 65537;
  Image image;
  for (int i = 0; i < kRecords; ++i) {
    const Bytes four = i >= kRecords - 2 ? data(0, i, 4) : Bytes{};
    addChainRecord(image, i, four).count = i == 65534 ? 1 : 65535;
  }
  openAndSelect(d88test::build(image));

  Bytes dest(4, kUntouched);
  EXPECT_EQ(reader->readSector(0, 0xFF, 0xFF, 0, 0, dest.data(), 4), 4)
      << "record 65,536";
  EXPECT_EQ(dest, data(0, kRecords - 2, 4));
  dest.assign(4, kUntouched);
  EXPECT_EQ(reader->readSector(0, 0, 0, 1, 0, dest.data(), 4), 0)
      << "record 65,537";
  EXPECT_EQ(dest, Bytes(4, kUntouched));

  Bytes ids(4 * kRecords, kUntouched);
  ASSERT_EQ(reader->readSectorIds(0, ids.data(), 4 * kRecords), 4 * 65536);
  const unsigned char last[] = {0xFF, 0xFF, 0, 0};
  EXPECT_TRUE(std::equal(last, last + 4, ids.begin() + 4 * 65535));
  EXPECT_EQ(Bytes(ids.begin() + 4 * 65536, ids.end()), Bytes(4, kUntouched));
}

// A layout of track entries into chains of records, and the order in which
// the tracks are looked up.
struct ChainLayout {
  const char* name;
  Bytes file;
  std::vector<int> visits;  // track indexes; kSelectAgain selects image 0
};

constexpr int kSelectAgain = -1;

// One chain of records in track 0, record i with size(i) bytes of data and
// count(i), and track t (1 to starts.size()) at record starts[t - 1].
struct Chain {
  template <typename Size, typename Count>
  Chain(int records, Size size, Count count, const std::vector<int>& starts) {
    for (int i = 0; i < records; ++i) {
      addChainRecord(image, i,
                     d88test::pattern(size(i), static_cast<std::uint32_t>(i)))
          .count = count(i);
    }
    Layout layout;
    d88test::build(image, &layout);
    places = layout.records.at(0);
    for (std::size_t t = 0; t < starts.size(); ++t) {
      point(static_cast<int>(t + 1),
            places.at(static_cast<std::size_t>(starts[t])).header);
    }
  }

  void point(int track, std::size_t position) {
    image.trackOffsets[track] = static_cast<std::uint32_t>(position);
  }

  // Writes a header into the data of record k, `offset` bytes in, whose
  // data size leads to `target`, and returns its position.
  std::size_t plant(int k, std::size_t offset, std::size_t target) {
    const std::size_t at = places.at(static_cast<std::size_t>(k)).data + offset;
    Bytes& bytes = image.tracks[0].records.at(static_cast<std::size_t>(k)).data;
    const Bytes header = {0xEE,
                          static_cast<unsigned char>(k),
                          static_cast<unsigned char>(offset),
                          0,
                          0x60,
                          0xEA};
    std::copy(header.begin(), header.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    d88test::putLe16(bytes, offset + 14,
                     static_cast<std::uint16_t>(target - at - 16));
    return at;
  }

  Bytes file() const { return d88test::build(image); }

  Image image;
  std::vector<Layout::RecordPlace> places;
};

std::vector<int> shuffled(std::vector<int> values, unsigned seed) {
  std::mt19937 random(seed);
  std::shuffle(values.begin(), values.end(), random);
  return values;
}

TEST_F(D88ReaderWalkTest, RecordsHeldBetweenLookupsNeverShowInAResult) {
  const auto varied = [](int i) {
    return static_cast<std::size_t>(i * 37 % 101);
  };
  const auto endless = [](int) { return std::uint16_t{60000}; };
  std::vector<int> eight(8);
  std::iota(eight.begin(), eight.end(), 1);
  // Tracks 1 to 8 at records 0, 40, ..., 280 of 300.
  const std::vector<int> starts = {0, 40, 80, 120, 160, 200, 240, 280};
  const Bytes forward = Chain(300, varied, endless, starts).file();

  // Track 3 in record 30's data, leading onto record 33 of track 1's walk.
  Chain inside(300, varied, endless, {0, 200});
  inside.point(3, inside.plant(30, 0, inside.places[33].header));
  // Track 2 from record 100 on; track 3 in record 97's data, leading into
  // record 98's data and from there onto record 101, past the first of the
  // records that track 2's walk left.
  Chain merging(300, varied, endless, {0, 100});
  merging.point(
      3,
      merging.plant(97, 3, merging.plant(98, 7, merging.places[101].header)));
  // Track 3 in record 50's data, whose bytes lead nowhere in particular.
  Chain nowhere(300, varied, endless, {0, 100});
  nowhere.point(3, nowhere.places[50].data + 5);
  // Track 9 at the last record, whose header the cut leaves incomplete.
  Chain cut(300, varied, endless, starts);
  cut.point(9, cut.places[299].header);
  const Bytes cutFile = prefix(cut.file(), cut.places[299].header + 5);

  // 70,000 empty records whose counts end every walk at its 65,535th record;
  // tracks 1 to 6 about 900 records apart: the walks overlap, and together
  // they are longer than what the reader holds.
  const auto empty = [](int) { return std::size_t{0}; };
  const auto most = [](int) { return std::uint16_t{65535}; };
  const Bytes longChain =
      Chain(70000, empty, most, {0, 900, 1800, 2700, 3600, 4500}).file();
  // Track 3 at the last of the 70,000, read first; then walks from records
  // 0 and 5, which never reach it, each longer than the records between.
  Chain filling(70000, empty, most, {0, 5});
  filling.point(3, filling.places[69999].header);
  // Tracks 1 to 10 every 60,000 records, each walk overlapping the next:
  // in order, the ninth walk reads more records than the reader holds, so
  // what was held goes in the middle of a walk, and the later walks find
  // some of their records held and read the others again.
  constexpr int kStep = 60000;
  const int overflowing = RecordCache::kCapacity / kStep + 2;
  std::vector<int> steps;
  std::vector<int> overflowingOrder;
  for (int t = 0; t < overflowing; ++t) {
    steps.push_back(t * kStep);
    overflowingOrder.push_back(t + 1);
  }
  for (const int t : {1, overflowing - 1, overflowing, 2}) {
    overflowingOrder.push_back(t);
  }

  const std::vector<ChainLayout> rows = {
      {"one chain, tracks in order along it", forward, eight},
      {"one chain, tracks backwards along it",
       forward,
       {8, 7, 6, 5, 4, 3, 2, 1}},
      {"one chain, tracks in shuffled order", forward,
       shuffled({1, 2, 3, 4, 5, 6, 7, 8, 1, 5, 8, 2, 2, 7}, 11)},
      {"re-selection of the image between lookups",
       forward,
       {3, kSelectAgain, 3, 1, kSelectAgain, 8, 2, kSelectAgain, 2}},
      {"a start inside a record's data, leading onto a later record",
       inside.file(),
       {1, 3, 1, 3, 2, 3}},
      {"a start before the records held, landing past the first",
       merging.file(),
       {2, 3, 1, 3, 2}},
      {"a start inside a record's data, leading nowhere",
       nowhere.file(),
       {1, 3, 2, 3, 1}},
      {"counts that disagree",
       Chain(
           300, varied,
           [](int i) { return static_cast<std::uint16_t>(i * 7 % 13); }, starts)
           .file(),
       shuffled({1, 2, 3, 4, 5, 6, 7, 8, 8, 1}, 5)},
      {"the file cut inside a header",
       cutFile,
       {9, 8, 7, 6, 9, 5, 4, 3, 9, 2, 1, 8}},
      {"70,000 records, tracks in order along them",
       longChain,
       {1, 2, 3, 4, 5, 6}},
      {"70,000 records, tracks backwards along them",
       longChain,
       {6, 5, 4, 3, 2, 1}},
      {"70,000 records, tracks in shuffled order", longChain,
       shuffled({1, 2, 3, 4, 5, 6, 3, 1}, 7)},
      {"70,000 records, a walk far along, then overlapping walks before it",
       filling.file(),
       {3, 1, 2, 1}},
      {"more records walked than the reader holds",
       Chain(overflowing * kStep + 65536, empty, most, steps).file(),
       overflowingOrder},
  };

  constexpr std::int32_t kAllIds = 4 * 65536;
  Bytes got(kAllIds, kUntouched);
  Bytes expected(kAllIds, kUntouched);
  for (const ChainLayout& row : rows) {
    SCOPED_TRACE(row.name);
    openAndSelect(row.file);
    d88test::PlainReader plain;
    plain.open(row.file.data(), row.file.size());
    ASSERT_TRUE(plain.selectImage(0));

    // Runs one operation on both readers into destinations that start
    // alike, and expects the same result and the same bytes.
    const auto same = [&](const std::string& what, auto operation) {
      SCOPED_TRACE(what);
      got.assign(got.size(), kUntouched);
      expected.assign(expected.size(), kUntouched);
      const std::int32_t result = operation(*reader, got.data());
      ASSERT_EQ(result, operation(plain, expected.data()));
      ASSERT_EQ(got, expected);
    };
    for (const int track : row.visits) {
      SCOPED_TRACE("track " + std::to_string(track));
      if (track == kSelectAgain) {
        ASSERT_TRUE(reader->selectImage(0));
        ASSERT_TRUE(plain.selectImage(0));
        continue;
      }
      const std::int32_t listed =
          plain.readSectorIds(track, expected.data(), kAllIds) / 4;
      const Bytes ids = prefix(expected, 4 * static_cast<std::size_t>(listed));
      // Walks that stop early, then go further over what they left, in the
      // middle, to the end, and one that finds nothing.
      const auto lookUp = [&](std::int32_t k) {
        // No record has N = 7.
        unsigned char id[4] = {0, 0, 0, 7};
        if (k >= 0 && k < listed) {
          std::copy_n(ids.begin() + 4 * k, 4, id);
        }
        same("sector at " + std::to_string(k),
             [&](auto& r, unsigned char* dest) {
               return r.readSector(track, id[0], id[1], id[2], id[3], dest, 64);
             });
      };
      same("ten IDs", [&](auto& r, unsigned char* dest) {
        return r.readSectorIds(track, dest, 40);
      });
      lookUp(1);
      lookUp(listed / 2);
      same("all IDs", [&](auto& r, unsigned char* dest) {
        return r.readSectorIds(track, dest, kAllIds);
      });
      lookUp(listed - 1);
      lookUp(-1);
    }
    same("a run across tracks", [&](auto& r, unsigned char* dest) {
      r.setSectorRange(0, 0);
      return r.readSectors(1, 0, 0, 0, 0, dest, 4096);
    });
  }
}

// A header is read once, however many walks pass over it, also when it was
// held before the table of records grew: shown by a file rewritten in place
// under the reader, whose new headers no walk sees until a selection drops
// what is held. The table starts with 4096 slots, twice the records it
// holds, and grows as records 2049 and 4097 come in; records 2047 and 4095
// are the last it puts in again. Their data takes the early records out of
// the read window, so that a header read again would come from the file.
TEST_F(D88ReaderWalkTest, HeadersHeldAreReadOnceAlsoAfterTheTableGrows) {
  const auto hundred = [](int) { return std::size_t{100}; };
  const auto endless = [](int) { return std::uint16_t{60000}; };
  const std::vector<int> starts = {0, 100, 2047, 2500, 4095};
  const Chain chain(5000, hundred, endless, starts);
  const Bytes first = chain.file();
  Bytes rewritten = first;
  for (const Layout::RecordPlace& place : chain.places) {
    rewritten[place.header + 3] = 1;  // N
  }
  const std::string path = put(first);
  ASSERT_TRUE(openFile(path));
  ASSERT_TRUE(reader->selectImage(0));
  Bytes ids(4 * 5000);
  ASSERT_EQ(reader->readSectorIds(1, ids.data(), 4 * 5000), 4 * 5000);

  d88test::writeFile(path, rewritten);
  // The first two IDs of the walk from each start, as they were and as the
  // file now has them.
  const auto twoIds = [](int record, unsigned char n) {
    Bytes two;
    for (int i = record; i < record + 2; ++i) {
      const Bytes id = {static_cast<unsigned char>(i & 0xFF),
                        static_cast<unsigned char>((i >> 8) & 0xFF), 0, n};
      two.insert(two.end(), id.begin(), id.end());
    }
    return two;
  };
  for (std::size_t t = 2; t <= starts.size(); ++t) {
    SCOPED_TRACE("from record " + std::to_string(starts[t - 1]));
    Bytes dest(8);
    ASSERT_EQ(
        reader->readSectorIds(static_cast<std::int32_t>(t), dest.data(), 8), 8);
    EXPECT_EQ(dest, twoIds(starts[t - 1], 0)) << "held";
  }
  ASSERT_TRUE(reader->selectImage(0));
  for (std::size_t t = 2; t <= starts.size(); ++t) {
    SCOPED_TRACE("from record " + std::to_string(starts[t - 1]));
    Bytes dest(8);
    ASSERT_EQ(
        reader->readSectorIds(static_cast<std::int32_t>(t), dest.data(), 8), 8);
    EXPECT_EQ(dest, twoIds(starts[t - 1], 1)) << "read again";
  }
}

}  // namespace
}  // namespace d88
