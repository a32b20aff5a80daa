// End to end: entries that are not written, and why.
// The built d88unpack runs on images made by the test builder in a fresh
// work directory; each test checks stdout, stderr, the status and the whole
// tree around the work directory (testing/end_to_end.h).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "d88/system_error.h"
#include "testing/end_to_end.h"
#include "testing/tool_output.h"

namespace {

namespace fs = std::filesystem;
using d88test::blocksOf;
using d88test::Bytes;
using d88test::kBlock;
using d88test::kRecognised;
using d88test::Pc98Disk;
using d88test::ranAs;
using d88test::sameTree;
using d88test::Sandbox;
using d88test::Tree;
using d88test::workHolding;

TEST(D88UnpackRefusals, UnsafeNamesDirectoriesAndExtentsAreRefused) {
  Pc98Disk disk;
  disk.addFile("OK1", d88test::pattern(kBlock, 1));  // block 10
  disk.addEntry(" X", 10, 10);                       // empty at the space
  disk.addEntry(std::string("\0AB", 3), 10, 10);     // empty at the 0x00
  disk.addEntry(".", 10, 10);
  disk.addEntry("..", 10, 10);
  disk.addEntry("../ESC", 10, 10);  // would land beside the work directory
  disk.addEntry("sub/F", 10, 10);   // would land in work/sub
  disk.addEntry("A\n/B", 10, 10);   // control bytes: the refusal stays one line
  disk.addEntry("SUBDIR", 10, 10);
  disk.addEntry("NEG", 20, 18);  // end = start - 2
  disk.addEntry("PAST", 769, 770);
  disk.addEntry("HUGE", 0, 0xFFFF);
  disk.addFile("OK2", d88test::pattern(kBlock, 2));  // block 11

  Sandbox box;
  fs::create_directory(box.work + "/sub");
  fs::create_directory(box.work + "/SUBDIR");
  Tree expected = box.tree();
  expected["work/OK1"] = "file:" + blocksOf(disk, 10, 10);
  expected["work/OK2"] = "file:" + blocksOf(disk, 11, 11);

  // The system's reason for a directory where a file should go: POSIX's
  // EISDIR, Windows' ERROR_ACCESS_DENIED.
  constexpr int kWindowsAccessDenied = 5;
  const std::string directory =
      d88::systemErrorText(d88test::isPosix() ? EISDIR : kWindowsAccessDenied);
  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_TRUE(
      ranAs(result, box.tree(),
            {std::string(kRecognised) +
                 "OK1     START:000a  END:000a  SIZE:0400\n"
                 "        START:000a  END:000a  SIZE:0400\n"
                 "        START:000a  END:000a  SIZE:0400\n"
                 ".       START:000a  END:000a  SIZE:0400\n"
                 "..      START:000a  END:000a  SIZE:0400\n"
                 "../ESC  START:000a  END:000a  SIZE:0400\n"
                 "sub/F   START:000a  END:000a  SIZE:0400\n"
                 "A\\x0a/B  START:000a  END:000a  SIZE:0400\n"
                 "SUBDIR  START:000a  END:000a  SIZE:0400\n"
                 "NEG     START:0014  END:0012  SIZE:fffffc00\n"
                 "PAST    START:0301  END:0302  SIZE:0800\n"
                 "HUGE    START:0000  END:ffff  SIZE:4000000\n"
                 "OK2     START:000b  END:000b  SIZE:0400\n",
             "d88unpack: : empty file name, not written\n"
             "d88unpack: : empty file name, not written\n"
             "d88unpack: .: unsafe file name, not written\n"
             "d88unpack: ..: unsafe file name, not written\n"
             "d88unpack: ../ESC: unsafe file name, not written\n"
             "d88unpack: sub/F: unsafe file name, not written\n"
             "d88unpack: A\\x0a/B: unsafe file name, not written\n"
             "d88unpack: SUBDIR: cannot create: " +
                 directory +
                 "\n"
                 "d88unpack: NEG: ends before it starts, not written\n"
                 "d88unpack: PAST: extends past the end of the disk, not "
                 "written\n"
                 "d88unpack: HUGE: extends past the end of the disk, not "
                 "written\n",
             1, expected}));
}

// A link is never written through, wherever it points, and neither is a
// FIFO or a device: their names are refused and the walk goes on.
TEST(D88UnpackRefusals, LinksAndSpecialFilesAreNeverWrittenThrough) {
  SKIP_UNLESS_POSIX("Creating symbolic links and FIFOs");
  Pc98Disk disk;
  disk.addEntry("LNKOUT", 10, 10);  // a link to a file outside
  disk.addEntry("LNKDNG", 10, 10);  // a dangling link
  disk.addEntry("FIFO", 10, 10);
  disk.addEntry("NULL", 10, 10);  // a link to a device
  disk.addFile("OK", d88test::pattern(kBlock, 1));

  Sandbox box;
  const std::string outside = box.root.file("outside.txt");
  d88test::writeFile(outside, d88test::text("keep me\n"));
  fs::create_symlink(outside, box.work + "/LNKOUT");
  fs::create_symlink(box.root.file("nothere"), box.work + "/LNKDNG");
  fs::create_symlink("/dev/null", box.work + "/NULL");
  d88test::makeFifo(box.work + "/FIFO");
  Tree expected = box.tree();
  expected["work/OK"] = "file:" + blocksOf(disk, 10, 10);

  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_TRUE(ranAs(
      result, box.tree(),
      {std::string(kRecognised) + "LNKOUT  START:000a  END:000a  SIZE:0400\n"
                                  "LNKDNG  START:000a  END:000a  SIZE:0400\n"
                                  "FIFO    START:000a  END:000a  SIZE:0400\n"
                                  "NULL    START:000a  END:000a  SIZE:0400\n"
                                  "OK      START:000a  END:000a  SIZE:0400\n",
       "d88unpack: LNKOUT: is a symbolic link, not written\n"
       "d88unpack: LNKDNG: is a symbolic link, not written\n"
       "d88unpack: FIFO: is not a regular file, not written\n"
       "d88unpack: NULL: is a symbolic link, not written\n",
       1, expected}));
}

TEST(D88UnpackRefusals, ImageInTheWorkDirectoryIsNotOverwritten) {
  Pc98Disk disk;
  disk.addFile("DISK", d88test::pattern(kBlock, 1));
  disk.addFile("HARD", d88test::pattern(kBlock, 2));  // a hard link to it
  disk.addFile("OK", d88test::pattern(kBlock, 3));
  const Bytes image = d88test::build(disk.toImage());

  struct Case {
    const char* name;
    bool relative;  // the image named relative to the work directory
  };
  for (const Case row :
       {Case{"relative path", true}, Case{"absolute path", false}}) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    d88test::writeFile(box.work + "/DISK", image);
    fs::create_hard_link(box.work + "/DISK", box.work + "/HARD");
    Tree expected = box.tree();
    expected["work/OK"] = "file:" + blocksOf(disk, 12, 12);

    const d88test::RunResult result =
        box.run({row.relative ? "DISK" : box.work + "/DISK"});
    EXPECT_TRUE(ranAs(
        result, box.tree(),
        {std::string(kRecognised) + "DISK    START:000a  END:000a  SIZE:0400\n"
                                    "HARD    START:000b  END:000b  SIZE:0400\n"
                                    "OK      START:000c  END:000c  SIZE:0400\n",
         "d88unpack: DISK: is the input image, not overwritten\n"
         "d88unpack: HARD: is the input image, not overwritten\n",
         1, expected}));
  }
}

