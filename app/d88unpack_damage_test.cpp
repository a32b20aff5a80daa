// End to end: an image with sectors missing, cut short or unreadable. What
// is on the image is still written, and what is not is reported.
// The built d88unpack runs on images made by the test builder in a fresh
// work directory; each test checks stdout, stderr, the status and the whole
// tree around the work directory (testing/end_to_end.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "testing/end_to_end.h"
#include "testing/tool_output.h"

namespace {

using d88test::blocksOf;
using d88test::Bytes;
using d88test::Image;
using d88test::kBlock;
using d88test::kRecognised;
using d88test::Pc98Disk;
using d88test::ranAs;
using d88test::Record;
using d88test::sameTree;
using d88test::Sandbox;
using d88test::sector;
using d88test::workHolding;

// A sector that is not on the image costs its own slot and nothing more:
// the sectors after it are copied. The file over it is written all the same
// (the bytes that are there are worth keeping), and one line names the
// blocks it lacks; blocks no file covers, and track 0, which is never read,
// are not reported.
TEST(D88UnpackDamage, SectorNotOnTheImageCostsOnlyItsOwnSlotAndIsReported) {
  struct Lost {
    int block;
    std::size_t kept;  // bytes of it that arrive
  };
  struct Case {
    const char* name;
    int first;  // the file's blocks, tracks 5 to 9 hold data
    int last;
    std::function<void(Image&)> change;
    std::vector<Lost> lost;
    const char* report;  // the line after "d88unpack: FILE: ", or none
  };
  const auto drop = [](int track, int r) {
    return [track, r](Image& image) {
      auto& records = image.tracks.at(track).records;
      records.erase(
          std::remove_if(records.begin(), records.end(),
                         [r](const Record& rec) { return rec.r == r; }),
          records.end());
    };
  };
  const Case cases[] = {
      {"sector 3 missing",
       25,
       29,
       drop(5, 3),
       {{27, 0}},
       "block 0x001b is not on the image, written as zeros\n"},
      {"sector 3 short",
       30,
       34,
       [](Image& image) { sector(image, 6, 3).data.resize(512); },
       {{32, 512}},
       "block 0x0020 is not on the image, written as zeros\n"},
      {"sector 3's C differs",
       35,
       39,
       [](Image& image) { sector(image, 7, 3).c = 4; },
       {{37, 0}},
       "block 0x0025 is not on the image, written as zeros\n"},
      {"sector 3's H differs",
       35,
       39,
       [](Image& image) { sector(image, 7, 3).h = 0; },
       {{37, 0}},
       "block 0x0025 is not on the image, written as zeros\n"},
      {"sector 3's N differs",
       35,
       39,
       [](Image& image) { sector(image, 7, 3).n = 2; },
       {{37, 0}},
       "block 0x0025 is not on the image, written as zeros\n"},
      {"sectors 1, 2 and 5 missing",
       25,
       34,
       [drop](Image& image) {
         drop(5, 5)(image);
         drop(6, 1)(image);
         drop(6, 2)(image);
       },
       {{29, 0}, {30, 0}, {31, 0}},
       "blocks 0x001d-0x001f are not on the image, written as zeros\n"},
      {"runs apart",
       25,
       34,
       [drop](Image& image) {
         drop(5, 1)(image);
         drop(5, 3)(image);
         drop(5, 4)(image);
       },
       {{25, 0}, {27, 0}, {28, 0}},
       "blocks 0x0019, 0x001b-0x001c are not on the image, written as "
       "zeros\n"},
      {"track that cannot be used",
       38,
       46,
       [](Image& image) { image.trackOffsets[8] = 0; },
       {{40, 0}, {41, 0}, {42, 0}, {43, 0}, {44, 0}},
       "blocks 0x0028-0x002c are not on the image, written as zeros\n"},
      {"missing outside the file", 25, 29, drop(6, 1), {}, nullptr},
      {"over track 0, never read",
       0,
       4,
       [](Image&) {},
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}},
       nullptr},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Pc98Disk disk;
    disk.putBlocks(25, d88test::pattern(25 * kBlock, 25));  // tracks 5 to 9
    disk.addEntry("FILE", row.first, row.last);
    Image image = disk.toImage();
    row.change(image);
    std::string expected = blocksOf(disk, row.first, row.last);
    for (const Lost& lost : row.lost) {
      const auto at = static_cast<std::ptrdiff_t>(
          static_cast<std::size_t>(lost.block - row.first) * kBlock +
          lost.kept);
      std::fill(expected.begin() + at,
                expected.begin() +
                    static_cast<std::ptrdiff_t>(
                        static_cast<std::size_t>(lost.block - row.first + 1) *
                        kBlock),
                '\0');
    }
    char line[64];
    std::snprintf(
        line, sizeof line, "FILE    START:%04x  END:%04x  SIZE:%04x\n",
        static_cast<unsigned>(row.first), static_cast<unsigned>(row.last),
        static_cast<unsigned>(row.last - row.first + 1) * 1024u);

