// The writer's decisions in process, where an end-to-end run would be
// clumsy: where a run of blocks is found, how an empty file and extents
// that lie partly or wholly off the disk are taken, which blocks count as
// changed, and that a refusal leaves the plan as it was.
#include "repack/repack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/tool_runner.h"

namespace repack {
namespace {

using d88test::Bytes;
using extract::kBlockCount;

struct Range {
  std::int32_t first;
  std::int32_t last;
};

// Loads a disk through a reader of its own, as d88repack does.
class RepackTest : public ::testing::Test {
 protected:
  void load(const d88test::Pc98Disk& disk) {
    const std::string path = dir.file("disk" + std::to_string(images++));
    d88test::writeFile(path, d88test::build(disk.toImage()));
    ASSERT_EQ(loadImage(*reader, path.c_str()), nullptr);
  }

  // Puts the bytes under name; the refusal, or "" once placed.
  std::string put(const std::string& name, const Bytes& bytes) {
    if (const char* refusal =
            takeName(name.data(), static_cast<std::int32_t>(name.size()))) {
      return refusal;
    }
    const char* refusal =
        putFile(name.data(), static_cast<std::int32_t>(name.size()),
                bytes.data(), static_cast<std::int64_t>(bytes.size()), placed);
    return refusal == nullptr ? "" : refusal;
  }

  d88test::ScratchDir dir;
  int images = 0;
  // The reader carries its 64 KiB window and 12 MiB of records: kept off
  // the stack.
  std::unique_ptr<d88::D88Reader> reader = std::make_unique<d88::D88Reader>();
  Placed placed;
};

TEST_F(RepackTest, PlaceBlocksTakesTheOwnStartFirstThenTheLowestRun) {
  struct Row {
    const char* name;
    std::vector<Range> usable;
    std::int64_t k;
    std::int32_t preferred;
    std::int32_t start;  // -1: none
    std::int32_t longest;
  };
  const Row rows[] = {
      {"its own start", {{10, 769}}, 3, 20, 20, 760},
      {"its own start blocked: the lowest run",
       {{10, 20}, {22, 769}},
       2,
       20,
       10,
       748},
      {"the lowest run long enough, past shorter ones",
       {{10, 11}, {13, 15}, {20, 29}},
       4,
       10,
       20,
       10},
      {"a run that ends at the last block", {{760, 769}}, 10, 10, 760, 10},
      {"its own start running off the disk", {{10, 769}}, 5, 767, 10, 760},
      {"its own start below the files' blocks", {{10, 769}}, 1, 5, 10, 760},
      {"its own start far past the disk", {{10, 769}}, 1, 65535, 10, 760},
      {"every block", {{10, 769}}, 760, 10, 10, 760},
      {"one more than every block", {{10, 769}}, 761, 10, -1, 760},
      {"no run long enough", {{10, 19}, {30, 34}}, 11, 30, -1, 10},
      {"nothing free", {}, 1, 10, -1, 0},
      {"more blocks than 32 bits count",
       {{10, 769}},
       std::int64_t{1} << 40,
       10,
       -1,
       760},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool usable[kBlockCount] = {};
    for (const Range& range : row.usable) {
      for (std::int32_t b = range.first; b <= range.last; ++b) usable[b] = true;
    }
    std::int32_t longest = -1;
    EXPECT_EQ(placeBlocks(usable, row.k, row.preferred, longest), row.start);
    EXPECT_EQ(longest, row.longest);
  }
}

// An empty file keeps its entry's start where that is a file's block, else
// starts at 10; either way it ends one block before.
TEST_F(RepackTest, EmptyFileKeepsAStartOnTheFilesBlocks) {
  struct Row {
    const char* name;
    int start, end;  // the entry's
    std::int32_t newStart;
    Change change;
  };
  const Row rows[] = {
      {"an empty entry where it is", 30, 29, 30, Change::kUnchanged},
      {"a file emptied in place", 30, 32, 30, Change::kReplaced},
      {"a start on the directory's track", 5, 5, 10, Change::kMoved},
      {"a start past the disk", 800, 900, 10, Change::kMoved},
      {"a start at the last block", 769, 769, 769, Change::kReplaced},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    d88test::Pc98Disk disk;
    disk.addEntry("FILE", row.start, row.end);
    load(disk);
    ASSERT_EQ(put("FILE", {}), "");
    EXPECT_EQ(placed.entry.start, row.newStart);
    EXPECT_EQ(placed.entry.end, row.newStart - 1);
    EXPECT_EQ(placed.change, row.change);
  }
}

// Only the entries before the end mark cover blocks, and an entry covers
// start..end only where end >= start: the file's blocks go to the first
// run the others leave.
TEST_F(RepackTest, OnlyEntriesInTheDirectoryCoverBlocks) {
  struct Row {
    const char* name;
    std::vector<Range> entries;  // before the end mark
    std::int32_t start;          // of a new file of two blocks
  };
  const Row rows[] = {
      {"nothing", {}, 10},
      {"an entry from the directory's track on", {{5, 11}}, 12},
      {"an entry that ends before it starts", {{10, 8}}, 10},
      {"an empty entry", {{10, 9}}, 10},
      {"an entry past the disk", {{10, 10}, {700, 65535}}, 11},
      {"entries a block apart", {{10, 10}, {12, 12}, {14, 20}}, 21},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    d88test::Pc98Disk disk;
    disk.endMark = false;
    int n = 0;
    for (const Range& range : row.entries) {
      disk.addEntry("E" + std::to_string(n++), range.first, range.last);
    }
    // The end mark, and after it an entry that covers nothing.
    disk.addEntry("\xFF", 0, 0);
    disk.addEntry("AFTER", 10, 769);
    load(disk);
    ASSERT_EQ(put("NEW", Bytes(2 * 1024, 1)), "");
    EXPECT_EQ(placed.entry.start, row.start);
  }
}

// A refusal leaves the plan as it was, and a file placed changes exactly the
// blocks whose bytes it changes.
TEST_F(RepackTest, PlanChangesOnlyWhereAFileIsPut) {
  d88test::Pc98Disk disk;
  disk.addFile("ONE", d88test::pattern(2 * 1024, 1));  // 10-11
  disk.addFile("TWO", d88test::pattern(1024, 2));      // 12
  disk.addEntry("TWO", 13, 13);
  disk.addEntry("ALL", 14, 769);
  load(disk);
  std::vector<unsigned char> before(plannedDisk(),
                                    plannedDisk() + extract::kDiskBytes);

  EXPECT_EQ(put("TWO", {}),
            "two directory entries carry this name, not put back");
  EXPECT_EQ(put("THREE", Bytes(3 * 1024, 3)),
            "no room: needs 3 blocks, at most 0 free in a row, not put back");
  EXPECT_EQ(put("THREE", {}), "named twice, not put back");
  EXPECT_TRUE(std::memcmp(before.data(), plannedDisk(), before.size()) == 0);
  for (std::int32_t b = 0; b < kBlockCount; ++b) {
    ASSERT_FALSE(blockChanged(b)) << "block " << b;
  }

  // ONE in its own blocks, the second as it was: only block 10 changes,
  // the directory's entry keeping its blocks.
  Bytes one = d88test::pattern(2 * 1024, 1);
  one[5] ^= 0xFF;
  ASSERT_EQ(put("ONE", one), "");
  EXPECT_EQ(placed.change, Change::kReplaced);
  for (std::int32_t b = 0; b < kBlockCount; ++b) {
    EXPECT_EQ(blockChanged(b), b == 10) << "block " << b;
  }
  // The page asks for any block it likes; none outside the disk changed.
  EXPECT_FALSE(blockChanged(-1));
  EXPECT_FALSE(blockChanged(kBlockCount));
}

// What refuseNewImage allowed, writeImage decides again on what has the
// name then: NEW-IMAGE that has meanwhile become the image (here by a hard
// link) is refused, and the image keeps its bytes.
TEST_F(RepackTest, NewImageIsDecidedAgainWhenItIsWritten) {
  d88test::Pc98Disk disk;
  disk.addFile("ONE", d88test::pattern(1024, 1));
  const Bytes image = d88test::build(disk.toImage());
  const std::string path = dir.file("disk");
  const std::string newPath = dir.file("new");
  d88test::writeFile(path, image);
  ASSERT_EQ(loadImage(*reader, path.c_str()), nullptr);
  const extract::ProtectedFiles protect =
      extract::identifyProtectedFiles(path.c_str());
  ASSERT_EQ(refuseNewImage(newPath.c_str(), protect), nullptr);
  ASSERT_EQ(put("ONE", d88test::pattern(1024, 2)), "");

  std::filesystem::create_hard_link(d88test::fsPath(path),
                                    d88test::fsPath(newPath));
  bool aboutImage = true;
  EXPECT_STREQ(writeImage(*reader, newPath.c_str(), protect, aboutImage),
               "is the input image, not overwritten");
  EXPECT_FALSE(aboutImage);
  EXPECT_TRUE(d88test::readFile(path) ==
              std::string(image.begin(), image.end()));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"disk", "new"}));
}