TEST(D88UnpackRefusals, WriteFailureIsReportedWithTheSystemReason) {
  if (!d88test::fileSizeLimitWorks()) {
    GTEST_SKIP() << "A file-size limit is POSIX only";
  }
  Pc98Disk disk;
  disk.addFile("SMALL", d88test::pattern(2 * kBlock, 1));  // at the limit
  disk.addFile("LARGE", d88test::pattern(3 * kBlock, 2));  // past it
  disk.addFile("NEW", d88test::pattern(3 * kBlock, 3));    // past it, new
  disk.addFile("AFTER", d88test::pattern(kBlock, 4));

  Sandbox box;
  d88test::writeFile(box.work + "/LARGE", d88test::text("the old LARGE\n"));
  const std::string path = box.writeImage(d88test::build(disk.toImage()));
  const d88test::RunResult result =
      box.run({path}, static_cast<std::int64_t>(2 * kBlock));
  // A write that fails part-way leaves the file that had the name as it
  // was, and no cut-off copy behind, of a new file either.
  EXPECT_TRUE(ranAs(
      result, box.tree(),
      {std::string(kRecognised) + "SMALL   START:000a  END:000b  SIZE:0800\n"
                                  "LARGE   START:000c  END:000e  SIZE:0c00\n"
                                  "NEW     START:000f  END:0011  SIZE:0c00\n"
                                  "AFTER   START:0012  END:0012  SIZE:0400\n",
       "d88unpack: LARGE: cannot write: File too large\n"
       "d88unpack: NEW: cannot write: File too large\n",
       1,
       workHolding({
           {"SMALL", blocksOf(disk, 10, 11)},
           {"LARGE", "the old LARGE\n"},
           {"AFTER", blocksOf(disk, 18, 18)},
       })}));
}

// The files that receive the listing and the refusals are known by what they
// are, like the image: an entry naming one of them, or a hard link to one,
// is refused.
TEST(D88UnpackRefusals, ListingsOwnFilesAreNotOverwritten) {
  Pc98Disk disk;
  disk.addFile("LIST", d88test::pattern(kBlock, 1));
  disk.addFile("ERRORS", d88test::pattern(kBlock, 2));
  disk.addFile("LINKED", d88test::pattern(kBlock, 3));
  disk.addFile("OTHER", d88test::pattern(kBlock, 4));

  Sandbox box;
  const std::string path = box.writeImage(d88test::build(disk.toImage()));
  d88test::writeFile(box.work + "/LIST", {});
  fs::create_hard_link(box.work + "/LIST", box.work + "/LINKED");
  d88test::RunOptions options;
  options.workDir = box.work;
  options.outputFile = box.work + "/LIST";
  options.errorFile = box.work + "/ERRORS";
  const d88test::RunResult result =
      d88test::runProgram({d88test::toolPath(), path}, options);
  EXPECT_EQ(result.status, 1);
  const std::string listing = std::string(kRecognised) +
                              "LIST    START:000a  END:000a  SIZE:0400\n"
                              "ERRORS  START:000b  END:000b  SIZE:0400\n"
                              "LINKED  START:000c  END:000c  SIZE:0400\n"
                              "OTHER   START:000d  END:000d  SIZE:0400\n";
  EXPECT_TRUE(sameTree(
      box.tree(),
      workHolding({
          {"LIST", listing},
          {"LINKED", listing},
          {"ERRORS",
           "d88unpack: LIST: is the listing's output, not overwritten\n"
           "d88unpack: ERRORS: is the listing's output, not overwritten\n"
           "d88unpack: LINKED: is the listing's output, not overwritten\n"},
          {"OTHER", blocksOf(disk, 13, 13)},
      })));
}

}  // namespace
