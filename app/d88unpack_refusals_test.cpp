// End to end: entries that are not written, and why; Windows' own rules for
// names.
// The built d88unpack runs on images made by the test builder in a fresh
// work directory; each test checks stdout, stderr, the status and the whole
// tree around the work directory (testing/end_to_end.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "d88/system_error.h"
#include "testing/end_to_end.h"
#include "testing/tool_output.h"
#include "testing/windows_name_cases.h"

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

// --- Windows' own rules ---------------------------------------------------

// Names are code page 932 characters on Windows, checked as characters: a
// second byte 0x5C belongs to its character (ソ is 83 5C), while the
// characters Windows gives a meaning (separators, drives, streams,
// devices, a trailing dot) would send the file elsewhere or nowhere, and
// bytes that decoders read apart are no name (testing/windows_name_cases.h).
TEST(D88UnpackWindows, NamesAreCodePage932CharactersCheckedAsSuch) {
  SKIP_UNLESS_WINDOWS("Code page 932 names");
  Pc98Disk disk;
  std::string listing = std::string(kRecognised);
  std::string refusals;
  std::map<std::string, std::string> files;
  for (const d88test::WindowsNameCase& row : d88test::kWindowsNameCases) {
    const int block = disk.addFile(row.bytes, d88test::pattern(kBlock, 5));
    char line[64];
    std::snprintf(line, sizeof line, "  START:%04x  END:%04x  SIZE:0400\n",
                  static_cast<unsigned>(block), static_cast<unsigned>(block));
    // A control byte shows as \xNN in the listing and the refusal.
    std::string shown;
    for (const char byte : std::string(row.bytes)) {
      const auto value = static_cast<unsigned char>(byte);
      if (value < 0x20 || value == 0x7F) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", value);
        shown += escaped;
      } else {
        shown += byte;
      }
    }
    listing += shown +
               std::string(6 - std::min<std::size_t>(6, shown.size()), ' ') +
               line;
    if (row.reason == nullptr) {
      files[row.bytes] = blocksOf(disk, block, block);
    } else {
      refusals += "d88unpack: " + shown + ": " + row.reason + "\n";
    }
  }

  Sandbox box;
  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_TRUE(
      ranAs(result, box.tree(), {listing, refusals, 1, workHolding(files)}));
}

// Names that differ only in case name one file on Windows: the later entry
// wins, as with two entries of one name.
TEST(D88UnpackWindows, NamesDifferingInCaseAreOneFile) {
  SKIP_UNLESS_WINDOWS("Names that ignore case");
  Pc98Disk disk;
  disk.addFile("case", d88test::pattern(kBlock, 1));
  disk.addFile("CASE", d88test::pattern(kBlock, 2));

  Sandbox box;
  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  const Tree tree = box.tree();
  ASSERT_EQ(tree.size(), 2u) << "one file beside the work directory";
  const auto& [name, contents] = *tree.rbegin();
  EXPECT_TRUE(name == "work/case" || name == "work/CASE") << name;
  EXPECT_EQ(contents, "file:" + blocksOf(disk, 11, 11));
}

// A file that another program holds open cannot be replaced on Windows: it
// keeps its contents, no temporary file is left, and the walk goes on.
TEST(D88UnpackWindows, FileThatCannotBeReplacedKeepsItsContents) {
  SKIP_UNLESS_WINDOWS("Files held open against renaming");
  Pc98Disk disk;
  disk.addFile("HELD", d88test::pattern(kBlock, 1));
  disk.addFile("OTHER", d88test::pattern(kBlock, 2));

  Sandbox box;
  d88test::writeFile(box.work + "/HELD", d88test::text("the old HELD\n"));
  d88test::RunResult result;
  {
    const std::shared_ptr<void> held = d88test::holdOpen(box.work + "/HELD");
    result = box.extract(disk.toImage());
  }
  EXPECT_TRUE(result.err.starts_with("d88unpack: HELD: cannot create: "))
      << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(sameTree(box.tree(), workHolding({
                                       {"HELD", "the old HELD\n"},
                                       {"OTHER", blocksOf(disk, 11, 11)},
                                   })));
}

}  // namespace
