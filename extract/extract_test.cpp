// saveSectorRun, which the command line does not use, called directly on
// files in a scratch directory (named by absolute paths, so the current
// directory is not involved), and the block states of assembleDisk. saveFile
// and its refusals are shown end to end in app/d88unpack_refusals_test.cpp
// and app/d88unpack_output_test.cpp.
#include "extract/extract.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "testing/d88_builder.h"
#include "testing/end_to_end.h"
#include "testing/tool_runner.h"

namespace {

using d88test::Bytes;
using d88test::kBlock;
using d88test::str;

// An image with tracks 3 and 4 whole (sectors 1 to 5), track 5 holding
// sector 1 only, track 6 a sector 1 of 512 bytes and a sector 2 of one
// byte, and track 7, last in the file, a sector 1 that the file's end cuts
// off after 300 bytes.
class ExtractTest : public testing::Test {
 protected:
  static constexpr std::size_t kCutAfter = 300;

  void SetUp() override {
    d88test::Image image;
    for (int t = 3; t <= 4; ++t) {
      for (int r = 1; r <= 5; ++r) {
        image.addSector(t, t / 2, t % 2, r, 3, sectorBytes(t, r));
      }
    }
    image.addSector(5, 2, 1, 1, 3, sectorBytes(5, 1));
    image.addSector(6, 3, 0, 1, 3, Bytes(512, 0x66));
    image.addSector(6, 3, 0, 2, 3, Bytes(1, 0x66));
    image.addSector(7, 3, 1, 1, 3, sectorBytes(7, 1));
    d88test::Layout layout;
    Bytes bytes = d88test::build(image, &layout);
    bytes.resize(layout.records.at(7).at(0).data + kCutAfter);
    const std::string path = images.file("disk.d88");
    d88test::writeFile(path, bytes);
    ASSERT_TRUE(reader.open(path.c_str()));
    ASSERT_TRUE(reader.selectImage(0));
    reader.setSectorRange(1, extract::kSectorsPerTrack);
  }

  static Bytes sectorBytes(int track, int r) {
    return d88test::pattern(kBlock, static_cast<std::uint32_t>(10 * track + r));
  }

  d88test::ScratchDir images;
  d88test::ScratchDir work;
  std::string out = work.file("OUT");
  d88::D88Reader reader;
};

TEST_F(ExtractTest, WritesTheBytesAfterSkipAcrossTracks) {
  // Sectors 2 to 5 of track 3, then sector 1 of track 4.
  std::string run;
  for (int r = 2; r <= 5; ++r) run += str(sectorBytes(3, r));
  run += str(sectorBytes(4, 1));

  extract::SaveFailure failure;
  ASSERT_TRUE(extract::saveSectorRun(reader, out.c_str(), 3, 1, 1, 2, 3, 100,
                                     4096, failure));
  EXPECT_EQ(failure.reason, nullptr);
  EXPECT_EQ(d88test::snapshot(work.path()),
            (std::map<std::string, std::string>{
                {"OUT", "file:" + run.substr(100, 4096)}}));
}

TEST_F(ExtractTest, RunsThatYieldTooLittleWriteNothing) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* name;
    std::int32_t track, c, h, r, skip, length;
  };
  const Case cases[] = {
      {"skip + length 0", 3, 1, 1, 1, 0, 0},
      {"first sector missing", 5, 2, 1, 2, 0, 1024},
      {"first sector short", 6, 3, 0, 1, 0, 1024},
      // The run ends after sector 1: what follows would be bytes this call
      // did not read.
      {"stops after a whole sector", 5, 2, 1, 1, 0, 2048},
      {"stops after a whole sector, inside skip", 5, 2, 1, 1, 1024, 1024},
      {"negative skip", 3, 1, 1, 1, -1, 1024},
      {"negative length", 3, 1, 1, 1, 0, -1},
      {"past the disk buffer", 3, 1, 1, 1, extract::kDiskBytes, 1},
      {"sum overflows", 3, 1, 1, 1, kMax, kMax},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    extract::SaveFailure failure;
    EXPECT_FALSE(extract::saveSectorRun(reader, out.c_str(), row.track, row.c,
                                        row.h, row.r, 3, row.skip, row.length,
                                        failure));
    EXPECT_NE(failure.reason, nullptr);
    EXPECT_TRUE(work.list().empty());
  }
}

TEST_F(ExtractTest, SectorCutOffByTheFileEndReadsAsZeros) {
  // What an earlier use left in the buffer must not show through.
  std::memset(extract::diskBuffer, 0xAA, 2 * kBlock);
  std::string expected = str(sectorBytes(7, 1)).substr(0, kCutAfter);
  expected.resize(kBlock, '\0');

  extract::SaveFailure failure;
  ASSERT_TRUE(extract::saveSectorRun(reader, out.c_str(), 7, 3, 1, 1, 3, 0,
                                     1024, failure));
  EXPECT_EQ(d88test::snapshot(work.path()),
            (std::map<std::string, std::string>{{"OUT", "file:" + expected}}));
}

// The same image read whole: how much of each block assembleDisk found.
TEST_F(ExtractTest, AssembleDiskTellsHowMuchOfEachBlockIsOnTheImage) {
  using extract::BlockState;
  extract::assembleDisk(reader);
  struct Case {
    const char* name;
    std::int32_t block;
    BlockState state;
  };
  const Case cases[] = {
      {"track 0, never read", 0, BlockState::kUnread},
      {"no track 1", 5, BlockState::kMissing},
      {"whole", 15, BlockState::kImage},
      {"whole, the last of its track", 24, BlockState::kImage},
      {"sector 2 of a track holding sector 1", 26, BlockState::kMissing},
      {"512 bytes of 1024", 30, BlockState::kPartial},
      {"1 byte of 1024", 31, BlockState::kPartial},
      {"cut off by the file's end", 35, BlockState::kPartial},
      {"past the file's end", 40, BlockState::kMissing},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(extract::blockStates[row.block], row.state);
  }
}

}  // namespace
