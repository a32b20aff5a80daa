// End to end: the listing and the files of an intact disk.
// The built d88unpack runs on images made by the test builder in a fresh
// work directory; each test checks stdout, stderr, the status and the whole
// tree around the work directory (testing/end_to_end.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "testing/end_to_end.h"
#include "testing/tool_output.h"

namespace {

namespace fs = std::filesystem;
using d88test::blocksOf;
using d88test::Bytes;
using d88test::Image;
using d88test::kBlock;
using d88test::kRecognised;
using d88test::Pc98Disk;
using d88test::ranAs;
using d88test::sameTree;
using d88test::Sandbox;
using d88test::sector;
using d88test::str;
using d88test::workHolding;

TEST(D88UnpackExtract, TestEntryIsSectorsTwoToFiveOfTrackThree) {
  Pc98Disk disk;
  disk.addEntry("TEST", 0x0010, 0x0013);
  Image image = disk.toImage();
  // Set on the records themselves, so the block-to-sector mapping is checked
  // independently of the builder's; the neighbours must not leak in.
  std::string expected;
  for (int r = 1; r <= 5; ++r) {
    sector(image, 3, r).data =
        d88test::pattern(kBlock, 300 + static_cast<std::uint32_t>(r));
    if (r >= 2) expected += str(sector(image, 3, r).data);
  }
  sector(image, 4, 1).data = d88test::pattern(kBlock, 401);

  ASSERT_EQ(expected.size(), 4096u);

  Sandbox box;
  const d88test::RunResult result = box.extract(image);
  EXPECT_TRUE(ranAs(
      result, box.tree(),
      {std::string(kRecognised) + "TEST    START:0010  END:0013  SIZE:1000\n",
       "", 0, workHolding({{"TEST", expected}})}));
}

TEST(D88UnpackExtract, NamesEndAtFirstSpaceOrNulAndKeepRawBytes) {
  const std::string shiftJis =
      str({0x83, 0x65, 0x83, 0x58, 0x83, 0x67});  // テスト
  const std::string high = str({0xA0, 0x80, 0xFF});
  Pc98Disk disk;
  disk.addFile("AB", d88test::pattern(kBlock, 1));
  disk.addFile("CD EF", d88test::pattern(kBlock, 2));
  disk.addFile(std::string("GH\0IJ", 5), d88test::pattern(kBlock, 3));
  disk.addFile(shiftJis, d88test::pattern(kBlock, 4));
  disk.addFile(high, d88test::pattern(kBlock, 5));
  disk.addFile("ABCDEF", d88test::pattern(kBlock, 6));

  Sandbox box;
  const d88test::RunResult result = box.extract(disk.toImage());
  const std::string listing = std::string(kRecognised) +                   //
                              "AB      START:000a  END:000a  SIZE:0400\n"  //
                              "CD      START:000b  END:000b  SIZE:0400\n"  //
                              "GH      START:000c  END:000c  SIZE:0400\n" +
                              shiftJis + "  START:000d  END:000d  SIZE:0400\n" +
                              high + "     START:000e  END:000e  SIZE:0400\n" +
                              "ABCDEF  START:000f  END:000f  SIZE:0400\n";
  std::map<std::string, std::string> files = {
      {"AB", blocksOf(disk, 10, 10)},     {"CD", blocksOf(disk, 11, 11)},
      {"GH", blocksOf(disk, 12, 12)},     {shiftJis, blocksOf(disk, 13, 13)},
      {"ABCDEF", blocksOf(disk, 15, 15)},
  };
  if (d88test::isPosix()) {
    files[high] = blocksOf(disk, 14, 14);
    EXPECT_TRUE(
        ranAs(result, box.tree(), {listing, "", 0, workHolding(files)}));
  } else {
    // A0 is no character of code page 932.
    EXPECT_TRUE(ranAs(result, box.tree(),
                      {listing,
                       "d88unpack: \xA0\x80\xFF: invalid Shift_JIS name, not "
                       "written\n",
                       1, workHolding(files)}));
  }
}

TEST(D88UnpackExtract, EndMarkStopsTheWalk) {
  struct Case {
    const char* name;
    bool entryBefore;  // an entry ahead of the mark
  };
  for (const Case row :
       {Case{"first entry", false}, Case{"second entry", true}}) {
    SCOPED_TRACE(row.name);
    Pc98Disk disk;
    if (row.entryBefore) disk.addFile("BEFORE", d88test::pattern(kBlock, 1));
    disk.addEntry("\xFFMARK", 10, 10);  // only the first byte marks the end
    disk.addFile("AFTER", d88test::pattern(kBlock, 2));

    Sandbox box;
    const d88test::RunResult result = box.extract(disk.toImage());
    EXPECT_TRUE(ranAs(
        result, box.tree(),
        {std::string(kRecognised) +
             (row.entryBefore ? "BEFORE  START:000a  END:000a  SIZE:0400\n"
                              : ""),
         "", 0,
         row.entryBefore ? workHolding({{"BEFORE", blocksOf(disk, 10, 10)}})
                         : workHolding({})}));
  }
}

TEST(D88UnpackExtract, WithoutEndMarkAll320EntriesAreExtracted) {
  Pc98Disk disk;
  disk.endMark = false;
  std::string listing;
  std::map<std::string, std::string> files;
  for (int j = 0; j < 320; ++j) {
    char name[8];
    std::snprintf(name, sizeof name, "F%03d", j);
    const int block =
        disk.addFile(name, d88test::text(std::string("file ") + name));
    char line[64];
    std::snprintf(line, sizeof line, "%-6s  START:%04x  END:%04x  SIZE:0400\n",
                  name, static_cast<unsigned>(block),
                  static_cast<unsigned>(block));
    listing += line;
    files[name] = blocksOf(disk, block, block);
  }

  Sandbox box;
  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_TRUE(
      ranAs(result, box.tree(),
            {std::string(kRecognised) + listing, "", 0, workHolding(files)}));
}

TEST(D88UnpackExtract, ExtentsAtTheEdgesOfTheDisk) {
  // Track 0 holds a pattern, which must not be read, and every track a
  // sixth sector, which is no block: neither may reach a file, not even one
  // that starts at block 0.
  Pc98Disk disk(6);
  disk.addEntry("BOOT", 0, 4);
  disk.addEntry("EMPTY", 20, 19);        // end = start - 1: size 0
  disk.addEntry("FAR", 0xFFFF, 0xFFFE);  // size 0 far past the disk
  disk.putBlocks(769, d88test::pattern(kBlock, 769));
  disk.addEntry("LAST", 769, 769);  // the disk's last block
  disk.addFile("BIG", d88test::pattern(64 * kBlock, 64));  // 64 blocks

  Sandbox box;
  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_TRUE(ranAs(
      result, box.tree(),
      {std::string(kRecognised) + "BOOT    START:0000  END:0004  SIZE:1400\n"
                                  "EMPTY   START:0014  END:0013  SIZE:0000\n"
                                  "FAR     START:ffff  END:fffe  SIZE:0000\n"
                                  "LAST    START:0301  END:0301  SIZE:0400\n"
                                  "BIG     START:000a  END:0049  SIZE:10000\n",
       "", 0,
       workHolding({
           {"BOOT", std::string(5 * kBlock, '\0')},
           {"EMPTY", ""},
           {"FAR", ""},
           {"LAST", str(d88test::pattern(kBlock, 769))},
           {"BIG", str(d88test::pattern(64 * kBlock, 64))},
       })}));
}

// An existing file is replaced by a new one, as tar does: the new file has
// the permissions of any new file, and a hard link to the old one keeps the
// old bytes.
TEST(D88UnpackExtract, ExistingFileAndEarlierDuplicateAreReplaced) {
  Pc98Disk disk;
  disk.addFile("OLD", d88test::pattern(kBlock, 1));
  disk.addFile("DUP", d88test::pattern(2 * kBlock, 2));
  disk.addFile("DUP", d88test::pattern(kBlock, 3));  // shorter: truncates

  Sandbox box;
  d88test::writeFile(box.work + "/OLD", Bytes(5000, 'x'));
  fs::create_hard_link(box.work + "/OLD", box.work + "/LINKED");
  // Replaced although it is read-only: the directory decides, as for tar.
  // (On Windows the read-only attribute keeps a file from being replaced.)
  if (d88test::isPosix()) {
    fs::permissions(box.work + "/OLD", fs::perms::owner_read);
  }
  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_TRUE(ranAs(
      result, box.tree(),
      {std::string(kRecognised) + "OLD     START:000a  END:000a  SIZE:0400\n"
                                  "DUP     START:000b  END:000c  SIZE:0800\n"
                                  "DUP     START:000d  END:000d  SIZE:0400\n",
       "", 0,
       workHolding({
           {"OLD", blocksOf(disk, 10, 10)},
           {"DUP", blocksOf(disk, 13, 13)},
           {"LINKED", std::string(5000, 'x')},
       })}));
  EXPECT_EQ(fs::status(box.work + "/OLD").permissions(),
            fs::status(box.work + "/DUP").permissions());
}

TEST(D88UnpackExtract, InterleavedDiskWithEightSectorsPerTrack) {
  // Like the bundled sample: sectors 6 to 8 present and ignored, records
  // stored out of order, files spanning tracks.
  Pc98Disk disk(8);
  disk.interleave = {1, 4, 7, 2, 5, 8, 3, 6};
  disk.addFile("README", d88test::text(std::string(3000, 'r')));  // 10..12
  disk.addFile("LONG", d88test::pattern(9 * kBlock - 100, 9));    // 13..21
  disk.addFile("BIN", d88test::pattern(5 * kBlock, 5));           // 22..26

  Sandbox box;
  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_TRUE(ranAs(
      result, box.tree(),
      {std::string(kRecognised) + "README  START:000a  END:000c  SIZE:0c00\n"
                                  "LONG    START:000d  END:0015  SIZE:2400\n"
                                  "BIN     START:0016  END:001a  SIZE:1400\n",
       "", 0,
       workHolding({
           {"README", blocksOf(disk, 10, 12)},
           {"LONG", blocksOf(disk, 13, 21)},
           {"BIN", blocksOf(disk, 22, 26)},
       })}));
}

}  // namespace
