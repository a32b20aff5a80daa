// End to end: what Windows has of its own: names decoded from code page 932
// and checked as characters, names that differ only in case, files that
// other programs hold open, and named pipes. Each test skips itself on
// other systems.
// The built d88unpack runs on images made by the test builder in a fresh
// work directory; each test checks stdout, stderr, the status and the whole
// tree around the work directory (testing/end_to_end.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "testing/end_to_end.h"
#include "testing/tool_output.h"
#include "testing/windows_name_cases.h"

namespace {

using d88test::blocksOf;
using d88test::kBlock;
using d88test::kRecognised;
using d88test::Pc98Disk;
using d88test::ranAs;
using d88test::sameTree;
using d88test::Sandbox;
using d88test::Tree;
using d88test::TwoFiles;
using d88test::workHolding;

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

// An image that is no file on disk, a named pipe, is copied into the
// temporary folder first and read from there as the file would be; the copy
// goes with the run. The copy is a sparse file, which Wine does not show:
// it says yes to FSCTL_SET_SPARSE and keeps the attribute unset, and its
// files are Linux files, whose holes take no room either way.
TEST(D88UnpackWindows, ImageThroughANamedPipeIsReadLikeAFile) {
  SKIP_UNLESS_WINDOWS("Named pipes as paths");
  const auto copies = [] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::temp_directory_path())) {
      const std::string name = d88test::fromFsPath(entry.path().filename());
      if (name.starts_with("d88unpack-")) names.insert(name);
    }
    return names;
  };
  const std::set<std::string> before = copies();
  const TwoFiles two;
  Sandbox box;
  d88test::RunResult result;
  {
    std::string pipe;
    const std::shared_ptr<void> served = d88test::servePipe(
        d88test::str(d88test::build(two.disk.toImage())), pipe);
    result = box.run({pipe});
  }
  EXPECT_TRUE(ranAs(result, box.tree(), {two.listing, "", 0, two.files()}));
  EXPECT_EQ(copies(), before) << "the copy is gone with the run";
}

}  // namespace