// The web page puts files into the image it shows: any image of the file,
// read back as that image, the bytes of the others untouched. Only the
// writer's own name rules and the entries decide refuseEntryName.
TEST_F(RepackTest, PutsIntoAnotherImageOfTheFile) {
  d88test::Pc98Disk first;
  first.addFile("FILE", d88test::pattern(2 * 1024, 1));
  d88test::Pc98Disk second;
  second.media = 0x10;
  second.addFile("FILE", d88test::pattern(2 * 1024, 2));
  second.addFile("TWICE", d88test::pattern(1024, 3));
  second.addFile("TWICE", d88test::pattern(1024, 4));
  const Bytes image = d88test::build(first.toImage());
  const std::string path = dir.file("two images");
  d88test::writeFile(
      path, d88test::concat({image, d88test::build(second.toImage())}));
  ASSERT_EQ(loadImage(*reader, path.c_str(), 1), nullptr);

  EXPECT_EQ(refuseEntryName("FILE", 4), nullptr);
  EXPECT_STREQ(refuseEntryName("TWICE", 5),
               "two directory entries carry this name, not put back");
  EXPECT_STREQ(refuseEntryName("A/B", 3), "unsafe file name, not put back");
  const Bytes changed = d88test::pattern(2 * 1024, 5);
  ASSERT_EQ(put("FILE", changed), "");
  EXPECT_EQ(placed.change, Change::kReplaced);
  const std::string newPath = dir.file("new");
  bool aboutImage = false;
  const char* refusal = writeImage(*reader, newPath.c_str(), {}, aboutImage);
  ASSERT_EQ(refusal, nullptr) << refusal;

  d88test::Pc98Disk meant = second;
  meant.putBlocks(10, changed);
  const Bytes expected =
      d88test::concat({image, d88test::build(meant.toImage())});
  EXPECT_TRUE(d88test::readFile(newPath) ==
              std::string(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace repack