    Sandbox box;
    const d88test::RunResult result = box.extract(image);
    EXPECT_TRUE(ranAs(
        result, box.tree(),
        {std::string(kRecognised) + line,
         row.report == nullptr ? std::string()
                               : std::string("d88unpack: FILE: ") + row.report,
         row.report == nullptr ? 0 : 1, workHolding({{"FILE", expected}})}));
  }
}

// An image the file cuts short: the sector cut inside its data keeps the
// bytes that are there, the sectors after it are not on the image, and the
// file over them says so.
TEST(D88UnpackDamage, ImageCutShortIsReportedForTheFilesItCuts) {
  Pc98Disk disk;
  disk.addFile("WHOLE", d88test::pattern(2 * kBlock, 1));  // blocks 10, 11
  disk.putBlocks(12, d88test::pattern(3 * kBlock, 2));
  disk.addEntry("CUT", 12, 16);  // sectors 3 to 5 of track 2, 1 and 2 of 3
  d88test::Layout layout;
  Bytes bytes = d88test::build(disk.toImage(), &layout);
  // 100 bytes into the data of sector 4 of track 2 (block 13).
  bytes.resize(layout.records.at(2).at(3).data + 100);
  std::string expected = blocksOf(disk, 12, 16);
  std::fill(expected.begin() + static_cast<std::ptrdiff_t>(kBlock + 100),
            expected.end(), '\0');

  Sandbox box;
  const d88test::RunResult result = box.run({box.writeImage(bytes)});
  EXPECT_TRUE(ranAs(
      result, box.tree(),
      {std::string(kRecognised) + "WHOLE   START:000a  END:000b  SIZE:0800\n"
                                  "CUT     START:000c  END:0010  SIZE:1400\n",
       "d88unpack: CUT: blocks 0x000d-0x0010 are not on the image, "
       "written as zeros\n",
       1,
       workHolding({{"WHOLE", blocksOf(disk, 10, 11)}, {"CUT", expected}})}));
}

// A directory sector that cannot be read is zeros: its entries list with
// empty names and are refused. The sectors after it are read, and the
// builder fills the directory after its entries with the end mark.
TEST(D88UnpackDamage, UnreadableDirectoryListsEmptyNamesAndRefusesThem) {
  struct Case {
    const char* name;
    std::function<void(Image&)> change;
    int listed;  // entries before the walk meets an end mark, or 320
  };
  const Case cases[] = {
      {"track 1 absent", [](Image& image) { image.tracks.erase(1); }, 320},
      {"sector 1 of track 1 missing",
       [](Image& image) { sector(image, 1, 1).r = 9; }, 64},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Pc98Disk disk;
    disk.addFile("LOST", d88test::pattern(kBlock, 1));
    Image image = disk.toImage();
    row.change(image);
    std::string listing;
    std::string refusals;
    for (int j = 0; j < row.listed; ++j) {
      listing += "        START:0000  END:0000  SIZE:0400\n";
      refusals += "d88unpack: : empty file name, not written\n";
    }

    Sandbox box;
    const d88test::RunResult result = box.extract(image);
    EXPECT_TRUE(ranAs(
        result, box.tree(),
        {std::string(kRecognised) + listing, refusals, 1, workHolding({})}));
  }
}

}  // namespace
